// Shared by the reliability tests: the real client with its real windows, logged in to a real
// icq5d child process over the loopback, its clock driven by direct ClockTick() calls while
// real datagram delivery runs in between.
#pragma once

#include "ScriptedClient.h"
#include "TestSeams.h"

#include "diagnostics/ICQControl.h"
#include "reliability/UDPQueue.h"
#include "session/modDeclaration.h"
#include "session/modMain.h"
#include "ui/UI_Client.h"
#include "ui/frmAddContact.h"
#include "ui/frmICQMain.h"
#include "ui/frmMessageRecv.h"
#include "ui/frmMessageSend.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>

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

inline QAction* MenuItem(const char* name)
{
    frmICQMain* window = frmICQMain::Instance();
    return window ? window->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
}

// What the received-message window shows; empty when it is not open.
inline QString ReceivedText()
{
    frmMessageRecv* window = frmMessageRecv::Instance();
    return window ? window->View()->toPlainText() : QString();
}

inline int Occurrences(const QString& haystack, const QString& needle)
{
    return static_cast<int>(haystack.count(needle));
}

inline bool AllSlotsEmpty()
{
    return std::all_of(TimingWheel.begin(), TimingWheel.end(), [](const WheelSlot& slot) {
        return slot.EntryCount == 0 && slot.SeqList.empty();
    });
}

inline int WaitingPackets()
{
    return static_cast<int>(std::count_if(ResendTable.begin(), ResendTable.end(),
                                          [](const ResendEntry& e) { return e.Attempts != 0; }));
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
        ResetTransportState();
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
        ConfiguredServerHost = QStringLiteral("127.0.0.1");
        ConfiguredServerPort = server.port();
        Session.Uin = static_cast<std::int32_t>(uin);
        Session.Password = password;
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
            [] { return ConnectionState == Connected && Logged("Acknowleged UDP_SRV_X2"); },
            maxTicks);
    }

    static bool Logged(const std::string& fragment)
    {
        for (const std::string& line : DebugLogLines()) {
            if (line.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static int CountLogged(const std::string& fragment)
    {
        int n = 0;
        for (const std::string& line : DebugLogLines()) {
            n += line.find(fragment) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    TestSeams fakes;
    icq5test::Icq5dProcess server{ICQ5D};

private:
    bool accountsAdded_ = false;
};

} // namespace reliability
