// A set of sector numbers kept as disjoint, non-adjacent half-open ranges.
// Image writers work mostly in order, so a written area stays a handful of
// ranges however large it grows.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

// Keeps one map from range start to exclusive end, which Add and Remove edit in place. Add merges
// whatever the new range overlaps or touches, so stored ranges never meet and Contains needs to
// check just one candidate, the last range starting at or before the sector. Ranges() returns the
// live map, so later edits show through it.
class SectorRangeSet {
public:
    void Add(uint64_t first, uint64_t end)
    {
        if (first >= end)
            return;
        auto it = ranges_.upper_bound(first);
        if (it != ranges_.begin()) {
            auto before = std::prev(it);
            // Equality joins a range that ends exactly at first: with 0-10 stored, adding 10-20
            // gives 0-20.
            if (before->second >= first) {
                first = before->first;
                if (before->second > end)
                    end = before->second;
                it = ranges_.erase(before);
            }
        }
        while (it != ranges_.end() && it->first <= end) {
            if (it->second > end)
                end = it->second;
            it = ranges_.erase(it);
        }
        ranges_.emplace(first, end);
    }

    void Remove(uint64_t first, uint64_t end)
    {
        if (first >= end)
            return;
        auto it = ranges_.upper_bound(first);
        if (it != ranges_.begin())
            --it;
        while (it != ranges_.end() && it->first < end) {
            uint64_t from = it->first;
            uint64_t to = it->second;
            if (to <= first) {
                ++it;
                continue;
            }
            it = ranges_.erase(it);
            // Up to two pieces survive: removing 5-8 from 0-10 puts back 0-5 and 8-10, both ahead
            // of it, so the loop does not revisit them.
            if (from < first)
                ranges_.emplace(from, first);
            if (to > end)
                ranges_.emplace(end, to);
        }
    }

    bool Contains(uint64_t sector) const
    {
        auto it = ranges_.upper_bound(sector);
        if (it == ranges_.begin())
            return false;
        return std::prev(it)->second > sector;
    }

    bool Empty() const { return ranges_.empty(); }
    void Clear() { ranges_.clear(); }

    // first -> end, in order.
    const std::map<uint64_t, uint64_t>& Ranges() const { return ranges_; }

private:
    std::map<uint64_t, uint64_t> ranges_;
};
