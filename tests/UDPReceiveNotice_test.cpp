// SPDX-License-Identifier: GPL-3.0-or-later
// Contact status notices: the three layouts, short parameters, the log lines.
#include "TestSeams.h"

#include "protocol/receive/UDPReceive.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/frmICQMain.h"

#include <QCoreApplication>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Low byte first: 0x0001E240 is 123456, the UIN also given to the first contact of the tree tests.
const HexString UIN_123456 = "40E20100";

// SRV_USER_ONLINE parameters: UIN, IP, port, real IP, flag, status, two unread bytes, extra.
HexString Online(const HexString& status, const HexString& unread = "0000")
{
    // Port A00F0000 is 0x0FA0 = 4000 and extra 78563412 is 0x12345678, both low byte first, while
    // the addresses are in reading order. The closing EEEE lies past the last field and must be
    // ignored.
    return UIN_123456 + "C0A80005" + "A00F0000" + "0A000001" + "04" + status + unread + "78563412" +
           "EEEE";
}

struct DecodeCase
{
    const char* name;
    std::int32_t command;
    HexString params;
    UserStatusRecord expected;
};

// Fields left out are expected empty or zero, so the offline and status rows also show that
// nothing beyond UIN and status is filled in.
UserStatusRecord Record(std::int32_t uin, std::int32_t status, std::string ip = "",
                        std::int16_t port = 0, std::string realIp = "", std::int32_t flag = 0,
                        std::int32_t extra = 0)
{
    UserStatusRecord r;
    r.Uin = uin;
    r.Status = status;
    r.Ip = std::move(ip);
    r.Port = port;
    r.RealIp = std::move(realIp);
    r.Flag = flag;
    r.Extra = extra;
    return r;
}

class DecodeStatusNoticeTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeStatusNoticeTest, FillsTheRecordByTheCommandsLayout)
{
    const DecodeCase& c = GetParam();
    const UserStatusRecord r = DecodeStatusNotice(c.params, c.command);
    EXPECT_EQ(r.Uin, c.expected.Uin);
    EXPECT_EQ(r.Status, c.expected.Status);
    EXPECT_EQ(r.Ip, c.expected.Ip);
    EXPECT_EQ(r.Port, c.expected.Port);
    EXPECT_EQ(r.RealIp, c.expected.RealIp);
    EXPECT_EQ(r.Flag, c.expected.Flag);
    EXPECT_EQ(r.Extra, c.expected.Extra);
    // No notice carries names or an e-mail address, so these must stay empty for every layout.
    EXPECT_TRUE(r.Nick.empty() && r.FirstName.empty() && r.LastName.empty() && r.Email.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeStatusNoticeTest,
    ::testing::Values(
        DecodeCase{"online", SRV_USER_ONLINE, Online("0100"),
                   Record(123456, 1, "192.168.0.5", 4000, "10.0.0.1", 4, 0x12345678)},
        // the two bytes after the status never reach it
        DecodeCase{"online_status_is_two_bytes", SRV_USER_ONLINE, Online("0000", "FFFF"),
                   Record(123456, 0, "192.168.0.5", 4000, "10.0.0.1", 4, 0x12345678)},
        DecodeCase{"online_status_ffff_is_offline", SRV_USER_ONLINE, Online("FFFF"),
                   Record(123456, -1, "192.168.0.5", 4000, "10.0.0.1", 4, 0x12345678)},
        // only the low 16 bits of the four-byte port are held
        DecodeCase{"online_port_keeps_its_low_16_bits", SRV_USER_ONLINE,
                   UIN_123456 + "00000000" + "39300100",
                   Record(123456, 0, "0.0.0.0", 12345, "0.0.0.0")},
        DecodeCase{"online_port_above_32767_wraps", SRV_USER_ONLINE,
                   UIN_123456 + "00000000" + "FFFFFFFF",
                   Record(123456, 0, "0.0.0.0", -1, "0.0.0.0")},
        DecodeCase{"online_cut_inside_the_address", SRV_USER_ONLINE, UIN_123456 + "C0A8",
                   Record(123456, 0, "192.168.0.0", 0, "0.0.0.0")},
        // status cut to one byte keeps it as the low-order byte, so FF is 255, not offline
        DecodeCase{"online_cut_inside_the_status", SRV_USER_ONLINE,
                   UIN_123456 + "C0A80005" + "A00F0000" + "0A000001" + "04" + "FF",
                   Record(123456, 255, "192.168.0.5", 4000, "10.0.0.1", 4)},
        DecodeCase{"online_empty", SRV_USER_ONLINE, "", Record(0, 0, "0.0.0.0", 0, "0.0.0.0")},
        DecodeCase{"offline", SRV_USER_OFFLINE, UIN_123456 + "C0A80005", Record(123456, -1)},
        DecodeCase{"offline_cut_inside_the_uin", SRV_USER_OFFLINE, "40E2", Record(0xE240, -1)},
        DecodeCase{"status_update", SRV_STATUS_UPDATE, UIN_123456 + "1300" + "0100",
                   Record(123456, 19)},
        DecodeCase{"status_update_ffff", SRV_STATUS_UPDATE, UIN_123456 + "FFFF",
                   Record(123456, -1)},
        DecodeCase{"status_update_without_status", SRV_STATUS_UPDATE, UIN_123456,
                   Record(123456, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

class StatusNoticeTest : public ::testing::Test
{
protected:
    TestSeams seams_;
};

TEST_F(StatusNoticeTest, LogsTheNoticeWithTheStatusName)
{
    struct Case
    {
        std::int32_t command;
        HexString params;
        std::string line;
    };
    // The status is low byte first, so "0001" is 0x0100, INVISIBLE, and "0100" is 1, AWAY. Status
    // 2 has no name and the line ends after "to ". Empty parameters read as UIN 0 with status 0,
    // ONLINE.
    const std::vector<Case> cases = {
        {SRV_USER_ONLINE, Online("0100"), "UDPRecv - USER_ONLINE 123456 set status to AWAY"},
        {SRV_USER_ONLINE, Online("0001"), "UDPRecv - USER_ONLINE 123456 set status to INVISIBLE"},
        {SRV_USER_OFFLINE, UIN_123456, "UDPRecv - USER_OFFLINE 123456"},
        {SRV_STATUS_UPDATE, UIN_123456 + "1300",
         "UDPRecv - USER_STATUS 123456 change status to DO NOT DISTURB"},
        {SRV_STATUS_UPDATE, UIN_123456 + "FFFF",
         "UDPRecv - USER_STATUS 123456 change status to OFFLINE"},
        {SRV_STATUS_UPDATE, UIN_123456 + "0200", "UDPRecv - USER_STATUS 123456 change status to "},
        {SRV_STATUS_UPDATE, "", "UDPRecv - USER_STATUS 0 change status to ONLINE"},
        {SRV_USER_OFFLINE, "FFFFFFFF", "UDPRecv - USER_OFFLINE-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each notice is compared with the full log, so lines of the previous one must be gone.
        ClearDebugLog();
        HandleStatusNotice(c.params, c.command);
        EXPECT_EQ(SessionLogLines(), std::vector<std::string>{c.line});
    }
}

// The real main window: the first contact is 123456, the others never match.
class ContactTreeNoticeTest : public StatusNoticeTest
{
protected:
    void SetUp() override
    {
        // Times 100663296 this draw is 123456.5, which cuts down to 123456. The half keeps a
        // rounding error from ending up one below.
        seams_.draws.push_back((123456 + 0.5) / 100663296.0);
        for (int i = 1; i <= CONTACT_LIST_LAST_INDEX; ++i) {
            seams_.draws.push_back((i + 1) / 16.0);
        }
        // The draws must be queued before the window opens, because that is when the contacts get
        // their numbers.
        OpenMainWindow();
        window_ = frmICQMain::Instance();
        ASSERT_NE(window_, nullptr);
        // Proves that the first draw really gave 123456. Otherwise every notice below would be for
        // a stranger.
        ASSERT_EQ(window_->ContactTree()->topLevelItem(0)->text(0), QStringLiteral("123456"));
        // Removes what opening the window logged, since the stranger test compares the whole log.
        ClearDebugLog();
    }
    // The window is deleted after each test so that the next SetUp builds a new one from its own
    // draws.
    void TearDown() override
    {
        delete frmICQMain::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // `position` counts top-level rows from 0 and must exist, as the item is handed on unchecked.
    int Picture(int position) const
    {
        return frmICQMain::Picture(window_->ContactTree()->topLevelItem(position));
    }

    frmICQMain* window_ = nullptr;
};

TEST_F(ContactTreeNoticeTest, NoticesSwitchTheContactsPictureAndStatusText)
{
    struct Case
    {
        std::int32_t command;
        HexString params;
        int picture;
        const char* status; // in the tooltip and the accessible description
    };
    // All rows run on one window, each starting from the picture the last one left. Status 2 shows
    // DO NOT DISTURB here although the log has no name for it, and 1100, which is 0x11, shows
    // OCCUPIED. INVISIBLE keeps the online picture.
    const std::vector<Case> cases = {
        {SRV_USER_ONLINE, Online("0000"), ONLINE_IMAGE, "ONLINE"},
        {SRV_USER_ONLINE, Online("0100"), AWAY_IMAGE, "AWAY"},
        {SRV_USER_OFFLINE, UIN_123456, OFFLINE_IMAGE, "OFFLINE"},
        {SRV_STATUS_UPDATE, UIN_123456 + "0500", AWAY_IMAGE, "EXTENDED AWAY"},
        // a flag alone, without a name of its own, still says what it means
        {SRV_STATUS_UPDATE, UIN_123456 + "0200", BUSY_IMAGE, "DO NOT DISTURB"},
        {SRV_STATUS_UPDATE, UIN_123456 + "1100", BUSY_IMAGE, "OCCUPIED"},
        {SRV_STATUS_UPDATE, UIN_123456 + "FFFF", OFFLINE_IMAGE, "OFFLINE"},
        {SRV_USER_ONLINE, Online("FFFF"), OFFLINE_IMAGE, "OFFLINE"},
        {SRV_STATUS_UPDATE, UIN_123456 + "1300", BUSY_IMAGE, "DO NOT DISTURB"},
        {SRV_STATUS_UPDATE, UIN_123456 + "2000", FREE_IMAGE, "FREE FOR CHAT"},
        {SRV_STATUS_UPDATE, UIN_123456 + "0001", ONLINE_IMAGE, "INVISIBLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        HandleStatusNotice(c.params, c.command);
        EXPECT_EQ(Picture(0), c.picture);
        QTreeWidgetItem* node = window_->ContactTree()->topLevelItem(0);
        EXPECT_EQ(node->toolTip(0), QString::fromLatin1(c.status));
        // Screen readers get the same text as the tooltip, because the picture alone tells them
        // nothing.
        EXPECT_EQ(node->data(0, Qt::AccessibleDescriptionRole).toString(),
                  QString::fromLatin1(c.status));
        // The other contacts must stay offline after every row, so a notice may touch only the
        // contact with its UIN.
        for (int p = 1; p <= CONTACT_LIST_LAST_INDEX; ++p) {
            EXPECT_EQ(Picture(p), OFFLINE_IMAGE) << p;
        }
    }
}

TEST_F(ContactTreeNoticeTest, NoticeForAStrangerIsLoggedAndChangesNoPicture)
{
    // 39300000 is 12345, a UIN that none of the contacts has. The notice is still logged.
    HandleStatusNotice("39300000"
                       "0000",
                       SRV_STATUS_UPDATE);
    EXPECT_EQ(SessionLogLines(),
              std::vector<std::string>{"UDPRecv - USER_STATUS 12345 change status to ONLINE"});
    for (int p = 0; p <= CONTACT_LIST_LAST_INDEX; ++p) {
        EXPECT_EQ(Picture(p), OFFLINE_IMAGE) << p;
    }
}

TEST_F(StatusNoticeTest, OtherCommandsAreIgnored)
{
    // The parameters are valid for an online notice, so the command alone must be the reason that
    // nothing is logged.
    HandleStatusNotice(Online("0100"), SRV_ONLINE_MESSAGE);
    HandleStatusNotice(Online("0100"), 0);
    EXPECT_TRUE(SessionLogLines().empty());
}

} // namespace
