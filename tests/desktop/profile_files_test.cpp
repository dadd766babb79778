// SPDX-License-Identifier: GPL-3.0-or-later
// The profile is the user's alone: the real program, started with the usual umask of 022,
// creates every file and folder of its profile for the user only, and narrows a profile that
// an earlier run left readable by everyone.
#include "DesktopClient.h"
#include "ServerProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

namespace {

QString Folder(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Quilvane");
}

QStringList ProfileFolders()
{
    return {Folder(QStandardPaths::GenericConfigLocation),
            Folder(QStandardPaths::GenericDataLocation),
            QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")) + QStringLiteral("/Quilvane")};
}

// Every entry of the profile that others than the user may use, with its mode; and the count
// of entries looked at.
QStringList OpenToOthers(int* seen)
{
    QStringList open;
    *seen = 0;
    for (const QString& folder : ProfileFolders()) {
        QStringList paths{folder};
        QDirIterator entries(folder,
                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            paths << entries.next();
        }
        for (const QString& path : paths) {
            struct stat status = {};
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
                continue;
            }
            ++*seen;
            if ((status.st_mode & 077) != 0) {
                open << QStringLiteral("%1 %2").arg(path).arg(status.st_mode & 07777, 4, 8,
                                                              QLatin1Char('0'));
            }
        }
    }
    return open;
}

class ProfileFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUILVANE_DESKTOP_UNAVAILABLE"))
            << qgetenv("QUILVANE_DESKTOP_UNAVAILABLE").toStdString();
        // What a desktop session usually hands its programs.
        ::umask(022);
    }

    static void Quit(DesktopClient& client)
    {
        ASSERT_EQ(::kill(static_cast<pid_t>(client.Pid()), SIGTERM), 0);
        ASSERT_TRUE(client.Ended(20000));
        EXPECT_EQ(client.ExitCode(), 0);
    }
};

TEST_F(ProfileFiles, ANewProfileIsMadeForTheUserAlone)
{
    ServerProcess server{QStringLiteral(ICQ5D_PATH)};
    ASSERT_TRUE(server.addUser(2001, "secret"));
    ASSERT_TRUE(server.start());
    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(client.Start(
        {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port())}));
    ASSERT_TRUE(client.LogIn(QStringLiteral("2001"), QStringLiteral("secret")));
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 logged in")));

    const QString data = Folder(QStandardPaths::GenericDataLocation) + QStringLiteral("/2001/");
    // The settings, the saved contacts and the history with its write-ahead log and shared
    // memory, while the client runs.
    for (const QString& file :
         {Folder(QStandardPaths::GenericConfigLocation) + QStringLiteral("/quilvane-icq.conf"),
          data + QStringLiteral("contacts.sqlite"), data + QStringLiteral("history.sqlite"),
          data + QStringLiteral("history.sqlite-wal"),
          data + QStringLiteral("history.sqlite-shm")}) {
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    }
    int seen = 0;
    EXPECT_EQ(OpenToOthers(&seen).join(QLatin1Char('\n')).toStdString(), "");
    Quit(client);
    EXPECT_EQ(OpenToOthers(&seen).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_GE(seen, 6);
}

TEST_F(ProfileFiles, AProfileOpenToEveryoneIsNarrowedAtStart)
{
    const QString config = Folder(QStandardPaths::GenericConfigLocation);
    const QString data = Folder(QStandardPaths::GenericDataLocation) + QStringLiteral("/2001");
    const QString state = ProfileFolders().at(2);
    for (const QString& folder : {config, data, state}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    const struct
    {
        QString path;
        QByteArray text;
    } files[] = {
        // The debug log to its file, so that file is the client's too.
        {config + QStringLiteral("/quilvane-icq.conf"), "[debug]\nlogToFile=true\n"},
        {data + QStringLiteral("/history.sqlite"), ""},
        {data + QStringLiteral("/contacts.sqlite"), ""},
        {state + QStringLiteral("/debug.log"), "an earlier run\n"},
    };
    for (const auto& file : files) {
        QFile made(file.path);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write(file.text);
    }
    int seen = 0;
    ASSERT_GE(OpenToOthers(&seen).size(), 8) << "the umask made them narrow already";

    DesktopClient client{QStringLiteral(QUILVANE_ICQ_PATH)};
    ASSERT_TRUE(client.Start());
    ASSERT_FALSE(client.Window(QStringLiteral("^Quilvane ICQ$")).isEmpty());
    EXPECT_EQ(OpenToOthers(&seen).join(QLatin1Char('\n')).toStdString(), "");
    Quit(client);
    EXPECT_EQ(OpenToOthers(&seen).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_TRUE(QFileInfo(state + QStringLiteral("/debug.log")).size() >
                qint64(sizeof("an earlier run\n")))
        << "the client wrote no debug log to its file";
}

} // namespace
