/*
 * Lays out and writes a whole UDF volume through the context's sink. Builder holds one sector
 * buffer that its methods fill with a descriptor and Put then tags and writes, so each descriptor
 * must be put before the next is begun. WriteUDFVolume has the tree written before the
 * descriptors, because they carry the root's address, the counters and the final partition length.
 * The anchors come last, as they point at the descriptor block. The first call that fails ends the
 * write with its status.
 */
#include "generation/udf_volume.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/udf_layout.h"
#include "imagetree/udf_primitives.h"

using namespace orvel::udf;
using orvel::bytes::PutLe16;
using orvel::bytes::PutLe32;
using orvel::bytes::PutLe64;

namespace {

// Also recorded as the logical block size, so a block number inside the partition is simply the
// sector number less kUDFPartitionStart.
constexpr uint32_t kSector = 2048;
constexpr const char kImplementation[] = "*Orvel Tessarn";
constexpr const char kDomain[] = "*OSTA UDF Compliant";
constexpr uint16_t kRevision = 0x0150;

struct Builder {
    UDFWriteContext& context;
    const UDFVolumeSettings& settings;
    std::vector<uint8_t> sector = std::vector<uint8_t>(kSector, 0);

    // Wipes the previous descriptor, so that fields a method leaves alone read as zero. The
    // pointer stays good between calls because the buffer never changes size.
    uint8_t* Fresh()
    {
        std::fill(sector.begin(), sector.end(), 0);
        return sector.data();
    }
    void Implementation(uint8_t* entity)
    {
        const uint8_t suffix[] = {5};
        MakeUDFEntityId(entity, kImplementation, suffix, 1);
    }
    void Domain(uint8_t* entity)
    {
        const uint8_t suffix[] = {kRevision & 0xFF, kRevision >> 8, 3};
        MakeUDFEntityId(entity, kDomain, suffix, 3);
    }
    // The tag is made last, since a UDF tag carries a CRC of the descriptor body: a field changed
    // afterwards would no longer match it. The sector goes to at, while the tag names tagLocation;
    // the two differ for the file set descriptor, whose tag counts from the partition start. The
    // offset is computed in 64 bits because sector 2097152 already begins at byte 2^32.
    int Put(uint32_t at, uint16_t tag, uint32_t length, uint32_t tagLocation)
    {
        context.Document->MakeUDFTag(sector.data(), tagLocation, tag, 0, length);
        return context.Sink->PutBytes(uint64_t{at} * kSector, sector.data(), kSector);
    }

