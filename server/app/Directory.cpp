// SPDX-License-Identifier: GPL-3.0-or-later
#include "Directory.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace icq5d {

namespace {

// Texts are kept one character per byte, as the client sent them.
QString Text(const std::string& s)
{
    // Latin-1 maps each byte to the code point of the same number, so byte 0xE9 becomes U+00E9 and
    // no byte value is rejected, whatever character set the client used.
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The way back from Text(): a string stored by it returns byte for byte. A NULL column, as a LEFT
// JOIN yields for an account without details, becomes an empty string.
std::string Bytes(const QVariant& v)
{
    return v.toString().toLatin1().toStdString();
}

// Returns false whatever happened, so that callers can end with `return q.exec() || Failed(q,
// error)`. `error` is written unconditionally and must not be null.
bool Failed(const QSqlQuery& query, QString* error)
{
    *error = query.lastError().text().isEmpty() ? QStringLiteral("unknown database error")
                                                : query.lastError().text();
    return false;
}

// A LIKE pattern that matches `text` literally, followed by `suffix`.
QString Pattern(const std::string& text, const char* suffix)
{
    QString out;
    // Lowered here because search() compares against LOWER(column). With the suffix "%", the text
    // `An_` becomes `an\_%`, which matches names that start with "an_" but not "anna".
    for (const QChar c : Text(text).toLower()) {
        // The backslash is the escape character named in search()'s ESCAPE clause, so it must be
        // escaped as well; otherwise one in the text would change the meaning of the character
        // after it.
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out + QLatin1String(suffix);
}

// ReadDetails() reads these by position, so the order here and the order there must change
// together. The `d.` prefix is the alias details() gives to user_details.
const char* const DETAIL_COLUMNS =
    "d.nick, d.first_name, d.last_name, d.email, d.email2, d.email3, d.city, d.state, d.phone, "
    "d.fax, d.street, d.cellular, d.zip, d.country, d.gmt, d.hide_email, d.age, d.gender, "
    "d.homepage, d.birth_year, d.birth_month, d.birth_day, d.language1, d.language2, "
    "d.language3, d.about, d.auth_required, d.web_aware, d.direct_connections";

// `at` is the index of the first of DETAIL_COLUMNS in the result; `i` then moves on by one with
// each value read. NULLs convert to empty strings, zeros and false, which is how an account
// without a details row gets its values.
UserDetails ReadDetails(const QSqlQuery& q, int at)
{
    UserDetails d;
    icq5::BasicInfo& b = d.basic;
    int i = at;
    for (std::string* field : {&b.nick, &b.first, &b.last, &b.email, &b.email2, &b.email3, &b.city,
                               &b.state, &b.phone, &b.fax, &b.street, &b.cellular, &b.zip}) {
        *field = Bytes(q.value(i++));
    }
    b.country = static_cast<std::uint16_t>(q.value(i++).toInt());
    // Passes through a signed byte, so a negative value such as -5 comes back as -5.
    b.gmt = static_cast<std::int8_t>(q.value(i++).toInt());
    b.hideEmail = q.value(i++).toInt() != 0;
    icq5::MoreInfo& m = d.more;
    m.age = static_cast<std::uint16_t>(q.value(i++).toInt());
    m.gender = static_cast<std::uint8_t>(q.value(i++).toInt());
    m.homepage = Bytes(q.value(i++));
    m.birthYear = static_cast<std::uint16_t>(q.value(i++).toInt());
    m.birthMonth = static_cast<std::uint8_t>(q.value(i++).toInt());
    m.birthDay = static_cast<std::uint8_t>(q.value(i++).toInt());
    // Has to consume exactly the three columns language1 to language3: one more or one less would
    // shift `about` and the permissions after it.
    for (auto& language : m.languages) {
        language = static_cast<std::uint8_t>(q.value(i++).toInt());
    }
    d.about = Bytes(q.value(i++));
    d.permissions.authRequired = q.value(i++).toInt() != 0;
    d.permissions.webAware = q.value(i++).toInt() != 0;
    d.permissions.directConnections = static_cast<std::uint8_t>(q.value(i++).toInt());
    return d;
}

// Serves both search() and byUin(), whose SELECTs must list the same seven columns in this order.
// The e-mail is filled in even when hideEmail is set, so whoever uses the row has to heed the
// flag.
SearchRow ReadRow(const QSqlQuery& q)
{
    SearchRow r;
    r.uin = static_cast<std::uint32_t>(q.value(0).toLongLong());
    r.nick = Bytes(q.value(1));
    r.first = Bytes(q.value(2));
    r.last = Bytes(q.value(3));
    r.email = Bytes(q.value(4));
    r.hideEmail = q.value(5).toInt() != 0;
    r.authRequired = q.value(6).toInt() != 0;
    return r;
}

} // namespace

// `{int64}` is a marker in the text, not a column type, and has to be replaced before a statement
// runs. Every user_details column but the key has a default, which ensureRow() needs to insert a
// bare UIN. The key of privacy_lists includes `visible`, so an owner may have the same UIN on both
// lists, but only once on each.
const std::vector<SchemaStep>& DirectorySchema()
{
    static const std::vector<SchemaStep> schema = {
        {1, "CREATE TABLE IF NOT EXISTS user_details ("
            " uin {int64} PRIMARY KEY,"
            " nick TEXT NOT NULL DEFAULT '', first_name TEXT NOT NULL DEFAULT '',"
            " last_name TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '',"
            " email2 TEXT NOT NULL DEFAULT '', email3 TEXT NOT NULL DEFAULT '',"
            " city TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT '',"
            " phone TEXT NOT NULL DEFAULT '', fax TEXT NOT NULL DEFAULT '',"
            " street TEXT NOT NULL DEFAULT '', cellular TEXT NOT NULL DEFAULT '',"
            " zip TEXT NOT NULL DEFAULT '', country INTEGER NOT NULL DEFAULT 0,"
            " gmt INTEGER NOT NULL DEFAULT 0, hide_email INTEGER NOT NULL DEFAULT 0,"
            " age INTEGER NOT NULL DEFAULT 0, gender INTEGER NOT NULL DEFAULT 0,"
            " homepage TEXT NOT NULL DEFAULT '', birth_year INTEGER NOT NULL DEFAULT 0,"
            " birth_month INTEGER NOT NULL DEFAULT 0, birth_day INTEGER NOT NULL DEFAULT 0,"
            " language1 INTEGER NOT NULL DEFAULT 0, language2 INTEGER NOT NULL DEFAULT 0,"
            " language3 INTEGER NOT NULL DEFAULT 0, about TEXT NOT NULL DEFAULT '',"
            " auth_required INTEGER NOT NULL DEFAULT 0, web_aware INTEGER NOT NULL DEFAULT 0,"
            " direct_connections INTEGER NOT NULL DEFAULT 0)"},
        {1, "CREATE TABLE IF NOT EXISTS authorizations ("
            " owner {int64} NOT NULL, watcher {int64} NOT NULL, PRIMARY KEY (owner, watcher))"},
        {2, "CREATE TABLE IF NOT EXISTS privacy_lists ("
            " owner {int64} NOT NULL, listed {int64} NOT NULL, visible INTEGER NOT NULL,"
            " PRIMARY KEY (owner, visible, listed))"},
    };
    return schema;
}

namespace {

// The one row `q` finds, read by `read`: nullopt on an error, an empty optional for none.
template <typename Read>
auto One(QSqlQuery& q, QString* error, Read read) -> std::optional<std::optional<decltype(read())>>
{
    using Row = decltype(read());
    // The query must come prepared and bound. `read` is called only once next() has stood on a
    // row, so it may take values without checking.
    if (!q.exec()) {
        Failed(q, error);
        return std::nullopt;
    }
    return q.next() ? std::optional<Row>(read()) : std::optional<Row>();
}

} // namespace

// Starts from accounts, so a UIN without an account gives no row, while an account without details
// gives one row of NULLs. Column 0 is a.uin, hence the reading from column 1.
std::optional<std::optional<UserDetails>> Directory::details(std::uint32_t uin, QString* error)
{
    QSqlQuery q(store_.db());
    q.prepare(QStringLiteral("SELECT a.uin, %1 FROM accounts a LEFT JOIN user_details d ON "
                             "d.uin = a.uin WHERE a.uin = ?")
                  .arg(QLatin1String(DETAIL_COLUMNS)));
    q.addBindValue(static_cast<qint64>(uin));
    return One(q, error, [&] { return ReadDetails(q, 1); });
}

// Inserts nothing when the row is there already, and that counts as success. The UIN is bound
// twice, once for the new row and once for the NOT EXISTS test; the remaining columns take their
// defaults from the schema.
bool Directory::ensureRow(std::uint32_t uin, QString* error)
{
    QSqlQuery q(store_.db());
    q.prepare(
        QStringLiteral("INSERT INTO user_details (uin) SELECT CAST(? AS INTEGER) WHERE NOT EXISTS "
                       "(SELECT 1 FROM user_details WHERE uin = ?)"));
    q.addBindValue(static_cast<qint64>(uin));
    q.addBindValue(static_cast<qint64>(uin));
    return q.exec() || Failed(q, error);
}

// `assignments` goes into the SQL as text, so it must be a fixed string with `?` for each value.
// `values` follow the order of those marks, and the UIN is bound last for the WHERE clause.
bool Directory::update(std::uint32_t uin, const QString& assignments, const QVariantList& values,
                       QString* error)
{
    // An UPDATE that matches no row still succeeds, so without this step the first details an
    // account sets would be dropped without an error.
    if (!ensureRow(uin, error)) {
        return false;
    }
    QSqlQuery q(store_.db());
    q.prepare(QStringLiteral("UPDATE user_details SET %1 WHERE uin = ?").arg(assignments));
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    q.addBindValue(static_cast<qint64>(uin));
    return q.exec() || Failed(q, error);
}

// Writes all sixteen columns each time, so an empty field clears what was stored. The values must
// stay in the order of the assignments, since they are matched by position alone.
bool Directory::setBasic(std::uint32_t uin, const icq5::BasicInfo& b, QString* error)
{
    return update(uin,
                  QStringLiteral("nick = ?, first_name = ?, last_name = ?, email = ?, email2 = ?, "
                                 "email3 = ?, city = ?, state = ?, phone = ?, fax = ?, street = ?, "
                                 "cellular = ?, zip = ?, country = ?, gmt = ?, hide_email = ?"),
                  {Text(b.nick), Text(b.first), Text(b.last), Text(b.email), Text(b.email2),
                   Text(b.email3), Text(b.city), Text(b.state), Text(b.phone), Text(b.fax),
                   Text(b.street), Text(b.cellular), Text(b.zip), int(b.country), int(b.gmt),
                   int(b.hideEmail)},
                  error);
}

// Leaves the columns of setBasic(), setNotes() and setPermissions() as they are, because update()
// touches only the columns named in the assignments.
bool Directory::setMore(std::uint32_t uin, const icq5::MoreInfo& m, QString* error)
{
    return update(uin,
                  QStringLiteral("age = ?, gender = ?, homepage = ?, birth_year = ?, "
                                 "birth_month = ?, birth_day = ?, language1 = ?, language2 = ?, "
                                 "language3 = ?"),
                  {int(m.age), int(m.gender), Text(m.homepage), int(m.birthYear), int(m.birthMonth),
                   int(m.birthDay), int(m.languages[0]), int(m.languages[1]), int(m.languages[2])},
                  error);
}

bool Directory::setNotes(std::uint32_t uin, const std::string& about, QString* error)
{
    return update(uin, QStringLiteral("about = ?"), {Text(about)}, error);
}

// The auth_required stored here is also what search() and byUin() report in a row's authRequired.
bool Directory::setPermissions(std::uint32_t uin, const icq5::Permissions& p, QString* error)
{
    return update(uin, QStringLiteral("auth_required = ?, web_aware = ?, direct_connections = ?"),
                  {int(p.authRequired), int(p.webAware), int(p.directConnections)}, error);
}

// At least one field of `query` must be non-empty (see IsEmpty()): with none, the WHERE clause
// would be empty and the statement malformed. Only user_details is looked at, so an account that
// never set details is not found.
std::optional<SearchResult> Directory::search(const SearchQuery& query, int limit, QString* error)
{
    QStringList conditions;
    QVariantList values;
    // Adds a condition and its value together, which keeps the `?` marks and the bound values in
    // step. An empty field adds neither and so restricts nothing.
    const auto add = [&](const char* column, const std::string& text, const char* suffix) {
        if (!text.empty()) {
            conditions << QStringLiteral("LOWER(%1) LIKE ? ESCAPE '\\'").arg(QLatin1String(column));
            values << Pattern(text, suffix);
        }
    };
    add("nick", query.nick, "%");
    add("first_name", query.first, "%");
    add("last_name", query.last, "%");
    add("email", query.email, "");
    // Applies only when an address is searched for, so a hidden one cannot be confirmed by
    // guessing it. A search by name still finds such users, with hideEmail set in the row.
    if (!query.email.empty()) {
        conditions << QStringLiteral("hide_email = 0");
    }
    const QString where = conditions.join(QStringLiteral(" AND "));
    SearchResult result;
    QSqlQuery q(store_.db());
    // The searched texts are bound and never part of `where`; a "%2" typed by a user would
    // otherwise be taken for the place of the limit by the second arg().
    q.prepare(QStringLiteral("SELECT uin, nick, first_name, last_name, email, hide_email, "
                             "auth_required FROM user_details WHERE %1 ORDER BY uin LIMIT %2")
                  .arg(where)
                  .arg(limit));
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        Failed(q, error);
        return std::nullopt;
    }
    while (q.next()) {
        result.rows.push_back(ReadRow(q));
    }
    // Fewer rows than the limit means that these are all the matches: with a limit of 40 and 12
    // rows, notSent stays 0 and the counting query is spared.
    if (static_cast<int>(result.rows.size()) < limit) {
        return result;
    }
    // A full page may or may not be the end, so the matches are counted with the same conditions
    // and values. With a limit of 40 and 55 matches, notSent becomes 15; with exactly 40 it is 0.
    QSqlQuery count(store_.db());
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM user_details WHERE %1").arg(where));
    for (const QVariant& v : values) {
        count.addBindValue(v);
    }
    if (!count.exec() || !count.next()) {
        Failed(count, error);
        return std::nullopt;
    }
    result.notSent = static_cast<std::uint32_t>(count.value(0).toLongLong()) -
                     static_cast<std::uint32_t>(result.rows.size());
    return result;
}

// Unlike search(), this finds an account without a details row too: its names and e-mail are then
// empty and both flags false.
std::optional<std::optional<SearchRow>> Directory::byUin(std::uint32_t uin, QString* error)
{
    QSqlQuery q(store_.db());
    q.prepare(QStringLiteral("SELECT a.uin, d.nick, d.first_name, d.last_name, d.email, "
                             "d.hide_email, d.auth_required FROM accounts a LEFT JOIN "
                             "user_details d ON d.uin = a.uin WHERE a.uin = ?"));
    q.addBindValue(static_cast<qint64>(uin));
    return One(q, error, [&] { return ReadRow(q); });
}

// Both directions can be repeated without an error: granting twice keeps the single row the
// primary key permits, and taking back what was never granted deletes nothing.
bool Directory::authorize(std::uint32_t owner, std::uint32_t watcher, bool allowed, QString* error)
{
    QSqlQuery q(store_.db());
    if (allowed) {
        q.prepare(
            QStringLiteral("INSERT INTO authorizations (owner, watcher) SELECT CAST(? AS INTEGER), "
                           "CAST(? AS INTEGER) WHERE "
                           "NOT EXISTS (SELECT 1 FROM authorizations WHERE owner = ? AND "
                           "watcher = ?)"));
        // Binds owner, watcher, owner, watcher: the first pair is the new row, the second the NOT
        // EXISTS test.
        for (int i = 0; i < 2; ++i) {
            q.addBindValue(static_cast<qint64>(owner));
            q.addBindValue(static_cast<qint64>(watcher));
        }
    } else {
        q.prepare(QStringLiteral("DELETE FROM authorizations WHERE owner = ? AND watcher = ?"));
        q.addBindValue(static_cast<qint64>(owner));
        q.addBindValue(static_cast<qint64>(watcher));
    }
    return q.exec() || Failed(q, error);
}

// An owner who authorized nobody gives an empty set; nullopt is kept for a failed query, so
// callers must not treat the two alike.
std::optional<std::set<std::uint32_t>> Directory::authorizedBy(std::uint32_t owner, QString* error)
{
    QSqlQuery q(store_.db());
    q.prepare(QStringLiteral("SELECT watcher FROM authorizations WHERE owner = ?"));
    q.addBindValue(static_cast<qint64>(owner));
    if (!q.exec()) {
        Failed(q, error);
        return std::nullopt;
    }
    std::set<std::uint32_t> out;
    while (q.next()) {
        out.insert(static_cast<std::uint32_t>(q.value(0).toLongLong()));
    }
    return out;
}

// Deletes only the rows with this `visible` value, so the owner's other list stays. An empty
// `uins` leaves the list empty.
bool Directory::setPrivacyList(std::uint32_t owner, bool visible,
                               const std::set<std::uint32_t>& uins, QString* error)
{
    QSqlQuery clear(store_.db());
    clear.prepare(QStringLiteral("DELETE FROM privacy_lists WHERE owner = ? AND visible = ?"));
    clear.addBindValue(static_cast<qint64>(owner));
    clear.addBindValue(visible ? 1 : 0);
    if (!clear.exec()) {
        return Failed(clear, error);
    }
    QSqlQuery add(store_.db());
    add.prepare(
        QStringLiteral("INSERT INTO privacy_lists (owner, listed, visible) VALUES (?, ?, ?)"));
    // The statement is prepared once and bound anew for each UIN. The set holds no duplicates and
    // the old rows are gone, so the inserts cannot clash with each other on the primary key.
    for (const std::uint32_t uin : uins) {
        add.addBindValue(static_cast<qint64>(owner));
        add.addBindValue(static_cast<qint64>(uin));
        add.addBindValue(visible ? 1 : 0);
        if (!add.exec()) {
            return Failed(add, error);
        }
    }
    return true;
}

std::optional<PrivacyLists> Directory::privacyLists(std::uint32_t owner, QString* error)
{
    QSqlQuery q(store_.db());
    q.prepare(QStringLiteral("SELECT listed, visible FROM privacy_lists WHERE owner = ?"));
    q.addBindValue(static_cast<qint64>(owner));
    if (!q.exec()) {
        Failed(q, error);
        return std::nullopt;
    }
    PrivacyLists out;
    // One query fetches both lists and each row goes to the set its flag names; a UIN on both
    // lists ends up in both sets.
    while (q.next()) {
        (q.value(1).toInt() != 0 ? out.visible : out.invisible)
            .insert(static_cast<std::uint32_t>(q.value(0).toLongLong()));
    }
    return out;
}

// Reserves nothing: two calls with no account inserted in between return the same number. Gaps
// below the highest account are not filled.
std::optional<std::uint32_t> Directory::nextFreeUin(std::uint32_t first, std::uint32_t skip,
                                                    QString* error)
{
    QSqlQuery q(store_.db());
    // MAX() over an empty table still returns one row, holding NULL, so a missing row here is a
    // failure and not a sign that there are no accounts.
    if (!q.exec(QStringLiteral("SELECT MAX(uin) FROM accounts")) || !q.next()) {
        Failed(q, error);
        return std::nullopt;
    }
    // With 5000 as the highest account this gives 5001, or 5002 when `skip` is 5001. The sum is 64
    // bits wide, so one above 2147483647 does not wrap and is caught by the check below.
    qint64 next = q.value(0).isNull() ? first : q.value(0).toLongLong() + 1;
    if (next == skip) {
        ++next;
    }
    // The same bound as MAX_ACCOUNT_UIN in Accounts.h. It is tested after the skip, which may
    // itself have stepped past it.
    if (next > 2147483647) {
        *error = QStringLiteral("no UIN is left above the highest account");
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(next);
}

// Leaves the accounts table alone. Rows in which others name this UIN must go as well, since
// nextFreeUin() can hand out the number again once the highest account is removed; the new holder
// would otherwise inherit old authorizations and list entries.
bool Directory::forget(std::uint32_t uin, QString* error)
{
    QSqlQuery details(store_.db());
    details.prepare(QStringLiteral("DELETE FROM user_details WHERE uin = ?"));
    details.addBindValue(static_cast<qint64>(uin));
    if (!details.exec()) {
        return Failed(details, error);
    }
    // Each statement takes the UIN twice, as the owner of a row and as the one named in it, so one
    // loop can bind both.
    for (const char* sql : {"DELETE FROM authorizations WHERE owner = ? OR watcher = ?",
                            "DELETE FROM privacy_lists WHERE owner = ? OR listed = ?"}) {
        QSqlQuery both(store_.db());
        both.prepare(QLatin1String(sql));
        both.addBindValue(static_cast<qint64>(uin));
        both.addBindValue(static_cast<qint64>(uin));
        if (!both.exec()) {
            return Failed(both, error);
        }
    }
    return true;
}

} // namespace icq5d
