// SPDX-License-Identifier: GPL-3.0-or-later
// What the user sees of a message the server has not taken yet, through the real windows and a
// scripted server on the loopback: typed while logged out it waits in its conversation, can be
// cancelled there, and goes by itself after the next login; a resend acknowledged twice shows
// once. And the two ways a server ends a session: one it does not know is taken up again, one
// it throws out is told and left alone.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "messaging/Outbox.h"
#include "profile/HistoryStore.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::uint16_t>;

constexpr std::int32_t TO = 4242;

std::vector<Delivery> States(const frmConversation* window)
{
    std::vector<Delivery> states;
    for (const HistoryEntry& entry : window->Shown()) {
        states.push_back(entry.State);
    }
    return states;
}

class OutboxFlowTest : public FlowTest
{
protected:
    void Say(frmConversation* window, const QString& text)
    {
        QTest::keyClicks(window->Input(), text);
        QTest::keyClick(window->Input(), Qt::Key_Return);
        ASSERT_TRUE(window->Input()->toPlainText().isEmpty()) << "not taken";
    }

    QPushButton* CancelButton(frmConversation* window) const
    {
        return window->findChild<QPushButton*>(QStringLiteral("cmdCancelWaiting"));
    }

    // The message texts the client sent, in order.
    std::vector<std::string> MessagesIn(const std::vector<icq5::DecodedClientPacket>& packets)
    {
        std::vector<std::string> texts;
        for (const icq5::DecodedClientPacket& packet : packets) {
            if (packet.command == icq5::CMD_SEND_MESSAGE) {
                const icq5::Bytes body = icq5::ParseSendMessage(packet.parameters).body;
                texts.emplace_back(body.begin(), body.end());
            }
        }
        return texts;
    }
};

TEST_F(OutboxFlowTest, TypedWhileLoggedOutItWaitsCanBeCancelledAndGoesAfterTheNextLogin)
{
    AcceptLoginDialog(QStringLiteral("123456"), QStringLiteral("pw"));
    frmConversation* window = frmConversation::Open(TO);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(CancelButton(window)->isVisible());
    ASSERT_NO_FATAL_FAILURE(Say(window, QStringLiteral("while you were away")));
    ASSERT_NO_FATAL_FAILURE(Say(window, QStringLiteral("never mind")));
    EXPECT_TRUE(fake.boxes.empty()); // no "need to be connected": it is kept instead
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(States(window), (std::vector<Delivery>{Delivery::Waiting, Delivery::Waiting}));
    EXPECT_EQ(TipsOf(window->View()).count(QStringLiteral("Waiting to be sent")), 2);

    // The cancel button's menu names each waiting message; one is taken out.
    QPushButton* cancel = CancelButton(window);
    ASSERT_TRUE(cancel->isVisible());
    QMenu* menu = cancel->menu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), QString::fromUtf8("Cancel \u201Cnever mind\u201D"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(States(window), (std::vector<Delivery>{Delivery::Waiting, Delivery::Cancelled}));
    EXPECT_EQ(WrittenHistory().Page(TO, 0, 10)[1].State, Delivery::Cancelled);

    // Logged in, with no key pressed: after the lists, the waiting one goes, once.
    Choose("mnuLogin");
    const std::vector<icq5::DecodedClientPacket> login = Sent(1);
    ASSERT_EQ(CommandsOf(login), Commands{icq5::CMD_LOGIN});
    Deliver(peer.ack(login[0].seq1));
    Deliver(peer.loginReply());
    std::vector<icq5::DecodedClientPacket> sent = Sent(6);
    EXPECT_EQ(CommandsOf(sent),
              (Commands{icq5::CMD_ACK, icq5::CMD_LOGIN_1, icq5::CMD_CONTACT_LIST,
                        icq5::CMD_VIS_LIST, icq5::CMD_INVIS_LIST, icq5::CMD_SEND_MESSAGE}));
    EXPECT_EQ(MessagesIn(sent), std::vector<std::string>{"while you were away"});
    const icq5::DecodedClientPacket message = sent.back();
    sent.pop_back();
    Acknowledge(sent); // all but the message
    sent = {message};
    EXPECT_EQ(States(window), (std::vector<Delivery>{Delivery::Sent, Delivery::Cancelled}));
    EXPECT_FALSE(CancelButton(window)->isVisible());

    // Not acknowledged in time, it goes again under the same number; both copies are
    // acknowledged, and it still shows once.
    for (int tick = 0; tick < RESEND_DELAY_TICKS; ++tick) {
        ClockTick();
    }
    const std::vector<icq5::DecodedClientPacket> resent = Sent(1);
    ASSERT_EQ(MessagesIn(resent), std::vector<std::string>{"while you were away"});
    EXPECT_EQ(resent[0].seq1, sent[0].seq1);
    Acknowledge(sent);
    Deliver(peer.ack(resent[0].seq1));
    QTest::qWait(20);
    EXPECT_EQ(States(window), (std::vector<Delivery>{Delivery::Acknowledged, Delivery::Cancelled}));
    EXPECT_EQ(window->View()->PlainText().count(QStringLiteral("while you were away")), 1);
    EXPECT_EQ(Conversations::Get().History()->Count(TO), 2);
    EXPECT_TRUE(Conversations::Get().Unsent()->Entries().empty());
}

