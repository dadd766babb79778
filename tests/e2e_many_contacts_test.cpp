// SPDX-License-Identifier: GPL-3.0-or-later
// A long saved list, end to end: 5 000 accounts online at the real icq5d, then the real client
// (windows offscreen, driven through them) logs in with all 5 000 saved as its contacts. Their
// presence reaches it in one burst right after the login reply; every contact must end up shown
// online exactly once, each packet of the burst acknowledged, and nothing given up on either
// side. No time is asserted beyond a generous bound on the wait.
#include "LoadAccounts.h"
#include "ScriptedClient.h"
#include "TestSeams.h"

#include "profile/ContactStore.h"
#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmUserPass.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace icq5test;

namespace {

constexpr std::uint32_t ME = 2001;
constexpr std::uint32_t FIRST_CONTACT = 500001;
constexpr int CONTACTS = 5000;
// Logins sent before their replies are waited for.
constexpr int LOGIN_BATCH = 250;
constexpr int WAIT_SHOWN_MS = 60000;
const std::string PASSWORD = "many-pw";

// One socket per scripted contact, and the files of the test itself.
bool RaiseOpenFileLimit(rlim_t needed)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return false;
        }
    }
    return limit.rlim_cur >= needed;
}

// What the server's log says about the client's session: the presence packets it sent and the
// ones the client acknowledged (by sequence number), the resends, and how many of the listed
// contacts it found online.
struct PresenceTraffic
{
    std::set<int> sent;
    std::set<int> acknowledged;
    int resent = 0;
    int listedOnline = 0;
    int ended = 0;
};

PresenceTraffic ReadPresenceTraffic(const QStringList& lines)
{
    const QString kinds = QStringLiteral("SRV_USER_ONLINE|SRV_MULTI_PACKET");
    const QRegularExpression sent(
        QStringLiteral("sent (?:%1) seq (\\d+) to UIN %2$").arg(kinds).arg(ME));
    const QRegularExpression acknowledged(
        QStringLiteral("UIN %1 acknowledged (?:%2) seq (\\d+)$").arg(ME).arg(kinds));
    const QRegularExpression resent(
        QStringLiteral("resent (?:%1) seq \\d+ to UIN %2 ").arg(kinds).arg(ME));
    const QRegularExpression listed(
        QStringLiteral("UIN %1 listed \\d+ UINs to watch, (\\d+) of them online$").arg(ME));
    const QRegularExpression ended(QStringLiteral("session of UIN %1 at \\S+ ended").arg(ME));
    PresenceTraffic t;
    for (const QString& line : lines) {
        if (const auto m = sent.match(line); m.hasMatch()) {
            t.sent.insert(m.captured(1).toInt());
        } else if (const auto a = acknowledged.match(line); a.hasMatch()) {
            t.acknowledged.insert(a.captured(1).toInt());
        } else if (resent.match(line).hasMatch()) {
            ++t.resent;
        } else if (const auto l = listed.match(line); l.hasMatch()) {
            t.listedOnline += l.captured(1).toInt();
        } else if (ended.match(line).hasMatch()) {
            ++t.ended;
        }
    }
    return t;
}

class ManyContacts : public ::testing::Test
{
protected:
    ManyContacts() : server(QStringLiteral(ICQ5D_PATH)) {}

    void SetUp() override
    {
        ASSERT_TRUE(RaiseOpenFileLimit(CONTACTS + 1024)) << "too few open files allowed";
        // Once for the schema; then the accounts written in one go, each hashed once.
        ASSERT_TRUE(server.start({QStringLiteral("--no-echo")}));
        ASSERT_EQ(server.stop(), 0);
        ASSERT_TRUE(AddLoadAccounts(server.dbPath(), ME, 1, PASSWORD, 1, "e2e_many_contacts"));
        ASSERT_TRUE(AddLoadAccounts(server.dbPath(), FIRST_CONTACT, CONTACTS, PASSWORD, 1,
                                    "e2e_many_contacts"));
        // The contacts all log in from one address: no slow-down for that.
        ASSERT_TRUE(server.start({QStringLiteral("--no-echo"),
                                  QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1"),
                                  QStringLiteral("--throttle-after"), QStringLiteral("0")}));
        for (int i = 0; i < CONTACTS; ++i) {
            uins.push_back(FIRST_CONTACT + static_cast<std::uint32_t>(i));
        }
        ASSERT_NO_FATAL_FAILURE(BringContactsOnline());

        Live().seams.nextRandom = [this] {
            return static_cast<double>(generator()) / 4294967296.0;
        };
        Live().seams.secureRandom = Live().seams.nextRandom;
        Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
        Live().ConfiguredServerPort = server.port();
        {
            ContactStore saved(static_cast<std::int32_t>(ME));
            ASSERT_TRUE(saved.IsOpen()) << saved.Error().toStdString();
            for (std::uint32_t uin : uins) {
                ASSERT_TRUE(saved.Add(static_cast<std::int32_t>(uin))) << uin;
            }
        }
        QGuiApplication::setQuitOnLastWindowClosed(false);
        ASSERT_NE(OpenLoginDialog(), nullptr);
    }

