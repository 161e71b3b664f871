// Reading a UDF volume: the recognition sequence, the anchor, the volume
// descriptor sequence, the partitions (physical, virtual through a UDF 1.50
// allocation table, sparable through their first sparing table), the file
// set, and the block and file-data readers the nodes use later.
#include "imagetree/udf_reader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/udf_layout.h"
#include "imagetree/udf_primitives.h"

using namespace orvel::udf;
using orvel::bytes::Le16;
using orvel::bytes::Le32;
using orvel::bytes::Le64;

namespace {

// Sector numbers passed to ReadUDFSectors count in this unit whatever the volume's block size; a
// UDF block spans UDFSectorsPerBlock of them.
constexpr uint32_t kSector = 2048;
// Volume descriptor sequences are a few sectors; a pointer chain that runs
// on is damaged.
constexpr uint32_t kMaxSequenceSectors = 4096;
// Each pointer descriptor sets a new remaining length, so a loop of pointers would never run down
// by itself; this bound ends it.
constexpr uint32_t kMaxSequencePointers = 64;
// Block sizes 2048 to 65536.
constexpr uint32_t kMaxBlockShift = 5;
// A virtual allocation table of more than this is not a table.
constexpr uint64_t kMaxVirtualTableBytes = 64u << 20;
constexpr uint16_t kTagExtendedFileEntry = 266;

// Lets the sequence reader recognise a blank sector without a tag check. An empty range counts as
// all zero.
bool AllZero(const uint8_t* bytes, size_t size)
{
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Finds the size by seeking to the end, so the file position is moved. A partial last sector is
// not counted, and 0 stands for no file, a failed seek or less than one sector.
uint64_t SourceSectors(OrvelFile* file)
{
    if (!file || file->Seek(0, 2) != 0)
        return 0;
    return file->Tell() / kSector;
}

}  // namespace

// Checks the entry's fixed part and both variable areas against entrySize, so callers may index up
// to DescriptorsOffset + DescriptorsLength after true. Some fields are already filled when it
// returns false, so view is usable only on success. ModificationTime points into entry, which must
// outlive the view.
bool ParseUDFEntry(const uint8_t* entry, size_t entrySize, UDFEntryView& view)
{
    if (entrySize < kFeExtAttrs)
        return false;
    view.Tag = Le16(entry + kTagId);
    size_t eaField = kFeExtAttrLength, modification = kFeModificationTime, base = kFeExtAttrs;
    // The extended file entry has a longer fixed part, which moves these three fields; the type,
    // flags and information length are read at the same offsets in both forms.
    if (view.Tag == kTagExtendedFileEntry) {
        eaField = 208;
        modification = 92;
        base = 216;
    } else if (view.Tag != kTagFileEntry) {
        return false;
    }
    // The first size test covered only the shorter layout, so the extended one is tested again
    // before its fields are read.
    if (entrySize < base)
        return false;
    view.FileType = entry[kFeFileType];
    view.AllocationKind = Le16(entry + kFeIcbFlags) & 7;
    view.InformationLength = Le64(entry + kFeInfoLength);
    view.ModificationTime = entry + modification;
    view.ExtendedAttributesLength = Le32(entry + eaField);
    // The length of the descriptor area directly follows the length of the extended attributes.
    view.DescriptorsLength = Le32(entry + eaField + 4);
    view.DescriptorsOffset = base + view.ExtendedAttributesLength;
    // The sum is made in 64 bits because both lengths come from the disc. With base 216,
    // 0xFFFFFFF0 and 0x20 would wrap to 232 in 32 bits and seem to fit.
    return uint64_t{base} + view.ExtendedAttributesLength + view.DescriptorsLength <= entrySize;
}

// Hands each data extent to onExtent in file order and follows continuation blocks itself. A
// callback result of 0 goes on, -1 ends the walk with success, and another value is returned as
// the error. Data stored in the entry has no list to walk and fails here, so callers must handle
// kAllocInEntry first.
int WalkUDFAllocation(OrvelISOControl* document, const uint8_t* entry, const UDFEntryView& view,
                      uint16_t entryPartition, const std::function<int(const UDFExtent&)>& onExtent,
                      const std::function<int(uint32_t, uint16_t)>& onContinuation)
{
    const bool longForm = view.AllocationKind == kAllocLong;
    if (view.AllocationKind != kAllocShort && !longForm)
        return kImageReadFailed;
    const size_t step = longForm ? kLongAdSize : kShortAdSize;
    const uint8_t* area = entry + view.DescriptorsOffset;
    size_t areaLength = view.DescriptorsLength;
    uint16_t areaPartition = entryPartition;
    std::vector<uint8_t> block;
    std::set<std::pair<uint16_t, uint32_t>> visited;
    // A descriptor cut off by the end of the area is not read.
    for (size_t at = 0; at + step <= areaLength;) {
        const uint8_t* ad = area + at;
        at += step;
        UDFExtent extent;
        extent.Length = Le32(ad) & kExtentLengthMask;
        // The top two bits of the length word are the type and the rest is the length in bytes:
        // 0x40000800 is type 1 with 2048 bytes.
        extent.Type = Le32(ad) >> 30;
        extent.Block = Le32(ad + 4);
        // Short descriptors carry no partition, so they take the one that holds the list they
        // stand in: the entry's at first, the continuation block's after a hop.
        extent.PartitionRef = longForm ? Le16(ad + 8) : areaPartition;
        // A zero length ends the list whatever the type bits say, even if more descriptors would
        // fit in the area.
        if (extent.Length == 0)
            break;
        if (extent.Type != kExtentNextDescriptors) {
            if (int result = onExtent(extent))
                return result == -1 ? 0 : result;
            continue;
        }
        // The list goes on in an allocation extent descriptor.
        if (visited.size() >= kMaxAllocationHops || !visited.insert({extent.PartitionRef, extent.Block}).second)
            return kImageReadFailed;
        const uint32_t blockSize = document->UDFBlockSize;
        // The descriptor just read may lie in this buffer. Its values were already copied into
        // extent, so overwriting it is harmless, but area must be set again before the next turn.
        block.assign(blockSize, 0);
        if (int status = document->ReadUDFBlocks(extent.Block, extent.PartitionRef, 1, block.data()))
            return status;
        document->ClearUDFTagError();
        // Any nonzero result stops the walk here, while the volume-level checks below tolerate
        // results under 210.
        if (document->CheckUDFTag(block.data(), extent.Block, kTagAllocationExtent, 8, blockSize - 16) != 0)
            return kImageReadFailed;
        if (onContinuation) {
            if (int status = onContinuation(extent.Block, extent.PartitionRef))
                return status;
        }
        // The length is read from the disc and compared with the room in the block before the loop
        // relies on it.
        areaLength = Le32(block.data() + kAedLength);
        if (areaLength > blockSize - kAedDescriptors)
            return kImageReadFailed;
        area = block.data() + kAedDescriptors;
        areaPartition = extent.PartitionRef;
        at = 0;
    }
    return 0;
}

// Needs BEA01 at scanSector itself, then looks at each following sector until TEA01, the end of
// the image or a failed read. Other identifiers are passed over. Only an NSR sector makes the
// volume count as UDF; TEA01 is not required. When none is found UDFFound stays 0, but UDFEnabled
// keeps its former value.
void OrvelISOControl::ScanUDFRecognition(OrvelFile* file, uint64_t scanSector, uint64_t imageSectors)
{
    UDFFound = 0;
    NSRSector = Boot2Sector = BEA01Sector = TEA01Sector = 0;
    uint8_t head[8];
    // Seven bytes reach from the type byte past the five-character identifier, which starts at
    // head + 1.
    auto readHead = [&](uint64_t sector) {
        return file->Seek(static_cast<int64_t>(sector * kSector), 0) == 0 && file->Read(head, 7) == 7;
    };
    if (scanSector >= imageSectors || !readHead(scanSector) || std::memcmp(head + 1, "BEA01", 5) != 0)
        return;
    BEA01Sector = static_cast<uint32_t>(scanSector);
    for (uint64_t sector = scanSector + 1; sector < imageSectors && readHead(sector); ++sector) {
        if (std::memcmp(head + 1, "NSR0", 4) == 0) {
            NSRSector = static_cast<uint32_t>(sector);
            // The last character of the identifier is a digit, and its low four bits are its
            // value: NSR02 gives 0x32 & 0x0F = 2. If several NSR sectors occur, the last one sets
            // both the sector and the version.
            UDFDescriptorVersion = head[5] & 0x0F;
            UDFVersionCheck = 1;
        } else if (std::memcmp(head + 1, "BOOT2", 5) == 0) {
            Boot2Sector = static_cast<uint32_t>(sector);
        } else if (std::memcmp(head + 1, "TEA01", 5) == 0) {
            TEA01Sector = static_cast<uint32_t>(sector);
            break;
        }
    }
    // Zero can mean "none" because the search starts at scanSector + 1, so a found NSR sector is
    // at least 1.
    if (NSRSector) {
        UDFFound = UDFEnabled = 1;
    } else {
        NSRSector = Boot2Sector = BEA01Sector = TEA01Sector = 0;
    }
}

// Reads whole sectors from file, or from SourceFile when file is null. The buffer must hold count
// * 2048 bytes, and a short read is a failure even though part of the buffer may have been filled.
int OrvelISOControl::ReadUDFSectors(uint32_t first, uint32_t count, uint8_t* buffer, OrvelFile* file)
{
    // Seek and read share one file position, so the lock must span both or another reader holding
    // it in turn could move the position in between. The mutex is recursive, so a thread that
    // already holds it may call this.
    std::lock_guard<std::recursive_mutex> hold(SourceLock);
    if (!file)
        file = SourceFile;
    if (!file)
        return kImageCannotOpenFile;
    // Sizes and offsets are computed in 64 bits: sector 3000000 starts at byte 6144000000, which
    // no 32-bit value holds.
    const uint64_t bytes = uint64_t{count} * kSector;
    if (file->Seek(static_cast<int64_t>(uint64_t{first} * kSector), 0) != 0)
        return kImageReadFailed;
    return bytes == 0 || file->Read(buffer, bytes) == bytes ? 0 : kImageReadFailed;
}

// Turns a block of a partition into an image sector. partitionRef is an index into UDFPartitions,
// not a partition number, and *sector is written only on success.
int OrvelISOControl::MapUDFBlock(uint32_t block, uint16_t partitionRef, uint32_t* sector)
{
    if (partitionRef >= UDFPartitions.size())
        return kImageReadFailed;
    const _sPart_Info& part = UDFPartitions[partitionRef];
    uint64_t result = 0;
    switch (part.Type) {
    case _sPart_Info::kPhysical:
        if (block >= part.Length)
            return kImageUdfInvalidAddress;
        result = part.Start + uint64_t{block} * UDFSectorsPerBlock;
        break;
    case _sPart_Info::kVirtual:
        if (!part.HasTable || block >= part.VirtualTable.size())
            return kImageUdfInvalidAddress;
        // The table replaces the block number, and the result still counts from the partition
        // start. With Start 272, one sector per block and VirtualTable[5] = 100, block 5 is sector
        // 372.
        result = part.Start + uint64_t{part.VirtualTable[block]} * UDFSectorsPerBlock;
        break;
    case _sPart_Info::kSparable: {
        result = part.Start + uint64_t{block} * UDFSectorsPerBlock;
        if (part.Sparing) {
            // The first entry whose packet covers the block wins. The mapped address is used as an
            // image sector, without adding Start: with entry (64, 1000), packet length 32 and one
            // sector per block, block 70 goes to 1000 + 6 = 1006. Testing spared <= block first
            // keeps the unsigned difference from wrapping.
            for (const auto& [spared, mapped] : part.Sparing->MapEntries) {
                if (spared <= block && block - spared < part.Sparing->PacketLength) {
                    result = mapped + uint64_t{block - spared} * UDFSectorsPerBlock;
                    break;
                }
            }
        }
        break;
    }
    default:
        return kImageUdfInvalidAddress;
    }
    if (result > UINT32_MAX)
        return kImageUdfInvalidAddress;
    *sector = static_cast<uint32_t>(result);
    return 0;
}

// Reads count blocks into a buffer of count * UDFBlockSize bytes. Mapping errors come back as
// kImageReadFailed, not as the code MapUDFBlock gave.
int OrvelISOControl::ReadUDFBlocks(uint32_t block, uint16_t partitionRef, uint32_t count, uint8_t* buffer)
{
    if (partitionRef >= UDFPartitions.size())
        return kImageReadFailed;
    const _sPart_Info& part = UDFPartitions[partitionRef];
    // Without remapping, consecutive blocks are consecutive sectors and one read fetches them all.
    // A sparable partition qualifies as long as it has no map entries.
    const bool direct = part.Type == _sPart_Info::kPhysical ||
                        (part.Type == _sPart_Info::kSparable && (!part.Sparing || part.Sparing->MapEntries.empty()));
    if (direct) {
        if (part.Type == _sPart_Info::kPhysical && uint64_t{block} + count > part.Length)
            return kImageReadFailed;
        const uint64_t first = part.Start + uint64_t{block} * UDFSectorsPerBlock;
        const uint64_t sectors = uint64_t{count} * UDFSectorsPerBlock;
        if (first + sectors > UINT32_MAX)
            return kImageReadFailed;
        return ReadUDFSectors(static_cast<uint32_t>(first), static_cast<uint32_t>(sectors), buffer);
    }
    if (part.Type != _sPart_Info::kVirtual && part.Type != _sPart_Info::kSparable)
        return kImageReadFailed;
    // Neighbouring blocks may lie far apart once a table is involved, so each one is mapped and
    // read by itself.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t sector = 0;
        if (block + uint64_t{i} > UINT32_MAX || MapUDFBlock(block + i, partitionRef, &sector) != 0)
            return kImageReadFailed;
        if (int status = ReadUDFSectors(sector, UDFSectorsPerBlock, buffer + size_t{i} * UDFBlockSize))
            return status;
    }
    return 0;
}

