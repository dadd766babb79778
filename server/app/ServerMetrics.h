// SPDX-License-Identifier: GPL-3.0-or-later
// What the server counts for its operator: plain integers on the socket thread, bumped where the
// event happens and read, on the same thread, only when the metrics are scraped.
#pragma once

#include "ServerTime.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace icq5d {

// Durations in fixed buckets, as a Prometheus histogram: observing costs a short scan.
class DurationHistogram
{
public:
    static constexpr std::array<double, 12> BOUNDS = {0.0001, 0.00025, 0.0005, 0.001,
                                                      0.0025, 0.005,   0.01,   0.025,
                                                      0.05,   0.1,     0.25,   1.0}; // seconds
    void observe(Clock::duration elapsed);
    // Observations at or below BOUNDS[i]; the last, of every one.
    std::uint64_t cumulative(std::size_t i) const;
    std::uint64_t count() const { return count_; }
    double sumSeconds() const;

private:
    std::array<std::uint64_t, BOUNDS.size() + 1> buckets_{};
    std::uint64_t count_ = 0;
    Clock::duration sum_{};
};

enum class Dropped : std::size_t {
    Undecodable,    // does not decode, or its checkcode does not verify
    NoSession,      // from an address and port without a session
    ForeignSession, // another UIN or session id than the session of its address
    FaultLoss,      // thrown away by --loss-in
};
inline constexpr std::size_t DROPPED_REASONS = 4;

enum class LoginFailure : std::size_t { WrongPassword, UnknownUin, TryAgain };
inline constexpr std::size_t LOGIN_FAILURES = 3;

struct ServerMetrics
{
    std::uint64_t logins = 0;
    std::array<std::uint64_t, LOGIN_FAILURES> loginFailures{};
    std::uint64_t messagesRelayed = 0;
    std::uint64_t messagesStoredOffline = 0;
    std::array<std::uint64_t, DROPPED_REASONS> dropped{};
    DurationHistogram commits; // of a batch's transaction
    DurationHistogram syncs;   // of the write-ahead log's fdatasync

    void drop(Dropped reason) { ++dropped[static_cast<std::size_t>(reason)]; }
    void loginFailed(LoginFailure why) { ++loginFailures[static_cast<std::size_t>(why)]; }
};

// What changes between scrapes but is not a count: read from the server at the scrape.
struct ServerGauges
{
    std::size_t sessionsOnline = 0;
    std::optional<std::int64_t> journalRows; // none when the database could not be read
};

// The metrics in the Prometheus text exposition format (version 0.0.4).
QByteArray PrometheusText(const ServerMetrics& metrics, const ServerGauges& gauges);

} // namespace icq5d
