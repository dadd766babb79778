// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: what a fresh profile reads, what is written, and what a hand-edited file
// with wrong values gives.
#include "TestSeams.h"

#include "profile/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Puts the given bytes in place of the whole settings file, creating its folder first because a
// fresh profile may have none. No text mode is set, so "\n" and control bytes reach the disk
// unchanged, and the QFile destructor flushes them before the caller loads. A failed ASSERT leaves
// only this helper; the calling test runs on.
void WriteFile(const QByteArray& text)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Settings::FilePath()).absolutePath()));
    QFile file(Settings::FilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(Settings, AFreshProfileReadsAsTheFirstVersionBehaves)
{
    TestSeams fakes;
    EXPECT_FALSE(QFileInfo::exists(Settings::FilePath()));
    const Settings settings = Settings::Load();
    EXPECT_EQ(settings.ServerHost, QStringLiteral("localhost"));
    EXPECT_EQ(settings.ServerPort, 4000);
    EXPECT_EQ(settings.LastUin, 0);
    EXPECT_FALSE(settings.RememberPassword);
    EXPECT_TRUE(settings.ShowGeneratedContacts);
    EXPECT_EQ(settings.PeerCodePage, QStringLiteral("windows-1252"));
    EXPECT_FALSE(QFileInfo::exists(Settings::FilePath())); // reading writes nothing
    EXPECT_TRUE(Settings::FilePath().endsWith(QStringLiteral("/Quilvane/quilvane-icq.conf")));
}

// The six fields set here all differ from their defaults, so a Load that ignored the file would
// fail. The numbers sit on the upper edge of what is accepted: port 65535 and UIN 2147483647 are
// kept, while the next higher values fall back to the defaults in a later test.
TEST(Settings, WhatIsSavedIsReadBack)
{
    TestSeams fakes;
    Settings settings;
    settings.ServerHost = QStringLiteral("icq.example.org");
    settings.ServerPort = 65535;
    settings.LastUin = 2147483647;
    settings.RememberPassword = true;
    settings.ShowGeneratedContacts = false;
    settings.PeerCodePage = QStringLiteral("KOI8-R");
    QString error;
    ASSERT_TRUE(settings.Save(&error)) << error.toStdString();
    const Settings read = Settings::Load();
    EXPECT_EQ(read.ServerHost, settings.ServerHost);
    EXPECT_EQ(read.ServerPort, settings.ServerPort);
    EXPECT_EQ(read.LastUin, settings.LastUin);
    EXPECT_TRUE(read.RememberPassword);
    EXPECT_FALSE(read.ShowGeneratedContacts);
    EXPECT_EQ(read.PeerCodePage, QStringLiteral("KOI8-R"));
}

// The name is matched without regard to case and comes back in the spelling of the offered list:
// koi8-r in the file reads as KOI8-R. A real encoding that is not offered, such as UTF-16 or
// windows-1250, gives windows-1252, just as an empty value or a missing key does.
TEST(Settings, TheCodePageIsOneOfTheOfferedOrTheDefault)
{
    struct Case
    {
        const char* file;
        const char* codePage;
    };
    const Case cases[] = {
        {"[peers]\ncodePage=windows-1251\n", "windows-1251"},
        {"[peers]\ncodePage=koi8-r\n", "KOI8-R"},
        {"[peers]\ncodePage=Iso-8859-2\n", "ISO-8859-2"},
        {"[peers]\ncodePage=windows-1252\n", "windows-1252"},
        {"[peers]\ncodePage=\n", "windows-1252"},
        {"[peers]\ncodePage=utf-8\n", "UTF-8"},
        {"[peers]\ncodePage=UTF-16\n", "windows-1252"},
        {"[peers]\ncodePage=windows-1250\n", "windows-1252"},
        {"[peers]\ncodePage=1\n", "windows-1252"},
        {"[server]\nport=5190\n", "windows-1252"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new TestSeams for each row, set up before the file is written and gone at the end of
        // the pass.
        TestSeams fakes;
        WriteFile(c.file);
        EXPECT_EQ(Settings::Load().PeerCodePage, QString::fromLatin1(c.codePage));
    }
}

TEST(Settings, TheDefaultCodePageIsNotWrittenAndAChosenOneIsForgottenWhenItComesBack)
{
    TestSeams fakes;
    // A file that cannot be opened gives an empty array, which holds no key either. The check
    // after the second save needs the key to be present, so it also shows that the reading works.
    const auto fileText = [] {
        QFile file(Settings::FilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    Settings settings;
    ASSERT_TRUE(settings.Save());
    EXPECT_FALSE(fileText().contains("codePage"));
    settings.PeerCodePage = QStringLiteral("windows-1251");
    ASSERT_TRUE(settings.Save());
    EXPECT_TRUE(fileText().contains("codePage=windows-1251"));
    // The same file still holds codePage=windows-1251 from the save before, so going back to the
    // default has to remove the key; merely not writing it would leave the old choice in force.
    settings.PeerCodePage = QStringLiteral("windows-1252");
    ASSERT_TRUE(settings.Save());
    EXPECT_FALSE(fileText().contains("codePage"));
    EXPECT_EQ(Settings::Load().PeerCodePage, QStringLiteral("windows-1252"));
}

TEST(Settings, AValueThatCannotBeReadKeepsItsDefault)
{
    struct Case
    {
        const char* file;
        const char* host;
        int port;
        int lastUin;
    };
    const Case cases[] = {
        {"[server]\nhost=\nport=0\n", "localhost", 4000, 0},
        {"[server]\nhost=a host with blanks\nport=65536\n", "localhost", 4000, 0},
        {"[server]\nhost=http://x/\nport=-1\n[login]\nlastUin=-5\n", "localhost", 4000, 0},
        {"[server]\nhost=10.0.0.1\nport=abc\n[login]\nlastUin=2147483648\n", "10.0.0.1", 4000, 0},
        {"[server]\nhost=icq-1.test\nport=5190\n[login]\nlastUin=2001\n", "icq-1.test", 5190, 2001},
        {"not an ini file at all\n\x01\x02", "localhost", 4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TestSeams fakes;
        WriteFile(c.file);
        const Settings settings = Settings::Load();
        EXPECT_EQ(settings.ServerHost, QString::fromLatin1(c.host));
        EXPECT_EQ(settings.ServerPort, c.port);
        EXPECT_EQ(settings.LastUin, c.lastUin);
    }
}

// A number that is too small is raised to the minimum, 1000 lines or 100 messages, so 10 reads as
// 1000 and -4 does too. Text that is no number gives the default instead: "lots" reads as 200000.
// A number too large for an int is cut to 2147483647.
TEST(Settings, MemoryAndLogFileSettingsAreReadFromTheFileAndSurviveASave)
{
    struct Case
    {
        const char* file;
        int keptLines;
        int keptMessages;
        bool logToFile;
    };
    const Case cases[] = {
        {"", 200000, 10000, false},
        {"[debug]\nkeptLines=5000\nlogToFile=true\n[messages]\nkept=300\n", 5000, 300, true},
        {"[debug]\nkeptLines=10\n[messages]\nkept=1\n", 1000, 100, false},
        {"[debug]\nkeptLines=-4\n[messages]\nkept=0\n", 1000, 100, false},
        {"[debug]\nkeptLines=lots\nlogToFile=maybe\n[messages]\nkept=\n", 200000, 10000, false},
        {"[debug]\nkeptLines=99999999999\n[messages]\nkept=2147483647\n", 2147483647, 2147483647,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TestSeams fakes;
        WriteFile(c.file);
        Settings settings = Settings::Load();
        EXPECT_EQ(settings.DebugKeptLines, c.keptLines);
        EXPECT_EQ(settings.KeptMessages, c.keptMessages);
        EXPECT_EQ(settings.DebugLogToFile, c.logToFile);

        // Options saves what it shows; the hand-written values stay as they were.
        settings.ServerPort = 5190;
        ASSERT_TRUE(settings.Save());
        // The second load compares the values as read, not the text of the file: a kept 10 and a
        // written 1000 would both read as 1000 here.
        const Settings again = Settings::Load();
        EXPECT_EQ(again.ServerPort, 5190);
        EXPECT_EQ(again.DebugKeptLines, c.keptLines);
        EXPECT_EQ(again.KeptMessages, c.keptMessages);
        EXPECT_EQ(again.DebugLogToFile, c.logToFile);
    }
}

} // namespace
