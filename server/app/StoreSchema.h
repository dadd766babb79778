// SPDX-License-Identifier: GPL-3.0-or-later
// Tables written once for both back-ends, and the one table that records how far each set of
// tables has been brought. A set of tables (a "component": the messages and accounts, the
// directory, ...) keeps its own version, so components added side by side never share a
// number.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <vector>

namespace icq5d {

enum class Backend { Sqlite, Postgresql };

// One statement of a component's schema. Written once for both back-ends with these words in
// braces, which each back-end spells its own way:
//   {id}     the row id column: a 64-bit primary key the database assigns, increasing
//   {int64}  a 64-bit integer (a UIN, seconds since the epoch)
//   {bytes}  a byte string
// `postgresql`, when set, is used there instead: for a statement whose dialects differ beyond
// those words. Statements of one version are applied together, in one transaction with the
// new version number.
struct SchemaStep
{
    int version = 0;
    const char* sql = nullptr;
    const char* postgresql = nullptr;
};

// `sql` with the words above spelled for `backend`.
QString SpellSql(const char* sql, Backend backend);

// Brings `component` up to the last version of `steps` (in increasing order), applying each
// version it lacks. Refuses a database whose component is newer than `steps` know; `where`
// names the database in that message.
bool ApplySchema(QSqlDatabase& db, Backend backend, const QString& component,
                 const std::vector<SchemaStep>& steps, const QString& where, QString* error);

} // namespace icq5d
