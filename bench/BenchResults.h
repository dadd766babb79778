// SPDX-License-Identifier: GPL-3.0-or-later
// Heap figures, and a console reporter that also keeps each run's time and heap figure by name,
// so that a benchmark can print its ratios once every run is in.
#pragma once

#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstddef>
#include <malloc.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Bytes the heap hands out now, small blocks and mapped ones.
inline std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Calls `flush` once, `ms` after the first Arm() since it last ran: the cadence the debug log
// and the message view keep, for a baseline widget fed the same way.
class Gatherer
{
public:
    Gatherer(int ms, std::function<void()> flush) : flush_(std::move(flush))
    {
        timer_.setSingleShot(true);
        timer_.setInterval(ms);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Run(); });
    }

    void Arm()
    {
        if (!timer_.isActive()) {
            timer_.start();
        }
    }

    void Run()
    {
        timer_.stop();
        flush_();
    }

private:
    std::function<void()> flush_;
    QTimer timer_;
};

class ResultsReporter : public benchmark::ConsoleReporter
{
public:
    struct Result
    {
        double seconds = 0.0;
        double bytes = 0.0;
    };

    // `bytesCounter` names the counter read as the heap figure.
    explicit ResultsReporter(std::string bytesCounter) : bytesCounter_(std::move(bytesCounter)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            Result& r = results_[run.benchmark_name()];
            r.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto bytes = run.counters.find(bytesCounter_);
            r.bytes = bytes != run.counters.end() ? bytes->second.value : 0.0;
        }
    }

    // The run whose name starts with the given text.
    const Result* Find(const std::string& prefix) const
    {
        auto it = results_.lower_bound(prefix);
        if (it == results_.end() || it->first.compare(0, prefix.size(), prefix) != 0) {
            return nullptr;
        }
        return &it->second;
    }

private:
    std::string bytesCounter_;
    std::map<std::string, Result> results_;
};
