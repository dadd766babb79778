// SPDX-License-Identifier: GPL-3.0-or-later
// The chunk store under the debug log and the message view, with chunks small enough that
// pieces fill them, straddle their end and outgrow them within a few characters.
#include "ui/AppendOnlyChunks.h"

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

} // namespace
