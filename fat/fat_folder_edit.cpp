// Editing a folder: adding local items and new folders, renaming, moving
// and removing children, and writing the folder's entries on save.
#include <algorithm>
#include <cstring>

#include "fat/fat_control.h"
#include "fat/fat_layout.h"
#include "fat/fat_names.h"
#include "fat/fat_nodes.h"
#include "platform/extract_folder.h"
#include "platform/file.h"
#include "platform/folder_listing.h"

using namespace orvel::fat;

namespace {

// Frees the cluster chain of node and of everything below it, using a stack instead of recursion,
// then deletes node. It takes a node that no parent lists in Children: nothing here removes it
// from such a list or gives slots back. The table is changed before the delete, while the Children
// lists can still be read.
void DropDetachedNode(OrvelFATDIObject* node)
{
    OrvelFATMemMgr* fat = node->Control()->FATManager;
    std::vector<OrvelDIObject*> pending{node};
    while (!pending.empty()) {
        OrvelDIObject* at = pending.back();
        pending.pop_back();
        if (at->FirstCluster && fat)
            fat->FreeChain(uint32_t(at->FirstCluster));
        // Cleared at once, so the freed chain can no longer be reached through this object.
        at->FirstCluster = 0;
        for (OrvelDIObject* child : at->Children)
            pending.push_back(child);
    }
    node->Parent = nullptr;
    delete node;
}

_PACKED_DIRENT DeletedTemplate()
{
    _PACKED_DIRENT entry{};
    entry[0] = kDeletedMark;
    entry[kEntryAttribute] = kAttrArchive;
    return entry;
}

}  // namespace

// Number of directory slots the name needs, with the short name and the long-name choice passed
// back. A plain short name takes one slot. Otherwise one slot holds the short entry and each 13
// UTF-16 units take another, rounded up: 20 units give 1 + (20 + 12) / 13 = 3.
uint32_t OrvelFATTreeObject::SlotsFor(const std::string& name, std::string& shortName, bool& longName)
{
    longName = MakeShortName(name, shortName) != 0;
    if (!longName)
        return 1;
    const size_t units = Utf8ToUtf16(name).size();
    return 1 + uint32_t((units + kLongCharsPerEntry - 1) / kLongCharsPerEntry);
}

// Records slots that FindFreeSlots has already found; SlotMap is not touched here. LastSlot is the
// place of the short entry, and FirstSlot is -1 when there are no long-name entries. With start 5
// and count 3, a long name gets 5 and 7. EntryDirty makes WriteDirectory build the entry anew.
void OrvelFATTreeObject::PlaceAt(OrvelFATDIObject* node, int32_t start, uint32_t count, bool longName,
                                 const std::string& shortName)
{
    node->FirstSlot = longName ? start : -1;
    node->LastSlot = start + int32_t(count) - 1;
    node->ShortName = shortName;
    node->Parent = this;
    node->EntryDirty = true;
    NoteShortName(shortName, 1);
}

// On failure the node is not in Children and remains the caller's to delete.
int OrvelFATTreeObject::AddChild(OrvelFATDIObject* node)
{
    if (node->Parent == this && node->LastSlot != -1)
        FreeSlots(node);
    std::string shortName;
    bool longName = false;
    const uint32_t count = SlotsFor(node->Name, shortName, longName);
    const int32_t start = FindFreeSlots(count);
    if (start < 0)
        return DI_ERR_ADD_FAILED;
    PlaceAt(node, start, count, longName, shortName);
    Children.push_back(node);
    NoteName(node, 1);
    return 0;
}

// Runs for a folder node that AddLocalItem has just made, and fills it from disk.
// AddLocalFolderContents calls AddLocalItem for each entry, which comes back here for subfolders,
// so a whole tree is added depth first. InitNewFolder must come before the contents, because
// children need the slot map it sets up.
int OrvelFATTreeObject::SetLocalSource(const char* path)
{
    if (const int result = OrvelFATDIObject::SetLocalSource(path))
        return result;
    if (!(Flags & FlagFolder))
        return 1;
    // The folder keeps the local folder's time, not the moment it was made.
    const orvel::platform::SystemTime localTime = Time;
    if (const int result = InitNewFolder())
        return result;
    Time = localTime;
    RefreshTexts();
    return AddLocalFolderContents(path);
}

