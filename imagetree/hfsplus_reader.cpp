// Opening an HFS+ volume: the volume header, the catalog and extents
// overflow B-trees, the tree of folders and files with both forks of every
// file held in the sector map.
#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/apple_partition.h"
#include "imagetree/hfs_record_loader.h"
#include "imagetree/hfsplus_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"

using namespace orvel::hfs;
namespace hp = orvel::hfsplus;

namespace {

// The name the volume gives its private-data folder: four zero characters,
// then "HFS+ Private Data".
constexpr char kPrivateFolderName[] = "HFS+ Private Data";
// Fifteen units: four zeros and the first 11 characters of the name. The length test in
// ParseRecord stands in for the last six.
constexpr char16_t kPrivateFolderPrefix[] = u"\0\0\0\0HFS+ Privat";

std::vector<NodeForkExtent> InlineExtents(const uint8_t* extents)
{
    return DecodeExtentRecord(BTreeFormat::HFSPlus, extents);
}

// The fields are not reset here: a folder leaves the fork sizes and extents as they were, so
// callers pass a fresh CatalogRecordFields. After a false return they may be partly filled.
bool ParseRecord(const std::vector<uint8_t>& node, const NodeRecord& record, CatalogRecordFields& fields)
{
    const uint8_t* key = node.data() + record.key;
    const uint8_t* data = node.data() + record.data;
    const uint16_t type = Be16(data);
    if (type != hp::cat::kFolder && type != hp::cat::kFile)
        return false;
    fields.folder = type == hp::cat::kFolder;
    if (!record.Fits(fields.folder ? hp::cat::kFolderRecordSize : hp::cat::kFileRecordSize))
        return false;
    // The name must lie inside the key (whose length leaves out its own two
    // bytes), and the key before the record.
    if (record.keyLength < hp::cat::kKeyName)
        return false;
    // A stored length above 255, the HFS+ limit, is cut to it and must still fit. For 21 units the
    // name ends at byte 6 + 2 + 42 = 50, so keyLength must be at least 48.
    const uint32_t nameLength = std::min<uint32_t>(Be16(key + hp::cat::kKeyName), 255);
    if (hp::cat::kKeyName + 2 + 2 * nameLength > record.keyLength + 2)
        return false;
    const uint8_t* name = key + hp::cat::kKeyName + 2;
    bool isPrivate = nameLength == 21;
    for (size_t i = 0; isPrivate && i < 15; ++i)
        isPrivate = Be16(name + 2 * i) == static_cast<uint16_t>(kPrivateFolderPrefix[i]);
    // A file with this name stays an ordinary file.
    fields.privateFolder = isPrivate && fields.folder;
    if (fields.privateFolder) {
        fields.name = kPrivateFolderName;
    } else {
        // The converter stops at a zero character; the private folder's name
        // is the only one that begins with zeros.
        fields.name = orvel::text::Utf16BEToUtf8(name, 2 * nameLength);
    }
    fields.id = Be32(data + hp::cat::kId);
    fields.finderFlags = Be16(data + hp::cat::kFinderFlags);
    fields.created = Be32(data + hp::cat::kDates);

    // The copied bytes keep their on-disk big-endian order. Zero-filling matters because files and
    // folders use different slots: a folder's user info goes to 52 and leaves a file's slot at 20
    // zero.
    fields.header.assign(hp::info::kSize, 0);
    uint8_t* h = fields.header.data();
    std::memcpy(h + hp::info::kRecordFlags, data + hp::cat::kFlags, 2);
    std::memcpy(h + hp::info::kBsdInfo, data + hp::cat::kBsdInfo, 16);
    std::memcpy(h + (fields.folder ? hp::info::kFolderUserInfo : hp::info::kFileUserInfo), data + hp::cat::kUserInfo,
                16);
    std::memcpy(h + (fields.folder ? hp::info::kFolderFinderInfo : hp::info::kFileFinderInfo),
                data + hp::cat::kFinderInfo, 16);
    std::memcpy(h + hp::info::kDates, data + hp::cat::kDates, 20);
    h[hp::info::kPrivateMark] = fields.privateFolder ? 1 : 0;
    if (!fields.folder) {
        const uint8_t* dataFork = data + hp::cat::kDataFork;
        const uint8_t* resourceFork = data + hp::cat::kResourceFork;
        fields.dataSize = Be64(dataFork);
        fields.resourceSize = Be64(resourceFork);
        // Fills 8 of the last 24 bytes; the other 16 stay zero.
        std::memcpy(h + hp::info::kResourceSize, resourceFork, 8);
        fields.dataInline = InlineExtents(dataFork + hp::vh::kForkExtents);
        fields.resourceInline = InlineExtents(resourceFork + hp::vh::kForkExtents);
    }
    return true;
}

constexpr CatalogFormat kFormat{&ParseRecord, true};

// Turns the start from 512-byte blocks into bytes: 64 becomes 32,768. It reads the document's
// fields, so LoadHFSPlusVolume must have set them.
ForkGeometry PlusGeometry(const OrvelISOControl* document)
{
    return {document->SourceFile, uint64_t{document->SourceHFSPlusVolumeStart} * 512,
            document->SourceHFSPlusBlockSize};
}

}  // namespace

