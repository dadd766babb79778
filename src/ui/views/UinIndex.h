// SPDX-License-Identifier: GPL-3.0-or-later
// The contact tree's nodes by UIN, looked up for every status notice. An open-addressed table:
// a lookup reads one slot, where a node-based map follows a bucket and a chain through memory
// that hundreds of notices a second find cold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

class QTreeWidgetItem;

class UinIndex
{
public:
    using Nodes = std::vector<QTreeWidgetItem*>;

    // The nodes of this UIN, or nullptr when it has none.
    const Nodes* Find(std::int32_t uin) const
    {
        if (slots_.empty()) {
            return nullptr;
        }
        for (std::size_t i = Home(uin);; i = Next(i)) {
            const Slot& slot = slots_[i];
            if (slot.nodes.empty()) {
                return nullptr;
            }
            if (slot.uin == uin) {
                return &slot.nodes;
            }
        }
    }

    void Add(std::int32_t uin, QTreeWidgetItem* node)
    {
        // At most half full, so that a search soon meets an empty slot.
        if (2 * (used_ + 1) > slots_.size()) {
            Grow();
        }
        std::size_t i = Home(uin);
        while (!slots_[i].nodes.empty() && slots_[i].uin != uin) {
            i = Next(i);
        }
        if (slots_[i].nodes.empty()) {
            slots_[i].uin = uin;
            ++used_;
        }
        slots_[i].nodes.push_back(node);
    }

    void Remove(std::int32_t uin, const QTreeWidgetItem* node)
    {
        if (slots_.empty()) {
            return;
        }
        std::size_t i = Home(uin);
        while (!slots_[i].nodes.empty() && slots_[i].uin != uin) {
            i = Next(i);
        }
        Nodes& nodes = slots_[i].nodes;
        if (nodes.empty()) {
            return; // not listed
        }
        nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
        if (!nodes.empty()) {
            return;
        }
        --used_;
        // Later entries of the run move back over the hole unless it lies before their home,
        // so that no search stops short of them.
        for (std::size_t j = Next(i); !slots_[j].nodes.empty(); j = Next(j)) {
            const std::size_t home = Home(slots_[j].uin);
            const bool homeInGap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!homeInGap) {
                slots_[i] = std::move(slots_[j]);
                slots_[j].nodes.clear();
                i = j;
            }
        }
    }

    void Clear()
    {
        slots_.clear();
        used_ = 0;
    }

private:
    struct Slot
    {
        std::int32_t uin = 0;
        Nodes nodes; // empty: a free slot
    };

    std::size_t Home(std::int32_t uin) const
    {
        // Fibonacci hashing: the top bits of the product, so that neighbouring UINs spread.
        const std::uint64_t product =
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(uin)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(product >> shift_);
    }

    std::size_t Next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void Grow()
    {
        std::vector<Slot> old = std::move(slots_);
        const std::size_t size = old.empty() ? 64 : 2 * old.size();
        slots_ = std::vector<Slot>(size);
        shift_ = 64;
        for (std::size_t s = size; s > 1; s /= 2) {
            --shift_;
        }
        used_ = 0;
        for (Slot& slot : old) {
            if (!slot.nodes.empty()) {
                std::size_t i = Home(slot.uin);
                while (!slots_[i].nodes.empty()) {
                    i = Next(i);
                }
                slots_[i] = std::move(slot);
                ++used_;
            }
        }
    }

    std::vector<Slot> slots_; // a power of two in size
    std::size_t used_ = 0;
    int shift_ = 64;
};
