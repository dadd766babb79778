// SPDX-License-Identifier: GPL-3.0-or-later
// The sequence numbers a client used last, so that a resend is acted on once: the last 512
// remembered, in the order they were remembered, in a ring of fixed size. A session's memory
// stays what it was at login however long it lasts; a number is forgotten by count, not by
// its distance from the others, so a client whose numbers jump keeps its recent ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace icq5d {

class SeenWindow
{
public:
    static constexpr std::size_t SIZE = 512;

    bool contains(std::uint16_t seq) const
    {
        if (empty_) {
            return false;
        }
        // Every slot, a mask of each compare or-ed in without a branch: the compiler makes 64
        // vector compares of it (a bool or-ed in becomes a loop that stops at the first match).
        std::uint16_t found = 0;
        for (const std::uint16_t n : numbers_) {
            found |= static_cast<std::uint16_t>(-static_cast<int>(n == seq));
        }
        return found != 0;
    }

    void remember(std::uint16_t seq)
    {
        if (empty_) {
            // The slots not yet used hold copies of the first number: it is the first to be
            // forgotten, and by then every copy has been written over.
            numbers_.fill(seq);
            empty_ = false;
        }
        numbers_[next_] = seq;
        next_ = static_cast<std::uint16_t>((next_ + 1) % SIZE);
    }

private:
    std::array<std::uint16_t, SIZE> numbers_{};
    std::uint16_t next_ = 0; // the oldest, once every slot has been used
    bool empty_ = true;
};

} // namespace icq5d
