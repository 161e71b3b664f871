// Opening an HFS volume: the master directory block, the catalog and
// extents overflow B-trees, the tree of folders and files with both forks of
// every file held in the sector map.
#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/apple_partition.h"
#include "imagetree/hfs_layout.h"
#include "imagetree/hfs_record_loader.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/mac_roman_text.h"

using namespace orvel::hfs;

namespace {

// Decodes the 12 bytes of three big-endian (start, count) pairs. The same form serves both forks
// of a file and the B-trees' own extents in the master directory block.
std::vector<NodeForkExtent> ExtentRecord(const uint8_t* record)
{
    return DecodeExtentRecord(BTreeFormat::HFS, record);
}

// Turns one catalog leaf record into the loader's fields. False means the record is not a usable
// folder or file: thread records end here by their type byte, as do records too short for their
// kind or with a key too short for its name.
bool ParseRecord(const std::vector<uint8_t>& node, const NodeRecord& record, CatalogRecordFields& fields)
{
    const uint8_t* key = node.data() + record.key;
    const uint8_t* data = node.data() + record.data;
    if (data[0] != cat::kFolder && data[0] != cat::kFile)
        return false;
    fields.folder = data[0] == cat::kFolder;
    if (!record.Fits(fields.folder ? cat::kFolderRecordSize : cat::kFileRecordSize))
        return false;
    if (record.keyLength < cat::kKeyName)
        return false;
    // A length byte above 31 is cut to 31 rather than refused. The key length does not count its
    // own byte, so a five-byte name needs a key length of at least 6 + 5 = 11.
    const uint32_t nameLength = std::min<uint32_t>(key[cat::kKeyName], 31);
    if (cat::kKeyName + nameLength > record.keyLength)
        return false;
    fields.name = orvel::text::MacRomanToUtf8(key + cat::kKeyName + 1, nameLength);

    // Folders and files have separate slots in this block, so the zero fill leaves the other
    // kind's slots empty. Values are copied as raw big-endian bytes, even those also decoded into
    // fields.
    fields.header.assign(info::kSize, 0);
    uint8_t* h = fields.header.data();
    if (fields.folder) {
        fields.id = Be32(data + cat::kFolderId);
        fields.finderFlags = Be16(data + cat::kFolderFinderFlags);
        fields.created = Be32(data + cat::kFolderCreated);
        std::memcpy(h + info::kRecordFlags, data + cat::kFolderFlags, 2);
        std::memcpy(h + info::kFolderUserInfo, data + cat::kFolderUserInfo, 16);
        std::memcpy(h + info::kFolderFinderInfo, data + cat::kFolderFinderInfo, 16);
        std::memcpy(h + info::kCreated, data + cat::kFolderCreated, 4);
        std::memcpy(h + info::kModified, data + cat::kFolderModified, 4);
        std::memcpy(h + info::kBackup, data + cat::kFolderBackup, 4);
    } else {
        fields.id = Be32(data + cat::kFileId);
        fields.finderFlags = Be16(data + cat::kFileFinderFlags);
        fields.created = Be32(data + cat::kFileCreated);
        fields.dataSize = Be32(data + cat::kFileDataSize);
        fields.resourceSize = Be32(data + cat::kFileResourceSize);
        fields.dataInline = ExtentRecord(data + cat::kFileDataExtents);
        fields.resourceInline = ExtentRecord(data + cat::kFileResourceExtents);
        // File flags are one byte where folder flags are two, so the second flag byte stays zero
        // for a file.
        h[info::kRecordFlags] = data[cat::kFileFlags];
        std::memcpy(h + info::kFileUserInfo, data + cat::kFileUserInfo, 16);
        std::memcpy(h + info::kFileFinderInfo, data + cat::kFileFinderInfo, 16);
        std::memcpy(h + info::kCreated, data + cat::kFileCreated, 4);
        std::memcpy(h + info::kModified, data + cat::kFileModified, 4);
        std::memcpy(h + info::kBackup, data + cat::kFileBackup, 4);
        std::memcpy(h + info::kResourceSize, data + cat::kFileResourceSize, 4);
    }
    return true;
}

constexpr CatalogFormat kFormat{&ParseRecord, false};

// Reads fields that LoadHFSVolume sets, so it is valid only after them. The start is widened
// before multiplying: sector 8388608 times 512 is already 2^32.
ForkGeometry HFSGeometry(const OrvelISOControl* document)
{
    return {document->SourceFile, uint64_t{document->SourceHFSAllocationStart} * 512, document->SourceHFSBlockSize};
}

}  // namespace

