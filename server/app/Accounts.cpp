#include "Accounts.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace icq5d {

namespace {

QString describe(const QSqlError& error)
{
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

QByteArray randomSalt()
{
    QByteArray salt(SALT_BYTES, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()),
                                          SALT_BYTES / static_cast<int>(sizeof(quint32)));
    return salt;
}

} // namespace

QByteArray Accounts::deriveKey(const QByteArray& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, KEY_BYTES);
}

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

bool Accounts::writeHash(std::uint32_t uin, const QByteArray& password, int iterations, bool insert,
                         QString* error)
{
    const QByteArray salt = randomSalt();
    const QByteArray key = deriveKey(password, salt, iterations);
    if (key.size() != KEY_BYTES) {
        *error = QStringLiteral("key derivation failed");
        return false;
    }
    QSqlQuery query(store_.db());
    if (insert) {
        query.prepare(QStringLiteral("INSERT INTO accounts (uin, salt, hash, iterations, "
                                     "created_at) VALUES (?, ?, ?, ?, ?)"));
        query.addBindValue(static_cast<qint64>(uin));
        query.addBindValue(salt);
        query.addBindValue(key);
        query.addBindValue(iterations);
        query.addBindValue(QDateTime::currentSecsSinceEpoch());
    } else {
        query.prepare(
            QStringLiteral("UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE uin = ?"));
        query.addBindValue(salt);
        query.addBindValue(key);
        query.addBindValue(iterations);
        query.addBindValue(static_cast<qint64>(uin));
    }
    if (!query.exec()) {
        *error = describe(query.lastError());
        return false;
    }
    return true;
}

AddResult Accounts::add(std::uint32_t uin, const QByteArray& password, int iterations,
                        QString* error)
{
    const auto known = exists(uin, error);
    if (!known) {
        return AddResult::Failed;
    }
    if (*known) {
        return AddResult::AlreadyExists;
    }
    return writeHash(uin, password, iterations, true, error) ? AddResult::Added : AddResult::Failed;
}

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
    if (!store_.deleteMessagesFor(uin, error)) {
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
    return query.next();
}

CheckResult Accounts::check(std::uint32_t uin, const QByteArray& password, int wantedIterations,
                            QString* error)
{
    QSqlQuery query(store_.db());
    query.prepare(QStringLiteral("SELECT salt, hash, iterations FROM accounts WHERE uin = ?"));
    query.addBindValue(static_cast<qint64>(uin));
    if (!query.exec()) {
        *error = describe(query.lastError());
        return CheckResult::Failed;
    }
    if (!query.next()) {
        return CheckResult::UnknownUin;
    }
    const QByteArray salt = query.value(0).toByteArray();
    const QByteArray stored = query.value(1).toByteArray();
    const int iterations = query.value(2).toInt();
    query.finish();
    if (iterations < 1 || stored.size() != KEY_BYTES) {
        *error = QStringLiteral("the stored key of UIN %1 is damaged").arg(uin);
        return CheckResult::Failed;
    }
    if (!constantTimeEqual(deriveKey(password, salt, iterations), stored)) {
        return CheckResult::WrongPassword;
    }
    if (iterations < wantedIterations) {
        QString rehashError;
        // The login still succeeds if the upgrade cannot be written; the old key stays valid.
        if (!writeHash(uin, password, wantedIterations, false, &rehashError)) {
            *error = QStringLiteral("could not rehash: %1").arg(rehashError);
        }
    }
    return CheckResult::Ok;
}

} // namespace icq5d
