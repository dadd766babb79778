// SPDX-License-Identifier: GPL-3.0-or-later
// The client's one table of command codes and names, against itself and against the server's
// own names, which it shares no code with.
#include "Icq5ServerNames.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/packet/CommandTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

template <std::size_t N>
void ExpectUniqueRows(const std::array<CommandRow, N>& table, std::string_view prefix)
{
    std::set<std::int16_t> codes;
    std::set<std::string_view> names;
    for (const CommandRow& row : table) {
        EXPECT_TRUE(codes.insert(row.code).second) << "code " << row.code << " twice";
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        EXPECT_EQ(row.name.substr(0, prefix.size()), prefix) << row.name;
    }
}

} // namespace

TEST(CommandTable, EveryCodeAndNameStandsOnceInItsDirection)
{
    ExpectUniqueRows(SERVER_COMMANDS, "SRV_");
    ExpectUniqueRows(CLIENT_COMMANDS, "CMD_");
}

TEST(CommandTable, TheLogNamesEveryServerCommandByItsRowAndAnyOtherCodeAsUnknown)
{
    for (const CommandRow& row : SERVER_COMMANDS) {
        EXPECT_EQ(ServerCommandName(row.code), row.name);
    }
    EXPECT_EQ(ServerCommandName(11), "Unknown 11 0B00");
    EXPECT_EQ(CommandName(CLIENT_COMMANDS, 11), "");
}

TEST(CommandTable, TheServerNamesEveryClientCommandAndEachServerCommandItSendsAlike)
{
    for (const CommandRow& row : CLIENT_COMMANDS) {
        const char* serverName = icq5d::ClientCommandName(static_cast<std::uint16_t>(row.code));
        ASSERT_NE(serverName, nullptr) << row.name;
        EXPECT_EQ(row.name, serverName);
    }
    int named = 0;
    for (const CommandRow& row : SERVER_COMMANDS) {
        const std::string serverName =
            icq5d::ServerCommandName(static_cast<std::uint16_t>(row.code));
        if (serverName != "SRV_UNKNOWN") { // the server names only what it sends
            EXPECT_EQ(row.name, serverName);
            ++named;
        }
    }
    EXPECT_GE(named, 9); // the commands icq5d sends
}