TEST_F(OutboxFlowTest, AMessageInFlightWhenTheSessionEndsWaitsAndGoesAgainAfterTheNext)
{
    LogIn();
    frmConversation* window = frmConversation::Open(TO);
    ASSERT_NO_FATAL_FAILURE(Say(window, QStringLiteral("in flight")));
    ASSERT_EQ(MessagesIn(Sent(1)), std::vector<std::string>{"in flight"});
    Choose("mnuLogin"); // Logout before the server took it
    Sent(1);            // the farewell
    EXPECT_EQ(States(window), std::vector<Delivery>{Delivery::Waiting});
    Choose("mnuLogin");
    // AnswerLogin acknowledges all the client sends, the message among them.
    EXPECT_EQ(MessagesIn(AnswerLogin(Sent(1)[0])), std::vector<std::string>{"in flight"});
    EXPECT_EQ(States(window), std::vector<Delivery>{Delivery::Acknowledged});
    EXPECT_EQ(Conversations::Get().History()->Count(TO), 1);
}

TEST_F(OutboxFlowTest, AServerSilentPastTheThirdResendIsSaidNotToAnswerUntilItAnswers)
{
    LogIn();
    frmConversation* window = frmConversation::Open(TO);
    const QLabel* line = window->findChild<QLabel*>(QStringLiteral("lblServer"));
    ASSERT_NE(line, nullptr);
    ASSERT_NO_FATAL_FAILURE(Say(window, QStringLiteral("hello?")));
    const std::vector<icq5::DecodedClientPacket> sent = Sent(1);
    const QString notAnswering =
        QStringLiteral("the server at 127.0.0.1:%1 is not answering").arg(peer.port());
    for (int tick = 1; tick < UNANSWERED_AFTER * RESEND_DELAY_TICKS; ++tick) {
        ClockTick();
    }
    EXPECT_TRUE(line->isHidden()); // two resends: not yet
    EXPECT_EQ(StatusPanel(), QStringLiteral("ONLINE"));
    ClockTick(); // the third
    EXPECT_FALSE(line->isHidden());
    EXPECT_TRUE(line->text().startsWith(
        QStringLiteral("The server at 127.0.0.1:%1 is not answering").arg(peer.port())))
        << line->text().toStdString();
    EXPECT_EQ(StatusPanel(), notAnswering);
    EXPECT_TRUE(TrayToolTip().contains(QStringLiteral("is not answering")));
    EXPECT_EQ(Live().ConnectionState, Connected); // the session is kept
    EXPECT_EQ(States(window), std::vector<Delivery>{Delivery::Sent});

    // It answers at last: everything says so again.
    Sent();
    Acknowledge(sent);
    EXPECT_TRUE(line->isHidden());
    EXPECT_EQ(StatusPanel(), QStringLiteral("ONLINE"));
    EXPECT_FALSE(TrayToolTip().contains(QStringLiteral("not answering")));
    EXPECT_EQ(States(window), std::vector<Delivery>{Delivery::Acknowledged});
}

struct EndCase
{
    const char* name;
    std::uint16_t command;
    bool reconnects;
};

class ServerEndsTheSession : public FlowTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(ServerEndsTheSession, UnknownIsLoggedInAgainAfterTheFirstDelayThrownOutIsTold)
{
    const EndCase& c = GetParam();
    LogIn();
    Deliver(peer.packet(c.command));
    ASSERT_TRUE(QTest::qWaitFor([] { return Live().ConnectionState == Disconnected; }, 2000));
    Sent(); // the acknowledgement and the farewell
    int logins = 0;
    int tick = 0;
    for (; tick < 200 && logins == 0; ++tick) {
        ClockTick();
        for (const std::uint16_t command : CommandsOf(Sent())) {
            logins += command == icq5::CMD_LOGIN ? 1 : 0;
        }
        if (tick + 1 < RECONNECT_DELAYS[0]) {
            ASSERT_EQ(logins, 0) << "before the first delay, at tick " << tick + 1;
        }
    }
    if (c.reconnects) {
        EXPECT_EQ(logins, 1);
        EXPECT_EQ(tick, RECONNECT_DELAYS[0]);
        EXPECT_TRUE(fake.boxes.empty());
    } else {
        EXPECT_EQ(logins, 0);
        ASSERT_EQ(fake.boxes.size(), 1U);
        EXPECT_TRUE(fake.boxes[0].prompt.startsWith(
            QStringLiteral("The server ended the session, most likely because your UIN logged "
                           "in from another place.")));
        EXPECT_EQ(Item("mnuLogin")->text(), QStringLiteral("&Login"));
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ServerEndsTheSession,
                         ::testing::Values(EndCase{"GoAway", icq5::SRV_GO_AWAY, true},
                                           EndCase{"ForceDisconnect", icq5::SRV_FORCE_DISCONNECT,
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
