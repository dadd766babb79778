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
    const int ahead = first ? waiting_[0] + std::min(waiting_[1], workers_) : waiting();
    return waiting() >= MOST_WAITING || (ahead > 0 && expectedWait(first) > budget_);
}

std::chrono::milliseconds PasswordChecks::expectedWait(bool first) const
{
    // A first-lane check waits for its own lane and, at most, for the checks running.
    const int ahead = first ? waiting_[0] + std::min(waiting_[1], workers_) : waiting();
    return std::chrono::milliseconds(static_cast<long long>(ahead * averageMs_ / workers_));
}

// One allocation per check, holding all it needs, since thousands may wait in a flood.
class PasswordChecks::Job : public QRunnable
{
public:
    Job(PasswordChecks& owner, QObject* receiver, QByteArray password, Credentials stored,
        int wantedIterations, bool first, std::function<void(const Verdict&)> done)
        : owner_(owner), target_(receiver), password_(std::move(password)),
          stored_(std::move(stored)), wantedIterations_(wantedIterations), first_(first),
          done_(std::move(done))
    {
    }
    // Also when the pool drops it unrun.
    ~Job() override { password_.fill('\0'); }

    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        Verdict verdict = Accounts::verify(password_, stored_, wantedIterations_);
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
    Credentials stored_;
    int wantedIterations_;
    bool first_;
    std::function<void(const Verdict&)> done_;
};

void PasswordChecks::check(QObject* receiver, QByteArray password, Credentials stored,
                           int wantedIterations, bool first,
                           std::function<void(const Verdict&)> done)
{
    ++waiting_[first ? 0 : 1];
    mostWaiting_ = std::max(mostWaiting_, waiting());
    // The pool runs the higher priority first.
    pool_.start(new Job(*this, receiver, std::move(password), std::move(stored), wantedIterations,
                        first, std::move(done)),
                first ? 1 : 0);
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
    waiting_[0] = waiting_[1] = 0;
}

} // namespace icq5d