    // The sequence number at offset 16 stays 0 here; the next four descriptors carry 1 to 4,
    // matching their place in the sequence.
    void PrimaryVolume()
    {
        uint8_t* d = Fresh();
        MakeUDFDString(d + 24, settings.Label.c_str(), 32, 16);
        PutLe16(d + 56, 1);
        PutLe16(d + 58, 1);
        PutLe16(d + 60, 2);
        PutLe16(d + 62, 2);
        PutLe32(d + 64, 1);
        PutLe32(d + 68, 1);
        char set[16];
        std::snprintf(set, sizeof set, "%8X", settings.TickCount);
        MakeUDFDString(d + 72, set, 128, 8);
        MakeUDFCharset(d + 200);
        MakeUDFCharset(d + 264);
        MakeUDFTimestamp(d + 376, settings.Now);
        Implementation(d + 388);
    }
    void ImplementationUse()
    {
        uint8_t* d = Fresh();
        PutLe32(d + 16, 1);
        const uint8_t suffix[] = {kRevision & 0xFF, kRevision >> 8, 5, 0};
        MakeUDFEntityId(d + 20, "*UDF LV Info", suffix, 4);
        MakeUDFCharset(d + 52);
        MakeUDFDString(d + 116, settings.Label.c_str(), 128, 16);
        Implementation(d + 352);
    }
    void Partition(uint32_t length)
    {
        uint8_t* d = Fresh();
        PutLe32(d + kPdSequence, 2);
        PutLe16(d + kPdFlags, 1);
        PutLe16(d + kPdNumber, 0);
        MakeUDFEntityId(d + kPdContents, "+NSR02", nullptr, 0);
        PutLe32(d + kPdAccessType, 1);
        PutLe32(d + kPdStart, kUDFPartitionStart);
        PutLe32(d + kPdLength, length);
        Implementation(d + kPdImplementation);
    }
    void LogicalVolume(uint32_t fileSetSector, uint32_t integritySector)
    {
        uint8_t* d = Fresh();
        PutLe32(d + kLvdSequence, 3);
        MakeUDFCharset(d + kLvdCharset);
        MakeUDFDString(d + kLvdIdentifier, settings.Label.c_str(), kLvdIdentifierSize, 16);
        PutLe32(d + kLvdBlockSize, kSector);
        Domain(d + kLvdDomain);
        PutLe32(d + kLvdFileSetLength, kSector);
        PutLe32(d + kLvdFileSetBlock, fileSetSector - kUDFPartitionStart);
        PutLe32(d + kLvdMapTableLength, kMap1Size);
        PutLe32(d + kLvdMapCount, 1);
        Implementation(d + kLvdImplementation);
        // These 4 sectors are the last of the descriptor block, 32 to 35. The extent is given as
        // an absolute sector, unlike the file set's address above, which is a block inside the
        // partition.
        PutLe32(d + kLvdIntegrityExtent, 4 * kSector);
        PutLe32(d + kLvdIntegrityExtent + 4, integritySector);
        d[kLvdMaps + kMapType] = 1;
        d[kLvdMaps + kMapLength] = kMap1Size;
        PutLe16(d + kLvdMaps + 2, 1);
        // Refers to the partition by the number Partition() writes, so the two values must change
        // together.
        PutLe16(d + kLvdMaps + kMap1Number, 0);
    }
    void UnallocatedSpace()
    {
        uint8_t* d = Fresh();
        PutLe32(d + 16, 4);
    }
    void Integrity(uint32_t partitionLength)
    {
        uint8_t* d = Fresh();
        MakeUDFTimestamp(d + 16, settings.Now);
        PutLe32(d + 28, 1);
        PutLe64(d + 40, context.NextUniqueId);
        PutLe32(d + 72, 1);
        // The 46 bytes run from offset 88 to 133: the implementation identifier, the two counters
        // and the three revisions. Together they give the length of 134 that WriteUDFVolume passes
        // to Put, so a field added here changes both numbers.
        PutLe32(d + 76, 46);
        PutLe32(d + 80, 0);
        PutLe32(d + 84, partitionLength);
        Implementation(d + 88);
        PutLe32(d + 120, context.FileCount);
        PutLe32(d + 124, context.DirectoryCount);
        PutLe16(d + 128, kRevision);
        PutLe16(d + 130, kRevision);
        PutLe16(d + 132, kRevision);
    }
    void FileSet(const uint8_t* rootIcb)
    {
        uint8_t* d = Fresh();
        MakeUDFTimestamp(d + kFsdRecordingTime, settings.Now);
        PutLe16(d + kFsdInterchange, 3);
        PutLe16(d + kFsdMaxInterchange, 3);
        PutLe32(d + kFsdCharsetList, 1);
        PutLe32(d + kFsdMaxCharsetList, 1);
        MakeUDFCharset(d + kFsdLvCharset);
        MakeUDFDString(d + kFsdLvIdentifier, settings.Label.c_str(), 128, 16);
        MakeUDFCharset(d + kFsdFsCharset);
        MakeUDFDString(d + kFsdFsIdentifier, settings.Label.c_str(), 32, 16);
        std::memcpy(d + kFsdRootIcb, rootIcb, kLongAdSize);
        Domain(d + kFsdDomain);
    }
    // Both extents announce 16 sectors although each sequence fills six; the zeroed remainder of
    // the block covers the difference.
    void Anchor(uint32_t descriptorBlock)
    {
        uint8_t* d = Fresh();
        PutLe32(d + kAnchorMainLength, 16 * kSector);
        PutLe32(d + kAnchorMainLocation, descriptorBlock);
        PutLe32(d + kAnchorReserveLength, 16 * kSector);
        PutLe32(d + kAnchorReserveLocation, descriptorBlock + 16);
    }
};

}  // namespace

