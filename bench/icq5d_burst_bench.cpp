// SPDX-License-Identifier: GPL-3.0-or-later
// Bursts a client must take in at once: 10 000 offline messages at login, and the presence of
// 5 000 online contacts. The real icq5d as a child process, scripted clients on loopback. The
// offline burst is timed to a client with the kernel's default receive buffer against one that
// asked for 4 MiB, runs taking turns; the contact list from the login reply to the last contact
// shown online.
#include "LoadAccounts.h"
#include "ScriptedClient.h"

#include "Icq5Commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

using namespace icq5test;

namespace {

constexpr int OFFLINE = 10000;
constexpr int CONTACTS = 5000;
constexpr int RUNS = 3;
constexpr std::uint32_t READER = 2001;
constexpr std::uint32_t FIRST_CONTACT = 500001;
constexpr int WAIT_BURST_MS = 60000;
constexpr std::size_t MAX_LIST = 255;
const std::string PASSWORD = "burst-pw";
constexpr double TARGET_BUFFER_RATIO = 2.0;
constexpr double TARGET_RESENT = 0.01;
constexpr double TARGET_PRESENCE_S = 1.0;

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

bool StoreOffline(const QString& path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("burst"));
    db.setDatabaseName(path);
    bool ok = db.open() && db.transaction();
    QSqlQuery query(db);
    ok = ok && query.prepare(QStringLiteral("INSERT INTO offline_messages (recipient, sender, "
                                            "sent_at, type, body) VALUES (?, ?, 0, 1, ?)"));
    for (int i = 0; ok && i < OFFLINE; ++i) {
        query.addBindValue(static_cast<qint64>(READER));
        query.addBindValue(static_cast<qint64>(FIRST_CONTACT));
        query.addBindValue(QByteArray("offline message ") + QByteArray::number(i));
        ok = query.exec();
    }
    ok = ok && db.commit();
    query = QSqlQuery();
    db.close();
    return ok;
}

struct Burst
{
    double seconds = -1;
    std::size_t heard = 0;   // distinct offline messages
    std::size_t arrived = 0; // with the resends that came
};

