// SPDX-License-Identifier: GPL-3.0-or-later
#include "Accounts.h"

#include "Directory.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace icq5d {

namespace {

// Turns passwords into salted PBKDF2 keys and keeps them, one row per UIN, in the accounts table.
// The work has two halves: deriving and verifying touch no database, while the other methods go
// through the connection of store_. A check loads a row with credentials() and hands it to
// verify(), and a replacement key that comes back is stored by replaceCredentials(). Database
// failures are returned as a value apart from "no such account", with the text in *error, so
// callers must pass a valid pointer.
QString describe(const QSqlError& error)
{
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

QByteArray randomSalt()
{
    QByteArray salt(SALT_BYTES, Qt::Uninitialized);
    // The count is in 32-bit words, so SALT_BYTES has to be a multiple of four: a remainder would
    // keep the uninitialised bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()),
                                          SALT_BYTES / static_cast<int>(sizeof(quint32)));
    return salt;
}

} // namespace

// The same password, salt and iteration count give the same key, which is what lets verify()
// recompute a stored one. Qt returns an empty array for a count below 1; writeCredentials()
// rejects that by its length.
QByteArray Accounts::deriveKey(const QByteArray& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, KEY_BYTES);
}

// Differences are gathered with OR and judged after the last byte, so the position of a mismatch
// does not shorten the loop: 0x41 against 0x43 leaves 0x02 in diff, and no later byte can clear
// it. Only a length mismatch returns early.
bool Accounts::constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

Credentials Accounts::derive(const QByteArray& password, int iterations)
{
    Credentials out;
    out.salt = randomSalt();
    out.key = deriveKey(password, out.salt, iterations);
    out.iterations = iterations;
    return out;
}

// Recomputes the key with the row's own salt and count, not the wanted count, since another count
// would give another key. Nothing is written here.
Verdict Accounts::verify(const QByteArray& password, const Credentials& stored,
                         int wantedIterations)
{
    Verdict verdict;
    verdict.match =
        constantTimeEqual(deriveKey(password, stored.salt, stored.iterations), stored.key);
    // Any different count, higher or lower, brings a new key under a fresh salt. With 1000 stored
    // and 5000 wanted, a wrong password runs 1000 and then 4000 more iterations, 5000 in all.
    if (verdict.match && stored.iterations != wantedIterations) {
        verdict.upgrade = derive(password, wantedIterations);
    } else if (!verdict.match && stored.iterations < wantedIterations) {
        // A wrong password on a row of fewer iterations costs what one on a current row costs,
        // so that timing does not tell the rows, or an account, apart.
        (void)deriveKey(password, stored.salt, wantedIterations - stored.iterations);
    }
    return verdict;
}

bool Accounts::writeCredentials(std::uint32_t uin, const Credentials& credentials, bool insert,
                                QString* error)
{
    // Checked before either statement, so a failed derivation never replaces a good key.
    if (credentials.key.size() != KEY_BYTES) {
        *error = QStringLiteral("key derivation failed");
        return false;
    }
    QSqlQuery query(store_.db());
    if (insert) {
        query.prepare(QStringLiteral("INSERT INTO accounts (uin, salt, hash, iterations, "
                                     "created_at) VALUES (?, ?, ?, ?, ?)"));
        query.addBindValue(static_cast<qint64>(uin));
        query.addBindValue(credentials.salt);
        query.addBindValue(credentials.key);
        query.addBindValue(credentials.iterations);
        query.addBindValue(QDateTime::currentSecsSinceEpoch());
    } else {
        query.prepare(
            QStringLiteral("UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE uin = ?"));
        // Values bind by position: here the UIN comes last, for the WHERE clause, while the INSERT
        // takes it first.
        query.addBindValue(credentials.salt);
        query.addBindValue(credentials.key);
        query.addBindValue(credentials.iterations);
        query.addBindValue(static_cast<qint64>(uin));
    }
    // An UPDATE that matches no row also succeeds, so true from replaceCredentials() does not
    // prove that the account exists.
    if (!query.exec()) {
        *error = describe(query.lastError());
        return false;
    }
    return true;
}