// Copies up to count bytes of the file from offset, whether they lie in the entry or in extents.
// An offset at or past the end of the file succeeds with zeros and leaves *firstBlock untouched.
int OrvelISOControl::ReadUDFFileData(const uint8_t* entry, size_t entrySize, uint16_t partitionRef, uint64_t offset,
                                     uint32_t count, uint8_t* buffer, size_t bufferSize, uint32_t* firstBlock)
{
    UDFEntryView view;
    if (!ParseUDFEntry(entry, entrySize, view))
        return kImageReadFailed;
    if (bufferSize < count)
        return kImageFailed;
    // Clearing first is what makes the part past the end of the file and the unrecorded extents
    // read as zeros; the code below only fills in recorded data.
    std::memset(buffer, 0, count);
    if (offset >= view.InformationLength || count == 0)
        return 0;
    // With a length of 5000, offset 4096 and count 2048, only 904 bytes remain to be fetched.
    count = static_cast<uint32_t>(std::min<uint64_t>(count, view.InformationLength - offset));
    if (view.AllocationKind == kAllocInEntry) {
        // The data lie in the entry itself, no further than its descriptor
        // area reaches.
        const uint64_t limit = std::min<uint64_t>(view.DescriptorsLength, view.InformationLength);
        if (offset >= limit)
            return kImageReadFailed;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count, limit - offset));
        std::memcpy(buffer, entry + view.DescriptorsOffset + offset, take);
        // Data inside the entry has no extent, so the location recorded in the entry's own tag is
        // reported.
        if (firstBlock)
            *firstBlock = Le32(entry + kTagLocation);
        return 0;
    }
    const uint32_t blockSize = UDFBlockSize;
    const uint64_t end = offset + count;
    // The file offset at which the current extent begins; onExtent advances it by each extent's
    // length, recorded or not.
    uint64_t position = 0;
    bool reported = false;
    std::vector<uint8_t> blocks;
    // Copies the overlap of one extent with [offset, end). With 2048-byte blocks, two 4096-byte
    // extents, offset 3000 and count 3000, the first gives its bytes 3000 to 4096 (1096 bytes, to
    // buffer + 0) and the second its bytes 0 to 1904 (to buffer + 1096).
    auto onExtent = [&](const UDFExtent& extent) -> int {
        const uint64_t extentEnd = position + extent.Length;
        if (extentEnd > offset) {
            const uint64_t from = std::max(offset, position) - position;
            const uint64_t to = std::min(end, extentEnd) - position;
            // Only the first extent that reaches into the range is reported, including one that is
            // not recorded.
            if (!reported && firstBlock)
                *firstBlock = extent.Block + static_cast<uint32_t>(from / blockSize);
            reported = true;
            // Extents allocated but not recorded, or not allocated, read as
            // zeros: their blocks hold nothing of this file.
            if (extent.Type == 0) {
                for (uint64_t b = from / blockSize; b * blockSize < to;) {
                    // At most 64 blocks are read at once, which keeps the temporary buffer to 4 MB
                    // even with 65536-byte blocks.
                    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>((to - 1) / blockSize - b + 1, 64));
                    blocks.assign(size_t{n} * blockSize, 0);
                    if (extent.Block + b + n - 1 > UINT32_MAX)
                        return kImageReadFailed;
                    if (int status = ReadUDFBlocks(extent.Block + static_cast<uint32_t>(b), extent.PartitionRef, n,
                                                   blocks.data()))
                        return status;
                    // Reads cover whole blocks; lo and hi cut the first and last of them back to
                    // the bytes asked for. Both count from the start of the extent.
                    const uint64_t lo = std::max(from, b * blockSize);
                    const uint64_t hi = std::min(to, (b + n) * blockSize);
                    std::memcpy(buffer + (position + lo - offset), blocks.data() + (lo - b * blockSize),
                                static_cast<size_t>(hi - lo));
                    b += n;
                }
            }
        }
        position = extentEnd;
        // Once the range is covered, -1 ends the walk without an error, so later descriptors are
        // not examined.
        return position >= end ? -1 : 0;
    };
    return WalkUDFAllocation(this, entry, view, partitionRef, onExtent, nullptr);
}

