#include "imagetree/xbox_reader.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/xbox_directory.h"
#include "imagetree/xbox_layout.h"

using namespace orvel::xbox;
using orvel::bytes::Le32;

namespace {

constexpr char kRootName[] = "XBOX DVD";

// The state of one tree load on this thread: the directories already read
// (a directory naming an ancestor or one loaded elsewhere is not followed
// again) and the depth.
struct XboxLoadState {
    std::unordered_set<uint32_t> directories;
    int depth = 0;
};
thread_local XboxLoadState* activeLoad = nullptr;

class XboxLoadScope {
public:
    XboxLoadScope()
    {
        if (!activeLoad)
            activeLoad = owned_ = new XboxLoadState;
    }
    ~XboxLoadScope()
    {
        if (owned_) {
            activeLoad = nullptr;
            delete owned_;
        }
    }
    XboxLoadScope(const XboxLoadScope&) = delete;
    XboxLoadScope& operator=(const XboxLoadScope&) = delete;
    XboxLoadState& State() { return *activeLoad; }

private:
    XboxLoadState* owned_ = nullptr;
};

}  // namespace

int DetectXboxHeader(OrvelFile* file, uint64_t imageSectors, bool& found, XboxVolumeHeader& header)
{
    found = false;
    if (imageSectors <= kHeaderSector)
        return 0;
    std::vector<uint8_t> sector(kSectorSize);
    if (file->Seek(static_cast<int64_t>(uint64_t{kHeaderSector} * kSectorSize), 0) != 0 ||
        file->Read(sector.data(), kSectorSize) != kSectorSize)
        return kImageReadFailed;
    if (std::memcmp(sector.data() + kHeaderSignature, kSignature, kSignatureSize) != 0 ||
        std::memcmp(sector.data() + kHeaderTrailingSignature, kSignature, kSignatureSize) != 0)
        return 0;
    found = true;
    header.RootSector = Le32(sector.data() + kHeaderRootSector);
    header.RootSize = Le32(sector.data() + kHeaderRootSize);
    return 0;
}

int LoadXboxVolume(OrvelISOControl* document, const XboxVolumeHeader& header)
{
    document->ISO9660Enabled = 0;
    document->UDFEnabled = 0;
    document->XboxFound = document->XboxEnabled = 1;
    // The root's entry as its parent would hold it: a folder named by one
    // zero byte.
    uint8_t entry[EntryBytes(1)] = {};
    orvel::bytes::PutLe32(entry + kEntrySector, header.RootSector);
    orvel::bytes::PutLe32(entry + kEntrySize, header.RootSize);
    entry[kEntryAttributes] = kAttrDirectory;
    entry[kEntryNameLength] = 1;
    auto* root = new OrvelISONodeTree(document, nullptr, kRootName);
    document->RootFolder = root;
    if (int status = root->LoadXboxEntry(entry, 1)) {
        document->RootFolder = nullptr;
        delete root;
        return status;
    }
    root->Name = kRootName;
    document->VolumeLabel = kRootName;
    document->SetDefaultVolumeTexts();
    return 0;
}

int OrvelISONodeObject::LoadXboxEntry(const uint8_t* entry, int)
{
    // The caller hands a whole entry: the fixed part and its name bytes.
    const uint32_t size = Le32(entry + kEntrySize);
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{size} + Control->SectorSize - 1) / Control->SectorSize);
    std::string name(reinterpret_cast<const char*>(entry + kEntryName), entry[kEntryNameLength]);
    name.erase(std::find(name.begin(), name.end(), ';'), name.end());
    if (name.empty())
        return kImageInvalidFileEntry;
    Flags = 0;
    Extent = nullptr;
    StartSector = size ? Le32(entry + kEntrySector) : 0;
    SectorCount = size ? sectors : 0;
    if (size && !Control->SourceHolds(StartSector, SectorCount)) {
        // Data past the end of the image is damage: never held, or a save
        // would grow the image to cover it.  The file cannot be read.
        Flags = kNodeDamaged;
    } else if (size) {
        // Every sector is held, also where another entry's data overlaps.
        if (Control->SectorMap.ReserveRange(&Extent, StartSector, SectorCount, false) != 0) {
            Extent = nullptr;
            return kImageFailed;
        }
        if (int status = Control->AddUsedSectors(SectorCount)) {
            Control->SectorMap.Release(Extent);
            Extent = nullptr;
            return status;
        }
    }
    Size = size;
    Name = name;
    Date.fill(0);
    Attributes = ((entry[kEntryAttributes] & kAttrDirectory) ? kNodeDirectory : 0) |
                 ((entry[kEntryAttributes] & kAttrHidden) ? kNodeHidden : 0);
    if (NodeExtras* extras = ExistingExtras())
        extras->SourcePath.clear();
    return 0;
}

int OrvelISONodeTree::LoadXboxEntry(const uint8_t* entry, int flag)
{
    if (int status = OrvelISONodeObject::LoadXboxEntry(entry, flag))
        return status;
    // Emptying the folder re-estimates its size: the entry's is kept first.
    const uint64_t directoryBytes = Size;
    DeleteChildren();
    // The directory is written anew by every save, so its sectors are free
    // for reuse; they stay counted.
    if (Extent) {
        Control->SectorMap.Release(Extent);
        Extent = nullptr;
    }
    if (directoryBytes == 0)
        return 0;
    XboxLoadScope scope;
    XboxLoadState& state = scope.State();
    const uint64_t imageSectors = Control->SourceFile ? Control->SourceFile->Size / Control->SectorSize : 0;
    if (state.depth >= kMaxXboxDepth || directoryBytes > kMaxXboxDirectoryBytes)
        return kImageInvalidDirectory;
    if (uint64_t{StartSector} + SectorCount > imageSectors)
        return kImageReadFailed;  // checked before anything is allocated
    if (!state.directories.insert(StartSector).second)
        return kImageInvalidDirectory;  // its own folder, an ancestor, or loaded already

    std::vector<uint8_t> data;
    if (int status = Control->ReadSectorsToBuffer(StartSector, SectorCount, data))
        return status;
    ++state.depth;
    std::vector<uint8_t> bytes;
    WalkXboxDirectory(data.data(), std::min<size_t>(data.size(), directoryBytes), [&](size_t, const XboxDirEntry& found) {
        const bool folder = found.Attributes & kAttrDirectory;
        OrvelISONodeObject* child = folder ? static_cast<OrvelISONodeObject*>(new OrvelISONodeTree(Control, this, nullptr))
                                           : new OrvelISONodeFile(Control, this, nullptr);
        bytes.assign(EntryBytes(found.Name.size()), 0);
        EncodeXboxEntry(found, bytes.data());
        if (child->LoadXboxEntry(bytes.data(), 0) == 0 && AddChild(child) == 0)
            return;
        // A child that cannot be loaded goes missing; its siblings still load.
        if (!folder)
            child->ReleaseSectors();
        delete child;
    });
    --state.depth;
    return 0;
}
