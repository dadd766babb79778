// SPDX-License-Identifier: GPL-3.0-or-later
// Bursts the client must take at once: 10 000 offline messages at login, and the presence of
// 5 000 saved contacts. The real icq5d and the real quilvane-icq, each a process of its own; the
// client on a fresh profile each run, in a desktop session of its own (X, window manager,
// private bus), logged in through its login dialog and File > Login as a user does. When each
// packet was sent and acknowledged is read from the server's log (stamped to the millisecond),
// what the client showed from its debug log file. The offline burst is timed with the kernel's
// default receive buffer on the client against the 4 MiB it asks for, runs taking turns; the
// contact list from the login reply to the last presence the client acknowledged.
#include "LoadAccounts.h"
#include "ScriptedClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace icq5test;

namespace {

constexpr int OFFLINE = 10000;
constexpr int CONTACTS = 5000;
constexpr int OFFLINE_PAIRS = 5;
constexpr int RUNS = 3;
constexpr std::uint32_t READER = 2001;
constexpr std::uint32_t FIRST_CONTACT = 500001;
constexpr int WAIT_BURST_MS = 120000;
constexpr int WAIT_WINDOW_MS = 20000;
constexpr int WAIT_LOGIN_MS = 10000;
constexpr int LOGIN_ATTEMPTS = 3;
constexpr int FOCUS_MS = 300;
const std::string PASSWORD = "burst-pw";
constexpr double TARGET_BUFFER_RATIO = 2.0;
constexpr double TARGET_RESENT = 0.01;
constexpr double TARGET_PRESENCE_S = 1.0;
constexpr double DAY_S = 24 * 3600;

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

bool Xdotool(const QStringList& arguments, QString* output = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(WAIT_WINDOW_MS)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The offline table of the reader holds exactly these messages afterwards; what it held before
// (left unconfirmed by the last run) goes to *left.
bool StoreOffline(const QString& path, int count, int* left)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("burst"));
    db.setDatabaseName(path);
    bool ok = db.open() && db.transaction();
    QSqlQuery query(db);
    ok = ok &&
         query.exec(QStringLiteral("SELECT count(*) FROM offline_messages WHERE recipient = ") +
                    QString::number(READER)) &&
         query.next();
    *left = ok ? query.value(0).toInt() : -1;
    ok = ok && query.exec(QStringLiteral("DELETE FROM offline_messages"));
    ok = ok && query.prepare(QStringLiteral("INSERT INTO offline_messages (recipient, sender, "
                                            "sent_at, type, body) VALUES (?, ?, 0, 1, ?)"));
    for (int i = 0; ok && i < count; ++i) {
        query.addBindValue(static_cast<qint64>(READER));
        query.addBindValue(static_cast<qint64>(FIRST_CONTACT));
        query.addBindValue(QByteArray("offline message ") + QByteArray::number(i));
        ok = query.exec();
    }
    ok = ok && db.commit();
    query = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("burst"));
    return ok;
}

// A fresh profile: the settings file pointing at the server, and the saved contacts written
// into the contact store's file as its first schema had it (the client brings it up to date).
class Profile
{
public:
    Profile(quint16 port, const std::vector<std::uint32_t>& contacts)
    {
        for (const char* folder : {"home", "config/Quilvane", "data/Quilvane", "state", "cache"}) {
            QDir().mkpath(dir_.filePath(QLatin1String(folder)));
        }
        QFile settings(dir_.filePath(QStringLiteral("config/Quilvane/quilvane-icq.conf")));
        ok_ = settings.open(QIODevice::WriteOnly) &&
              settings.write(QStringLiteral("[server]\nhost=127.0.0.1\nport=%1\n[contacts]\n"
                                            "showGenerated=false\n[debug]\nlogToFile=true\n")
                                 .arg(port)
                                 .toLatin1()) > 0;
        settings.close();
        ok_ = ok_ && (contacts.empty() || writeContacts(contacts));
    }

