// SPDX-License-Identifier: GPL-3.0-or-later
// A history that cannot be written, with the real windows on a desktop: the profile's folder on
// a full disk, read-only, or its file locked by another process. Twenty messages arrive from a
// scripted server; each is stored or kept in memory and announced in the main window and its
// conversation, its CMD_ACK leaves only once that is decided, and the windows keep answering:
// a 10 ms timer on the UI thread never waits more than 100 ms. Once the disk is writable again,
// the next message brings every kept one into the file, each once.
#include "ClientTestHelpers.h"
#include "FlowFixture.h"
#include "protocol/session/ClientSession.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"

#include "profile/HistoryStore.h"
#include "profile/Settings.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <ostream>
#include <string>

namespace {

// How long this thread has waited for a processor while ready to run, from the kernel's
// scheduler statistics (0 where it keeps none). A loaded machine makes the UI thread wait so;
// that is not the UI blocked, and the probe leaves it out.
qint64 RunQueueWaitNs()
{
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

constexpr std::int32_t OWN = 123456;
constexpr int MESSAGES = 20;
// What this catches is a UI thread waiting on the disk; a sanitized build only runs slower.
#ifdef QUILVANE_SANITIZED
constexpr qint64 LONGEST_WAIT_MS = 300;
#else
constexpr qint64 LONGEST_WAIT_MS = 100;
#endif

enum class Failure { FullDisk, ReadOnly, Locked };

std::string NameOf(Failure failure)
{
    switch (failure) {
    case Failure::FullDisk:
        return "FullDisk";
    case Failure::ReadOnly:
        return "ReadOnly";
    case Failure::Locked:
        return "Locked";
    }
    return "?";
}

void PrintTo(Failure failure, std::ostream* out)
{
    *out << NameOf(failure);
}

// A command of the system's own, with what it said when it failed.
bool RunCommand(const QString& program, const QStringList& arguments, std::string& error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        error = (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                 QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()))
                    .toStdString();
        return false;
    }
    return true;
}

// Fills the folder's file system until the kernel refuses another byte.
bool Fill(const QString& file)
{
    QFile filler(file);
    if (!filler.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return true;
}

// Large enough that twenty of them cannot fit in what the full disk leaves.
std::string Text(int n)
{
    return "message " + std::to_string(n) + " " + std::string(1500, 'a' + n % 26);
}

class HistoryFailureTest : public FlowTest, public ::testing::WithParamInterface<Failure>
{
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        folder_ = QFileInfo(HistoryStore::PathFor(OWN)).absolutePath();
        ASSERT_TRUE(QDir().mkpath(folder_));
        if (GetParam() == Failure::Locked) {
            return;
        }
        // Root passes over mode bits, so the disk itself must refuse; a tmpfs of our own does.
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a small or read-only file system needs root";
        }
        std::string error;
        ASSERT_TRUE(
            RunCommand(QStringLiteral("mount"),
                       {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                        QStringLiteral("size=1m,mode=0700"), QStringLiteral("tmpfs"), folder_},
                       error))
            << error;
        mounted_ = true;
        if (GetParam() == Failure::ReadOnly) {
            // A history from before, on a folder that refuses every write.
            {
                HistoryStore earlier(OWN);
                ASSERT_TRUE(earlier.IsOpen()) << earlier.Error().toStdString();
            }
            ASSERT_TRUE(RunCommand(QStringLiteral("mount"),
                                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), folder_},
                                   error))
                << error;
        }
    }

    void TearDown() override
    {
        if (locker_.state() != QProcess::NotRunning) {
            locker_.closeWriteChannel();
            locker_.waitForFinished(5000);
        }
        FlowTest::TearDown();
        if (mounted_) {
            std::string error;
            EXPECT_TRUE(
                RunCommand(QStringLiteral("umount"), {QStringLiteral("-l"), folder_}, error))
                << error;
        }
    }

    void Break()
    {
        switch (GetParam()) {
        case Failure::FullDisk:
            ASSERT_TRUE(Fill(folder_ + QStringLiteral("/filler")));
            break;
        case Failure::ReadOnly:
            break; // from the start
        case Failure::Locked:
            locker_.start(QStringLiteral(HISTORY_WRITER_PATH),
                          {QString::number(OWN), QStringLiteral("--lock")});
            ASSERT_TRUE(locker_.waitForStarted(5000));
            ASSERT_TRUE(locker_.waitForReadyRead(10000));
            ASSERT_EQ(locker_.readLine().trimmed(), QByteArray("locked"));
            break;
        }
    }

    void Mend()
    {
        std::string error;
        switch (GetParam()) {
        case Failure::FullDisk:
            ASSERT_TRUE(QFile::remove(folder_ + QStringLiteral("/filler")));
            break;
        case Failure::ReadOnly:
            ASSERT_TRUE(RunCommand(QStringLiteral("mount"),
                                   {QStringLiteral("-o"), QStringLiteral("remount,rw"), folder_},
                                   error))
                << error;
            break;
        case Failure::Locked:
            locker_.closeWriteChannel();
            ASSERT_TRUE(locker_.waitForFinished(5000));
            break;
        }
    }

    // The message's server packet, remembered under its sequence number.
    void Arrive(std::uint32_t from, int n)
    {
        texts_[peer.nextServerSeq()] = Text(n);
        Deliver(peer.onlineMessage(from, icq5::MSG_TEXT, Text(n)));
    }

    // How the client holds the message at this moment.
    struct Held
    {
        int inFile = 0;
        bool kept = false;
    };
    Held HeldAs(std::int32_t peerUin, const std::string& text) const
    {
        Held held;
        const QByteArray bytes = QByteArray::fromStdString(text);
        for (const HistoryEntry& e : Conversations::Get().History()->Page(peerUin, 0, 1000)) {
            held.inFile += e.Text == bytes ? 1 : 0;
        }
        if (const frmConversation* window = frmConversation::Find(peerUin)) {
            for (const HistoryEntry& e : window->Shown()) {
                held.kept = held.kept || (e.Text == bytes && e.Kept);
            }
        }
        return held;
    }

    static QLabel* Notice(QWidget* window)
    {
        return window != nullptr ? window->findChild<QLabel*>(QStringLiteral("lblHistoryNotice"))
                                 : nullptr;
    }

    QString folder_;
    bool mounted_ = false;
    QProcess locker_;
    std::map<std::uint16_t, std::string> texts_;
};

