// The ways a node is made without reading the opened image: attaching a disk
// file or folder, a callback file described by a search record, a copy of a
// node of the tree, and a new empty folder.
#include <set>
#include <string_view>
#include <utility>

#include "core/background_work.h"
#include "core/status_codes.h"
#include "imagetree/apple_catalog_info.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file.h"
#include "platform/folder_listing.h"

namespace {

constexpr uint64_t kLargestAttachedFile = 0xFFFFFFFFull;  // the records of the writers hold 32-bit sizes

// Folders being attached on this thread, by device and inode: a bind mount or
// a link that leads back into the walk is not entered twice.
thread_local std::set<std::pair<dev_t, ino_t>> foldersBeingAttached;

// The status of the entry being added, taken once by the folder walk and
// used by each step of adding it: a tree of many files would otherwise be
// stat'ed four times a file.  It holds for that one path only.
struct KnownStatus {
    std::string Path;
    orvel::platform::FileStatus Status;
    bool Set = false;
};
thread_local KnownStatus knownStatus;

// The status of what path names, links followed.
std::optional<orvel::platform::FileStatus> StatFollowing(const char* path)
{
    if (knownStatus.Set && knownStatus.Path == path)
        return knownStatus.Status;
    return orvel::platform::StatPath(path, true);
}

// What the folder walk learnt of one entry before adding it.
struct EntryStatus {
    std::optional<orvel::platform::FileStatus> Status;  // nothing when the entry cannot be stat'ed
    bool Skip = false;                                   // a link to a folder, or a dangling link
};

// A link to a folder is not followed: it could lead back up the tree.  What
// is not a link is what it names: the one status serves.
EntryStatus StatEntry(const std::string& path)
{
    EntryStatus entry;
    entry.Status = orvel::platform::StatPath(path, false);
    if (entry.Status && entry.Status->isSymlink) {
        entry.Status = orvel::platform::StatPath(path, true);
        entry.Skip = !entry.Status || entry.Status->isDirectory;
    }
    return entry;
}

// The statuses of a folder's entries, taken on a few threads for a large
// folder: a folder of tens of thousands of files otherwise waits on one
// status call after another.  The order of the entries is kept.
constexpr size_t kEntriesPerThread = 1024;
constexpr unsigned kMostStatThreads = 4;

std::vector<EntryStatus> StatEntries(const std::string& base, const std::vector<std::string>& names)
{
    std::vector<EntryStatus> entries(names.size());
    ForEachOnFewThreads(names.size(), kEntriesPerThread, kMostStatThreads,
                        [&](size_t i) { entries[i] = StatEntry(base + names[i]); });
    return entries;
}

// A node that failed half-way gives back what it already took, then goes.
void DiscardNode(OrvelISONodeObject* node)
{
    if (!node->IsFolder())
        node->ReleaseSectors();
    delete node;  // a folder with a parent releases itself
}

// Why a disk entry of this status cannot be attached, or 0.
int DiskStatusError(const std::optional<orvel::platform::FileStatus>& status)
{
    // Only files and folders have contents to take; a pipe or a device
    // would block or never end.
    if (!status || (!status->isRegular && !status->isDirectory))
        return kImageCannotLoadFile;
    if (status->isRegular && status->size > kLargestAttachedFile)
        return kImageFileTooLarge;
    return 0;
}

// What a disk entry's path and status give its node, all but the size.
// Nothing outside the node is touched: the nodes of a large drop are filled
// on several threads at once.
void FillFromDisk(OrvelISONodeObject& node, const char* path, const orvel::platform::FileStatus& status)
{
    node.Flags = kNodeOutsideImage;
    // The constructor was given the name already, as a rule.
    const std::string_view name = DiskName(path);
    if (name.size() > kNodeNameMaxCharacters)
        node.Name = CutUtf8Characters(std::string(name), kNodeNameMaxCharacters);
    else if (node.Name != name)
        node.Name.assign(name);
    node.MakeExtras().SourcePath = path;
    node.Attributes = status.isDirectory ? kNodeDirectory : 0;
    OrvelISOControl::FileTimeToNodeDate(status.lastWrite, node.Date.data());
    node.ClearRecord();
    node.StartSector = 0;
    node.SectorCount = 0;
}

}  // namespace

