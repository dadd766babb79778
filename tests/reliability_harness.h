// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the reliability tests: the real client with its real windows, logged in to a real
// icq5d child process over the loopback, its clock driven by direct ClockTick() calls while
// real datagram delivery runs in between.
#pragma once

#include "ScriptedClient.h"
#include "ServerProcess.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"
#include "ui/windows/frmMessageSend.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace reliability {

inline const QString ICQ5D = QStringLiteral(ICQ5D_PATH);

inline constexpr std::uint32_t CLIENT_UIN = 2001;
inline constexpr const char* CLIENT_PASSWORD = "alpha-2001";
inline constexpr std::uint32_t PEER_UIN = 2002;
inline constexpr const char* PEER_PASSWORD = "beta-2002";
inline constexpr std::uint32_t ECHO_UIN = 1000;

// Lets loopback datagrams arrive and be handled, for about `ms` milliseconds of real time.
// Protocol time moves only through Tick().
inline void Pump(int ms)
{
    QTest::qWait(ms);
}

inline void Tick(int ticks = 1)
{
    for (int i = 0; i < ticks; ++i) {
        ClockTick();
    }
}

// Pumps and ticks until `done` holds; false when it still does not after `maxTicks` ticks.
inline bool TickUntil(const std::function<bool()>& done, int maxTicks, int pumpMs = 2)
{
    for (int i = 0; i < maxTicks; ++i) {
        if (done()) {
            return true;
        }
        Pump(pumpMs);
        ClockTick();
    }
    return done();
}

// Whether a debug log line holds `fragment`, and how many do.
inline int CountLogged(const std::string& fragment)
{
    int n = 0;
    for (const std::string& line : DebugLogLines()) {
        n += line.find(fragment) != std::string::npos ? 1 : 0;
    }
    return n;
}

inline bool Logged(const std::string& fragment)
{
    return CountLogged(fragment) > 0;
}

inline QAction* MenuItem(const char* name)
{
    frmICQMain* window = frmICQMain::Instance();
    return window ? window->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
}

// What the received-message window shows; empty when it is not open.
inline QString ReceivedText()
{
    frmMessageRecv* window = frmMessageRecv::Instance();
    return window ? window->View()->PlainText() : QString();
}

inline int Occurrences(const QString& haystack, const QString& needle)
{
    return static_cast<int>(haystack.count(needle));
}

inline bool AllSlotsEmpty()
{
    return std::all_of(
        Live().Reliability.TimingWheel.begin(), Live().Reliability.TimingWheel.end(),
        [](const WheelSlot& slot) { return slot.EntryCount == 0 && slot.SeqList.empty(); });
}

// The sequence numbers the wheel will still handle, and of those the ones still waiting for
// an acknowledgement. An entry left by a disconnect has no group any more and never counts.
inline std::vector<std::uint16_t> WheelGroups()
{
    std::vector<std::uint16_t> seqs;
    for (const WheelSlot& slot : Live().Reliability.TimingWheel) {
        for (std::size_t i = 0; i + 4 <= slot.SeqList.size(); i += 4) {
            const unsigned low = std::stoul(slot.SeqList.substr(i, 2), nullptr, 16);
            const unsigned high = std::stoul(slot.SeqList.substr(i + 2, 2), nullptr, 16);
            seqs.push_back(static_cast<std::uint16_t>(low | (high << 8)));
        }
    }
    return seqs;
}

inline int WaitingPackets()
{
    const std::vector<std::uint16_t> seqs = WheelGroups();
    return static_cast<int>(std::count_if(seqs.begin(), seqs.end(), [](std::uint16_t seq) {
        return Live().Reliability.ResendTable[seq].Attempts != 0;
    }));
}

// Every waiting table entry stands in the wheel, and every entry without a packet is free.
inline bool TableMatchesWheel()
{
    std::vector<bool> inWheel(65536, false);
    for (std::uint16_t seq : WheelGroups()) {
        inWheel[seq] = true;
    }
    for (std::size_t seq = 0; seq < Live().Reliability.ResendTable.size(); ++seq) {
        const ResendEntry& entry = Live().Reliability.ResendTable[seq];
        if (entry.Attempts != 0 && !inWheel[seq]) {
            return false;
        }
        if (entry.Attempts == 0 && !entry.Packet.empty()) {
            return false;
        }
    }
    return true;
}

inline void CloseWindow(QWidget* window)
{
    if (window) {
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The fake clock and seams, the debug window without its real timer, and an icq5d child
// process with the client's and the peer's accounts in its database.
class ServedClient : public ::testing::Test
{
protected:
    ServedClient()
    {
        // The debug window brings the socket; its own one-second timer must stay off, or real
        // seconds would tick in between the test's own ticks.
        DebugWindow()->Timer()->stop();
        ClearDebugLog();
    }

    ~ServedClient() override
    {
        delete frmAddContact::Instance();
        delete frmMessageSend::Instance();
        delete frmMessageRecv::Instance();
        delete frmICQMain::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool StartServer(const QStringList& args = {})
    {
        if (!accountsAdded_) {
            if (!server.addUser(CLIENT_UIN, CLIENT_PASSWORD) ||
                !server.addUser(PEER_UIN, PEER_PASSWORD)) {
                return false;
            }
            accountsAdded_ = true;
        }
        return server.start(args);
    }

    // The main window as the login dialog leaves it, pointed at the running server.
    void OpenClient(std::uint32_t uin = CLIENT_UIN, const std::string& password = CLIENT_PASSWORD)
    {
        Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
        Live().ConfiguredServerPort = server.port();
        Live().Session.Uin = static_cast<std::int32_t>(uin);
        Live().Session.Password = password;
        OpenSavedContacts(Live().Session.Uin); // as the login dialog's OK does
        OpenMainWindow();
    }

    // Chooses File > Login (or Logout, whichever the toggle shows).
    void ChooseLoginToggle()
    {
        QAction* login = MenuItem("mnuLogin");
        ASSERT_NE(login, nullptr);
        login->trigger();
    }

    // Logs in from the menu and ticks until the server has handed over the offline messages.
    bool LogIn(int maxTicks = 400)
    {
        QAction* login = MenuItem("mnuLogin");
        if (login == nullptr || login->text() != QLatin1String("&Login")) {
            return false;
        }
        ClearDebugLog();
        login->trigger();
        return TickUntil(
            [] { return Live().ConnectionState == Connected && Logged("Acknowleged UDP_SRV_X2"); },
            maxTicks);
    }

    TestSeams fakes;
    ServerProcess server{ICQ5D};

private:
    bool accountsAdded_ = false;
};

} // namespace reliability
