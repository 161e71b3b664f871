// The partitions of an opened UDF volume and the walk over a file entry's
// allocation descriptors that the data reader and the node loader share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class OrvelISOControl;

// The sparing information of a sparable partition: from its map, then the
// map entries of its first sparing table (spared block, mapped sector).
struct UDFSparingInfo {
    uint16_t PacketLength = 0;
    uint8_t TableCount = 0;
    uint32_t TableSize = 0;
    std::array<uint32_t, 4> TableLocations{};
    std::vector<std::pair<uint32_t, uint32_t>> MapEntries;
};

// One partition map of the logical volume; its index is the partition
// reference number.
struct _sPart_Info {
    static constexpr uint32_t kOther = 0, kPhysical = 1, kVirtual = 2, kSparable = 3;
    uint32_t Type = kOther;
    uint16_t Number = 0;
    uint32_t Start = 0;   // first sector
    uint32_t Length = 0;  // blocks; for a virtual partition with its table, the table's entries
    bool HasTable = false;                    // virtual: the allocation table was read
    std::vector<uint32_t> VirtualTable;       // virtual: block of the underlying partition per entry
    std::unique_ptr<UDFSparingInfo> Sparing;  // sparable only
};

// The parts of a file entry (tag 261) or extended file entry (tag 266) the
// readers use, after checking that its descriptor areas lie inside it.
struct UDFEntryView {
    uint16_t Tag = 0;
    uint8_t FileType = 0;
    uint32_t AllocationKind = 0;  // low 3 bits of the ICB flags
    uint64_t InformationLength = 0;
    const uint8_t* ModificationTime = nullptr;
    size_t ExtendedAttributesLength = 0;
    size_t DescriptorsOffset = 0;  // first allocation descriptor (or the data inside the entry)
    size_t DescriptorsLength = 0;
};
// False when the entry is not a file entry of either form or its areas run
// past entrySize.
bool ParseUDFEntry(const uint8_t* entry, size_t entrySize, UDFEntryView& view);

// One extent an allocation descriptor names.
struct UDFExtent {
    uint32_t Length = 0;  // bytes
    uint32_t Type = 0;    // 0 recorded, 1 allocated only, 2 neither
    uint32_t Block = 0;
    uint16_t PartitionRef = 0;
};
// Walks the short or long allocation descriptors of an entry, following
// allocation extent descriptors (each checked, each visited once, at most
// kMaxAllocationHops of them).  onExtent gets every data extent: 0 goes on,
// -1 stops without failure, anything else is returned.  onContinuation gets
// each allocation extent block read.  A descriptor of length 0 ends the list.
constexpr uint32_t kMaxAllocationHops = 4096;
int WalkUDFAllocation(OrvelISOControl* document, const uint8_t* entry, const UDFEntryView& view,
                      uint16_t entryPartition, const std::function<int(const UDFExtent&)>& onExtent,
                      const std::function<int(uint32_t block, uint16_t partitionRef)>& onContinuation);
