// SPDX-License-Identifier: GPL-3.0-or-later
// What falls due when: owners in a min-heap by due time, each owner holding its place in it, so
// that putting one in, moving it or taking it out costs a logarithm of the heap's size, and a
// tick takes out only what is due instead of looking at everything.
#pragma once

#include "ServerTime.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace icq5d {

// Where an owner stands in the heap; the heap keeps it up to date.
struct DuePlace
{
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t index = NONE;
};

template <typename Owner, DuePlace Owner::*Place> class DueHeap
{
public:
    bool scheduled(const Owner& o) const { return (o.*Place).index != DuePlace::NONE; }
    // Only for a scheduled owner.
    Clock::time_point due(const Owner& o) const { return heap_[(o.*Place).index].due; }
    std::size_t size() const { return heap_.size(); }

    // Puts `o` in at `due`, or moves it there.
    void schedule(Owner& o, Clock::time_point due)
    {
        std::size_t i = (o.*Place).index;
        if (i == DuePlace::NONE) {
            i = heap_.size();
            heap_.push_back(Entry{due, &o});
            (o.*Place).index = i;
            up(i);
            return;
        }
        const bool earlier = due < heap_[i].due;
        heap_[i].due = due;
        if (earlier) {
            up(i);
        } else {
            down(i);
        }
    }

    void cancel(Owner& o)
    {
        const std::size_t i = (o.*Place).index;
        if (i == DuePlace::NONE) {
            return;
        }
        (o.*Place).index = DuePlace::NONE;
        const std::size_t last = heap_.size() - 1;
        if (i != last) {
            Owner* moved = heap_[last].owner;
            place(i, heap_[last]);
            heap_.pop_back();
            up(i);
            down((moved->*Place).index);
        } else {
            heap_.pop_back();
        }
    }

    // The earliest owner due by `now`, taken out; nullptr when none is.
    Owner* takeDue(Clock::time_point now)
    {
        if (heap_.empty() || heap_.front().due > now) {
            return nullptr;
        }
        Owner* o = heap_.front().owner;
        cancel(*o);
        return o;
    }

    // Forgets every owner without touching them (they may be gone already).
    void clear() { heap_.clear(); }

private:
    struct Entry
    {
        Clock::time_point due;
        Owner* owner;
    };

    void place(std::size_t i, const Entry& e)
    {
        heap_[i] = e;
        (e.owner->*Place).index = i;
    }

    void up(std::size_t i)
    {
        const Entry e = heap_[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!(e.due < heap_[parent].due)) {
                break;
            }
            place(i, heap_[parent]);
            i = parent;
        }
        place(i, e);
    }

    void down(std::size_t i)
    {
        const Entry e = heap_[i];
        const std::size_t n = heap_.size();
        for (;;) {
            std::size_t child = 2 * i + 1;
            if (child >= n) {
                break;
            }
            if (child + 1 < n && heap_[child + 1].due < heap_[child].due) {
                ++child;
            }
            if (!(heap_[child].due < e.due)) {
                break;
            }
            place(i, heap_[child]);
            i = child;
        }
        place(i, e);
    }

    std::vector<Entry> heap_;
};

} // namespace icq5d
