// SPDX-License-Identifier: GPL-3.0-or-later
// The login slow-down: failed logins counted per source address and per UIN, each in a table
// of bounded size, so that an address-rotating flood costs a fixed amount of memory. When a
// table is full the entry used least recently goes first. Time is passed in, so the tables can
// be driven without a clock.
#pragma once

#include "ServerTime.h"

#include <QHostAddress>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace icq5d {

inline constexpr std::size_t DEFAULT_THROTTLE_ENTRIES = 10000;

struct ThrottleSettings
{
    int after = 3; // failures, within `window`, before logins slow down (0: never)
    Millis window{60000};
    Millis base{1000}; // the first delay, doubled per further failure
    Millis max{30000};
    std::size_t entries = DEFAULT_THROTTLE_ENTRIES; // per table
};

class LoginThrottle
{
public:
    explicit LoginThrottle(ThrottleSettings settings) : settings_(settings) {}

    // How an address is counted, in 16 bytes: an IPv4 host as its IPv6-mapped form, an IPv6
    // host by its /64, which one holder rotates freely.
    struct Source
    {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        bool operator==(const Source&) const = default;
    };
    static Source sourceKey(const QHostAddress& address);
    static QString text(const Source& source);

    struct Judgement
    {
        std::optional<Millis> delay; // set: the login waits this long first
        bool holding = false;        // one login of the address waits already
        bool byUin = false;          // the UIN's count set the delay, not the address's
        int failures = 0;            // of the one that set it
        int checking = 0;            // logins of it whose check has not ended, counted too
    };
    // A UIN's failures do not slow down an address that has logged in as that UIN before:
    // someone guessing at a UIN delays the guessers, not its owner at home.
    Judgement judge(const Source& source, std::uint32_t uin, Clock::time_point now);
    // Neither the address nor the UIN (for an address that is not the owner's) failed within
    // the window, nor has a check running: such a login goes before the failing ones.
    bool clean(const Source& source, std::uint32_t uin, Clock::time_point now);

    // One login of an address may wait at a time; logins for a UIN from several addresses all
    // wait, so that guessing at a UIN slows its owner down without locking them out.
    void hold(const Source& source, bool on);
    // A password check begins and ends; only a failure counts for the slow-down.
    void started(const Source& source, std::uint32_t uin);
    void finished(const Source& source, std::uint32_t uin, bool failed, Clock::time_point now);
    // A login that failed before any check (a parameter block that does not parse).
    void failed(const Source& source, std::uint32_t uin, Clock::time_point now);
    // The address logged in as the UIN: remembered, the least recently used dropped at the cap.
    void succeeded(const Source& source, std::uint32_t uin);
    // Forgets what is older than the window and entries with nothing left.
    void expire(Clock::time_point now);

    std::size_t addresses() const { return addresses_.size(); }
    std::size_t owners() const { return owners_.size(); }
    std::size_t uins() const { return uins_.size(); }
    std::size_t capacity() const { return settings_.entries; }
    // Entries dropped at the cap so far, both tables.
    std::size_t forgotten() const { return addresses_.forgotten() + uins_.forgotten(); }

private:
    // Oldest first. The few a stranger leaves are kept in place; only a source that keeps
    // failing costs an allocation.
    class Failures
    {
    public:
        std::size_t size() const { return more_ ? more_->size() : count_; }
        bool empty() const { return size() == 0; }
        void push(Clock::time_point at, std::size_t kept);
        void dropBefore(Clock::time_point oldest);

    private:
        static constexpr std::size_t IN_PLACE = 4;
        std::array<Clock::time_point, IN_PLACE> near_{};
        std::unique_ptr<std::vector<Clock::time_point>> more_; // all of them, when set
        std::uint8_t count_ = 0;                               // of near_
    };

    struct Entry
    {
        Failures failures;
        int checking = 0;
        bool holding = false;
    };

    // Entries in one array, found through an open-addressed index and chained in the order of
    // their use, so that an entry costs no allocation of its own and the table's memory is not
    // strewn among what a burst of logins leaves behind.
    // An address that logged in as a UIN.
    struct Owner
    {
        Source source;
        std::uint32_t uin = 0;
        bool operator==(const Owner&) const = default;
    };

    template <typename Key> class Table
    {
    public:
        // The entry of `key`, made (dropping the least recently used at the cap) when missing;
        // marked as the most recently used.
        Entry& touch(const Key& key, std::size_t cap);
        Entry* find(const Key& key);
        void expire(Clock::time_point oldest);
        std::size_t size() const { return size_; }
        std::size_t forgotten() const { return forgotten_; }

    private:
        static constexpr std::uint32_t NONE = UINT32_MAX;
        struct Slot
        {
            Key key{};
            std::uint32_t older = NONE; // free slots are chained through `newer`
            std::uint32_t newer = NONE;
            Entry entry;
        };
        std::size_t home(const Key& key) const;
        std::uint32_t* position(const Key& key);
        void erase(std::uint32_t slot);
        void unlink(std::uint32_t slot);
        void linkNewest(std::uint32_t slot);
        void rehash(std::size_t buckets);

        std::vector<Slot> slots_;
        std::vector<std::uint32_t> index_; // slot numbers, NONE where empty; a power of two
        std::uint32_t oldest_ = NONE;
        std::uint32_t newest_ = NONE;
        std::uint32_t free_ = NONE;
        std::size_t size_ = 0;
        std::size_t forgotten_ = 0;
        // Per process, so that nobody can choose sources that all fall on one probe chain.
        std::uint64_t seed_ = randomSeed();
    };
    static std::uint64_t randomSeed();

    int count(Entry& entry, Clock::time_point now) const;
    std::optional<Millis> delayFor(int failures) const;

    ThrottleSettings settings_;
    Table<Source> addresses_;
    Table<std::uint32_t> uins_;
    // Never expired: an entry holds no failures, only that the pair once proved itself.
    Table<Owner> owners_;
};

} // namespace icq5d
