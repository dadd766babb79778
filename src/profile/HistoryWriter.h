// SPDX-License-Identifier: GPL-3.0-or-later
// The history's writes, off the caller's thread: a thread of its own with its own connection
// takes what is queued, writes it in one transaction per turn and reports back to the caller's
// thread what became of each message, so a slow, locked or full disk never holds a window up.
#pragma once

#include "profile/HistoryStore.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;
class QThread;

struct HistoryOutcome
{
    std::int64_t Id = 0;
    bool Stored = false;
};

class HistoryWriter
{
public:
    // The messages of one turn and, when they were not stored, why.
    using Report = std::function<void(const std::vector<HistoryOutcome>&, const QString& error)>;
    // OwnThread, or the caller's, the way the store wrote before it had a thread: at the end of
    // the event loop's turn.
    enum class Where { OwnThread, CallerThread };
    // A lock another process holds is waited for this long before a turn counts as failed.
    static constexpr int BUSY_MS = 1000;

    HistoryWriter(std::int32_t ownUin, Report report, Where where = Where::OwnThread);
    // Drains the queue first.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // The entry's Id must be set, above every Id the file holds.
    void Append(const HistoryEntry& entry);
    void SetDelivery(std::int64_t id, Delivery state);
    void MarkRead(std::int32_t peer);
    // Returns once everything queued is written or failed and reported.
    void Drain();

private:
    struct Job
    {
        enum Kind { Append, SetDelivery, MarkRead } kind = Append;
        HistoryEntry entry; // SetDelivery: Id and State; MarkRead: Peer
    };
    void Queue(Job job);
    // In the writer's thread.
    void Run();
    bool Write(const std::vector<Job>& jobs, QString& error);

    const std::int32_t ownUin_;
    const Report report_;
    std::mutex mutex_;
    std::vector<Job> queue_;
    bool scheduled_ = false;
    std::unique_ptr<HistoryStore> store_; // only touched in the writer's thread
    std::unique_ptr<QObject> home_;       // in the caller's thread: where reports go
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> worker_; // in the writer's thread: where turns run
};