    bool ok() const { return ok_ && dir_.isValid(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
        return env;
    }

    QString debugLog() const { return dir_.filePath(QStringLiteral("state/Quilvane/debug.log")); }

private:
    bool writeContacts(const std::vector<std::uint32_t>& contacts)
    {
        const QString folder = dir_.filePath(QStringLiteral("data/Quilvane/%1").arg(READER));
        QDir().mkpath(folder);
        bool ok = false;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("contacts"));
            db.setDatabaseName(folder + QStringLiteral("/contacts.sqlite"));
            QSqlQuery query(db);
            ok = db.open() && db.transaction() &&
                 query.exec(QStringLiteral("CREATE TABLE contacts (uin INTEGER PRIMARY KEY, "
                                           "nickname TEXT NOT NULL DEFAULT '', added INTEGER "
                                           "NOT NULL)")) &&
                 query.exec(QStringLiteral("PRAGMA user_version = 1")) &&
                 query.prepare(QStringLiteral("INSERT INTO contacts (uin, added) VALUES (?, ?)"));
            for (std::size_t i = 0; ok && i < contacts.size(); ++i) {
                query.addBindValue(static_cast<qint64>(contacts[i]));
                query.addBindValue(static_cast<qint64>(i));
                ok = query.exec();
            }
            ok = ok && db.commit();
            query = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("contacts"));
        return ok;
    }

    QTemporaryDir dir_;
    bool ok_ = false;
};

// The real program on a profile, logged in as a user does it.
class Client
{
public:
    Client(const Profile& profile, bool defaultBuffer)
    {
        QProcessEnvironment env = profile.environment();
        if (defaultBuffer) {
            env.insert(QStringLiteral("QUILVANE_RECEIVE_BUFFER_BYTES"), QStringLiteral("0"));
        } else {
            env.remove(QStringLiteral("QUILVANE_RECEIVE_BUFFER_BYTES"));
        }
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QStringLiteral(QUILVANE_ICQ_PATH), QStringList{});
    }

    ~Client()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The login dialog filled in, then File > Login in the main window, until the server says
    // the reader logged in: a key sent before a window took the focus is lost.
    bool logIn(Icq5dProcess& server)
    {
        const QString uin = QString::number(READER);
        const QString logged = QStringLiteral("UIN %1 logged in from").arg(uin);
        const int before = server.countLog(logged);
        for (int attempt = 0; attempt < LOGIN_ATTEMPTS; ++attempt) {
            const QString title = QStringLiteral("^Quilvane ICQ$");
            const QString dialog = attempt == 0 ? window(title) : windows(title);
            if (!dialog.isEmpty() &&
                keys(dialog, {QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}) &&
                type(uin) && keys(dialog, {QStringLiteral("Tab")}) &&
                type(QString::fromStdString(PASSWORD))) {
                (void)keys(dialog, {QStringLiteral("Return")});
            }
            const QString main = window(QLatin1Char('^') + uin + QLatin1Char('$'));
            if (!main.isEmpty() && keys(main, {QStringLiteral("alt+f"), QStringLiteral("l")}) &&
                QTest::qWaitFor([&] { return server.countLog(logged) > before; }, WAIT_LOGIN_MS)) {
                return true;
            }
        }
        return false;
    }

    // Ends it as a user's SIGTERM does; its stderr.
    QString end()
    {
        process_.terminate();
        if (!process_.waitForFinished(WAIT_WINDOW_MS)) {
            process_.kill();
            process_.waitForFinished();
        }
        return QString::fromLocal8Bit(process_.readAllStandardError());
    }

private:
    // The first of its windows with this title shown now.
    QString windows(const QString& title) const
    {
        QString found;
        (void)Xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                       QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                       QString::number(process_.processId()), QStringLiteral("--name"), title},
                      &found);
        return found.section(QLatin1Char('\n'), 0, 0);
    }

    QString window(const QString& title) const
    {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                found = windows(title);
                return !found.isEmpty();
            },
            WAIT_WINDOW_MS);
        return found;
    }

    static bool type(const QString& text)
    {
        return Xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    static bool keys(const QString& window, const QStringList& keys)
    {
        const bool active =
            Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(FOCUS_MS);
        return active && Xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                             QStringLiteral("100")} +
                                 keys);
    }

    QProcess process_;
};