int OrvelFATTreeObject::AddLocalFolderContents(const std::string& path)
{
    const auto names = orvel::platform::ListFolder(path);
    if (!names)
        return DI_ERR_FILE_NOT_FOUND;
    const std::string base = !path.empty() && path.back() == '/' ? path : path + "/";
    for (const std::string& name : *names) {
        const std::string item = base + name;
        // A link to a folder is not followed: it could lead back up the tree
        // or out to anything on the machine.  Links to files are taken.
        const auto link = orvel::platform::StatPath(item, false);
        // An item that is gone since the listing is skipped and does not fail the whole folder.
        if (!link)
            continue;
        const auto target = orvel::platform::StatPath(item);
        // This also skips links whose target is missing, and anything that is neither a regular
        // file nor a folder, such as a device or a pipe.
        if (!target || (link->isSymlink && target->isDirectory) || (!target->isRegular && !target->isDirectory))
            continue;
        if (const int result = AddLocalItem(item.c_str(), nullptr))
            return result;
    }
    Owner->SetModified(true);
    return 0;
}

int OrvelFATTreeObject::AddLocalItem(const char* path, OrvelDIObject** out)
{
    if (!path)
        return 1;
    if (const int damaged = Control()->CheckEditable())
        return damaged;
    const auto status = orvel::platform::StatPath(path);
    if (!status)
        return DI_ERR_FILE_NOT_FOUND;
    OrvelFATDIObject* node = nullptr;
    if (status->isDirectory)
        node = new OrvelFATTreeObject(Owner);
    else
        node = new OrvelFATFileObject(Owner);
    // The parent is set only while the source is read. It is cleared again before AddChild, which
    // would take a node with this parent and a slot as already placed and free its slots.
    node->Parent = this;
    int result = node->SetLocalSource(path);
    if (result == 0) {
        node->Parent = nullptr;
        result = AddChild(node);
    }
    if (result != 0) {
        // For a folder this also drops the children added before the failure, so their clusters
        // return to the table.
        DropDetachedNode(node);
        return result;
    }
    if (out)
        *out = node;
    return 0;
}

// Gives a new folder one cluster and an empty slot map. Size, Flags and Time are overwritten, so a
// caller that wants other values sets them afterwards. FlagFromOutside later tells WriteDirectory
// that there are no loaded slots to keep.
int OrvelFATTreeObject::InitNewFolder()
{
    OrvelFATControl* control = Control();
    Size = 0;
    Flags = FlagFromOutside | FlagFolder;
    const int64_t first = control->FATManager->AllocateChain(1);
    if (first < 0)
        return DI_ERR_NO_SPACE;
    FirstCluster = uint64_t(first);
    // A slot is 32 bytes, so a 2048-byte cluster holds 64.
    SlotCount = control->ClusterBytes / 32;
    SlotMap.assign(SlotCount, 0);
    SlotMap[0] = SlotMap[1] = 1;  // "." and ".."
    // The first two slots are taken by the dot entries, which WriteDirectory fills in on save.
    freeHint_ = 2;
    orvel::platform::FileTimeToSystemTime(orvel::platform::FileTimeNow(), Time);
    std::memset(RawEntry, 0, sizeof RawEntry);
    RefreshTexts();
    Owner->SetModified(true);
    return 0;
}

// A given name must be acceptable and not in use, or the result is 1. With a null name, "New
// Folder", "New Folder 1" and so on are tried until one is free.
int OrvelFATTreeObject::CreateNewFolder(OrvelDIObject** out, const char* name)
{
    if (const int damaged = Control()->CheckEditable())
        return damaged;
    std::string chosen;
    if (name) {
        if (!IsAcceptableName(name) || HasChildName(name))
            return 1;
        chosen = name;
    } else {
        while (chosen.empty() && NewFolderCounter < 0x80000) {
            const std::string candidate =
                NewFolderCounter == 0 ? "New Folder" : "New Folder " + std::to_string(NewFolderCounter);
            // Advanced even when the candidate is taken, so a later call goes on from there and
            // does not try the same names again.
            ++NewFolderCounter;
            if (!HasChildName(candidate))
                chosen = candidate;
        }
        if (chosen.empty())
            return 1;
    }
    auto* folder = new OrvelFATTreeObject(Owner);
    folder->Name = chosen;
    int result = folder->InitNewFolder();
    if (result == 0)
        result = AddChild(folder);
    if (result != 0) {
        DropDetachedNode(folder);
        return result;
    }
    // The call inside InitNewFolder ran before AddChild set the parent and the short name.
    folder->RefreshTexts();
    if (out)
        *out = folder;
    return 0;
}

