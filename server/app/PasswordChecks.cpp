// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordChecks.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

namespace icq5d {

namespace {

// The weight of the newest measurement: follows a change of load within a few checks.
constexpr double NEWEST_WEIGHT = 0.2;
constexpr int MOST_WAITING = 10000;
// Checks waiting at once, at the most, before their memory is worth handing back.
constexpr int HAND_BACK_AFTER = 1000;
// First-lane checks taken one after another while the second lane waits: it gets a quarter of
// the workers' time, so a login that failed before is slower, never left unanswered.
constexpr int FIRST_IN_A_ROW = 3;

int automaticWorkers()
{
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

} // namespace

PasswordChecks::PasswordChecks(int workers, std::chrono::milliseconds budget)
    : workers_(workers > 0 ? workers : automaticWorkers()), budget_(budget)
{
    pool_.setMaxThreadCount(workers_);
}

PasswordChecks::~PasswordChecks()
{
    stop();
}

bool PasswordChecks::full(bool first) const
{
    return waiting() >= MOST_WAITING || (ahead(first) > 0 && expectedWait(first) > budget_);
}

int PasswordChecks::ahead(bool first) const
{
    // A first-lane check waits for its own lane and, at most, for the checks running.
    return first ? waiting_[0] + std::min(waiting_[1], workers_) : waiting();
}

std::chrono::milliseconds PasswordChecks::expectedWait(bool first) const
{
    // While the second lane waits, the first has three quarters of the workers.
    const double share =
        first && waiting_[1] > 0 ? double(FIRST_IN_A_ROW) / (FIRST_IN_A_ROW + 1) : 1.0;
    return std::chrono::milliseconds(
        static_cast<long long>(ahead(first) * averageMs_ / (workers_ * share)));
}

// All a check needs in one allocation, since thousands may wait in a flood; it waits in its
// lane until a worker's turn takes it.
class PasswordChecks::Job
{
public:
    using Work = std::function<Verdict(const QByteArray&)>;
    Job(PasswordChecks& owner, QObject* receiver, QByteArray password, Work work, bool first,
        std::function<void(const Verdict&)> done)
        : owner_(owner), target_(receiver), password_(std::move(password)), work_(std::move(work)),
          first_(first), done_(std::move(done))
    {
    }
    // Also when it is dropped unrun.
    ~Job() { password_.fill('\0'); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    void run()
    {
        QElapsedTimer clock;
        clock.start();
        Verdict verdict = work_(password_);
        password_.fill('\0');
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!target_) {
            return;
        }
        QMetaObject::invokeMethod(
            target_.data(),
            [owner = &owner_, verdict = std::move(verdict), ms, first = first_,
             done = std::move(done_)] {
                if (owner->stopped_) {
                    return;
                }
                owner->answered(ms, first);
                done(verdict);
            },
            Qt::QueuedConnection);
    }

private:
    PasswordChecks& owner_;
    QPointer<QObject> target_;
    QByteArray password_; // only the worker touches it from here on
    Work work_;
    bool first_;
    std::function<void(const Verdict&)> done_;
};

// One per check handed in: a worker's turn, which runs whatever check the lanes give it then.
class PasswordChecks::Turn : public QRunnable
{
public:
    explicit Turn(PasswordChecks& owner) : owner_(owner) {}
    void run() override
    {
        if (const std::unique_ptr<Job> job = owner_.next()) {
            job->run();
        }
    }

private:
    PasswordChecks& owner_;
};

std::unique_ptr<PasswordChecks::Job> PasswordChecks::next()
{
    const std::lock_guard<std::mutex> hold(lock_);
    // The first lane goes first, but not always: the second is never starved for good.
    const bool first = !lanes_[0].empty() && (lanes_[1].empty() || firstInARow_ < FIRST_IN_A_ROW);
    std::deque<std::unique_ptr<Job>>& lane = lanes_[first ? 0 : 1];
    if (lane.empty()) {
        return nullptr;
    }
    firstInARow_ = first ? firstInARow_ + 1 : 0;
    std::unique_ptr<Job> job = std::move(lane.front());
    lane.pop_front();
    return job;
}

void PasswordChecks::check(QObject* receiver, QByteArray password, Credentials stored,
                           int wantedIterations, bool first,
                           std::function<void(const Verdict&)> done)
{
    auto verify = [stored = std::move(stored), wantedIterations](const QByteArray& password) {
        return Accounts::verify(password, stored, wantedIterations);
    };
    enqueue(std::make_unique<Job>(*this, receiver, std::move(password), std::move(verify), first,
                                  std::move(done)),
            first);
}

void PasswordChecks::derive(QObject* receiver, QByteArray password, int iterations,
                            std::function<void(const Credentials&)> done)
{
    auto derive = [iterations](const QByteArray& password) {
        return Verdict{true, Accounts::derive(password, iterations)};
    };
    enqueue(std::make_unique<Job>(*this, receiver, std::move(password), std::move(derive), false,
                                  [done = std::move(done)](const Verdict& v) { done(*v.upgrade); }),
            false);
}

void PasswordChecks::enqueue(std::unique_ptr<Job> job, bool first)
{
    ++waiting_[first ? 0 : 1];
    mostWaiting_ = std::max(mostWaiting_, waiting());
    {
        const std::lock_guard<std::mutex> hold(lock_);
        lanes_[first ? 0 : 1].push_back(std::move(job));
    }
    pool_.start(new Turn(*this));
}

void PasswordChecks::answered(double ms, bool first)
{
    --waiting_[first ? 0 : 1];
    averageMs_ += NEWEST_WEIGHT * (ms - averageMs_);
    // What a burst of waiting checks held is freed in holes between what stays, which the
    // allocator keeps; once the burst is over it goes back to the system.
    if (waiting() > 0 || mostWaiting_ < HAND_BACK_AFTER) {
        return;
    }
    mostWaiting_ = 0;
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void PasswordChecks::stop()
{
    stopped_ = true;
    pool_.clear();
    pool_.waitForDone();
    const std::lock_guard<std::mutex> hold(lock_);
    lanes_[0].clear();
    lanes_[1].clear();
    waiting_[0] = waiting_[1] = 0;
}

} // namespace icq5d
