// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/TrayIcon.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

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
    ResetClientState();
    ClearTestProfile();
    // A fresh profile's options; a tray icon a test showed goes with them.
    Conversations::Get().ApplyOptions(Settings{});
    ShowTrayIcon(false);
    SetPeerCodePage(QString()); // the default, as a fresh profile starts

    Live().seams.today = [this] { return date; };
    Live().seams.timeOfDay = [this] { return time; };
    Live().seams.seedRandom = [this](double seed) { seeds.push_back(seed); };
    Live().seams.nextRandom = [this] {
        if (draws.empty()) {
            return fallbackDraw;
        }
        const double next = draws.front();
        draws.pop_front();
        return next;
    };
    // Scripted from the same queue, in the order the code draws.
    Live().seams.secureRandom = Live().seams.nextRandom;
    Live().seams.messageBox = [this](const MessageBoxRequest& request) {
        boxes.push_back(request);
    };
    active = this;

    // Time moves only when a test calls ClockTick itself.
    if (ICQControl* window = DebugWindow()) {
        window->Timer()->stop();
    }
    ClearDebugLog();
}

TestSeams::~TestSeams()
{
    active = nullptr;
    InstallDefaultSeams();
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

void ClearDebugLog()
{
    ClearDebugLogView();
}