// The node must already have slots in this folder. Its slots and short name are released before
// the search, so the new name can reuse both; if no room is found, both are put back.
int OrvelFATTreeObject::RenameChild(OrvelFATDIObject* node, const char* name)
{
    const std::string oldShort = node->ShortName;
    const int32_t oldFirst = node->FirstSlot, oldLast = node->LastSlot;
    FreeSlots(node);
    NoteShortName(oldShort, -1);
    std::string shortName;
    bool longName = false;
    const uint32_t count = SlotsFor(name, shortName, longName);
    const int32_t start = FindFreeSlots(count);
    if (start < 0) {
        // The node keeps its old name and slots.
        NoteShortName(oldShort, 1);
        node->FirstSlot = oldFirst;
        node->LastSlot = oldLast;
        // Without long-name entries FirstSlot is -1, and only LastSlot is marked again.
        for (int32_t i = oldFirst != -1 ? oldFirst : oldLast; i <= oldLast; ++i)
            SlotMap[size_t(i)] = 1;
        return DI_ERR_NO_SPACE;
    }
    // The old name is uncounted while the node still carries it, and the new one is counted once
    // Name has changed.
    NoteName(node, -1);
    PlaceAt(node, start, count, longName, shortName);
    node->Name = name;
    NoteName(node, 1);
    if (oldShort.find('~') != std::string::npos)
        aliasHints_.clear();
    Owner->SetModified(true);
    return 0;
}

// Takes the node out of the list, the name records and the slot map, in that order, while its
// names and slots are still set. No cluster chain is freed here. With destroy false the caller
// owns the node, as MoveChild does.
int OrvelFATTreeObject::RemoveChild(OrvelFATDIObject* node, bool destroy)
{
    auto at = std::find(Children.begin(), Children.end(), node);
    if (at == Children.end())
        return 1;
    Children.erase(at);
    NoteName(node, -1);
    ClearAliasDigit(node->ShortName);
    FreeSlots(node);
    node->Parent = nullptr;
    if (destroy)
        delete node;
    return 0;
}

// Moves a node within the same image without touching its clusters; only directory entries change.
// For a folder, the EntryDirty set by PlaceAt also makes WriteDirectory renew its "..", which must
// name the new parent.
int OrvelFATTreeObject::MoveChild(OrvelFATDIObject* node, OrvelDIObject** out)
{
    OrvelFATTreeObject* from = node->ParentFolder();
    if (!from || node->LastSlot == -1)
        return 1;
    if (const int damaged = Control()->CheckEditable())
        return damaged;
    // A folder never moves into itself or below itself.
    if (IsAncestorOrSelf(node))
        return 1;
    if (from == this) {
        if (out)
            *out = node;
        return 0;
    }
    std::string shortName;
    bool longName = false;
    const uint32_t count = SlotsFor(node->Name, shortName, longName);
    // Room is found here before the node leaves its old folder, so a full target changes nothing
    // there.
    const int32_t start = FindFreeSlots(count);
    if (start < 0)
        return DI_ERR_NO_SPACE;
    // Must come before PlaceAt, which overwrites the short name and slots that the old folder
    // needs to release.
    from->RemoveChild(node, false);
    PlaceAt(node, start, count, longName, shortName);
    Children.push_back(node);
    NoteName(node, 1);
    Owner->SetModified(true);
    if (out)
        *out = node;
    return 0;
}

// Discards the children first, then the folder itself. The root has no parent and is refused.
int OrvelFATTreeObject::Discard()
{
    if (!Parent)
        return 1;
    if (const int damaged = Control()->CheckEditable())
        return damaged;
    // A copy is walked because discarding a child may change Children during the loop.
    const std::vector<OrvelDIObject*> children = Children;
    for (OrvelDIObject* child : children)
        child->Discard();
    return OrvelFATDIObject::Discard();
}

int OrvelFATTreeObject::Rename(const char* name)
{
    return OrvelFATDIObject::Rename(name);
}

// Dispatches by number: 1 creates a folder, 2 asks whether a name is in use, 3 adds a local item,
// 4 moves a node here. For 2 the result 1 means yes and is no error.
int OrvelFATTreeObject::FolderCommand(int operation, const void* argument, OrvelDIObject** out)
{
    switch (operation) {
    case 1:
        return CreateNewFolder(out, static_cast<const char*>(argument));
    case 2:
        return argument && HasChildName(static_cast<const char*>(argument)) ? 1 : 0;
    case 3:
        return AddLocalItem(static_cast<const char*>(argument), out);
    case 4: {
        // The argument must have been passed as an OrvelDIObject pointer, since the cast back from
        // void relies on exactly that type. Nodes of another owner are refused.
        auto* node = dynamic_cast<OrvelFATDIObject*>(
            static_cast<OrvelDIObject*>(const_cast<void*>(argument)));
        return node && node->Owner == Owner ? MoveChild(node, out) : 1;
    }
    default:
        return 1;
    }
}

// ---- writing ------------------------------------------------------------------

int OrvelFATTreeObject::WriteToImage(OrvelDIOuputControl* output)
{
    output->ReportNode(this);
    if (SlotMap.empty())
        return 1;
    int result = 0;
    for (OrvelDIObject* child : Children) {
        const int childResult = child->WriteToImage(output);
        if (childResult && !result)
            result = childResult;
    }
    const int own = WriteDirectory(output);
    return result ? result : own;
}