namespace {

// The anchor: sector 256, sector 512, then downwards from the last.  On
// success sector holds it.
bool FindUDFAnchor(OrvelISOControl& document, uint64_t last, std::vector<uint8_t>& sector)
{
    // Tells the two kinds of miss apart: a sector that cannot be read sets shortRead, while one
    // that is read but is no anchor does not. The candidate is also the location its tag must
    // state, and check results below 210 are accepted.
    auto tryAnchor = [&](uint64_t candidate, bool* shortRead) {
        document.ClearUDFTagError();
        if (document.ReadUDFSectors(static_cast<uint32_t>(candidate), 1, sector.data()) != 0) {
            *shortRead = true;
            return false;
        }
        return document.CheckUDFTag(sector.data(), static_cast<uint32_t>(candidate), kTagAnchor, 16, 496) < 210;
    };
    bool found = false;
    bool shortRead = false;
    // Each fixed place is tried only if the image has sectors beyond it; an anchor that is itself
    // the last sector is met by the downward scan.
    if (last > kFirstAnchorSector)
        found = tryAnchor(kFirstAnchorSector, &shortRead);
    if (!found && last > kSecondAnchorSector)
        found = tryAnchor(kSecondAnchorSector, &shortRead);
    // The scan never goes below sector 16: with last = 20 it can try 20 down to 16. An unreadable
    // sector ends it, whereas a failure at the fixed places does not, because shortRead is reset
    // on each turn.
    for (uint64_t n = 0; !found && n < kAnchorScanSectors && last >= 16 + n; ++n) {
        shortRead = false;
        found = tryAnchor(last - n, &shortRead);
        if (shortRead)
            break;
    }
    return found;
}

// Keeps one descriptor of a sequence: the first seen, or a later one that
// takes its place (same number or identity, higher sequence number).
void KeepVolumeDescriptor(uint16_t identifier, const std::vector<uint8_t>& sector, std::vector<uint8_t>& partition,
                          std::vector<uint8_t>& logical)
{
    if (identifier == kTagPartition) {
        // Only the partition number seen first is followed. After number 0 with sequence 1, number
        // 0 with sequence 3 replaces it, but number 1 is dropped. On equal sequence numbers the
        // earlier descriptor stays.
        if (partition.empty() || (Le16(partition.data() + kPdNumber) == Le16(sector.data() + kPdNumber) &&
                                  Le32(sector.data() + kPdSequence) > Le32(partition.data() + kPdSequence)))
            partition = sector;
    } else if (identifier == kTagLogicalVolume) {
        // One comparison covers the 64-byte character set and the volume identifier that follows
        // it, so both must match for a replacement.
        if (logical.empty() ||
            (std::memcmp(logical.data() + kLvdCharset, sector.data() + kLvdCharset, 64 + kLvdIdentifierSize) == 0 &&
             Le32(sector.data() + kLvdSequence) > Le32(logical.data() + kLvdSequence)))
            logical = sector;
    }
}

// The main volume descriptor sequence the anchor points at: keeps the
// partition and logical volume descriptors.
int ReadVolumeDescriptorSequence(OrvelISOControl& document, const std::vector<uint8_t>& anchor,
                                 std::vector<uint8_t>& partition, std::vector<uint8_t>& logical)
{
    std::vector<uint8_t> sector(kSector);
    uint32_t at = Le32(anchor.data() + kAnchorMainLocation);
    // The extent length is in bytes and only whole sectors count: 32768 gives 16.
    uint32_t remaining = Le32(anchor.data() + kAnchorMainLength) / kSector;
    uint32_t visitedSectors = 0, pointers = 0;
    while (remaining > 0) {
        // This count runs on across pointers, so it limits the whole chain and not one extent.
        if (++visitedSectors > kMaxSequenceSectors)
            return kImageReadFailed;
        if (document.ReadUDFSectors(at, 1, sector.data()) != 0)
            return kImageReadFailed;
        uint16_t identifier = 0;
        // A blank sector has no tag to check; it leaves identifier at 0, which ends the sequence
        // normally instead of as a tag error.
        if (!AllZero(sector.data(), kSector)) {
            document.ClearUDFTagError();
            // The returned code is built from the first word of the error record, so the record
            // has to be cleared before each check.
            if (document.CheckUDFTag(sector.data(), at, kTagAny, 0, 496) != 0)
                return kImageUdfTagCheckBase + static_cast<int>(Le32(document.UDFTagError.data()));
            identifier = Le16(sector.data());
        }
        if (identifier == 0 || identifier == kTagTerminating)
            break;
        if (identifier == kTagPointer) {
            if (++pointers > kMaxSequencePointers)
                return kImageReadFailed;
            // A pointer replaces both the place and the remaining length, and continue skips the
            // step to the next sector. A next length below one sector ends the sequence.
            remaining = Le32(sector.data() + kPointerNextLength) / kSector;
            at = Le32(sector.data() + kPointerNextLocation);
            continue;
        }
        KeepVolumeDescriptor(identifier, sector, partition, logical);
        ++at;
        --remaining;
    }
    return 0;
}

// One partition map of the logical volume descriptor.
_sPart_Info ParsePartitionMap(const uint8_t* map, size_t length)
{
    // A map of unknown type or too short for its type returns the default entry. It still takes a
    // place in the list, so the partition references after it keep their meaning.
    _sPart_Info info;
    if (map[kMapType] == 1 && length >= kMap1Size) {
        info.Type = _sPart_Info::kPhysical;
        info.Number = Le16(map + kMap1Number);
    } else if (map[kMapType] == 2 && length >= kMap2Size) {
        const char* text = reinterpret_cast<const char*>(map + kMap2Identifier);
        static const char kVirtual[] = "*UDF Virtual Partition";
        static const char kSparable[] = "*UDF Sparable Partition";
        // Compares only the identifier's leading text, without the terminating zero, so what
        // follows it in the field does not matter.
        if (std::memcmp(text, kVirtual, sizeof kVirtual - 1) == 0) {
            info.Type = _sPart_Info::kVirtual;
            info.Number = Le16(map + kMap2Number);
        } else if (std::memcmp(text, kSparable, sizeof kSparable - 1) == 0) {
            info.Type = _sPart_Info::kSparable;
            info.Number = Le16(map + kMap2Number);
            info.Sparing = std::make_unique<UDFSparingInfo>();
            info.Sparing->PacketLength = Le16(map + kMapSparePacket);
            info.Sparing->TableCount = map[kMapSpareTables];
            info.Sparing->TableSize = Le32(map + kMapSpareTableSize);
            for (size_t t = 0; t < 4; ++t)
                info.Sparing->TableLocations[t] = Le32(map + kMapSpareLocations + 4 * t);
        }
    }
    return info;
}

int ReadPartitionMaps(OrvelISOControl& document, const std::vector<uint8_t>& logical)
{
    const uint32_t mapCount = Le32(logical.data() + kLvdMapCount);
    if (mapCount > kMaxPartitionMaps)
        return kImageUdfTooManyPartitions;
    if (mapCount == 0)
        return kImageUdfMissingPartition;
    // The order of the maps is the numbering that partition references use, so entries from an
    // earlier load must be gone first.
    document.UDFPartitions.clear();
    size_t mapAt = kLvdMaps;
    for (uint32_t i = 0; i < mapCount; ++i) {
        if (mapAt + 2 > kSector)
            return kImageUdfMissingPartition;
        const uint8_t* map = logical.data() + mapAt;
        // Each map states its own length. Under 2 it could not hold its type and length bytes, and
        // 0 would keep mapAt in place.
        const size_t length = map[kMapLength];
        if (length < 2 || mapAt + length > kSector)
            return kImageUdfMissingPartition;
        document.UDFPartitions.push_back(ParsePartitionMap(map, length));
        mapAt += length;
    }
    return 0;
}

// The logical volume: its label, block size and partition maps.
int ApplyLogicalVolume(OrvelISOControl& document, const std::vector<uint8_t>& logical)
{
    document.ClearUDFTagError();
    int check = document.CheckUDFTag(logical.data(), Le32(logical.data() + kTagLocation), kTagLogicalVolume, 424,
                                     kSector - kTagSize);
    if (check >= 210)
        return check;
    document.VolumeLabel = UDFDStringToAnsi(logical.data() + kLvdIdentifier, kLvdIdentifierSize);
    document.VolumeLabel = CutUtf8Bytes(document.VolumeLabel, 32);
    const uint32_t blockSize = Le32(logical.data() + kLvdBlockSize);
    uint32_t shift = 0;
    // Finds the power of two: 2048 gives shift 0, 4096 gives 1 and 65536 gives 5. If nothing
    // matches, as with 512, shift ends at 6 and the volume is refused.
    while (shift <= kMaxBlockShift && (kSector << shift) != blockSize)
        ++shift;
    if (shift > kMaxBlockShift)
        return kImageInvalidDiskFormat;
    document.UDFBlockSize = blockSize;
    // The mask works because the loop above admits only powers of two.
    document.UDFBlockMask = blockSize - 1;
    document.UDFSectorsPerBlock = blockSize / kSector;
    if ((Le32(logical.data() + kLvdFileSetLength) & kExtentLengthMask) == 0)
        return kImageUdfBadFileSet;
    return ReadPartitionMaps(document, logical);
}

// The one partition descriptor kept gives its maps their place.
int ApplyPartitionDescriptor(OrvelISOControl& document, const std::vector<uint8_t>& partition)
{
    if (partition.empty())
        return kImageUdfUnexpectedTag;
    document.ClearUDFTagError();
    int check = document.CheckUDFTag(partition.data(), Le32(partition.data() + kTagLocation), kTagPartition, 496, 496);
    if (check >= 210)
        return check;
    // Several maps can carry the same number, such as a virtual partition and the physical one
    // beneath it, and each gets the same start and length. Maps with another number are left as
    // they were.
    for (_sPart_Info& info : document.UDFPartitions) {
        if (info.Number == Le16(partition.data() + kPdNumber)) {
            info.Start = Le32(partition.data() + kPdStart);
            info.Length = Le32(partition.data() + kPdLength);
        }
    }
    return 0;
}

// A virtual partition: its allocation table is the file whose entry is
// recorded last.
int LoadVirtualAllocationTable(OrvelISOControl& document, _sPart_Info& virtualPart, uint64_t last)
{
    std::vector<uint8_t> entry(kSector);
    bool have = false;
    // Goes back from the last sector to the first one that passes as a file entry; an unreadable
    // sector ends the search.
    for (uint64_t n = 0; n < kAnchorScanSectors && last >= 16 + n; ++n) {
        const uint64_t candidate = last - n;
        if (document.ReadUDFSectors(static_cast<uint32_t>(candidate), 1, entry.data()) != 0)
            break;
        document.ClearUDFTagError();
        // The tag's location counts from the partition start, so ApplyPartitionDescriptor must
        // have run. With Start 272, sector 10000 must state location 9728.
        const uint32_t location = static_cast<uint32_t>(candidate - virtualPart.Start);
        if (document.CheckUDFTag(entry.data(), location, kTagFileEntry, 20,
                                 std::min(document.UDFBlockSize, kSector) - static_cast<uint32_t>(kTagSize)) < 210) {
            have = true;
            break;
        }
    }
    UDFEntryView view;
    if (!have || !ParseUDFEntry(entry.data(), entry.size(), view) || view.FileType != 0 ||
        view.InformationLength < kVatTrailerSize)
        return kImageUdfNoVirtualPartition;
    // Tested before the vectors are allocated, since the length comes from the disc.
    if (view.InformationLength > kMaxVirtualTableBytes)
        return kImageUdfVirtualPartitionMemory;
    // The table's blocks lie in the physical partition of the same number.
    uint16_t underlying = virtualPart.Number;
    for (size_t i = 0; i < document.UDFPartitions.size(); ++i)
        if (document.UDFPartitions[i].Type == _sPart_Info::kPhysical &&
            document.UDFPartitions[i].Number == virtualPart.Number)
            underlying = static_cast<uint16_t>(i);
    // The table must be read through the physical partition: MapUDFBlock refuses virtual blocks
    // until HasTable is set. ReadUDFFileData wants an index, so the loop above turns the partition
    // number into one.
    const uint32_t bytes = static_cast<uint32_t>(view.InformationLength);
    std::vector<uint8_t> table(bytes);
    if (int status =
            document.ReadUDFFileData(entry.data(), entry.size(), underlying, 0, bytes, table.data(), table.size()))
        return status;
    // The trailer at the end of the table holds no block addresses, so its words are left out.
    const size_t entries = bytes / 4 - kVatTrailerSize / 4;
    virtualPart.VirtualTable.resize(entries);
    for (size_t i = 0; i < entries; ++i)
        virtualPart.VirtualTable[i] = Le32(table.data() + 4 * i);
    // From here Length is the number of table entries, replacing the value from the partition
    // descriptor.
    virtualPart.Length = static_cast<uint32_t>(entries);
    virtualPart.HasTable = true;
    return 0;
}

// A sparable partition: the map entries of its first sparing table.  A
// table that cannot be used leaves the blocks mapped directly.
void LoadSparingTable(OrvelISOControl& document, UDFSparingInfo& sparing)
{
    // The clamp gives room for at least the fixed part and at most 0xFFFF entries, the most a
    // 16-bit count can name, which also bounds the allocation.
    const uint32_t tableBytes =
        std::clamp<uint32_t>(sparing.TableSize, kSparingEntries, kSparingEntries + 0xFFFF * kSparingEntrySize);
    // Rounded up to whole sectors: 2100 bytes take 2.
    const uint32_t sectors = (tableBytes + kSector - 1) / kSector;
    std::vector<uint8_t> table(size_t{sectors} * kSector);
    document.ClearUDFTagError();
    if (document.ReadUDFSectors(sparing.TableLocations[0], sectors, table.data()) != 0 ||
        document.CheckUDFTag(table.data(), sparing.TableLocations[0], kTagSparingTable, 0,
                             static_cast<uint32_t>(std::min<size_t>(table.size() - kTagSize, 0xFFFF))) >= 210 ||
        UDFCheckEntityId(table.data() + kSparingIdentifier, "*UDF Sparing Table") != 0)
        return;
    // The stated count is cut to what the buffer holds, so the loop cannot read past it.
    const size_t count = std::min<size_t>(Le16(table.data() + kSparingEntryCount),
                                          (table.size() - kSparingEntries) / kSparingEntrySize);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* item = table.data() + kSparingEntries + i * kSparingEntrySize;
        sparing.MapEntries.emplace_back(Le32(item), Le32(item + 4));
    }
}

