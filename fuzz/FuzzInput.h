// SPDX-License-Identifier: GPL-3.0-or-later
// The shape every fuzz input takes, for both targets:
//
//   offset size field
//   0      1    options: which faults and settings this run uses (target-specific bits)
//   1      1    tag of the first record (target-specific bits)
//   2      2    length L of the first record, little-endian
//   4      L    the record's bytes (cut short by the end of the input)
//   ...         further records, until the input ends
//
// A sequence of datagrams rather than one lets a run log in first and then reach what only a
// logged-in peer can do; the seed generator writes the same shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzinput {

// Datagrams longer than this are cut: a UDP payload on the loopback never exceeds it anyway.
inline constexpr std::size_t MAX_RECORD = 8192;

struct Record
{
    std::uint8_t tag = 0;
    std::string_view bytes;
};

struct Input
{
    std::uint8_t options = 0;
    std::vector<Record> records;
};

inline Input Split(const std::uint8_t* data, std::size_t size)
{
    Input in;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    if (all.empty()) {
        return in;
    }
    in.options = static_cast<std::uint8_t>(all[0]);
    std::size_t pos = 1;
    while (pos < all.size()) {
        Record r;
        r.tag = static_cast<std::uint8_t>(all[pos++]);
        std::size_t length = 0;
        for (int i = 0; i < 2 && pos < all.size(); ++i) {
            length |= static_cast<std::size_t>(static_cast<std::uint8_t>(all[pos++])) << (8 * i);
        }
        if (length > MAX_RECORD) {
            length = MAX_RECORD;
        }
        r.bytes = all.substr(pos, length); // substr clamps at the end
        pos += r.bytes.size();
        in.records.push_back(r);
    }
    return in;
}

// The writer side, for the seed generator and the regression tests.
class Builder
{
public:
    explicit Builder(std::uint8_t options) { out_.push_back(static_cast<char>(options)); }

    Builder& add(std::uint8_t tag, std::string_view bytes)
    {
        const std::size_t n = bytes.size() < MAX_RECORD ? bytes.size() : MAX_RECORD;
        out_.push_back(static_cast<char>(tag));
        out_.push_back(static_cast<char>(n & 0xFF));
        out_.push_back(static_cast<char>((n >> 8) & 0xFF));
        out_.append(bytes.substr(0, n));
        return *this;
    }

    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

} // namespace fuzzinput
