// SPDX-License-Identifier: GPL-3.0-or-later
// A client started the way the program starts it — the debug window first, then the login
// dialog — and driven through its real windows, with the loopback peer playing the server, the
// fake clock and draws of TestSeams, and no tick but those a test runs with ClockTick.
#pragma once

#include "LoopbackPeer.h"
#include "TestSeams.h"

#include "Icq5Codec.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QTreeWidget;
class frmICQMain;

class FlowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Types the UIN and the password into the login dialog and presses OK.
    void AcceptLoginDialog(const QString& uin, const QString& password);
    // A menu item of the main window, by its name.
    QAction* Item(const char* name) const;
    void Choose(const char* name) const;

    // Everything the client has sent since the last call, in order, each checkcode verified;
    // waits for real loopback delivery until at least `expected` have come.
    std::vector<icq5::DecodedClientPacket> Sent(std::size_t expected = 0);
    // One server packet to the client.
    void Deliver(const icq5::Bytes& packet);
    // Acknowledges every packet that waits for it and lets the client take the acks in, so
    // nothing is resent.
    void Acknowledge(const std::vector<icq5::DecodedClientPacket>& packets);

    // The server acknowledges the login and accepts it, and acknowledges what the client
    // answers (CMD_ACK, CMD_LOGIN_1 and the three lists), which this returns.
    std::vector<icq5::DecodedClientPacket> AnswerLogin(const icq5::DecodedClientPacket& login);
    // The dialog accepted, Login chosen and answered. Returns the login as the server saw it.
    icq5::DecodedClientPacket LogIn(const QString& uin = QStringLiteral("123456"),
                                    const QString& password = QStringLiteral("s3cret"));

    QTreeWidget* Tree() const;
    // The picture index of every node, each checked against the icon it shows.
    std::vector<int> Pictures() const;
    QString StatusPanel() const; // the main window's own status

    // The debug window's connection panel: its text and the index of its picture.
    QString StatePanel() const;
    int StatePicture() const;

    TestSeams fake;
    LoopbackPeer peer;
    frmICQMain* mainWindow = nullptr;

private:
    std::size_t taken = 0; // peer packets already handed out by Sent
};

// The command codes of the packets, in order.
std::vector<std::uint16_t> CommandsOf(const std::vector<icq5::DecodedClientPacket>& packets);
