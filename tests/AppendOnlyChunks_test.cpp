// SPDX-License-Identifier: GPL-3.0-or-later
// The chunk store under the debug log and the message view, with chunks small enough that
// pieces fill them, straddle their end and outgrow them within a few characters.
#include "ui/views/AppendOnlyChunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t CHUNK = 8;

struct Step
{
    bool newPiece;
    std::string text;
};
struct Case
{
    const char* name;
    std::vector<Step> steps;
    std::size_t storedElements;
};

const Case CASES[] = {
    {"pieces fill a chunk exactly, the next starts another",
     {{true, "abcd"}, {true, "efgh"}, {true, "i"}},
     16},
    {"an open piece straddling the end moves along whole",
     {{true, "abcdef"}, {true, "gh"}, {false, "ij"}},
     16},
    {"a piece longer than a chunk gets a chunk of its size",
     {{true, "ab"}, {true, "0123456789"}, {true, "x"}},
     8 + 10 + 8},
    {"an open piece grown past a chunk in parts moves along each time",
     {{true, "abc"}, {false, "defgh"}, {false, "ijk"}, {false, "l"}},
     8 + 11 + 12},
    {"a piece started empty takes its place at its first text",
     {{true, "abcdefg"}, {true, ""}, {false, "hi"}},
     16},
};

template <typename T> std::basic_string<T> Widened(const std::string& text)
{
    return std::basic_string<T>(text.begin(), text.end());
}

template <typename T> void RunCases()
{
    using Store = AppendOnlyChunks<T, CHUNK>;
    struct Piece
    {
        typename Store::Place place;
        std::basic_string<T> text;
    };
    for (const Case& c : CASES) {
        Store store;
        std::vector<Piece> pieces;
        for (const Step& step : c.steps) {
            if (step.newPiece) {
                pieces.push_back(Piece{});
            }
            const std::basic_string<T> text = Widened<T>(step.text);
            Piece& open = pieces.back();
            open.place = store.Append(open.place, open.text.size(), text);
            open.text += text;
            // Nothing appended may disturb what was there before.
            for (const Piece& piece : pieces) {
                EXPECT_EQ(store.View(piece.place, piece.text.size()), piece.text) << c.name;
            }
        }
        EXPECT_EQ(store.StoredBytes(), c.storedElements * sizeof(T)) << c.name;

        store.Clear();
        EXPECT_EQ(store.StoredBytes(), 0U) << c.name;
        const std::basic_string<T> again = Widened<T>("again");
        const auto place = store.Append({}, 0, again);
        EXPECT_EQ(store.View(place, again.size()), again) << c.name;
    }
}

TEST(AppendOnlyChunks, PiecesReadBackIntactAcrossChunkEnds)
{
    RunCases<char>();
    RunCases<char16_t>();
}

// The oldest chunks go whole and the newest never does; what is after them keeps its place,
// also when the chunk numbers pass 2^32 by going below the first.
TEST(AppendOnlyChunks, LettingGoOfTheOldestChunksKeepsTheOthersInPlace)
{
    using Store = AppendOnlyChunks<char, CHUNK>;
    struct Piece
    {
        Store::Place place;
        std::string text;
    };
    Store store;
    std::vector<Piece> pieces{Piece{store.Append({}, 0, "abcdefg"), "abcdefg"}};
    // Two chunks put before the first: numbers 0xFFFFFFFF and 0xFFFFFFFE.
    const Piece older{store.Prepend("older"), "older"};
    const Piece oldest{store.Prepend("oldest piece"), "oldest piece"};
    EXPECT_EQ(older.place.chunk, 0xFFFFFFFFU);
    EXPECT_EQ(oldest.place.chunk, 0xFFFFFFFEU);
    for (const char* text : {"hijklmn", "opqrstu", "vwxyz"}) {
        pieces.push_back(Piece{store.Append({}, 0, text), text});
    }
    EXPECT_EQ(pieces.front().place.chunk, 0U);
    EXPECT_EQ(store.FirstChunk(), 0xFFFFFFFEU);
    EXPECT_EQ(store.LastChunk(), 3U);
    EXPECT_EQ(store.View(oldest.place, oldest.text.size()), oldest.text);
    EXPECT_EQ(store.View(older.place, older.text.size()), older.text);
    EXPECT_EQ(store.View(pieces[0].place, 7), "abcdefg");
    EXPECT_EQ(store.StoredBytes(), 12U + 5U + 4U * CHUNK);

    store.DropBefore(pieces[2].place.chunk);
    EXPECT_EQ(store.FirstChunk(), 2U);
    EXPECT_EQ(store.StoredBytes(), 2U * CHUNK);
    for (std::size_t i = 2; i < pieces.size(); ++i) {
        EXPECT_EQ(store.View(pieces[i].place, pieces[i].text.size()), pieces[i].text);
    }
    // Past the newest chunk: the newest stays, and appending goes on in it.
    store.DropBefore(store.LastChunk() + 5);
    EXPECT_EQ(store.FirstChunk(), 3U);
    EXPECT_EQ(store.StoredBytes(), CHUNK);
    Piece& open = pieces.back();
    open.place = store.Append(open.place, open.text.size(), "!!");
    open.text += "!!";
    EXPECT_EQ(store.View(open.place, open.text.size()), open.text);

    // Before an empty store the chunk put in is the last one too, and full.
    Store empty;
    const Piece first{empty.Prepend("abc"), "abc"};
    const Piece next{empty.Append({}, 0, "de"), "de"};
    EXPECT_EQ(next.place.chunk, first.place.chunk + 1);
    EXPECT_EQ(empty.View(first.place, 3), "abc");
    EXPECT_EQ(empty.View(next.place, 2), "de");
}

} // namespace
