// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixture for the three seams: a settable wall clock, scripted random draws and a
// recorder for message boxes. Constructing it resets every process-wide global (the code page used
// with peers among them), empties the temporary profile, installs the fakes and clears the debug
// log; destroying it puts the default seams back.
#pragma once

#include "protocol/session/modDeclaration.h"

#include <deque>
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

    static TestSeams* current();
};

// Every line of the debug log so far, without the "(dd Mmm hh:mm:ss)" stamp and the CRLF:
// "TAG - text". Texts are Latin-1.
std::vector<std::string> DebugLogLines();
// The temporary profile back to empty (no settings, no saved contacts); TestSeams does it.
void ClearTestProfile();
void ClearDebugLog();
