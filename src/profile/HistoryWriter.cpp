// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/HistoryWriter.h"

#include <QCoreApplication>
#include <QThread>

// Public calls become jobs in a queue guarded by mutex_, and the first job after a turn has taken
// the queue posts one Run to worker_. Run swaps the whole queue out, and Write puts it through the
// store as a single batch. The outcomes are then posted to home_, which stays in the constructing
// thread, so report_ runs there, either from that thread's event loop or from Drain. With
// Where::CallerThread, worker_ stays in that thread too and a turn merely waits for its event
// loop.
HistoryWriter::HistoryWriter(std::int32_t ownUin, Report report, Where where)
    : ownUin_(ownUin), report_(std::move(report)), home_(std::make_unique<QObject>()),
      worker_(std::make_unique<QObject>())
{
    if (where == Where::OwnThread) {
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName(QStringLiteral("history writer"));
        worker_->moveToThread(thread_.get());
        thread_->start();
    }
}

HistoryWriter::~HistoryWriter()
{
    Drain();
    // The connection belongs to the thread that opened it.
    QMetaObject::invokeMethod(
        worker_.get(), [this] { store_.reset(); },
        thread_ ? Qt::BlockingQueuedConnection : Qt::DirectConnection);
    // Stopped only after the store is closed, because the blocking call above needs this thread's
    // event loop to answer it.
    if (thread_) {
        thread_->quit();
        thread_->wait();
    }
}

void HistoryWriter::Append(const HistoryEntry& entry)
{
    Queue({Job::Append, entry});
}

void HistoryWriter::SetDelivery(std::int64_t id, Delivery state)
{
    Job job{Job::SetDelivery, {}};
    job.entry.Id = id;
    job.entry.State = state;
    Queue(std::move(job));
}

void HistoryWriter::MarkRead(std::int32_t peer)
{
    Job job{Job::MarkRead, {}};
    job.entry.Peer = peer;
    Queue(std::move(job));
}

void HistoryWriter::Queue(Job job)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Stays set until Run takes the queue, so three quick Appends post one turn, while a job
    // arriving during Write posts another.
    if (!scheduled_) {
        // One turn takes everything queued by the time it runs.
        scheduled_ = true;
        QMetaObject::invokeMethod(
            worker_.get(), [this] { Run(); }, Qt::QueuedConnection);
    }
}

void HistoryWriter::Drain()
{
    if (thread_) {
        QMetaObject::invokeMethod(
            worker_.get(), [this] { Run(); }, Qt::BlockingQueuedConnection);
    } else {
        Run();
    }
    // Run only posts its report, so it is delivered here by hand. Qt allows that only in the
    // thread home_ lives in, so Drain must be called from there.
    QCoreApplication::sendPostedEvents(home_.get(), QEvent::MetaCall);
}

void HistoryWriter::Run()
{
    std::vector<Job> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(queue_);
        scheduled_ = false;
    }
    // Drain may already have taken the jobs a posted turn was meant for; there is then nothing to
    // report.
    if (jobs.empty()) {
        return;
    }
    QString error;
    const bool stored = Write(jobs, error);
    std::vector<HistoryOutcome> outcomes;
    // Appends share the batch's one result: if the second of three fails, all three are reported
    // as not stored.
    for (const Job& job : jobs) {
        if (job.kind == Job::Append) {
            outcomes.push_back({job.entry.Id, stored});
        }
    }
    QMetaObject::invokeMethod(
        home_.get(), [this, outcomes = std::move(outcomes), error] { report_(outcomes, error); },
        Qt::QueuedConnection);
}

bool HistoryWriter::Write(const std::vector<Job>& jobs, QString& error)
{
    if (!store_ || !store_->IsOpen()) {
        // Opened again on every turn until it opens: the disk may have room again, the lock
        // may be gone.
        store_.reset();
        store_ = std::make_unique<HistoryStore>(ownUin_, HistoryAccess::Write, BUSY_MS);
    }
    if (!store_->IsOpen() || !store_->BeginBatch()) {
        error = store_->Error();
        return false;
    }
    for (const Job& job : jobs) {
        bool done = true;
        switch (job.kind) {
        case Job::Append:
            done = store_->Append(job.entry) != 0;
            break;
        case Job::SetDelivery:
            // A message kept in memory is not in the file: its delivery goes with it.
            store_->SetDelivery(job.entry.Id, job.entry.State);
            break;
        case Job::MarkRead:
            store_->MarkRead(job.entry.Peer);
            break;
        }
        // The other two kinds leave done true, so for them only a batch that has ended counts as
        // failure.
        if (!done || !store_->InBatch()) {
            error = store_->Error();
            store_->AbandonBatch();
            return false;
        }
    }
    if (!store_->Flush()) {
        error = store_->Error();
        return false;
    }
    return true;
}