// Builds the whole directory in memory from the loaded slots, the dot entries and the changed
// children, in that order, then writes it to the root area or along the cluster chain.
int OrvelFATTreeObject::WriteDirectory(OrvelDIOuputControl* output)
{
    const bool madeHere = Flags & FlagFromOutside;
    const size_t loaded = madeHere ? 0 : imageSlots_.size() / 32;
    std::vector<uint8_t> bytes(size_t(SlotCount) * 32, 0);
    const _PACKED_DIRENT deleted = DeletedTemplate();
    // One past the last used slot. Slots from there on stay zero, and a zero first byte ends a FAT
    // directory. Free slots below it need the deleted mark instead, or later entries would be
    // lost. With 0, 1 and 5 in use, 2 to 4 are marked and 6 onward is zero.
    size_t lastUsed = 0;
    for (size_t i = 0; i < SlotCount; ++i)
        if (SlotMap[i])
            lastUsed = i + 1;
    for (size_t i = 0; i < lastUsed; ++i) {
        uint8_t* at = bytes.data() + i * 32;
        if (i < loaded) {
            std::memcpy(at, imageSlots_.data() + i * 32, 32);
            if (!SlotMap[i])
                at[0] = kDeletedMark;
        } else {
            std::memcpy(at, deleted.data(), 32);
        }
    }
    std::vector<_PACKED_DIRENT> entries;
    // Loaded dot entries are kept as they are unless the folder's own entry has changed.
    if (Parent && (madeHere || (hasDotEntries_ && EntryDirty))) {
        BuildDirEntries(entries, false);
        _PACKED_DIRENT dot = entries.back();
        std::memcpy(dot.data(), ".          ", 11);
        _PACKED_DIRENT dotdot;
        auto* parent = ParentFolder();
        if (parent->Parent) {
            parent->BuildDirEntries(entries, false);
            dotdot = entries.back();
        } else {
            // A ".." that leads to the root holds cluster 0, as FAT requires.
            dotdot = dot;
            PutLe16(&dotdot[kEntryCluster], 0);
            PutLe32(&dotdot[kEntrySize], 0);
        }
        std::memcpy(dotdot.data(), "..         ", 11);
        std::memcpy(bytes.data(), dot.data(), 32);
        std::memcpy(bytes.data() + 32, dotdot.data(), 32);
    }
    for (OrvelDIObject* child : Children) {
        auto* node = static_cast<OrvelFATDIObject*>(child);
        if (!node->EntryDirty || node->LastSlot < 0)
            continue;
        node->BuildDirEntries(entries, true);
        const int32_t first = node->FirstSlot != -1 ? node->FirstSlot : node->LastSlot;
        const size_t room = size_t(node->LastSlot - first + 1);
        for (size_t k = 0; k < room && size_t(first) + k < SlotCount; ++k) {
            // Entries that fit are copied in order and spare slots are marked deleted. If there
            // are more entries than room, only the short entry, the last one built, is stored in
            // the first slot: 3 entries for 2 slots leave the short entry and one deleted slot.
            const uint8_t* source = k < entries.size() && entries.size() <= room ? entries[k].data()
                                    : k == 0                                   ? entries.back().data()
                                                                               : deleted.data();
            std::memcpy(bytes.data() + (size_t(first) + k) * 32, source, 32);
        }
    }
    OrvelFATControl* control = Control();
    // The root lies in one piece at a fixed offset and has no chain to follow.
    if (!Parent)
        return output->WriteAt64(control->RootOffset, bytes.data(), bytes.size());
    uint32_t cluster = uint32_t(FirstCluster);
    const uint32_t unit = control->ClusterBytes;
    for (size_t at = 0; at < bytes.size(); at += unit) {
        // The chain must be as long as the slot map. An end mark met too early is not a data
        // cluster and fails the write.
        if (!control->IsDataCluster(cluster) ||
            output->WriteAt64(control->ClusterOffset(cluster), bytes.data() + at, unit) != 0)
            return 1;
        output->AdvanceProgress(unit);
        cluster = control->NextCluster(cluster);
    }
    return 0;
}

// ---- extracting ---------------------------------------------------------------

int OrvelFATTreeObject::ExtractTo(const char* folder, bool overwrite, DiskExtractEvent callback, void* user)
{
    if (callback)
        callback(user, this, 0);
    if (!folder)
        return 1;
    std::string target = folder;
    if (Parent) {
        orvel::platform::ExtractFolder base, inner;
        const std::string name = SafeLocalComponent(Name);
        if (!base.Open(folder) || !base.EnterFolder(name, inner))
            return 1;
        if (target.empty() || target.back() != '/')
            target += '/';
        target += name;
    }
    int result = 0;
    for (OrvelDIObject* child : Children) {
        if (Owner->CancelRequested)
            break;
        result = child->ExtractTo(target.c_str(), overwrite, callback, user);
        if (result != 0)
            break;
    }
    return result;
}
