// SPDX-License-Identifier: GPL-3.0-or-later
// The lines a window shows about the messages: that the history cannot save them, and in the
// main window, that messages from senders not in the list wait to be opened.
#pragma once

#include <cstdint>

class QLabel;
class QMainWindow;
class QWidget;

// A line, named lblHistoryNotice, shown while new messages cannot be saved.
QLabel* MakeHistoryNotice(QWidget* parent);
// The main window's two lines under its body: lblHistoryNotice, and lblStrangersWaiting with
// a link that opens the oldest waiting conversation.
void AddMessageNotices(QMainWindow* window);
// The sender not in the list whose unread messages have waited longest with no window open
// for them, or 0.
std::int32_t FirstWaitingStranger();