// The server's log lines about the reader from `from` on: when the login reply went, and when
// the reader acknowledged each packet of the given kinds.
struct Traffic
{
    std::optional<double> loginReply; // seconds of the day
    std::map<int, double> sent;       // seq -> first sent
    std::map<int, double> acked;      // seq -> first acknowledged
    int resent = 0;
    int online = 0; // contacts said to be online in the answers to the lists
};

double Stamp(const QString& line)
{
    const QTime t = QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz"));
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000.0 : -1;
}

Traffic ReadTraffic(const QStringList& lines, qsizetype from, const QString& kinds)
{
    const QRegularExpression loginReply(
        QStringLiteral("^sent SRV_LOGIN_REPLY seq \\d+ to UIN %1$").arg(READER));
    const QRegularExpression sent(
        QStringLiteral("^sent (?:%1) seq (\\d+) to UIN %2$").arg(kinds).arg(READER));
    const QRegularExpression acked(
        QStringLiteral("^UIN %1 acknowledged (?:%2) seq (\\d+)$").arg(READER).arg(kinds));
    const QRegularExpression resent(
        QStringLiteral("^resent (?:%1) seq \\d+ to UIN %2 ").arg(kinds).arg(READER));
    const QRegularExpression listed(
        QStringLiteral("^UIN %1 listed \\d+ UINs to watch, (\\d+) of them online$").arg(READER));
    Traffic t;
    double day = 0; // a run that passes midnight
    double last = -1;
    const QString reader = QStringLiteral("UIN %1").arg(READER);
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (!lines[i].contains(reader)) {
            continue;
        }
        const double raw = Stamp(lines[i]);
        if (raw < 0) {
            continue;
        }
        if (raw + day < last - DAY_S / 2) {
            day += DAY_S;
        }
        last = raw + day;
        const QString text = lines[i].mid(13);
        if (!t.loginReply && loginReply.match(text).hasMatch()) {
            t.loginReply = last;
        } else if (const auto m = sent.match(text); m.hasMatch()) {
            t.sent.try_emplace(m.captured(1).toInt(), last);
        } else if (const auto a = acked.match(text); a.hasMatch()) {
            t.acked.try_emplace(a.captured(1).toInt(), last);
        } else if (resent.match(text).hasMatch()) {
            ++t.resent;
        } else if (const auto l = listed.match(text); l.hasMatch()) {
            t.online += l.captured(1).toInt();
        }
    }
    return t;
}

// Seconds from the login reply to the last acknowledgement.
double Span(const Traffic& t)
{
    double end = -1;
    for (const auto& [seq, at] : t.acked) {
        end = std::max(end, at);
    }
    return t.loginReply && end >= 0 ? end - *t.loginReply : -1;
}

// Waits until `done` holds for the server's log from `from` on, or the time is up.
Traffic WaitFor(Icq5dProcess& server, qsizetype from, const QString& kinds,
                const std::function<bool(const Traffic&)>& done)
{
    // Read a few times a second only: the reading takes the machine from the two programs.
    constexpr int POLL_MS = 250;
    Traffic t;
    for (int waited = 0; waited < WAIT_BURST_MS; waited += POLL_MS) {
        QTest::qWait(POLL_MS);
        t = ReadTraffic(server.log(), from, kinds);
        if (done(t)) {
            break;
        }
    }
    return t;
}

QString GrantedBuffer(const QString& errors)
{
    static const QRegularExpression granted(QStringLiteral("Receive buffer of (\\d+) bytes"));
    const auto m = granted.match(errors);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("?");
}

struct OfflineRun
{
    double seconds = -1;
    int acked = 0;
    int resent = 0;
};

