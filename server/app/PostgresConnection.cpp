// SPDX-License-Identifier: GPL-3.0-or-later
#include "PostgresConnection.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <libpq-fe.h>

namespace icq5d {

namespace {

// The key of the lock every icq5d on a database takes: "icq5d" in ASCII.
constexpr qint64 SERVER_LOCK_KEY = 0x6963713564;

QString describe(const QSqlError& error)
{
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

// A value as libpq's key=value form wants it.
QString quoted(QString value)
{
    // Backslashes go first: a'b becomes a\'b. The other way round, the backslash put before the
    // quote would itself be doubled, and the quote would end the value early.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

bool configure(QSqlDatabase& db, const QUrl& url)
{
    db.setHostName(url.host(QUrl::FullyDecoded));
    // -1 when the URI names no port, which leaves the choice to libpq's default.
    db.setPort(url.port(-1));
    db.setUserName(url.userName(QUrl::FullyDecoded));
    // The path /chat names the database chat, so its leading slash is dropped.
    db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
    QStringList options;
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            db.setHostName(value);
        } else if (key == QLatin1String("port")) {
            db.setPort(value.toInt());
        } else if (key == QLatin1String("user")) {
            db.setUserName(value);
        } else if (key == QLatin1String("dbname")) {
            db.setDatabaseName(value);
        } else {
            // Whatever has no setter goes on to libpq as an option: sslmode=require becomes
            // sslmode='require'.
            options << key + QLatin1Char('=') + quoted(value);
        }
    }
    // The driver reads ';' as its separator between options.
    db.setConnectOptions(options.join(QLatin1Char(';')));
    return true;
}

bool readPassword(const QString& path, QString* password, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the database password file %1: %2")
                     .arg(path, file.errorString());
        return false;
    }
    // Only the first line counts. Its line ending is cut below, whether \n or \r\n, but spaces
    // stay, as they may belong to the password.
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        *error = QStringLiteral("the database password file %1 is empty").arg(path);
        return false;
    }
    *password = QString::fromUtf8(line);
    line.fill('\0');
    return true;
}

} // namespace

bool IsPostgresUri(const QString& db)
{
    return db.startsWith(QLatin1String("postgresql://")) ||
           db.startsWith(QLatin1String("postgres://"));
}

// Returns an empty string when the URI can be used, without connecting to anything.
QString PostgresUriProblem(const QString& uri)
{
    // Strict, so that a malformed URI is refused here instead of being silently repaired into a
    // different one.
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid()) {
        return QStringLiteral("cannot read the database URI (several hosts, or a character "
                              "that needs percent-encoding?)");
    }
    const QUrlQuery query(url);
    // The errors of OpenPostgres() and ClaimPostgres() also quote the whole URI, so a password in
    // it would show up there too.
    if (!url.password().isEmpty() || query.hasQueryItem(QStringLiteral("password"))) {
        return QStringLiteral("the database URI carries a password, where anyone can read it "
                              "in the process list; give it in --db-password-file or through "
                              "PGPASSWORD or PGPASSFILE instead");
    }
    // Decoded before the test, so %3B is caught like a bare ';'. The quotes that configure() adds
    // do not keep the driver from treating it as a separator.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (value.contains(QLatin1Char(';'))) {
            return QStringLiteral("the database URI's %1 may not contain ';'").arg(key);
        }
    }
    return {};
}

