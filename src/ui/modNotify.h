// The one doorway from the protocol modules to the windows. Protocol code includes this
// header (and modDebug.h), never a window's header.
#pragma once

#include "receive/UDPReceive.h"
#include "send/UDPSend.h"

#include <string>

// Main window (frmICQMain).
void ShowLoginOutcome(const std::string& text); // empty = success
void SetContactIcon(const UserStatusRecord& record);
void SetAllContactsOffline();

// Received-message window (frmMessageRecv).
void ShowReceivedMessage(const MessageRecord& message);

// Debug window status bar: panel texts and the state picture (1 connected, 2 disconnected,
// 3 logging in).
void ShowTickPanels(const std::string& timerText, const std::string& keepAliveText,
                    int statePicture, const std::string& stateText);