int OrvelISOControl::LoadHFSPlusVolume()
{
    uint64_t base = 0;
    // An HFSX volume is refused below although this call sets its HFS+ flags. A start beyond 32
    // bits is refused because it is stored as a 32-bit value.
    const HFSVolumeKind kind = MarkHFSVolumes(this, SourceFile, &base);
    if (kind != HFSVolumeKind::HFSPlus || base > UINT32_MAX)
        return kImageFailed;
    std::array<uint8_t, hp::vh::kSize> header{};
    if (SourceFile->Seek(static_cast<int64_t>(base * 512 + kVolumeHeaderOffset), 0) != 0 ||
        SourceFile->Read(header.data(), header.size()) != header.size())
        return kImageFailed;
    const uint32_t blockSize = Be32(header.data() + hp::vh::kBlockSize);
    if (!IsUsableBlockSize(blockSize))
        return kImageFailed;
    // Set before PlusGeometry is called below, which reads the start and the block size. The mask
    // picks the offset within a block, 0xFFF for 4096, and that needs a power of two.
    SourceHFSPlusVolumeStart = static_cast<uint32_t>(base);
    SourceHFSPlusBlockSize = blockSize;
    SourceHFSPlusBlockMask = blockSize - 1;
    SourceHFSPlusVolumeHeader = header;

    CatalogIndex index;
    index.catalog.format = index.extents.format = BTreeFormat::HFSPlus;
    index.catalog.geometry = index.extents.geometry = PlusGeometry(this);
    // Both trees are located from the fork data in the volume header: 272 + 16 = 288 for the
    // catalog, 192 + 16 = 208 for the extents tree.
    index.catalog.extents = InlineExtents(header.data() + hp::vh::kCatalogFork + hp::vh::kForkExtents);
    index.extents.extents = InlineExtents(header.data() + hp::vh::kExtentsFork + hp::vh::kForkExtents);
    return LoadCatalogVolume(this, index, kFormat, base, SourceHFSPlusCatalogHeader, SourceHFSPlusExtentsHeader);
}

int OrvelISOControl::ReadHFSPlusFork(const std::vector<NodeForkExtent>& fork, uint64_t offset, uint32_t count,
                                     uint8_t* buffer, uint32_t* done)
{
    // Fork reads share SourceFile, so they must not interleave; the recursive mutex lets a thread
    // that already holds the lock read a fork.
    std::lock_guard<std::recursive_mutex> hold(SourceLock);
    return ReadFork(PlusGeometry(this), fork, offset, count, buffer, done);
}

int OrvelISONodeObject::LoadHFSPlusRecord(void* catalogIndex, void* item)
{
    return LoadCatalogNodeHook(this, catalogIndex, item, kFormat);
}

int OrvelISONodeTree::LoadHFSPlusRecord(void* catalogIndex, void* item)
{
    // A folder loads its children too, where the OrvelISONodeObject method stops at the one
    // record.
    return LoadCatalogFolderHook(this, catalogIndex, item, kFormat);
}
