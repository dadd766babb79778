// SPDX-License-Identifier: GPL-3.0-or-later
// The PostgreSQL back-end's connection: a postgresql:// URI read into the driver's settings,
// the password from a file or from what libpq reads itself (PGPASSWORD, PGPASSFILE), never
// from the URI, and the session settings every commit relies on.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace icq5d {

// Whether `db` (the --db value) names a PostgreSQL database rather than an SQLite file.
bool IsPostgresUri(const QString& db);

// Why `uri` cannot be used (a password in it, a form this server does not read), or empty.
// Never repeats the URI: it may hold the very password it refuses.
QString PostgresUriProblem(const QString& uri);

// Opens `db` (a QPSQL connection) on `uri`, with the password read from `passwordFile` when
// one is named. On return the password is no longer held by `db`.
bool OpenPostgres(QSqlDatabase& db, const QString& uri, const QString& passwordFile,
                  QString* error);

// One server per database: a session lock the server holds while it runs, dropped by the
// database server when the connection ends, however it ends.
bool ClaimPostgres(QSqlDatabase& db, const QString& uri, QString* error);

// Whether the connection is still up; libpq notices a broken one at its next use.
bool PostgresConnected(const QSqlDatabase& db);

} // namespace icq5d
