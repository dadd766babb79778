// SPDX-License-Identifier: GPL-3.0-or-later
// The contact tree's UIN index against a plain map through long runs of random additions and
// removals: growth, runs of colliding UINs, runs that wrap round the table's end and holes
// closed in the middle of a run all come up many times.
#include "ui/views/UinIndex.h"

#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Traffic
{
    std::size_t uins; // how many different UINs come and go
    int sets;         // each a fresh random set of them
    int steps;        // per set
};

class UinIndexTest : public ::testing::TestWithParam<Traffic>
{
};

// A few UINs in a small table wrap their runs round its end in some of the sets; many grow
// the table several times.
TEST_P(UinIndexTest, FindsWhatAPlainMapFindsThroughAnyAdditionsAndRemovals)
{
    const Traffic run = GetParam();
    // Two nodes to a UIN at most, so that slots often empty.
    const auto first = std::make_unique<QTreeWidgetItem>();
    const auto second = std::make_unique<QTreeWidgetItem>();
    QTreeWidgetItem* const items[] = {first.get(), second.get()};
    for (int set = 0; set < run.sets; ++set) {
        std::mt19937 random(static_cast<unsigned>(set));
        std::vector<std::int32_t> uins = {0, -1, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()};
        // Random UINs collide as real ones do; a row of neighbouring numbers hardly ever does.
        while (uins.size() < run.uins) {
            uins.push_back(static_cast<std::int32_t>(random()));
        }
        UinIndex index;
        std::map<std::int32_t, UinIndex::Nodes> expected;
        for (int step = 0; step < run.steps; ++step) {
            // Mostly additions, then mostly removals, so the table fills and empties.
            const bool add = random() % 100 < (step % 1000 < 500 ? 70u : 30u);
            const std::int32_t uin = uins[random() % uins.size()];
            QTreeWidgetItem* node = items[random() % 2];
            UinIndex::Nodes& nodes = expected[uin];
            const bool listed = std::find(nodes.begin(), nodes.end(), node) != nodes.end();
            if (add && !listed) {
                index.Add(uin, node);
                nodes.push_back(node);
            } else if (!add) {
                index.Remove(uin, node);
                nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
            }
            if (nodes.empty()) {
                expected.erase(uin);
            }
            for (const std::int32_t any : uins) {
                const auto it = expected.find(any);
                const UinIndex::Nodes* found = index.Find(any);
                ASSERT_EQ(found == nullptr, it == expected.end()) << set << " " << step;
                if (found != nullptr) {
                    ASSERT_EQ(*found, it->second) << set << " " << step;
                }
            }
        }
        index.Clear();
        for (const std::int32_t uin : uins) {
            EXPECT_EQ(index.Find(uin), nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UinIndexTest,
                         ::testing::Values(Traffic{31, 60, 1000}, Traffic{300, 1, 10000}));

} // namespace
