// SPDX-License-Identifier: GPL-3.0-or-later
// Accounts in the server's database. A password is kept only as a salted PBKDF2-HMAC-SHA256
// key; the iteration count is stored per row so it can be raised later without locking
// anyone out (a login with a lower stored count rehashes).
#pragma once

#include "Store.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <optional>
#include <vector>

namespace icq5d {

inline constexpr int DEFAULT_PBKDF2_ITERATIONS = 100000;
inline constexpr int SALT_BYTES = 16;
inline constexpr int KEY_BYTES = 32;

// UINs an account may have: the client holds them as positive signed 32-bit numbers.
inline constexpr std::uint32_t MIN_ACCOUNT_UIN = 1;
inline constexpr std::uint32_t MAX_ACCOUNT_UIN = 2147483647u;

struct AccountInfo
{
    std::uint32_t uin = 0;
    QDateTime createdAt; // UTC
};

enum class AddResult { Added, AlreadyExists, Failed };
enum class LookupResult { Found, UnknownUin, Failed };

// What a row keeps of a password.
struct Credentials
{
    QByteArray salt;
    QByteArray key;
    int iterations = 0;
};

// A password checked against credentials; safe to run on any thread.
struct Verdict
{
    bool match = false;
    // Set when the match was made with another iteration count than wanted: the same password
    // under a fresh salt at the wanted count.
    std::optional<Credentials> upgrade;
};

class Accounts
{
public:
    explicit Accounts(Store& store) : store_(store) {}

    AddResult add(std::uint32_t uin, const QByteArray& password, int iterations, QString* error);
    // Also drops the messages waiting for the account. nullopt on a database error.
    std::optional<bool> remove(std::uint32_t uin, QString* error);
    std::optional<std::vector<AccountInfo>> list(QString* error);
    std::optional<bool> exists(std::uint32_t uin, QString* error);

    // The row of `uin`; Failed when it cannot be read or is damaged (`error` says which).
    LookupResult credentials(std::uint32_t uin, Credentials* out, QString* error);
    // A new account with credentials derived beforehand (off the server's thread).
    bool insert(std::uint32_t uin, const Credentials& credentials, QString* error);
    bool replaceCredentials(std::uint32_t uin, const Credentials& credentials, QString* error);

    // Constant-time comparison of the derived key; the expensive part of a login.
    static Verdict verify(const QByteArray& password, const Credentials& stored,
                          int wantedIterations);
    // `password` under a fresh random salt.
    static Credentials derive(const QByteArray& password, int iterations);
    static QByteArray deriveKey(const QByteArray& password, const QByteArray& salt, int iterations);
    static bool constantTimeEqual(const QByteArray& a, const QByteArray& b);

private:
    bool writeCredentials(std::uint32_t uin, const Credentials& credentials, bool insert,
                          QString* error);

    Store& store_;
};

} // namespace icq5d
