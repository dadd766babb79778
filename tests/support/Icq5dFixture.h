// SPDX-License-Identifier: GPL-3.0-or-later
// A real icq5d child process with three accounts, and the scripted clients that drive it.
// Header-only: each test program that includes it names its own icq5d with ICQ5D_PATH.
// The server keeps them in an SQLite file; with ICQ5D_TEST_BACKEND=postgresql in the
// environment (or a fixture that asks for it), in a fresh database of a PostgreSQL server the
// test program starts for its test suite.
#pragma once

#include "PostgresServer.h"
#include "ScriptedClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace icq5test {

inline bool TestsUsePostgres()
{
    return qEnvironmentVariable("ICQ5D_TEST_BACKEND") == QLatin1String("postgresql");
}

inline std::unique_ptr<PostgresServer>& SharedPostgresSlot()
{
    static std::unique_ptr<PostgresServer> server;
    return server;
}

// The test suite's server in `out`, started at its first use: a failure when it cannot
// start, a skip (told loudly) only when PostgreSQL is not installed.
inline void SharedPostgres(PostgresServer** out)
{
    *out = nullptr;
    auto& slot = SharedPostgresSlot();
    if (!slot) {
        auto server = std::make_unique<PostgresServer>();
        QString error;
        const PostgresServer::Started started = server->start(&error);
        if (started == PostgresServer::Started::Missing) {
            GTEST_SKIP() << "SKIPPED: PostgreSQL is not installed: " << error.toStdString();
        }
        ASSERT_EQ(started, PostgresServer::Started::Yes)
            << "cannot start PostgreSQL: " << error.toStdString();
        slot = std::move(server);
    }
    *out = slot.get();
}

// Stopped when the test suite ends (by the pid file it wrote, nothing else).
inline void StopSharedPostgres()
{
    SharedPostgresSlot().reset();
}

// Points `process` at a database of its own on the suite's server; `name` gets its name.
template <typename Process> void UseFreshPostgresDatabase(Process& process, QString* name)
{
    static int databases = 0;
    PostgresServer* pg = nullptr;
    SharedPostgres(&pg);
    if (!pg) {
        return;
    }
    *name = QStringLiteral("test_%1").arg(++databases);
    const QString error =
        pg->sql(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE %1").arg(*name)});
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    process.useDatabase(pg->uri(*name), {QStringLiteral("--db-password-file"), pg->passwordFile()});
}

// Another address of the local host, for a client that must not share one with the others.
inline QHostAddress Loopback(int host)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(host));
}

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
    explicit Icq5dFixture(bool postgres = TestsUsePostgres())
        : server(QStringLiteral(ICQ5D_PATH)), postgres_(postgres)
    {
    }

    static void TearDownTestSuite() { StopSharedPostgres(); }

    void SetUp() override
    {
        if (postgres_) {
            ASSERT_NO_FATAL_FAILURE(UseFreshPostgresDatabase(server, &database));
            if (IsSkipped()) {
                return;
            }
        }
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
    QString database; // on PostgreSQL, the name of the test's database

private:
    bool postgres_;
};

} // namespace icq5test
