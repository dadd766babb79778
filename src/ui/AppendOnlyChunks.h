// SPDX-License-Identifier: GPL-3.0-or-later
// Text that only ever grows at the end, kept in chunks of at least CHUNK elements. Only the last
// piece (a line, a paragraph) is open, and a piece never spans two chunks, so each one reads back
// as a single view; appending is a copy into the last chunk, a new chunk only when it is full.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

template <typename T, std::size_t CHUNK> class AppendOnlyChunks
{
    static_assert(std::is_trivially_copyable_v<T> && CHUNK > 0);

public:
    struct Place
    {
        std::uint32_t chunk = 0;
        std::uint32_t offset = 0;
    };

    // Grows the open piece, `have` elements at `open` that end the last chunk (or none), by
    // `data`, and returns where the piece is now: it moves along whole when the chunk is full.
    Place Append(Place open, std::size_t have, std::basic_string_view<T> data)
    {
        if (chunks_.empty() || lastUsed_ + data.size() > lastSize_) {
            const std::size_t size = std::max(CHUNK, have + data.size());
            auto chunk = std::make_unique<T[]>(size);
            if (have > 0) {
                std::memcpy(chunk.get(), chunks_[open.chunk].get() + open.offset, have * sizeof(T));
            }
            chunks_.push_back(std::move(chunk));
            lastSize_ = size;
            stored_ += size;
            lastUsed_ = have;
            open = Place{static_cast<std::uint32_t>(chunks_.size() - 1), 0};
        } else if (have == 0) {
            open = Place{static_cast<std::uint32_t>(chunks_.size() - 1),
                         static_cast<std::uint32_t>(lastUsed_)};
        }
        std::memcpy(chunks_.back().get() + lastUsed_, data.data(), data.size() * sizeof(T));
        lastUsed_ += data.size();
        return open;
    }

    std::basic_string_view<T> View(Place at, std::size_t length) const
    {
        if (length == 0) {
            return {};
        }
        return std::basic_string_view<T>(chunks_[at.chunk].get() + at.offset, length);
    }

    void Clear()
    {
        chunks_.clear();
        lastSize_ = 0;
        lastUsed_ = 0;
        stored_ = 0;
    }

    // Every chunk whole, the unused end of the last included.
    std::size_t StoredBytes() const { return stored_ * sizeof(T); }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t lastSize_ = 0;
    std::size_t lastUsed_ = 0;
    std::size_t stored_ = 0; // elements in all chunks
};
