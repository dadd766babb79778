/*
 * Starts the server program at ICQ5D_PATH with one stored account and checks that the right
 * password gets a login reply, with main creating the Qt application first.
 */
#include "ScriptedClient.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace icq5test;

TEST(Icq5dLogin, AcceptsTheRightPassword)
{
    Icq5dProcess server(QStringLiteral(ICQ5D_PATH));
    ASSERT_TRUE(server.addUser(1111, "secret"));
    ASSERT_TRUE(server.start());
    ScriptedClient c(server.port(), 1111, "secret");
    EXPECT_EQ(c.login(), icq5::SRV_LOGIN_REPLY);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