    void TearDown() override
    {
        if (frmICQMain* window = frmICQMain::Instance()) {
            window->close();
        }
        if (frmUserPass* dialog = LoginDialog()) {
            dialog->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void BringContactsOnline()
    {
        for (std::size_t at = 0; at < uins.size(); at += LOGIN_BATCH) {
            const std::size_t end = std::min(uins.size(), at + LOGIN_BATCH);
            for (std::size_t i = at; i < end; ++i) {
                contacts.push_back(
                    std::make_unique<ScriptedClient>(server.port(), uins[i], PASSWORD));
                contacts.back()->sendLogin();
            }
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return std::all_of(
                        contacts.begin() + static_cast<std::ptrdiff_t>(at), contacts.end(),
                        [](const auto& c) { return c->queued(icq5::SRV_LOGIN_REPLY) > 0; });
                },
                4 * WAIT_MS))
                << "contacts from " << uins[at] << " not all logged in\n"
                << ServerLog();
        }
    }

    void LogIn()
    {
        frmUserPass* dialog = LoginDialog();
        ASSERT_NE(dialog, nullptr);
        auto* uin = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("txtPass"));
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"));
        ASSERT_TRUE(uin && password && ok);
        QTest::keyClicks(uin, QString::number(ME));
        QTest::keyClicks(password, QString::fromStdString(PASSWORD));
        QTest::mouseClick(ok, Qt::LeftButton);
        main = frmICQMain::Instance();
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(main->ContactTree()->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 1 + CONTACTS);
        auto* login = main->findChild<QAction*>(QStringLiteral("mnuLogin"));
        ASSERT_NE(login, nullptr);
        login->trigger();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return main->StatusPanelText() == QLatin1String("ONLINE"); }, WAIT_MS))
            << ServerLog();
    }

    // The saved contacts whose one node in the tree shows them online.
    int ShownOnline() const
    {
        int shown = 0;
        for (std::uint32_t uin : uins) {
            const auto& nodes = main->ContactNodes(static_cast<std::int32_t>(uin));
            shown += nodes.size() == 1 && frmICQMain::Picture(nodes.front()) == ONLINE_IMAGE;
        }
        return shown;
    }

    std::string ServerLog()
    {
        const QStringList lines = server.log();
        // The end is what tells: the contacts' logins come first, by the thousand.
        return lines.mid(std::max<qsizetype>(0, lines.size() - 200))
            .join(QLatin1Char('\n'))
            .toStdString();
    }

    TestSeams fake;
    Icq5dProcess server;
    std::mt19937 generator{20010305};
    std::vector<std::uint32_t> uins;
    std::vector<std::unique_ptr<ScriptedClient>> contacts;
    frmICQMain* main = nullptr;
};

TEST_F(ManyContacts, EverySavedContactOnlineIsShownOnceAndEveryPresencePacketAcknowledged)
{
    std::map<std::int32_t, int> notices; // per UIN, every status notice the client took in
    int givenUp = 0;
    QObject::connect(&fake.Session(), &ClientSession::ContactStatusChanged,
                     [&](const UserStatusRecord& r) { ++notices[r.Uin]; });
    QObject::connect(&fake.Session(), &ClientSession::PacketGivenUp,
                     [&](std::int16_t, std::int16_t) { ++givenUp; });
    ASSERT_NO_FATAL_FAILURE(LogIn());

    int shown = 0;
    const bool all = QTest::qWaitFor(
        [&] {
            // The tree is walked only once enough notices came.
            shown = notices.size() >= uins.size() ? ShownOnline() : 0;
            return shown == CONTACTS;
        },
        WAIT_SHOWN_MS);
    // The last acknowledgements reach the server's log just after the last notice is shown.
    PresenceTraffic t;
    (void)QTest::qWaitFor(
        [&] {
            t = ReadPresenceTraffic(server.log());
            return !t.sent.empty() && t.acknowledged == t.sent;
        },
        WAIT_MS);
    ASSERT_TRUE(all) << ShownOnline() << " of " << CONTACTS << " shown online, " << notices.size()
                     << " contacts heard of, " << t.sent.size() << " presence packets sent, "
                     << t.acknowledged.size() << " acknowledged, " << t.resent << " resent\n"
                     << ServerLog();

    // Every contact shown once, online; the tree holds nothing else but its own nodes.
    EXPECT_EQ(main->ContactTree()->topLevelItemCount(), CONTACT_LIST_LAST_INDEX + 1 + CONTACTS);
    std::vector<std::uint32_t> repeated;
    for (std::uint32_t uin : uins) {
        const auto it = notices.find(static_cast<std::int32_t>(uin));
        if (it == notices.end() || it->second != 1) {
            repeated.push_back(uin);
        }
    }
    EXPECT_TRUE(repeated.empty()) << repeated.size() << " contacts not told of exactly once, the "
                                  << "first " << repeated.front();
    EXPECT_EQ(notices.size(), uins.size()) << "notices about UINs not on the list";

    // The server found every one online once, each packet of the burst was acknowledged, and
    // neither side gave anything up.
    EXPECT_EQ(t.listedOnline, CONTACTS);
    EXPECT_EQ(t.acknowledged, t.sent)
        << t.sent.size() << " sent, " << t.acknowledged.size() << " acknowledged";
    EXPECT_EQ(t.ended, 0) << ServerLog();
    EXPECT_EQ(givenUp, 0);
    EXPECT_EQ(Live().ConnectionState, Connected);
    EXPECT_EQ(main->StatusPanelText(), QStringLiteral("ONLINE"));
}

} // namespace
