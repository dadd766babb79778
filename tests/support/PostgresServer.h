// SPDX-License-Identifier: GPL-3.0-or-later
// A real PostgreSQL server for tests and benchmarks, started by tests/support/postgres-server in
// a temporary folder of its own and stopped again.
// Header-only: a program that includes it names the script with POSTGRES_SERVER_SCRIPT.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace icq5test {

class PostgresServer
{
public:
    enum class Started { Yes, Missing, Failed };

    PostgresServer() = default;
    ~PostgresServer() { stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Missing: PostgreSQL's server programs are not installed. `error` says what happened.
    Started start(QString* error)
    {
        QProcess script;
        script.start(QStringLiteral(POSTGRES_SERVER_SCRIPT),
                     {QStringLiteral("start"), dir_.path(),
                      QString::number(QCoreApplication::applicationPid())});
        if (!script.waitForFinished(120000)) {
            *error = QStringLiteral("postgres-server did not finish");
            return Started::Failed;
        }
        *error = QString::fromLocal8Bit(script.readAllStandardError());
        if (script.exitCode() == 77) {
            return Started::Missing;
        }
        if (script.exitCode() != 0) {
            return Started::Failed;
        }
        uri_ = QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed();
        running_ = true;
        return Started::Yes;
    }

    void stop()
    {
        if (!running_) {
            return;
        }
        for (const QString& name : QSqlDatabase::connectionNames()) {
            if (name.startsWith(QLatin1String("pg-test-"))) {
                QSqlDatabase::removeDatabase(name);
            }
        }
        QProcess script;
        script.start(QStringLiteral(POSTGRES_SERVER_SCRIPT), {QStringLiteral("stop"), dir_.path()});
        script.waitForFinished(60000);
        running_ = false;
    }

    // The URI of `database` ("postgres" is there from the start), without the password.
    QString uri(const QString& database = QStringLiteral("postgres")) const
    {
        QString out = uri_;
        return out.replace(QLatin1String("/postgres?"), QLatin1Char('/') + database + '?');
    }
    QString passwordFile() const { return dir_.filePath(QStringLiteral("password")); }
    QString socketDir() const { return dir_.path(); }
    QString logFile() const { return dir_.filePath(QStringLiteral("server.log")); }

    // Runs `statements` in `database` as the superuser; the first error, or empty.
    QString sql(const QString& database, const QStringList& statements)
    {
        QSqlDatabase db = connection(database);
        if (!db.isOpen()) {
            return db.lastError().text();
        }
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                return statement + QStringLiteral(": ") + query.lastError().text();
            }
        }
        return {};
    }
    // The first column of the first row `select` gives, or -1.
    qint64 number(const QString& database, const QString& select)
    {
        QSqlQuery query(connection(database));
        return query.exec(select) && query.next() ? query.value(0).toLongLong() : -1;
    }

    // A connection of the test's own to `database`, as the superuser.
    QSqlDatabase connection(const QString& database)
    {
        const QString name = QStringLiteral("pg-test-") + database;
        if (QSqlDatabase::contains(name)) {
            return QSqlDatabase::database(name);
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(dir_.path());
        db.setUserName(QStringLiteral("icq5d"));
        db.setDatabaseName(database);
        QFile file(passwordFile());
        if (file.open(QIODevice::ReadOnly)) {
            db.setPassword(QString::fromLatin1(file.readAll().trimmed()));
        }
        db.open();
        return db;
    }

private:
    QTemporaryDir dir_;
    QString uri_;
    bool running_ = false;
};

} // namespace icq5test
