// SPDX-License-Identifier: GPL-3.0-or-later
// A real icq5d child process with three accounts, and the scripted clients that drive it.
// Header-only: each test program that includes it names its own icq5d with ICQ5D_PATH.
#pragma once

#include "ScriptedClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace icq5test {

inline constexpr std::uint32_t ALICE = 2001;
inline constexpr std::uint32_t BOB = 2002;
inline constexpr std::uint32_t CAROL = 2003;
inline constexpr std::uint32_t NOBODY = 2999;
inline constexpr std::uint32_t ECHO = 1000;
inline const std::string ALICE_PW = "alice-pw";
inline const std::string BOB_PW = "bob-pw";
inline const std::string CAROL_PW = "carol-pw";

class Icq5dFixture : public ::testing::Test
{
protected:
    Icq5dFixture() : server(QStringLiteral(ICQ5D_PATH)) {}

    void SetUp() override
    {
        ASSERT_TRUE(server.addUser(ALICE, ALICE_PW));
        ASSERT_TRUE(server.addUser(BOB, BOB_PW));
        ASSERT_TRUE(server.addUser(CAROL, CAROL_PW));
    }

    void start(const QStringList& args = {}) { ASSERT_TRUE(server.start(args)) << dumpLog(); }

    std::unique_ptr<ScriptedClient> client(std::uint32_t uin, const std::string& password)
    {
        return std::make_unique<ScriptedClient>(server.port(), uin, password);
    }

    std::unique_ptr<ScriptedClient> online(std::uint32_t uin, const std::string& password,
                                           const std::vector<std::uint32_t>& contacts = {},
                                           std::uint32_t status = icq5::STATUS_ONLINE)
    {
        auto c = client(uin, password);
        EXPECT_TRUE(c->loginFully(contacts, status)) << dumpLog();
        return c;
    }

    // Sends a keep-alive and waits for its acknowledgement: everything the server sent
    // before it has arrived by then.
    void barrier(ScriptedClient& c) { ASSERT_TRUE(c.waitForAck(c.sendKeepAlive())); }

    std::string dumpLog() { return server.log().join(QLatin1Char('\n')).toStdString(); }

    Icq5dProcess server;
};

} // namespace icq5test
