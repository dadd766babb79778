// SPDX-License-Identifier: GPL-3.0-or-later
// The contacts a user saved, with their nicknames: one SQLite file per own UIN,
// Quilvane/<uin>/contacts.sqlite under the XDG data directory. The schema carries its version
// (PRAGMA user_version), and opening an older file migrates it step by step.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class QSqlQuery;

struct SavedContact
{
    std::int32_t Uin = 0;
    QString Nickname; // empty: none set
    QString CodePage; // of the texts with this contact; empty: the one Options sets
};

class ContactStore
{
public:
    static constexpr int SCHEMA_VERSION = 2;

    // Opens the file for this own UIN, creating it and its folder when missing.
    explicit ContactStore(std::int32_t ownUin);
    ~ContactStore();
    ContactStore(const ContactStore&) = delete;
    ContactStore& operator=(const ContactStore&) = delete;

    bool IsOpen() const { return open_; }
    // What the last failure was; empty after a success. While the file is not open, why it
    // could not be opened.
    QString Error() const { return error_; }
    std::int32_t OwnUin() const { return ownUin_; }

    // In the order they were added.
    std::vector<SavedContact> Contacts() const;
    bool Contains(std::int32_t uin) const;
    // False when the UIN is there already, or the file cannot be written.
    bool Add(std::int32_t uin, const QString& nickname = QString());
    bool Rename(std::int32_t uin, const QString& nickname);
    bool SetCodePage(std::int32_t uin, const QString& codePage);
    bool Remove(std::int32_t uin);

    static QString PathFor(std::int32_t ownUin);

private:
    // Runs a statement that must change exactly this UIN's row.
    bool Changed(QSqlQuery& query, std::int32_t uin);

    std::int32_t ownUin_ = 0;
    QString connection_;
    bool open_ = false;
    mutable QString error_;
};