// Logs in, takes every offline message without confirming them (they wait for the next run)
// and logs out.
Burst TakeOffline(quint16 port, bool bigBuffer)
{
    ScriptedClient c(port, READER, PASSWORD);
    if (bigBuffer) {
        c.setReceiveBuffer(4 * 1024 * 1024);
    }
    Burst out;
    if (c.login() != icq5::SRV_LOGIN_REPLY) {
        return out;
    }
    std::set<std::uint16_t> seqs;
    c.setArrivalHook([&](const ReceivedPacket& p) {
        if (p.header.command == icq5::SRV_OFFLINE_MESSAGE) {
            seqs.insert(p.header.seq1);
            ++out.arrived;
        }
    });
    QElapsedTimer clock;
    clock.start();
    c.sendLogin1();
    const bool all = QTest::qWaitFor(
        [&] { return seqs.size() >= static_cast<std::size_t>(OFFLINE) && c.queued(icq5::SRV_X2); },
        WAIT_BURST_MS);
    out.heard = seqs.size();
    out.seconds = all ? static_cast<double>(clock.nsecsElapsed()) / 1e9 : -1;
    c.logout();
    QTest::qWait(200);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Icq5dProcess server(QStringLiteral(ICQ5D_PATH));
    // Once, for the schema.
    if (!server.start({QStringLiteral("--no-echo")}) || server.stop() != 0 ||
        !AddLoadAccounts(server.dbPath(), READER, 1, PASSWORD, 1, "icq5d_burst_bench") ||
        !AddLoadAccounts(server.dbPath(), FIRST_CONTACT, CONTACTS, PASSWORD, 1,
                         "icq5d_burst_bench") ||
        !StoreOffline(server.dbPath()) ||
        !server.start({QStringLiteral("--no-echo"), QStringLiteral("--pbkdf2-iterations"),
                       QStringLiteral("1")})) {
        std::fprintf(stderr, "icq5d_burst_bench: the server did not start\n");
        return 1;
    }

    // (a) The offline burst, the two buffers taking turns.
    std::vector<double> small;
    std::vector<double> big;
    std::size_t arrived = 0;
    bool complete = true;
    const int resentBefore = server.countLog(QStringLiteral("resent SRV_OFFLINE_MESSAGE"));
    for (int run = 0; run < RUNS; ++run) {
        for (const bool bigBuffer : {false, true}) {
            const Burst b = TakeOffline(server.port(), bigBuffer);
            std::printf("%s buffer: %zu of %d offline messages in %.3f s (%zu arrivals)\n",
                        bigBuffer ? "4 MiB" : "default", b.heard, OFFLINE, b.seconds, b.arrived);
            complete = complete && b.seconds > 0;
            (bigBuffer ? big : small).push_back(b.seconds);
            arrived += bigBuffer ? 0 : b.arrived;
        }
    }
    const int resent = server.countLog(QStringLiteral("resent SRV_OFFLINE_MESSAGE")) - resentBefore;
    std::sort(small.begin(), small.end());
    std::sort(big.begin(), big.end());
    const double smallS = small[small.size() / 2];
    const double bigS = big[big.size() / 2];
    const double ratio = smallS / bigS;
    const double resentShare = static_cast<double>(resent) / (2.0 * RUNS * OFFLINE);
    std::printf("@row|6|%d offline messages at login, kernel's default receive buffer against "
                "4 MiB (median of %d each, taking turns)|%.2fx (%.3f s vs %.3f s), %.2f%% "
                "resent, %s|<= %.0fx, <= 1%% resent, none lost|%s\n",
                OFFLINE, RUNS, ratio, smallS, bigS, 100.0 * resentShare,
                complete ? "none lost" : "SOME LOST", TARGET_BUFFER_RATIO,
                Verdict(complete && ratio <= TARGET_BUFFER_RATIO && resentShare <= TARGET_RESENT));

    // (b) 5 000 contacts online, then a client whose saved list holds them all.
    std::vector<std::unique_ptr<ScriptedClient>> contacts;
    std::vector<std::uint32_t> uins;
    for (int i = 0; i < CONTACTS; ++i) {
        const std::uint32_t uin = FIRST_CONTACT + static_cast<std::uint32_t>(i);
        auto c = std::make_unique<ScriptedClient>(server.port(), uin, PASSWORD);
        if (c->login() != icq5::SRV_LOGIN_REPLY) {
            std::fprintf(stderr, "icq5d_burst_bench: contact %u did not log in\n", uin);
            return 1;
        }
        uins.push_back(uin);
        contacts.push_back(std::move(c));
    }
    QTest::qWait(500);
    ScriptedClient reader(server.port(), READER, PASSWORD);
    std::set<std::uint32_t> shown;
    QElapsedTimer clock;
    reader.setArrivalHook([&](const ReceivedPacket& p) {
        if (p.header.command == icq5::SRV_LOGIN_REPLY && !clock.isValid()) {
            clock.start();
        }
        if (p.header.command == icq5::SRV_USER_ONLINE) {
            shown.insert(ReadUserOnline(p).uin);
        }
    });
    // As the client sends a saved list: 255 UINs a packet, after the login's empty one.
    bool loggedIn = reader.loginFully();
    for (std::size_t at = 0; loggedIn && at < uins.size(); at += MAX_LIST) {
        const std::vector<std::uint32_t> part(
            uins.begin() + static_cast<std::ptrdiff_t>(at),
            uins.begin() + static_cast<std::ptrdiff_t>(std::min(uins.size(), at + MAX_LIST)));
        reader.sendContactList(part);
    }
    const bool all =
        loggedIn && QTest::qWaitFor([&] { return shown.size() >= uins.size(); }, WAIT_BURST_MS);
    const double presenceS = all ? static_cast<double>(clock.nsecsElapsed()) / 1e9 : -1;
    std::printf("presence: %zu of %d contacts shown online\n", shown.size(), CONTACTS);
    std::printf("@row|6|%d saved contacts online, from the login reply to the last shown online, "
                "kernel's default receive buffer|%.3f s (%zu of %d shown)|<= %.0f s, all|%s\n",
                CONTACTS, presenceS, shown.size(), CONTACTS, TARGET_PRESENCE_S,
                Verdict(all && presenceS <= TARGET_PRESENCE_S));
    server.stop();
    return 0;
}
