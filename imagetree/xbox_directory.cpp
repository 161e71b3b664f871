/*
 * Converts Xbox directories between bytes and entry lists. Building runs in passes: TreeOrder
 * picks the tree's shape, offsets are assigned in pre-order, the links are filled in from those
 * offsets, and only then are the entries encoded. Walking first follows the links from byte 0 and
 * then steps through the bytes in storage order, both passes adding to one map keyed by offset,
 * which supplies the overlap test and the final order.
 */
#include "imagetree/xbox_directory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagetree/xbox_layout.h"

using namespace orvel::xbox;
using orvel::bytes::Le16;
using orvel::bytes::Le32;

namespace {

bool IsFiller(const uint8_t* directory, size_t size, size_t offset)
{
    // Both subtree offsets 0xFFFF cannot describe an entry: that is filler.
    return offset + 4 <= size && Le32(directory + offset) == 0xFFFFFFFFu;
}

// Pre-order of the balanced tree over [first, last): the root of each range
// is its middle entry.  Iterative, so a folder of any size is safe.
void TreeOrder(size_t count, std::vector<size_t>& order, std::vector<long>& left, std::vector<long>& right)
{
    // -1 marks a missing child, because index 0 is a real entry.
    left.assign(count, -1);
    right.assign(count, -1);
    std::vector<std::pair<size_t, size_t>> pending;
    if (count)
        pending.emplace_back(0, count);
    while (!pending.empty()) {
        const auto [first, last] = pending.back();
        pending.pop_back();
        const size_t middle = first + (last - first) / 2;
        order.push_back(middle);
        if (middle + 1 < last) {
            // This has to equal the middle computed when the pushed range is popped, or the link
            // would name an entry that is not that subtree's root. With 5 entries the root is 2,
            // its right child 3 + 2 / 2 = 4 and its left child 0 + 2 / 2 = 1; the order comes out
            // as 2, 1, 0, 4, 3.
            right[middle] = static_cast<long>(middle + 1 + (last - middle - 1) / 2);
            pending.emplace_back(middle + 1, last);
        }
        if (first < middle) {
            left[middle] = static_cast<long>(first + (middle - first) / 2);
            pending.emplace_back(first, middle);  // taken first: left subtree before right
        }
    }
}

}  // namespace

bool ParseXboxEntry(const uint8_t* directory, size_t size, size_t offset, XboxDirEntry& entry)
{
    // Testing offset against size first keeps the unsigned subtraction from wrapping round; the
    // name check below relies on this one in the same way.
    if (offset > size || size - offset < kEntryFixed)
        return false;
    const uint8_t* e = directory + offset;
    const size_t nameLength = e[kEntryNameLength];
    if (nameLength == 0 || size - offset - kEntryFixed < nameLength)
        return false;
    entry.Left = Le16(e + kEntryLeft);
    entry.Right = Le16(e + kEntryRight);
    entry.Sector = Le32(e + kEntrySector);
    entry.Size = Le32(e + kEntrySize);
    entry.Attributes = e[kEntryAttributes];
    entry.Name.assign(reinterpret_cast<const char*>(e + kEntryName), nameLength);
    return true;
}

// out needs room for the padded entry: a 5-byte name takes 14 + 5 = 19 bytes, rounded up to 20,
// the last one 0xFF.
void EncodeXboxEntry(const XboxDirEntry& entry, uint8_t* out)
{
    const size_t nameLength = std::min(entry.Name.size(), kMaxNameBytes);
    orvel::bytes::PutLe16(out + kEntryLeft, entry.Left);
    orvel::bytes::PutLe16(out + kEntryRight, entry.Right);
    orvel::bytes::PutLe32(out + kEntrySector, entry.Sector);
    orvel::bytes::PutLe32(out + kEntrySize, entry.Size);
    out[kEntryAttributes] = entry.Attributes;
    out[kEntryNameLength] = static_cast<uint8_t>(nameLength);
    std::memcpy(out + kEntryName, entry.Name.data(), nameLength);
    std::memset(out + kEntryName + nameLength, kPadding, EntryBytes(nameLength) - kEntryFixed - nameLength);
}