// The virtual and sparable partitions' own tables.
int LoadPartitionTables(OrvelISOControl& document, uint64_t last)
{
    std::vector<_sPart_Info>& partitions = document.UDFPartitions;
    // Only the first virtual and the first sparable partition get their tables. A virtual
    // partition without its table fails the load, whereas a sparable one carries on unmapped.
    auto virtualPart = std::find_if(partitions.begin(), partitions.end(),
                                    [](const _sPart_Info& p) { return p.Type == _sPart_Info::kVirtual; });
    if (virtualPart != partitions.end()) {
        if (int status = LoadVirtualAllocationTable(document, *virtualPart, last))
            return status;
    }
    auto sparable = std::find_if(partitions.begin(), partitions.end(), [](const _sPart_Info& p) {
        return p.Type == _sPart_Info::kSparable && p.Sparing;
    });
    if (sparable != partitions.end())
        LoadSparingTable(document, *sparable->Sparing);
    return 0;
}

// The file set and the root folder it names.
int LoadUDFRoot(OrvelISOControl& document, const std::vector<uint8_t>& logical)
{
    // The file set address is a block and a partition reference, so block size, partitions and
    // their tables must all be in place before this read.
    const uint32_t fileSetBlock = Le32(logical.data() + kLvdFileSetBlock);
    const uint16_t fileSetPartition = Le16(logical.data() + kLvdFileSetPartition);
    std::vector<uint8_t> fileSet(document.UDFBlockSize);
    if (int status = document.ReadUDFBlocks(fileSetBlock, fileSetPartition, 1, fileSet.data()))
        return status;
    document.ClearUDFTagError();
    int check = document.CheckUDFTag(fileSet.data(), fileSetBlock, kTagFileSet, 496, 496);
    if (check >= 210)
        return check;
    // On success the document's RootFolder keeps this node. On failure the pointer is cleared
    // before the node is deleted, so it never dangles.
    auto* root = new OrvelISONodeTree(&document, nullptr, document.VolumeLabel.c_str());
    document.RootFolder = root;
    int status = root->LoadUDFEntry(fileSet.data() + kFsdRootIcb, 1);
    if (status) {
        document.RootFolder = nullptr;
        delete root;
        return status;
    }
    // Set after loading, so the label stands whatever LoadUDFEntry left in Name.
    root->Name = document.VolumeLabel;
    return 0;
}

}  // namespace

