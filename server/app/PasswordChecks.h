// SPDX-License-Identifier: GPL-3.0-or-later
// Password checks on a small pool of worker threads, so that a burst of logins costs the
// server's own thread nothing but bookkeeping. Each verdict comes back on the thread of the
// object that asked, through its event loop. The pool knows roughly how long a check takes,
// and so how long a new one would wait. Checks come in two lanes: the first lane's (logins
// nobody has failed lately) are taken three times out of four while both wait, so a queue full
// of failing logins keeps them waiting little, and the second lane still moves.
#pragma once

#include "Accounts.h"

#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace icq5d {

class PasswordChecks
{
public:
    // `workers` 0: about half the processors, at least one, at most four.
    PasswordChecks(int workers, std::chrono::milliseconds budget);
    ~PasswordChecks();
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    int workers() const { return workers_; }
    int waiting() const { return waiting_[0] + waiting_[1]; }
    // What one check costs, to start the estimate with before any has been measured.
    void expect(std::chrono::milliseconds oneCheck) { averageMs_ = double(oneCheck.count()); }
    // A new check in the lane would wait longer than the budget for a worker, or too many wait
    // already (checks far cheaper than a real account's would otherwise queue without end).
    // The first lane waits only behind its own and the checks running, at its share.
    bool full(bool first) const;
    std::chrono::milliseconds expectedWait(bool first) const;

    // `done` runs on `receiver`'s thread, unless `receiver` is gone by then. The password is
    // wiped once it has been used.
    void check(QObject* receiver, QByteArray password, Credentials stored, int wantedIterations,
               bool first, std::function<void(const Verdict&)> done);
    // A new key for `password` at `iterations`, in the second lane: behind the logins, and
    // counted in the same queue so that neither can grow it without end.
    void derive(QObject* receiver, QByteArray password, int iterations,
                std::function<void(const Credentials&)> done);
    // Waits for the checks that are running; verdicts not yet delivered are dropped.
    void stop();

private:
    class Job;
    class Turn;
    std::unique_ptr<Job> next();
    void enqueue(std::unique_ptr<Job> job, bool first);
    int ahead(bool first) const;
    void answered(double ms, bool first);

    QThreadPool pool_;
    int workers_;
    std::chrono::milliseconds budget_;
    int waiting_[2] = {0, 0}; // handed to the pool and not yet answered, per lane (first: 0)
    int mostWaiting_ = 0;     // since the memory was last handed back
    double averageMs_ = 1;    // a running average of measured checks
    bool stopped_ = false;
    std::mutex lock_; // the lanes are shared with the workers
    std::deque<std::unique_ptr<Job>> lanes_[2];
    int firstInARow_ = 0;
};

} // namespace icq5d
