// SPDX-License-Identifier: GPL-3.0-or-later
// The debug log on disk: where it goes, that it is the user's alone, that it rotates at its size
// and keeps the newest files, that lines wait in a buffer, and that a session's log lines reach
// it without the password.
#include "ClientTestHelpers.h"
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/DebugLogFile.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace {

// Lines of exactly 100 bytes, so a 1000-byte file holds ten.
std::string Line(int i)
{
    std::string text = "line " + std::to_string(i) + " ";
    text.resize(98, '.');
    return text + "\r\n";
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned Mode(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

TEST(DebugLogFile, GoesToTheStateFolder)
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    ASSERT_FALSE(state.isEmpty()); // the test main's temporary one
    EXPECT_EQ(DebugLogFile::DefaultPath(), state + QStringLiteral("/Quilvane/debug.log"));
}

TEST(DebugLogFile, RotatesAtItsSizeAndKeepsTheNewestFilesForTheUserAlone)
{
    struct Case
    {
        int keptOld;
        int lines;
        int firstKept; // the oldest line left in any file
        int oldFiles;
    };
    const Case cases[] = {
        {2, 9, 0, 0},   {2, 10, 0, 0}, {2, 11, 0, 1},  {2, 35, 10, 2},
        {0, 35, 30, 0}, {3, 40, 0, 3}, {3, 80, 40, 3}, {1, 101, 90, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keptOld) + " old files, " + std::to_string(c.lines) +
                     " lines");
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/state/Quilvane/debug.log");
        {
            DebugLogFile file(path, 1000, c.keptOld);
            ASSERT_TRUE(file.IsOpen()) << file.Error().toStdString();
            for (int i = 0; i < c.lines; ++i) {
                file.Write(Line(i));
            }
        }
        QByteArray kept;
        for (int n = c.oldFiles; n >= 1; --n) {
            const QString old = path + QLatin1Char('.') + QString::number(n);
            ASSERT_TRUE(QFileInfo::exists(old)) << n;
            EXPECT_EQ(Mode(old), 0600U) << n;
            EXPECT_EQ(Read(old).size(), 1000) << n; // an old file is a full one
            kept += Read(old);
        }
        EXPECT_FALSE(QFileInfo::exists(path + QLatin1Char('.') + QString::number(c.oldFiles + 1)));
        EXPECT_EQ(Mode(path), 0600U);
        EXPECT_LE(Read(path).size(), 1000);
        kept += Read(path);
        std::string expected;
        for (int i = c.firstKept; i < c.lines; ++i) {
            expected += Line(i);
        }
        EXPECT_EQ(kept.toStdString(), expected);
    }
}

TEST(DebugLogFile, AFileThereBeforeIsAppendedToAndMadeTheUsersAlone)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/debug.log");
    {
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        before.write(QByteArray::fromStdString(Line(0)));
        before.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                              QFile::ReadOther);
    }
    ASSERT_EQ(Mode(path), 0644U);
    {
        DebugLogFile file(path, 250, 1);
        EXPECT_EQ(Mode(path), 0600U);
        file.Write(Line(1));
        file.Write(Line(2)); // the earlier line counts towards the size
    }
    EXPECT_EQ(Read(path + QStringLiteral(".1")).toStdString(), Line(0) + Line(1));
    EXPECT_EQ(Read(path).toStdString(), Line(2));
}

TEST(DebugLogFile, LinesWaitInTheBufferUntilItIsFullOrFlushed)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/debug.log");
    DebugLogFile file(path, DebugLogFile::ROTATE_BYTES, 1);
    for (int i = 0; i < 5; ++i) {
        file.Write(Line(i));
    }
    EXPECT_EQ(QFileInfo(path).size(), 0);
    file.Flush();
    EXPECT_EQ(QFileInfo(path).size(), 500);
    const int fill = static_cast<int>(DebugLogFile::BUFFER_BYTES / 100) + 1;
    for (int i = 0; i < fill; ++i) {
        file.Write(Line(i));
    }
    EXPECT_GE(QFileInfo(path).size(), static_cast<qint64>(DebugLogFile::BUFFER_BYTES));
}

TEST(DebugLogFile, AnUnwritableFolderIsReportedNotPretended)
{
    QTemporaryDir dir;
    const QString blocker = dir.path() + QStringLiteral("/Quilvane");
    {
        QFile file(blocker); // a file where the folder should be
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    DebugLogFile file(blocker + QStringLiteral("/debug.log"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Error().isEmpty());
    file.Write(Line(0)); // and writing to it does nothing
    EXPECT_FALSE(StartDebugLogFile(blocker + QStringLiteral("/debug.log")));
}

TEST(DebugLogFile, TakesEveryLogLineOfASessionButNeverThePassword)
{
    TestSeams fakes;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Quilvane/debug.log");
    LoopbackPeer peer;
    ConnectToPeer(peer);
    Live().Session.Uin = 2001;
    const std::string password = "Pw0rd!x9";
    Live().Session.Password = password;
    ASSERT_TRUE(StartDebugLogFile(path));
    WriteDebugLog("UDPRecv", "first line");
    SendLogin();
    ASSERT_TRUE(peer.waitForPackets(1)); // the login went out
    WriteDebugLog("UDPRecv", "last line");
    StopDebugLogFile();
    WriteDebugLog("UDPRecv", "after the file was closed");

    const QByteArray text = Read(path);
    EXPECT_EQ(Mode(path), 0600U);
    EXPECT_TRUE(text.startsWith("(05 Mar 09:04:07)UDPRecv - first line\r\n"));
    EXPECT_TRUE(text.contains("Send Login Packet for UIN 2001\r\n"));
    EXPECT_TRUE(text.endsWith("(05 Mar 09:04:07)UDPRecv - last line\r\n"));
    EXPECT_FALSE(text.contains("after the file was closed"));
    // Neither as text nor as the hex of the login block.
    EXPECT_FALSE(text.contains(password.c_str()));
    EXPECT_FALSE(text.toUpper().contains(QByteArray(password.c_str()).toHex().toUpper()));
    // Every line of the window's log is in the file, in order.
    QByteArray window;
    for (const std::string& entry : DebugLogEntries()) {
        if (entry.find("after the file was closed") == std::string::npos) {
            window += QByteArray::fromStdString(entry) + "\r\n";
        }
    }
    EXPECT_TRUE(window.endsWith(text)) << text.toStdString();
}

} // namespace