int BuildXboxDirectory(std::vector<XboxDirEntry>& entries, std::vector<uint8_t>& out, uint32_t& byteLength)
{
    for (const XboxDirEntry& entry : entries)
        if (entry.Name.empty() || entry.Name.size() > kMaxNameBytes)
            return kImageXboxNameTooLong;
    if (entries.empty()) {
        out.assign(kSectorSize, kPadding);
        byteLength = kSectorSize;
        return 0;
    }
    std::vector<size_t> order;
    std::vector<long> left, right;
    TreeOrder(entries.size(), order, left, right);
    std::vector<size_t> at(entries.size(), 0);
    size_t position = 0;
    for (size_t index : order) {
        const size_t bytes = EntryBytes(entries[index].Name.size());
        // Entries never cross a sector boundary: the rest of the sector is
        // left as filler.
        if (position % kSectorSize + bytes > kSectorSize)
            position = (position / kSectorSize + 1) * kSectorSize;
        // Keeps every offset divided by 4 within 16 bits. The division is exact, since entry sizes
        // and sector starts are multiples of 4.
        if (position > kMaxEntryOffset)
            return kImageXboxDirectoryTooLarge;
        at[index] = position;
        position += bytes;
    }
    // Links need a pass of their own because children are placed after their parent. A link of 0
    // can only mean none: byte 0 holds the root, which is nobody's child.
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].Left = left[i] < 0 ? 0 : static_cast<uint16_t>(at[static_cast<size_t>(left[i])] / 4);
        entries[i].Right = right[i] < 0 ? 0 : static_cast<uint16_t>(at[static_cast<size_t>(right[i])] / 4);
    }
    // Rounds up to whole sectors, so a position of 2100 gives 4096 bytes, while byteLength stays
    // 2100.
    out.assign((position + kSectorSize - 1) / kSectorSize * kSectorSize, kPadding);
    for (size_t i = 0; i < entries.size(); ++i)
        EncodeXboxEntry(entries[i], out.data() + at[i]);
    byteLength = static_cast<uint32_t>(position);
    return 0;
}

void WalkXboxDirectory(const uint8_t* directory, size_t size,
                       const std::function<void(size_t, const XboxDirEntry&)>& onEntry)
{
    std::map<size_t, XboxDirEntry> found;
    // The entry whose bytes cover offset, if any.
    auto overlaps = [&found](size_t offset, size_t bytes) {
        // Entries already in the map do not overlap one another, so checking the nearest neighbour
        // on each side is enough. With a 20-byte entry at 0, a candidate at 16 is refused because
        // 0 + 20 > 16.
        auto next = found.lower_bound(offset);
        if (next != found.end() && next->first < offset + bytes)
            return true;
        if (next == found.begin())
            return false;
        const auto previous = std::prev(next);
        return previous->first + EntryBytes(previous->second.Name.size()) > offset;
    };

    // The tree from its root at byte 0.  Every offset is visited once, so a
    // subtree pointing back up cannot make the walk go round.
    std::unordered_set<size_t> visited;
    std::vector<size_t> pending{0};
    while (!pending.empty()) {
        const size_t offset = pending.back();
        pending.pop_back();
        if (!visited.insert(offset).second || IsFiller(directory, size, offset))
            continue;
        XboxDirEntry entry;
        // A refused entry's links are not followed either, as they are pushed only after this
        // test.
        if (!ParseXboxEntry(directory, size, offset, entry) || overlaps(offset, EntryBytes(entry.Name.size())))
            continue;
        // The right link is pushed first so that the left subtree is taken first; where entries
        // overlap, the one found earlier stays.
        if (entry.Right)
            pending.push_back(size_t{entry.Right} * 4);
        if (entry.Left)
            pending.push_back(size_t{entry.Left} * 4);
        found.emplace(offset, std::move(entry));
    }

    // Storage order, for directories whose tree does not reach every entry.
    for (size_t offset = 0; offset < size;) {
        if (IsFiller(directory, size, offset)) {
            // Filler runs to the end of its sector, so filler at byte 100 resumes the walk at
            // 2048.
            offset = (offset / kSectorSize + 1) * kSectorSize;
            continue;
        }
        XboxDirEntry entry;
        // Without a readable name length the next entry's start is unknown, so stepping ends here;
        // entries found through the tree are kept.
        if (!ParseXboxEntry(directory, size, offset, entry))
            break;
        // Computed before the entry is moved into the map, because the step below still needs it.
        const size_t bytes = EntryBytes(entry.Name.size());
        if (!found.count(offset)) {
            if (overlaps(offset, bytes))
                break;
            found.emplace(offset, std::move(entry));
        }
        offset += bytes;
    }
    for (const auto& [offset, entry] : found)
        onEntry(offset, entry);
}
