// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixture for the three seams: a settable wall clock, scripted random draws and a
// recorder for message boxes. Constructing it makes a fresh session (so every piece of the
// session's state starts afresh), subscribes the windows to it, resets the code page used with
// peers, empties the temporary profile, installs the fakes and clears the debug log; destroying
// it ends that session, and the one before is the live one again.
#pragma once

#include "protocol/session/ClientSession.h"
#include "protocol/session/modDeclaration.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class TestSeams
{
public:
    TestSeams();
    ~TestSeams();
    TestSeams(const TestSeams&) = delete;
    TestSeams& operator=(const TestSeams&) = delete;

    QDate date{2001, 3, 5};
    QTime time{9, 4, 7};

    // Draws handed out in order; when empty, nextRandom returns `fallbackDraw`.
    std::deque<double> draws;
    double fallbackDraw = 0.5;
    std::vector<double> seeds; // every seed the code asked for

    std::vector<MessageBoxRequest> boxes; // every message box shown
    // Whether the session's log lines are kept for SessionLogLines (a test that weighs the
    // memory turns it off: the copy would count as growth).
    bool recordLog = true;

    ClientSession& Session() { return *x_session; }
    // A new session in place of this one, as a program started again has: the fakes and the
    // recorded log lines stay, the profile is left as it is.
    void Restart();

    // Every line the session logged since the last ClearDebugLog, as stamped.
    const std::vector<std::string>& Logged() const { return x_logged; }
    void ForgetLogged() { x_logged.clear(); }

    static TestSeams* current();

private:
    void Begin();

    std::unique_ptr<ClientSession> x_session;
    std::vector<std::string> x_logged;
};

// Every line of the debug log so far, without the "(dd Mmm hh:mm:ss)" stamp and the CRLF:
// "TAG - text". Texts are Latin-1.
std::vector<std::string> DebugLogLines();
// The same lines as the session's LogWritten told them (while a TestSeams lives), not as a
// window shows them.
std::vector<std::string> SessionLogLines();
// The temporary profile back to empty (no settings, no saved contacts); TestSeams does it.
void ClearTestProfile();
void ClearDebugLog();
// The program ended and started again as far as the session goes: the live TestSeams makes a new
// session, subscribed and with its transport; the profile stays. Without one, nothing.
void RestartSession();
