// SPDX-License-Identifier: GPL-3.0-or-later
// Text that only ever grows at the end, kept in chunks of at least CHUNK elements. Only the last
// piece (a line, a paragraph) is open, and a piece never spans two chunks, so each one reads back
// as a single view; appending is a copy into the last chunk, a new chunk only when it is full.
// The oldest chunks can be let go whole; a chunk keeps its number for as long as it is held, so
// the places of the pieces after it stay valid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <type_traits>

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
                std::memcpy(chunk.get(), At(open.chunk) + open.offset, have * sizeof(T));
            }
            chunks_.push_back(Chunk{std::move(chunk), size});
            lastSize_ = size;
            stored_ += size;
            lastUsed_ = have;
            open = Place{LastChunk(), 0};
        } else if (have == 0) {
            open = Place{LastChunk(), static_cast<std::uint32_t>(lastUsed_)};
        }
        std::memcpy(chunks_.back().data.get() + lastUsed_, data.data(), data.size() * sizeof(T));
        lastUsed_ += data.size();
        return open;
    }

    std::basic_string_view<T> View(Place at, std::size_t length) const
    {
        if (length == 0) {
            return {};
        }
        return std::basic_string_view<T>(At(at.chunk) + at.offset, length);
    }

    // The numbers of the oldest chunk held and of the newest; equal when one or none is held.
    std::uint32_t FirstChunk() const { return first_; }
    std::uint32_t LastChunk() const
    {
        return first_ + static_cast<std::uint32_t>(chunks_.empty() ? 0 : chunks_.size() - 1);
    }

    // Puts `data` in a chunk of its own before the first one, numbered one less, and returns
    // where it begins; the open piece stays where it is.
    Place Prepend(std::basic_string_view<T> data)
    {
        auto chunk = std::make_unique<T[]>(std::max<std::size_t>(1, data.size()));
        std::memcpy(chunk.get(), data.data(), data.size() * sizeof(T));
        if (chunks_.empty()) {
            // Also the last chunk: full, so the next append starts another.
            lastSize_ = lastUsed_ = data.size();
        } else {
            --first_;
        }
        chunks_.push_front(Chunk{std::move(chunk), std::max<std::size_t>(1, data.size())});
        stored_ += chunks_.front().size;
        return Place{first_, 0};
    }

    // Lets go of every chunk before `chunk`, a chunk held; never of the last one. Numbers count
    // on modulo 2^32: only the distance from the first chunk held matters.
    void DropBefore(std::uint32_t chunk)
    {
        for (std::uint32_t count = chunk - first_; count > 0 && chunks_.size() > 1; --count) {
            stored_ -= chunks_.front().size;
            chunks_.pop_front();
            ++first_;
        }
    }

    void Clear()
    {
        chunks_.clear();
        lastSize_ = 0;
        lastUsed_ = 0;
        stored_ = 0;
        first_ = 0;
    }

    // Every chunk held whole, the unused end of the last included.
    std::size_t StoredBytes() const { return stored_ * sizeof(T); }

private:
    struct Chunk
    {
        std::unique_ptr<T[]> data;
        std::size_t size;
    };

    T* At(std::uint32_t chunk) const { return chunks_[chunk - first_].data.get(); }

    std::deque<Chunk> chunks_;
    std::uint32_t first_ = 0; // the number of chunks_.front()
    std::size_t lastSize_ = 0;
    std::size_t lastUsed_ = 0;
    std::size_t stored_ = 0; // elements in all chunks
};

// Of pieces in order, whose chunk numbers never go down, how many of the first ones can go so
// that at least `kept` (one or more) remain: those of the chunks before the one that holds the
// oldest piece to keep, a chunk's whole at a time. Costs two look-ups while there is nothing to
// let go.
template <typename Pieces, typename ChunkOf>
std::size_t DroppableInWholeChunks(const Pieces& pieces, std::size_t kept, ChunkOf chunkOf)
{
    if (kept == 0 || kept >= pieces.size()) {
        return 0;
    }
    const std::uint32_t needed = chunkOf(pieces[pieces.size() - kept]);
    std::size_t count = 0;
    while (chunkOf(pieces[count]) != needed) {
        const std::uint32_t chunk = chunkOf(pieces[count]);
        count = static_cast<std::size_t>(
            std::partition_point(pieces.begin() + static_cast<std::ptrdiff_t>(count), pieces.end(),
                                 [&](const auto& piece) { return chunkOf(piece) == chunk; }) -
            pieces.begin());
    }
    return count;
}