int OrvelISOControl::LoadHFSVolume()
{
    uint64_t base = 0;
    const HFSVolumeKind kind = MarkHFSVolumes(this, SourceFile, &base);
    // The margin of 0xFFFF leaves room for the 16-bit first allocation block added to base below,
    // so the sum still fits 32 bits.
    if (kind != HFSVolumeKind::HFS || base > UINT32_MAX - 0xFFFF)
        return kImageFailed;
    std::array<uint8_t, mdb::kSize> block{};
    if (SourceFile->Seek(static_cast<int64_t>(base * 512 + kVolumeHeaderOffset), 0) != 0 ||
        SourceFile->Read(block.data(), block.size()) != block.size() || Be16(block.data()) != mdb::kSignature)
        return kImageFailed;
    const uint32_t blockSize = Be32(block.data() + mdb::kBlockSize);
    if (!IsUsableBlockSize(blockSize))
        return kImageFailed;
    // Stored only once the signature and block size have passed, so a refusal above leaves these
    // fields as they were.
    SourceHFSMasterDirectoryBlock = block;
    SourceHFSVolumeStart = static_cast<uint32_t>(base);
    // The block number counts 512-byte sectors from the volume's start: base 64 and first block 16
    // give sector 80.
    SourceHFSAllocationStart = static_cast<uint32_t>(base) + Be16(block.data() + mdb::kFirstAllocationBlock);
    SourceHFSBlockSize = blockSize;
    SourceHFSBlockMask = blockSize - 1;

    CatalogIndex index;
    index.catalog.format = index.extents.format = BTreeFormat::HFS;
    // Needs the allocation start and block size stored above.
    index.catalog.geometry = index.extents.geometry = HFSGeometry(this);
    index.catalog.extents = ExtentRecord(block.data() + mdb::kCatalogExtents);
    index.extents.extents = ExtentRecord(block.data() + mdb::kExtentsExtents);
    return LoadCatalogVolume(this, index, kFormat, base, SourceHFSCatalogHeader, SourceHFSExtentsHeader);
}

int OrvelISOControl::ReadHFSFork(const std::vector<NodeForkExtent>& fork, uint64_t offset, uint32_t count,
                                 uint8_t* buffer, uint32_t* done)
{
    // Being recursive, the lock can be taken again by a thread that already holds it.
    std::lock_guard<std::recursive_mutex> hold(SourceLock);
    return ReadFork(HFSGeometry(this), fork, offset, count, buffer, done);
}

// The volume search at open: which Apple file systems the image holds.
// Where the volume lies is kept even when its tree is never loaded (a
// hybrid shows its Rock Ridge or Joliet tree): a save that switches the
// volume off erases its headers there.
void OrvelISOControl::DetectHFSVolumes(OrvelFile* file)
{
    uint64_t base = 0;
    const HFSVolumeKind kind = MarkHFSVolumes(this, file, &base);
    // A start that does not fit the 32-bit fields leaves both unchanged.
    if (base > UINT32_MAX)
        return;
    if (kind == HFSVolumeKind::HFS)
        SourceHFSVolumeStart = static_cast<uint32_t>(base);
    else if (kind != HFSVolumeKind::None)
        SourceHFSPlusVolumeStart = static_cast<uint32_t>(base);
}

int OrvelISONodeObject::LoadHFSRecord(void* catalogIndex, void* item)
{
    // The untyped pointers pass straight through, so the compiler cannot catch a wrong argument;
    // the shared format makes nodes parse as they do in the volume load.
    return LoadCatalogNodeHook(this, catalogIndex, item, kFormat);
}

int OrvelISONodeTree::LoadHFSRecord(void* catalogIndex, void* item)
{
    return LoadCatalogFolderHook(this, catalogIndex, item, kFormat);
}
