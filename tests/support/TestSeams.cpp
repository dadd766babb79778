// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/TrayIcon.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TestSeams* active = nullptr;

constexpr std::size_t STAMP_LENGTH = 17; // "(dd Mmm hh:mm:ss)"

bool HasStamp(const std::string& line)
{
    return line.size() >= STAMP_LENGTH && line[0] == '(' && line[3] == ' ' && line[7] == ' ' &&
           line[10] == ':' && line[13] == ':' && line[16] == ')';
}

} // namespace

TestSeams::TestSeams()
{
    // The session made before this one keeps its clock still too: it would tick this one.
    if (QTimer* outer = ClockTimer()) {
        outer->stop();
    }
    x_session = std::make_unique<ClientSession>();
    ClearTestProfile();
    // A fresh profile's options; a tray icon a test showed goes with them.
    Conversations::Get().ApplyOptions(Settings{});
    ShowTrayIcon(false);
    SetPeerCodePage(QString()); // the default, as a fresh profile starts
    ForgetContactCodePages();
    active = this;
    Begin();
    ClearDebugLog();
}

void TestSeams::Begin()
{
    ClientSession& session = *x_session;
    SubscribeWindows(session);
    StartTransport();
    QObject::connect(&session, &ClientSession::LogWritten, &session, [this](const LogLine& line) {
        if (recordLog) {
            x_logged.emplace_back(line.Stamped);
        }
    });
    Seams& seams = Live().seams;
    seams.today = [this] { return date; };
    seams.timeOfDay = [this] { return time; };
    seams.seedRandom = [this](double seed) { seeds.push_back(seed); };
    seams.nextRandom = [this] {
        if (draws.empty()) {
            return fallbackDraw;
        }
        const double next = draws.front();
        draws.pop_front();
        return next;
    };
    // Scripted from the same queue, in the order the code draws.
    seams.secureRandom = seams.nextRandom;
    seams.messageBox = [this](const MessageBoxRequest& request) { boxes.push_back(request); };

    // Time moves only when a test calls ClockTick itself.
    if (ICQControl* window = DebugWindow()) {
        window->Timer()->stop();
    }
}

void TestSeams::Restart()
{
    x_session.reset();
    x_session = std::make_unique<ClientSession>();
    Begin();
}

TestSeams::~TestSeams()
{
    active = nullptr;
}

TestSeams* TestSeams::current()
{
    return active;
}

void ClearTestProfile()
{
    CloseProfile();
    // Only the profile the test main made; a test never touches a real one.
    const QByteArray profile = qgetenv("QUILVANE_TEST_PROFILE");
    if (profile.isEmpty()) {
        return;
    }
    for (const QStandardPaths::StandardLocation location :
         {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (folder.startsWith(QString::fromUtf8(profile))) {
            QDir(folder + QStringLiteral("/Quilvane")).removeRecursively();
        }
    }
}

std::vector<std::string> DebugLogLines()
{
    std::vector<std::string> lines = DebugLogEntries();
    for (std::string& line : lines) {
        if (HasStamp(line)) {
            line.erase(0, STAMP_LENGTH);
        }
    }
    return lines;
}

std::vector<std::string> SessionLogLines()
{
    if (active == nullptr || !active->recordLog) {
        ADD_FAILURE() << "no TestSeams keeps the session's log lines";
        return {};
    }
    std::vector<std::string> lines = active->Logged();
    for (std::string& line : lines) {
        if (HasStamp(line)) {
            line.erase(0, STAMP_LENGTH);
        }
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.resize(line.size() - 2);
        }
    }
    return lines;
}

void ClearDebugLog()
{
    ClearDebugLogView();
    if (active != nullptr) {
        active->ForgetLogged();
    }
}

void RestartSession()
{
    // Without one, as in a peer's own process, the run ends with the process.
    if (active != nullptr) {
        active->Restart();
    }
}
