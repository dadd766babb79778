// SPDX-License-Identifier: GPL-3.0-or-later
// Heap figures, and a console reporter that also keeps each run's time and heap figure by name,
// so that a benchmark can print its ratios once every run is in.
#pragma once

#include <benchmark/benchmark.h>
#include <cstddef>
#include <malloc.h>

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
