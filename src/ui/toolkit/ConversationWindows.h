// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' side of the conversations: a received message shown in the shared
// received-message window or the sender's conversation, the window's attention request and the
// desktop notification; the windows closed with the history and the tray icon with the options.
#pragma once

#include "messaging/Conversations.h"

#include <QString>

#include <cstdint>

struct MessageRecord;
class QObject;

// The nickname the user saved for the UIN, else the UIN.
QString PeerName(std::int32_t uin);

// From the session's signals: shown where the options say, then kept by the conversations.
void RouteReceivedMessage(const MessageRecord& message);

// The windows follow the conversations for as long as context lives.
void ConnectConversationWindows(QObject* context);