// Each step rests on the one before: the anchor leads to the descriptors, the logical volume gives
// block size and maps, the partition descriptor gives their start, the tables need that start, and
// the root needs them all. The first error ends the load, and what earlier steps stored in the
// document remains.
int OrvelISOControl::LoadUDFVolume()
{
    if (!SourceFile)
        return kImageFailed;
    const uint64_t imageSectors = SourceSectors(SourceFile);
    if (imageSectors == 0)
        return kImageUdfNoAnchor;
    const uint64_t last = imageSectors - 1;
    std::vector<uint8_t> anchor(kSector);
    // An anchor whose main sequence location is 0 is treated like a missing one.
    if (!FindUDFAnchor(*this, last, anchor) || Le32(anchor.data() + kAnchorMainLocation) == 0)
        return kImageUdfNoAnchor;
    std::vector<uint8_t> partition, logical;
    if (int status = ReadVolumeDescriptorSequence(*this, anchor, partition, logical))
        return status;
    // A missing logical volume is caught here; a missing partition descriptor is caught in
    // ApplyPartitionDescriptor with the same code.
    if (logical.empty())
        return kImageUdfUnexpectedTag;
    if (int status = ApplyLogicalVolume(*this, logical))
        return status;
    if (int status = ApplyPartitionDescriptor(*this, partition))
        return status;
    if (int status = LoadPartitionTables(*this, last))
        return status;
    return LoadUDFRoot(*this, logical);
}
