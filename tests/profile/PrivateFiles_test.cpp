// SPDX-License-Identifier: GPL-3.0-or-later
// Narrowing a profile: the group's and the others' permissions go, the user's stay, and a
// symbolic link out of the profile leaves its target alone.
#include "profile/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat status = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

bool Make(const QString& path, mode_t mode, bool folder)
{
    if (folder ? !QDir().mkpath(path) : !QFile(path).open(QIODevice::WriteOnly)) {
        return false;
    }
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

TEST(NarrowToUser, TakesAwayWhatOthersMayAndKeepsTheUsersOwn)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString profile = root.filePath(QStringLiteral("Quilvane"));
    const struct
    {
        const char* name;
        bool folder;
        mode_t before;
        mode_t after;
    } entries[] = {
        {"", true, 0755, 0700},
        {"2001", true, 0775, 0700},
        {"2001/history.sqlite", false, 0644, 0600},
        {"2001/history.sqlite-wal", false, 0666, 0600},
        {"quilvane-icq.conf", false, 0600, 0600},
        {"read-only", false, 0444, 0400},
        {"run-me", false, 0755, 0700},
        {"empty", true, 0500, 0500},
    };
    // Made open first and given their modes after, so no folder's mode stands in the way.
    for (const auto& entry : entries) {
        ASSERT_TRUE(Make(profile + QLatin1Char('/') + QLatin1String(entry.name),
                         entry.folder ? 0700 : entry.before, entry.folder));
    }
    for (const auto& entry : entries) {
        ASSERT_EQ(::chmod(QFile::encodeName(profile + QLatin1Char('/') + QLatin1String(entry.name))
                              .constData(),
                          entry.before),
                  0);
    }
    const QString outside = root.filePath(QStringLiteral("someone-else's"));
    ASSERT_TRUE(Make(outside, 0644, false));
    ASSERT_TRUE(QFile::link(outside, profile + QStringLiteral("/2001/link")));

    int failed = -1;
    const int narrowed = NarrowToUser({profile, root.filePath(QStringLiteral("missing"))}, &failed);

    for (const auto& entry : entries) {
        EXPECT_EQ(ModeOf(profile + QLatin1Char('/') + QLatin1String(entry.name)), entry.after)
            << entry.name;
    }
    EXPECT_EQ(ModeOf(outside), 0644u) << "the link was followed";
    EXPECT_EQ(narrowed, 6);
    EXPECT_EQ(failed, 0);
    // A second start finds nothing left to narrow.
    EXPECT_EQ(NarrowToUser({profile}), 0);
}

} // namespace
