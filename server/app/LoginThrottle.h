// SPDX-License-Identifier: GPL-3.0-or-later
// The login slow-down: failed logins counted per source address and per UIN, each in a table
// of bounded size, so that an address-rotating flood costs a fixed amount of memory. When a
// table is full the entry used least recently goes first. Time is passed in, so the tables can
// be driven without a clock.
#pragma once

#include "ServerTime.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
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

    struct Judgement
    {
        std::optional<Millis> delay; // set: the login waits this long first
        bool holding = false;        // one login of the address waits already
        bool byUin = false;          // the UIN's count set the delay, not the address's
        int failures = 0;            // of the one that set it
        int checking = 0;            // logins of it whose check has not ended, counted too
    };
    Judgement judge(const QString& address, std::uint32_t uin, Clock::time_point now);

    // One login of an address may wait at a time; logins for a UIN from several addresses all
    // wait, so that guessing at a UIN slows its owner down without locking them out.
    void hold(const QString& address, bool on);
    // A password check begins and ends; only a failure counts for the slow-down.
    void started(const QString& address, std::uint32_t uin);
    void finished(const QString& address, std::uint32_t uin, bool failed, Clock::time_point now);
    // Forgets what is older than the window and entries with nothing left.
    void expire(Clock::time_point now);

    std::size_t addresses() const { return addresses_.size(); }
    std::size_t uins() const { return uins_.size(); }
    std::size_t capacity() const { return settings_.entries; }
    // Entries dropped at the cap so far, both tables.
    std::size_t forgotten() const { return addresses_.forgotten() + uins_.forgotten(); }

    // How an address is counted: an IPv6 host by its /64, which one holder rotates freely.
    static QString sourceKey(const QString& address);

private:
    struct Entry
    {
        std::vector<Clock::time_point> failures; // oldest first, at most a few dozen
        int checking = 0;
        bool holding = false;
    };

    template <typename Key> class Table
    {
    public:
        // The entry of `key`, made (dropping the least recently used at the cap) when missing;
        // marked as the most recently used.
        Entry& touch(const Key& key, std::size_t cap);
        Entry* find(const Key& key);
        void expire(Clock::time_point oldest);
        std::size_t size() const { return map_.size(); }
        std::size_t forgotten() const { return forgotten_; }

    private:
        struct Slot
        {
            Entry entry;
            typename std::list<Key>::iterator order;
        };
        std::list<Key> order_; // least recently used first
        std::unordered_map<Key, Slot> map_;
        std::size_t forgotten_ = 0;
    };

    int count(Entry& entry, Clock::time_point now) const;
    std::optional<Millis> delayFor(int failures) const;

    ThrottleSettings settings_;
    Table<QString> addresses_;
    Table<std::uint32_t> uins_;
};

} // namespace icq5d