OfflineRun TakeOffline(Icq5dProcess& server, bool defaultBuffer, QString* granted)
{
    OfflineRun out;
    Profile profile(server.port(), {});
    Client client(profile, defaultBuffer);
    if (!profile.ok() || !client.logIn(server)) {
        std::fprintf(stderr, "icq5d_burst_bench: the client did not log in\n");
        return out;
    }
    const QString kinds = QStringLiteral("SRV_OFFLINE_MESSAGE");
    const Traffic t = WaitFor(server, 0, kinds, [](const Traffic& t) {
        return t.acked.size() >= static_cast<std::size_t>(OFFLINE);
    });
    // Its confirmation of them, which deletes them from the server.
    (void)server.waitForLog(QStringLiteral("offline messages; deleted"), WAIT_WINDOW_MS);
    QTest::qWait(500);
    *granted = GrantedBuffer(client.end());
    out.acked = static_cast<int>(t.acked.size());
    out.resent = t.resent;
    out.seconds = out.acked >= OFFLINE ? Span(t) : -1;
    return out;
}

// (a) The offline burst, the two buffers taking turns; the server restarted each run with the
// messages written into its file.
void OfflineRows(Icq5dProcess& server, const QStringList& options)
{
    std::vector<double> times[2];
    QString granted[2];
    int resent = 0;
    int lost = 0;
    bool complete = true;
    // Run -1 warms the caches and the disk up and is not timed; the pairs take turns at which
    // buffer goes first (default, 4 MiB, 4 MiB, default, ...).
    for (int run = -1; run < 2 * OFFLINE_PAIRS; ++run) {
        const bool defaultBuffer = run < 0 || (run % 2 == 0) == (run / 2 % 2 == 0);
        int left = 0;
        server.stop();
        complete = StoreOffline(server.dbPath(), OFFLINE, &left) && complete;
        lost += run > -1 ? left : 0;
        complete = server.start(options) && complete;
        const OfflineRun r = TakeOffline(server, defaultBuffer, &granted[defaultBuffer ? 0 : 1]);
        std::printf("%s%s buffer (%s bytes granted): %d of %d offline messages acknowledged in "
                    "%.3f s, %d resent\n",
                    run < 0 ? "warm-up, " : "", defaultBuffer ? "default" : "4 MiB",
                    qPrintable(granted[defaultBuffer ? 0 : 1]), r.acked, OFFLINE, r.seconds,
                    r.resent);
        complete = complete && r.seconds > 0;
        if (run >= 0) {
            times[defaultBuffer ? 0 : 1].push_back(r.seconds);
        }
        resent += r.resent;
    }
    int left = 0;
    server.stop();
    complete = StoreOffline(server.dbPath(), 0, &left) && complete;
    lost += left;
    const double smallS = Median(times[0]);
    const double bigS = Median(times[1]);
    const double ratio = smallS / bigS;
    const double resentShare = static_cast<double>(resent) / ((2.0 * OFFLINE_PAIRS + 1) * OFFLINE);
    const bool none = complete && lost == 0;
    std::printf("@row|6|%d offline messages at login to the real client, kernel's default receive "
                "buffer (%s bytes) against 4 MiB (%s granted), login reply to the last "
                "acknowledged (median of %d each, taking turns, after a warm-up)|%.2fx (%.3f s vs "
                "%.3f s), %.2f%% resent, %s|<= %.0fx, <= 1%% resent, none lost|%s\n",
                OFFLINE, qPrintable(granted[0]), qPrintable(granted[1]), OFFLINE_PAIRS, ratio,
                smallS, bigS, 100.0 * resentShare,
                none ? "none lost" : qPrintable(QStringLiteral("%1 LOST").arg(lost)),
                TARGET_BUFFER_RATIO,
                Verdict(none && ratio <= TARGET_BUFFER_RATIO && resentShare <= TARGET_RESENT));
}

// The contacts the client's debug log says came online.
std::size_t ShownOnline(const QString& debugLog)
{
    QFile file(debugLog);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    static const QRegularExpression online(QStringLiteral("USER_ONLINE\\s*\\+?(\\d+)"));
    std::set<std::uint32_t> shown;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const auto m = online.match(line);
        if (m.hasMatch()) {
            shown.insert(m.captured(1).toUInt());
        }
    }
    return shown.size();
}