bool Accounts::replaceCredentials(std::uint32_t uin, const Credentials& credentials, QString* error)
{
    return writeCredentials(uin, credentials, false, error);
}

bool Accounts::insert(std::uint32_t uin, const Credentials& credentials, QString* error)
{
    return writeCredentials(uin, credentials, true, error);
}

AddResult Accounts::add(std::uint32_t uin, const QByteArray& password, int iterations,
                        QString* error)
{
    // Asked first so that a taken UIN is told apart from a database error, and costs no key
    // derivation.
    const auto known = exists(uin, error);
    if (!known) {
        return AddResult::Failed;
    }
    if (*known) {
        return AddResult::AlreadyExists;
    }
    return writeCredentials(uin, derive(password, iterations), true, error) ? AddResult::Added
                                                                            : AddResult::Failed;
}

// Account, stored messages and directory entry go in one transaction, so a failure in any of the
// deletes undoes the others. The result is false when there was no such account, and nullopt on
// failure.
std::optional<bool> Accounts::remove(std::uint32_t uin, QString* error)
{
    QSqlDatabase& db = store_.db();
    if (!db.transaction()) {
        *error = describe(db.lastError());
        return std::nullopt;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM accounts WHERE uin = ?"));
    query.addBindValue(static_cast<qint64>(uin));
    if (!query.exec()) {
        *error = describe(query.lastError());
        db.rollback();
        return std::nullopt;
    }
    const bool removed = query.numRowsAffected() > 0;
    // Runs even when no account row was deleted, so leftovers under that UIN are cleared too.
    if (!store_.deleteMessagesFor(uin, error) || !Directory(store_).forget(uin, error)) {
        db.rollback();
        return std::nullopt;
    }
    if (!db.commit()) {
        *error = describe(db.lastError());
        return std::nullopt;
    }
    return removed;
}

std::optional<std::vector<AccountInfo>> Accounts::list(QString* error)
{
    QSqlQuery query(store_.db());
    if (!query.exec(QStringLiteral("SELECT uin, created_at FROM accounts ORDER BY uin"))) {
        *error = describe(query.lastError());
        return std::nullopt;
    }
    // An empty table gives an empty vector; nullopt is kept for a failed query.
    std::vector<AccountInfo> out;
    while (query.next()) {
        AccountInfo info;
        info.uin = static_cast<std::uint32_t>(query.value(0).toLongLong());
        info.createdAt = QDateTime::fromSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
        out.push_back(info);
    }
    return out;
}

std::optional<bool> Accounts::exists(std::uint32_t uin, QString* error)
{
    QSqlQuery query(store_.db());
    query.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE uin = ?"));
    query.addBindValue(static_cast<qint64>(uin));
    if (!query.exec()) {
        *error = describe(query.lastError());
        return std::nullopt;
    }
    // A row means true and no row false, so callers must test the optional itself before its
    // value.
    return query.next();
}

LookupResult Accounts::credentials(std::uint32_t uin, Credentials* out, QString* error)
{
    QSqlQuery query(store_.db());
    query.prepare(QStringLiteral("SELECT salt, hash, iterations FROM accounts WHERE uin = ?"));
    query.addBindValue(static_cast<qint64>(uin));
    if (!query.exec()) {
        *error = describe(query.lastError());
        return LookupResult::Failed;
    }
    if (!query.next()) {
        return LookupResult::UnknownUin;
    }
    out->salt = query.value(0).toByteArray();
    out->key = query.value(1).toByteArray();
    out->iterations = query.value(2).toInt();
    // A NULL or non-numeric count reads as 0 and is caught here, before verify() could derive with
    // it. *out is already filled by then, so use it only after Found.
    if (out->iterations < 1 || out->key.size() != KEY_BYTES) {
        *error = QStringLiteral("the stored key of UIN %1 is damaged").arg(uin);
        return LookupResult::Failed;
    }
    return LookupResult::Found;
}

} // namespace icq5d