bool OpenPostgres(QSqlDatabase& db, const QString& uri, const QString& passwordFile, QString* error)
{
    const QString problem = PostgresUriProblem(uri);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    configure(db, QUrl(uri, QUrl::StrictMode));
    // With no file named, no password is set and libpq looks in PGPASSWORD or its own password
    // file.
    if (!passwordFile.isEmpty()) {
        QString password;
        if (!readPassword(passwordFile, &password, error)) {
            return false;
        }
        db.setPassword(password);
        password.fill(QLatin1Char('\0'));
    }
    const bool opened = db.open();
    // open() has used it by now, and the connection object would otherwise keep it for life.
    // Opening this object again therefore needs the password set anew.
    db.setPassword(QString());
    if (!opened) {
        // libpq's own words say what went wrong; the driver's add only that it did.
        const QString why = db.lastError().databaseText().trimmed();
        *error = QStringLiteral("cannot connect to the database %1: %2")
                     .arg(uri, why.isEmpty() ? describe(db.lastError()) : why);
        return false;
    }
    QSqlQuery query(db);
    // A commit returns once it is on the database server's disk: that is what lets a message
    // be acknowledged at once. Notices and warnings (a table that exists already, a rollback
    // after a failed commit) would end up on stderr, where only the log belongs.
    for (const char* setting :
         {"SET synchronous_commit = on", "SET client_min_messages = error"}) {
        if (!query.exec(QString::fromLatin1(setting))) {
            *error = QStringLiteral("cannot set up the connection to %1: %2")
                         .arg(uri, describe(query.lastError()));
            // A connection with only some of the settings must not stay open for the caller to
            // use.
            db.close();
            return false;
        }
    }
    // set_config() because SET takes no bound parameters; false makes the name last for the
    // session, not just the transaction. A failure is ignored, since the name only serves to tell
    // another server's ClaimPostgres() who holds the lock.
    query.prepare(QStringLiteral("SELECT set_config('application_name', ?, false)"));
    query.addBindValue(QStringLiteral("icq5d pid %1").arg(QCoreApplication::applicationPid()));
    query.exec();
    return true;
}

// The lock belongs to the database session, not to a transaction: it lasts until this connection
// ends, so `db` must stay open while the claim matters, and a new connection has to claim again.
bool ClaimPostgres(QSqlDatabase& db, const QString& uri, QString* error)
{
    QSqlQuery query(db);
    // The connection of a server killed a moment ago may take the database server a moment
    // to notice: a restart waits for it, a second server gives up.
    query.exec(QStringLiteral("SET lock_timeout = '3s'"));
    query.prepare(QStringLiteral("SELECT pg_advisory_lock(?)"));
    query.addBindValue(SERVER_LOCK_KEY);
    const bool locked = query.exec();
    // Taken now, because the next exec() on this query replaces the error.
    const QSqlError why = query.lastError();
    // 0 means no limit. Left at 3 s, later statements on this connection would fail when they wait
    // longer for a lock.
    query.exec(QStringLiteral("SET lock_timeout = 0"));
    if (locked) {
        return true;
    }
    if (why.nativeErrorCode() != QLatin1String("55P03")) { // lock_not_available
        *error = QStringLiteral("cannot lock the database %1: %2").arg(uri, describe(why));
        return false;
    }
    // Stays so if the holder lets go between the timeout and this lookup, or if the lookup fails.
    QString holder = QStringLiteral("unknown");
    query.prepare(QStringLiteral(
        "SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.database = (SELECT oid FROM "
        "pg_database WHERE datname = current_database()) AND l.objid::bigint = ?"));
    // pg_locks shows a 64-bit key in two halves, the high one in classid and the low one in objid:
    // 0x6963713564 appears as 0x69 and 0x63713564, and the latter is matched.
    query.addBindValue(SERVER_LOCK_KEY & 0xffffffff);
    if (query.exec() && query.next()) {
        holder = query.value(0).toString();
    }
    *error = QStringLiteral("the database %1 is in use by another icq5d (%2)").arg(uri, holder);
    return false;
}

// Asks libpq, since isOpen() stays true after the server has dropped the link. PQstatus() reads
// only what libpq already knows and sends nothing, so a silent loss shows after a statement has
// failed on it.
bool PostgresConnected(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0) {
        return db.isOpen();
    }
    // The variant holds the pointer itself, so constData() points to a PGconn*. The type name
    // tested above is what makes this cast valid.
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    return connection && PQstatus(connection) == CONNECTION_OK;
}

} // namespace icq5d