// (b) 5 000 contacts online, then the client logs in with all of them saved.
bool PresenceRow(Icq5dProcess& server, const QStringList& options)
{
    if (!server.start(options)) {
        return false;
    }
    std::vector<std::unique_ptr<ScriptedClient>> contacts;
    std::vector<std::uint32_t> uins;
    for (int i = 0; i < CONTACTS; ++i) {
        const std::uint32_t uin = FIRST_CONTACT + static_cast<std::uint32_t>(i);
        auto c = std::make_unique<ScriptedClient>(server.port(), uin, PASSWORD);
        if (c->login() != icq5::SRV_LOGIN_REPLY) {
            std::fprintf(stderr, "icq5d_burst_bench: contact %u did not log in\n", uin);
            return false;
        }
        uins.push_back(uin);
        contacts.push_back(std::move(c));
    }
    QTest::qWait(500);
    std::vector<double> times;
    std::size_t fewest = uins.size();
    int resent = 0;
    for (int run = 0; run < RUNS; ++run) {
        const qsizetype from = server.log().size();
        Profile profile(server.port(), uins);
        Client client(profile, true);
        if (!profile.ok() || !client.logIn(server)) {
            std::fprintf(stderr, "icq5d_burst_bench: the client did not log in\n");
            return false;
        }
        const QString kinds = QStringLiteral("SRV_USER_ONLINE|SRV_MULTI_PACKET");
        const Traffic t = WaitFor(server, from, kinds, [](const Traffic& t) {
            return t.online >= CONTACTS && !t.sent.empty() && t.acked.size() >= t.sent.size();
        });
        QTest::qWait(500);
        client.end();
        const std::size_t shown = ShownOnline(profile.debugLog());
        const bool all = t.online >= CONTACTS && t.acked.size() >= t.sent.size();
        std::printf(
            "presence: %zu of %d contacts shown online, %zu packets, %d resent, in %.3f s\n", shown,
            CONTACTS, t.sent.size(), t.resent, all ? Span(t) : -1.0);
        times.push_back(all ? Span(t) : 1e9);
        fewest = std::min(fewest, shown);
        resent += t.resent;
    }
    const double median = Median(times);
    const double worst = *std::max_element(times.begin(), times.end());
    const bool all = fewest >= uins.size() && worst < 1e9;
    std::printf("@row|6|%d saved contacts online, the real client with the kernel's default "
                "receive buffer, from the login reply to the last presence acknowledged (median "
                "of %d, fresh profiles)|%.3f s (worst %.3f s; %zu of %d shown at the fewest, %d "
                "resent)|<= %.0f s, all|%s\n",
                CONTACTS, RUNS, median, worst, fewest, CONTACTS, resent, TARGET_PRESENCE_S,
                Verdict(all && worst <= TARGET_PRESENCE_S));
    server.stop();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The client needs a desktop of its own: the bench runs again inside one.
    if (qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_SESSION")) {
        ::execl(WITH_DESKTOP_SESSION, WITH_DESKTOP_SESSION, argv[0], static_cast<char*>(nullptr));
        std::perror("icq5d_burst_bench: " WITH_DESKTOP_SESSION);
        return 1;
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE")) {
        std::fprintf(stderr, "icq5d_burst_bench: no desktop session: %s\n",
                     qPrintable(qEnvironmentVariable("QUILVANE_DESKTOP_UNAVAILABLE")));
        return 1;
    }
    Icq5dProcess server(QStringLiteral(ICQ5D_PATH));
    const QStringList options{QStringLiteral("--no-echo"), QStringLiteral("--pbkdf2-iterations"),
                              QStringLiteral("1")};
    // Once, for the schema.
    if (!server.start({QStringLiteral("--no-echo")}) || server.stop() != 0 ||
        !AddLoadAccounts(server.dbPath(), READER, 1, PASSWORD, 1, "icq5d_burst_bench") ||
        !AddLoadAccounts(server.dbPath(), FIRST_CONTACT, CONTACTS, PASSWORD, 1,
                         "icq5d_burst_bench")) {
        std::fprintf(stderr, "icq5d_burst_bench: the server did not start\n");
        return 1;
    }
    OfflineRows(server, options);
    return PresenceRow(server, options) ? 0 : 1;
}
