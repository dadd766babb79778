// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordChecks.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <memory>

namespace icq5d {

namespace {

// The weight of the newest measurement: follows a change of load within a few checks.
constexpr double NEWEST_WEIGHT = 0.2;
constexpr int MOST_WAITING = 10000;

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

bool PasswordChecks::full() const
{
    return waiting_ >= MOST_WAITING || (waiting_ > 0 && expectedWait() > budget_);
}

std::chrono::milliseconds PasswordChecks::expectedWait() const
{
    return std::chrono::milliseconds(static_cast<long long>(waiting_ * averageMs_ / workers_));
}

void PasswordChecks::check(QObject* receiver, QByteArray password, Credentials stored,
                           int wantedIterations, std::function<void(const Verdict&)> done)
{
    ++waiting_;
    QPointer<QObject> target(receiver);
    // Only the worker touches the password from here on.
    auto secret = std::make_shared<QByteArray>(std::move(password));
    pool_.start([this, target, secret, stored = std::move(stored), wantedIterations,
                 done = std::move(done)] {
        QElapsedTimer clock;
        clock.start();
        const Verdict verdict = Accounts::verify(*secret, stored, wantedIterations);
        secret->fill('\0');
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!target) {
            return;
        }
        QMetaObject::invokeMethod(
            target.data(),
            [this, verdict, ms, done] {
                if (stopped_) {
                    return;
                }
                --waiting_;
                averageMs_ += NEWEST_WEIGHT * (ms - averageMs_);
                done(verdict);
            },
            Qt::QueuedConnection);
    });
}

void PasswordChecks::stop()
{
    stopped_ = true;
    pool_.clear();
    pool_.waitForDone();
    waiting_ = 0;
}

} // namespace icq5d
