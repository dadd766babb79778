// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the database's commits durable off the socket thread: a commit is only written into
// the write-ahead log, and a worker thread syncs that file. One sync at a time; it covers every
// commit written before it began, so the commits made while one runs wait for the next.
// Asked to, the same worker then copies the log back into the database on a connection of its
// own (the writer's own checkpoint after a commit is off), before it tells of the sync. A
// writer that starts nothing meanwhile finds the log all copied at its next commit, and starts
// it again from its beginning.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

struct sqlite3;

namespace icq5d {

class WalSync
{
public:
    // `done(upTo, error)` runs on `context`'s thread once the sync asked for with `upTo` returned;
    // `error` is 0 or the errno it failed with.
    using Done = std::function<void(std::uint64_t upTo, int error)>;

    WalSync() = default;
    ~WalSync();
    WalSync(const WalSync&) = delete;
    WalSync& operator=(const WalSync&) = delete;

    // `failFirst`: a test fault, the first that many syncs fail with EIO without touching the
    // disk.
    // Frames in the log from which the worker copies it back, as SQLite's own default.
    static constexpr int CHECKPOINT_FRAMES = 1000;

    bool open(const QString& dbPath, const QString& walPath, int failFirst, QObject* context,
              Done done, QString* error);
    // Waits for the sync running, if any; what was asked for and not begun is not done.
    void stopWorker();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // At most one at a time: ask again only once `done` came. `checkpoint`: the log is copied
    // back after a sync that worked.
    void request(std::uint64_t upTo, bool checkpoint);
    // On the calling thread, for a stop; 0 or the errno.
    int syncNow();
    // On the writer's thread: the frames its log holds after each commit.
    void logHolds(int frames) { logFrames_ = frames; }
    bool logLong() const { return logFrames_ >= CHECKPOINT_FRAMES; }

private:
    void run();
    void checkpoint();

    int fd_ = -1;
    sqlite3* checkpointer_ = nullptr;
    int logFrames_ = 0;
    int failLeft_ = 0;
    QPointer<QObject> context_;
    Done done_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::uint64_t> wanted_;
    bool checkpointWanted_ = false;
    bool stopping_ = false;
};

} // namespace icq5d