TEST_P(HistoryFailureTest, EveryMessageIsStoredOrKeptAndAnnouncedBeforeItsAcknowledgement)
{
    LogIn();
    Settings settings = Settings::Load();
    settings.MessagesToConversation = true;
    settings.TrayIcon = false; // the two windows are what this is about
    Conversations::Get().ApplyOptions(settings);
    const auto from = static_cast<std::uint32_t>(Live().ContactList[3]);
    const auto peerUin = static_cast<std::int32_t>(from);

    // The conversation is open before the trouble starts.
    Arrive(from, 0);
    Sent(1);
    frmConversation* window = frmConversation::Find(peerUin);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    Break();

    QElapsedTimer sinceTick;
    qint64 longest = 0;
    qint64 waitedBefore = RunQueueWaitNs();
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 waited = RunQueueWaitNs();
        const qint64 gapNs = sinceTick.nsecsElapsed() - (waited - waitedBefore);
        sinceTick.restart();
        waitedBefore = waited;
        longest = std::max(longest, gapNs / 1000000);
    });
    sinceTick.start();
    probe.start();
    for (int n = 1; n <= MESSAGES; ++n) {
        Arrive(from, n);
    }
    // Each acknowledgement as it comes: by then its message is in the file or kept.
    int acknowledged = 0;
    int kept = 0;
    while (acknowledged < MESSAGES) {
        const std::vector<icq5::DecodedClientPacket> sent = Sent(1);
        for (const icq5::DecodedClientPacket& packet : sent) {
            ASSERT_EQ(packet.command, icq5::CMD_ACK);
            ASSERT_EQ(texts_.count(packet.seq1), 1U) << packet.seq1;
            const Held held = HeldAs(peerUin, texts_[packet.seq1]);
            EXPECT_NE(held.inFile == 1, held.kept) << "message of sequence " << packet.seq1;
            EXPECT_LE(held.inFile, 1);
            kept += held.kept ? 1 : 0;
            ++acknowledged;
        }
    }
    probe.stop();
    EXPECT_LT(longest, LONGEST_WAIT_MS);
    EXPECT_EQ(acknowledged, MESSAGES);
    Sent(); // no acknowledgement twice
    EXPECT_EQ(peer.withCommand(icq5::CMD_ACK).size(), texts_.size() + 1U); // and the login's

    // The trouble is real, and said in both windows.
    EXPECT_GT(kept, 0);
    for (QWidget* shown : {static_cast<QWidget*>(mainWindow), static_cast<QWidget*>(window)}) {
        QLabel* notice = Notice(shown);
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(notice->text().startsWith(QStringLiteral("History cannot be saved: ")))
            << notice->text().toStdString();
        EXPECT_TRUE(
            notice->text().endsWith(QStringLiteral(". New messages are kept until you quit.")))
            << notice->text().toStdString();
    }

    // Writable again: the next message takes the kept ones into the file with it.
    Mend();
    Arrive(from, MESSAGES + 1);
    Sent(1);
    Conversations::Get().Keeper()->Drain();
    for (const auto& [sequence, text] : texts_) {
        const Held held = HeldAs(peerUin, text);
        EXPECT_EQ(held.inFile, 1) << "message of sequence " << sequence;
        EXPECT_FALSE(held.kept) << "message of sequence " << sequence;
    }
    EXPECT_FALSE(Notice(mainWindow)->isVisible());
    EXPECT_FALSE(Notice(window)->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HistoryFailureTest,
                         ::testing::Values(Failure::FullDisk, Failure::ReadOnly, Failure::Locked),
                         [](const auto& info) { return NameOf(info.param); });

} // namespace