std::string_view DiskName(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int OrvelISONodeObject::LoadFromDiskBase(const char* path, bool* isFolder)
{
    if (!path)
        return kImageFailed;
    const auto status = StatFollowing(path);
    if (int result = DiskStatusError(status))
        return result;
    *isFolder = status->isDirectory;
    if (int result = SetCountedSize(status->isDirectory ? Control->SectorSize : status->size))
        return result;
    FillFromDisk(*this, path, *status);
    Control->SetModified(1);
    return 0;
}

int OrvelISONodeFile::TakeDiskFile(const char* path, const orvel::platform::FileStatus& status)
{
    if (!path)
        return kImageFailed;
    if (int result = DiskStatusError(status))
        return result;
    if (!status.isRegular)
        return kImageFailed;
    FillFromDisk(*this, path, status);
    return 0;
}

int OrvelISONodeFile::JoinParent(const orvel::platform::FileStatus& status)
{
    if (!Parent)
        return kImageFailed;
    if (int result = SetCountedSize(status.size))
        return result;
    Control->SetModified(1);
    Parent->SetModified(1);
    if (int result = Parent->AddChild(this)) {
        SetCountedSize(0);  // out of the tree, out of the count
        return result;
    }
    return 0;
}

int OrvelISONodeTree::LoadFromDisk(const char* path)
{
    bool isFolder = false;
    if (int status = LoadFromDiskBase(path, &isFolder))
        return status;
    if (!(Attributes & kNodeDirectory))
        return kImageFailed;
    const auto self = StatFollowing(path);
    if (!self)
        return kImageCannotLoadFile;
    const std::pair<dev_t, ino_t> key{self->device, self->inode};
    if (!foldersBeingAttached.insert(key).second)
        return kImageFailed;
    auto names = orvel::platform::ListFolder(path);
    if (!names)
        names.emplace();
    std::string base = path;
    if (base.empty() || base.back() != '/')
        base += '/';
    const std::vector<EntryStatus> entries = StatEntries(base, *names);
    for (size_t i = 0; i < names->size(); ++i) {
        if (entries[i].Skip)
            continue;
        const std::string child = base + (*names)[i];
        if (entries[i].Status) {
            knownStatus.Path = child;
            knownStatus.Status = *entries[i].Status;
            knownStatus.Set = true;
        }
        // An entry that fails is left out and the walk goes on; it is noted
        // so that the user hears of it.
        if (const int result = AddDiskItem(child.c_str(), nullptr))
            Control->LeftOutEntries.push_back({child, result});
        knownStatus.Set = false;
    }
    const bool foundAny = !names->empty();
    foldersBeingAttached.erase(key);
    if (foundAny) {
        if (Parent)
            Parent->SetModified(1);
        SetModified(1);
    }
    return 0;
}

int OrvelISONodeTree::AddDiskItem(const char* path, OrvelISONodeObject** out)
{
    if (out)
        *out = nullptr;
    if (!path)
        return kImageFailed;
    const auto status = StatFollowing(path);
    const std::string name(DiskName(path));
    OrvelISONodeObject* node = nullptr;
    if (!status || status->isDirectory)
        node = new OrvelISONodeTree(Control, this, name.c_str());
    else
        node = new OrvelISONodeFile(Control, this, name.c_str());
    int result = node->LoadFromDisk(path);
    if (result == 0)
        result = AddChild(node);
    if (result != 0) {
        DiscardNode(node);
        return result;
    }
    if (out)
        *out = node;
    return 0;
}

int OrvelISONodeTree::AddDiskItem(const char* path, const orvel::platform::FileStatus& status,
                                  OrvelISONodeObject** out)
{
    if (!path)
        return AddDiskItem(path, out);
    knownStatus.Path = path;
    knownStatus.Status = status;
    knownStatus.Set = true;
    const int result = AddDiskItem(path, out);
    knownStatus.Set = false;
    return result;
}

int OrvelISONodeTree::AddFileFromFindData(const _WIN32_FIND_DATA_RECORD& record, OrvelISONodeObject** out)
{
    if (out)
        *out = nullptr;
    auto* node = new OrvelISONodeFile(Control, this, record.FileName.c_str());
    int result = node->LoadFromFindData(record);
    if (result == 0)
        result = AddChild(node);
    if (result != 0) {
        DiscardNode(node);
        return result;
    }
    if (out)
        *out = node;
    return 0;
}

namespace {

void ReleaseForkPieces(OrvelISOMemMgr& map, const std::vector<const NodeForkExtent*>& pieces)
{
    for (const NodeForkExtent* piece : pieces)
        map.ReleaseRange(piece->Extent, piece->FirstSector, piece->SectorCount);
}

// Every piece of both forks held once more (the forks may be fragmented, so
// the copy reads and releases exactly what its source does); the pieces
// taken are added to held.  False, with nothing more held, when a piece
// cannot be taken.
bool HoldForks(OrvelISOMemMgr& map, NodeHFSCatalogInfo& info, std::vector<const NodeForkExtent*>& held)
{
    const size_t before = held.size();
    for (auto* fork : {&info.DataFork, &info.ResourceFork}) {
        for (NodeForkExtent& piece : *fork) {
            if (!piece.SectorCount)
                continue;
            if (map.ReserveRange(&piece.Extent, piece.FirstSector, piece.SectorCount, false) != 0) {
                ReleaseForkPieces(map, {held.begin() + static_cast<ptrdiff_t>(before), held.end()});
                held.resize(before);
                return false;
            }
            held.push_back(&piece);
        }
    }
    return true;
}

}  // namespace

// A copy of a file read from an HFS or HFS+ volume.  Such a file counts its
// own data (the reader counted the source's, and a removal takes a file's
// out again), and a save writes each copy's data apart, so the copy counts
// its size too: a move, which is a copy and then a remove, leaves the count
// as it was.  Nothing is held when the copy fails.
int OrvelISONodeObject::CopyAppleForks(OrvelISONodeObject* source)
{
    OrvelISOMemMgr& map = Control->SectorMap;
    std::unique_ptr<NodeHFSCatalogInfo> hfs, plus;
    std::vector<const NodeForkExtent*> held;
    if (source->Extras().HFSRecord) {
        hfs = std::make_unique<NodeHFSCatalogInfo>(*source->Extras().HFSRecord);
        if (!HoldForks(map, *hfs, held))
            return kImageNoSpace;
    }
    if (source->Extras().HFSPlusRecord) {
        plus = std::make_unique<NodeHFSCatalogInfo>(*source->Extras().HFSPlusRecord);
        if (!HoldForks(map, *plus, held)) {
            ReleaseForkPieces(map, held);
            return kImageNoSpace;
        }
    }
    if (int status = SetCountedSize(source->Size)) {
        ReleaseForkPieces(map, held);
        return status;
    }
    if (hfs || plus || ExistingExtras()) {
        MakeExtras().HFSRecord = std::move(hfs);
        MakeExtras().HFSPlusRecord = std::move(plus);
    }
    StartSector = source->StartSector;
    SectorCount = source->SectorCount;
    const NodeHFSCatalogInfo& info = Extras().HFSPlusRecord ? *Extras().HFSPlusRecord : *Extras().HFSRecord;
    Extent = info.DataFork.empty() ? nullptr : info.DataFork.front().Extent;
    return 0;
}

// The Apple data a node of a hybrid's other tree carries goes with its copy,
// the resource fork held once more (a move is a copy and a remove: the fork
// must outlive the source).
int OrvelISONodeObject::CopyCarriedAppleInfo(OrvelISONodeObject* source)
{
    const NodeExtras& from = source->Extras();
    if (from.SourceISOName)
        MakeExtras().SourceISOName = std::make_unique<CarriedAppleName>(*from.SourceISOName);
    if (from.HiddenOnISO9660)
        MakeExtras().HiddenOnISO9660 = true;
    if (!from.SourceAppleInfo && !from.SourceAppleName)
        return 0;
    if (from.SourceAppleInfo && source->Control == Control) {
        auto info = std::make_unique<NodeHFSCatalogInfo>(*from.SourceAppleInfo);
        if (int status = HoldForkPieces(Control->SectorMap, info->ResourceFork))
            return status;
        MakeExtras().SourceAppleInfo = std::move(info);
        MakeExtras().SourceAppleInfoPlus = from.SourceAppleInfoPlus;
        MakeExtras().AssociatedFile = from.AssociatedFile;
    }
    if (from.SourceAppleName)
        MakeExtras().SourceAppleName = std::make_unique<CarriedAppleName>(*from.SourceAppleName);
    return 0;
}

// A copy shares its source's data: the same disk path, the same callback, or
// the same sectors of the opened image (held once more in the sector map, not
// counted again, as the data is in the image once).
int OrvelISONodeObject::CopyFromBase(OrvelISONodeObject* source)
{
    Name = source->Name;
    Flags = source->Flags;
    StartSector = 0;
    SectorCount = 0;
    Extent = nullptr;
    if (NodeExtras* extras = ExistingExtras())
        extras->SourcePath.clear();
    OrvelISOMemMgr& map = Control->SectorMap;
    if (source->IsFile()) {
        if (source->Flags & kNodeOutsideImage) {
            MakeExtras().SourcePath = source->Extras().SourcePath;
            if (int status = SetCountedSize(source->Size))
                return status;
        } else if (source->Extras().HFSRecord || source->Extras().HFSPlusRecord) {
            if (int status = CopyAppleForks(source))
                return status;
        } else if (source->Size != 0 && source->Extras().UDFEntry) {
            uint32_t entrySector = 0;
            if (int status = Control->MapUDFBlock(source->Extras().UDFEntry->EntryBlock,
                                                  source->Extras().UDFEntry->PartitionRef, &entrySector))
                return status;
            if (int status = map.ReserveBytesAt(&Extent, entrySector, source->Extras().UDFEntry->EntryLength))
                return status;
            for (_ISO_MEM_EXTENT* data : source->Extras().UDFEntry->DataExtents)
                map.AddHolder(data);
            MakeExtras().UDFEntry = std::make_unique<NodeUDFEntry>(*source->Extras().UDFEntry);
            StartSector = source->StartSector;
            SectorCount = source->SectorCount;
            Size = source->Size;
        } else if (source->Size != 0 && source->SectorCount != 0) {
            // Held as a range: the data may overlap another file's extent,
            // and every sector of it must stay taken while the copy lives.
            if (int status = map.ReserveRange(&Extent, source->StartSector, source->SectorCount, false))
                return status;
            std::vector<NodeISOExtent> held;
            for (NodeISOExtent more : source->Extras().MoreExtents) {
                if (more.Extent &&
                    map.ReserveRange(&more.Extent, more.StartSector, more.ExtAttrLength + more.SectorCount, false)) {
                    // A copy that fails holds nothing: the node is discarded
                    // with no start sector, so it could not let go later.
                    for (const NodeISOExtent& taken : held)
                        if (taken.Extent)
                            map.ReleaseRange(taken.Extent, taken.StartSector, taken.ExtAttrLength + taken.SectorCount);
                    map.ReleaseRange(Extent, source->StartSector, source->SectorCount);
                    Extent = nullptr;
                    return kImageNoSpace;
                }
                held.push_back(more);
            }
            if (!held.empty() || ExistingExtras())
                MakeExtras().MoreExtents = std::move(held);
            StartSector = source->StartSector;
            SectorCount = source->SectorCount;
            Size = source->Size;
        }
    } else if (int status = SetCountedSize(Control->SectorSize)) {
        return status;
    }
    if (int status = CopyCarriedAppleInfo(source))
        return status;
    Date = source->Date;
    Attributes = source->Attributes;
    // The source's record as far as its length byte reaches into what it
    // keeps, zeros up to the least a record holds; no Rock Ridge fields.
    RecordBuffer buffer;
    const std::span<const uint8_t> from = source->GetDirRecord(buffer);
    const size_t copied = from.empty() ? 0 : std::min<size_t>(from[0], from.size());
    if (copied == 0) {
        ClearRecord();
    } else {
        std::array<uint8_t, 255> record{};
        std::copy_n(from.data(), copied, record.data());
        SetRecord({record.data(), std::max<size_t>(copied, 34)});
    }
    Control->SetModified(1);
    return 0;
}

int OrvelISONodeTree::CopyFrom(OrvelISONodeObject* source)
{
    auto* folder = dynamic_cast<OrvelISONodeTree*>(source);
    if (!folder)
        return kImageFailed;
    if (int status = CopyFromBase(source))
        return status;
    Flags = kNodeOutsideImage;
    if (!(Attributes & kNodeDirectory))
        return kImageFailed;
    // A snapshot: the copy may be made inside the source itself.
    const std::vector<OrvelISONodeObject*> children = folder->Children;
    for (OrvelISONodeObject* child : children)
        AddCopyOf(child, nullptr);  // a child that fails is left out
    if (Parent)
        Parent->SetModified(1);
    SetModified(1);
    return 0;
}

int OrvelISONodeTree::AddCopyOf(OrvelISONodeObject* source, OrvelISONodeObject** out)
{
    if (out)
        *out = nullptr;
    if (!source || (!source->IsFolder() && !source->IsFile()))
        return kImageFailed;
    OrvelISONodeObject* node = nullptr;
    if (source->IsFolder())
        node = new OrvelISONodeTree(Control, this, source->Name.c_str());
    else
        node = new OrvelISONodeFile(Control, this, source->Name.c_str());
    int result = node->CopyFrom(source);
    if (result == 0)
        result = AddChild(node);
    if (result != 0) {
        DiscardNode(node);
        return result;
    }
    if (out)
        *out = node;
    return 0;
}

int OrvelISONodeTree::NewFolder(OrvelISONodeObject** out, const char* name)
{
    if (out)
        *out = nullptr;
    std::string chosen;
    if (name) {
        chosen = CutUtf8Characters(name, kNodeNameMaxCharacters);
        if (HasChildNamed(chosen.c_str()))
            return kImageFailed;
    } else {
        while (chosen.empty() && NewFolderCounter < 0x80000) {
            std::string candidate =
                NewFolderCounter == 0 ? "New Folder" : "New Folder " + std::to_string(NewFolderCounter);
            ++NewFolderCounter;
            if (!HasChildNamed(candidate.c_str()))
                chosen = std::move(candidate);
        }
        if (chosen.empty())
            return kImageFailed;
    }
    auto* folder = new OrvelISONodeTree(Control, this, chosen.c_str());
    int result = folder->InitEmpty();
    if (result == 0)
        result = AddChild(folder);
    if (result != 0) {
        delete folder;
        return result;
    }
    if (out)
        *out = folder;
    return 0;
}

int OrvelISONodeTree::InitEmpty()
{
    if (int status = SetCountedSize(Control->SectorSize))
        return status;
    Attributes |= kNodeDirectory;
    OrvelISOControl::FileTimeToNodeDate(orvel::platform::FileTimeNow(), Date.data());
    ClearRecord();
    StartSector = 0;
    SectorCount = 0;
    Control->SetModified(1);
    return 0;
}