int WriteUDFVolume(UDFWriteContext& context, OrvelISONodeObject* root, const UDFVolumeSettings& settings)
{
    if (!context.Sink || !context.Document)
        return kImageFailed;
    ImageSink& sink = *context.Sink;
    Builder build{context, settings};

    // The recognition sequence right after the ISO 9660 descriptors.
    const char* const kRecognition[] = {"BEA01", "NSR02", "TEA01"};
    for (uint32_t i = 0; i < 3; ++i) {
        uint8_t* d = build.Fresh();
        std::memcpy(d + 1, kRecognition[i], 5);
        d[6] = 1;
        // With First 0 and two ISO 9660 descriptors, the three identifiers land in sectors 18, 19
        // and 20. They have no UDF tag, so they bypass Put.
        if (int status = sink.PutBytes(uint64_t{settings.First + 16 + settings.DescriptorCount + i} * kSector, d,
                                       kSector))
            return status;
    }

    // The file set descriptor directly follows the descriptor block.  A
    // reader that sizes the volume by the structures it follows (7-Zip does)
    // takes a descriptor found past all of them for damage; with the file
    // set descriptor after it, the integrity sequence is never the last
    // thing such a reader meets, however the tree was spread over free
    // sectors below the block (as in a save in place).
    //
    // Such a reader also takes the volume to end at the last structure it
    // follows and wants nothing but zeros and an anchor after it.  A save
    // in place spreads the tree over holes of the old image while data no
    // UDF file names (an HFS volume, a floppy boot image) lies above it: the
    // block then goes last, right before the closing anchors.
    _ISO_MEM_EXTENT* extent = nullptr;
    uint32_t block = 0;
    if (!settings.DescriptorBlockLast) {
        // Asked for before the tree takes any room. One request for 37 sectors keeps the file set
        // descriptor directly behind the block.
        if (int status = sink.Allocate(kUDFDescriptorBlockSectors + 1, &extent, &block))
            return status;
    }
    uint8_t rootIcb[kLongAdSize] = {};
    if (int status = WriteUDFTree(context, root, rootIcb))
        return status;
    if (settings.DescriptorBlockLast) {
        // The tree has its sectors by now, so the used end lies behind all of it.
        block = sink.UsedEnd();
        if (int status = sink.ReserveAt(block, kUDFDescriptorBlockSectors + 1, true, &extent))
            return status;
    }
    if (context.Taken)
        context.Taken(extent);
    // For a block at sector 100, the main sequence starts at 100, the reserve at 116, the
    // integrity sequence at 132, and the file set lies at 136. With the partition starting at 16,
    // that is its block 120, the number its tag names.
    const uint32_t fileSet = block + kUDFDescriptorBlockSectors;
    build.FileSet(rootIcb);
    if (int status = build.Put(fileSet, kTagFileSet, kFileSetDescriptorSize, fileSet - kUDFPartitionStart))
        return status;

    // Taken once the block is reserved but before the trailing anchors are, which keeps those
    // outside the partition. A used end of 1000 gives a length of 984, and the anchors then start
    // at sector 1000.
    const uint32_t partitionLength = sink.UsedEnd() - kUDFPartitionStart;
    std::vector<uint8_t> zeros(size_t{kUDFDescriptorBlockSectors} * kSector, 0);
    // Clears the sectors no descriptor fills, which in a save in place could still hold old data.
    // It must come before the descriptors, or it would wipe them; the file set descriptor, already
    // written, lies just past the cleared range.
    if (int status = sink.PutBytes(uint64_t{block} * kSector, zeros.data(), zeros.size()))
        return status;

    // The reserve copy cannot be a byte copy of the main one, since each tag names its own sector.
    // Both copies point at the same file set and integrity sequence.
    for (uint32_t copy : {0u, 16u}) {
        const uint32_t at = block + copy;
        build.PrimaryVolume();
        if (int status = build.Put(at, kTagPrimaryVolume, 512, at))
            return status;
        build.ImplementationUse();
        if (int status = build.Put(at + 1, kTagImplementationUse, 512, at + 1))
            return status;
        build.Partition(partitionLength);
        if (int status = build.Put(at + 2, kTagPartition, 512, at + 2))
            return status;
        build.LogicalVolume(fileSet, block + 32);
        if (int status = build.Put(at + 3, kTagLogicalVolume, kLvdMaps + kMap1Size, at + 3))
            return status;
        build.UnallocatedSpace();
        if (int status = build.Put(at + 4, kTagUnallocatedSpace, 24, at + 4))
            return status;
        // The buffer still holds the previous descriptor; a terminator is an empty body with a
        // tag.
        build.Fresh();
        if (int status = build.Put(at + 5, kTagTerminating, 512, at + 5))
            return status;
    }
    build.Integrity(partitionLength);
    if (int status = build.Put(block + 32, kTagIntegrity, 134, block + 32))
        return status;
    build.Fresh();
    if (int status = build.Put(block + 33, kTagTerminating, 512, block + 33))
        return status;

    // The anchors: 300 at the end, so the last sector and the one 256 before
    // it both hold one, then 256 and 512 when the write had them.
    const uint32_t end = sink.UsedEnd();
    if (int status = sink.ReserveAt(end, kUDFTrailingAnchors, true, &extent))
        return status;
    for (uint32_t i = 0; i < kUDFTrailingAnchors; ++i) {
        build.Anchor(block);
        if (int status = build.Put(end + i, kTagAnchor, 512, end + i))
            return status;
    }
    for (uint32_t at : settings.ReplacedAnchors) {
        // Sectors below this limit belong to the new volume or its trailing anchors and must not
        // be overwritten. With end at 1000, an old anchor at 1250 is skipped and one at 1500 is
        // written.
        if (at < end + kUDFTrailingAnchors)
            continue;
        build.Anchor(block);
        if (int status = build.Put(at, kTagAnchor, 512, at))
            return status;
    }
    for (uint32_t at : {256u, 512u}) {
        // Without its flag the sector was not obtained for an anchor and may hold other data, so
        // it is left alone.
        if ((at == 256 && settings.HaveSector256) || (at == 512 && settings.HaveSector512)) {
            build.Anchor(block);
            if (int status = build.Put(settings.First + at, kTagAnchor, 512, settings.First + at))
                return status;
        }
    }
    // Each tag names the sector the anchor lies in on the disc, wherever
    // its bytes are kept until then.
    for (const UDFAnchorPlace& more : settings.MoreAnchors) {
        build.Anchor(block);
        if (!more.Memory) {
            if (int status = build.Put(more.Sector, kTagAnchor, 512, more.Sector))
                return status;
            continue;
        }
        // Put would send the sector to the sink, so the tag is made here and the full 2048 bytes
        // are copied to Memory.
        context.Document->MakeUDFTag(build.sector.data(), more.Sector, kTagAnchor, 0, 512);
        std::copy(build.sector.begin(), build.sector.end(), more.Memory);
    }
    return 0;
}
