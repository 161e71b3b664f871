// What every FAT node has, and files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fat/fat_control.h"
#include "fat/fat_layout.h"
#include "fat/fat_names.h"
#include "fat/fat_nodes.h"
#include "platform/extract_folder.h"
#include "platform/file.h"

using namespace orvel::fat;
using orvel::platform::ExtractFile;
using orvel::platform::ExtractFolder;

namespace {

// The largest size an entry's 32-bit size field can hold, one byte under 4 GiB. SetLocalSource and
// CheckSource test against it before they take a size, so the narrowing cast in BuildDirEntries
// loses nothing.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

orvel::platform::SystemTime TimeOf(orvel::platform::FileTime time)
{
    orvel::platform::SystemTime out;
    orvel::platform::FileTimeToSystemTime(time, out);
    return out;
}

}  // namespace

// ---- OrvelFATDIObject -----------------------------------------------------

OrvelFATDIObject::OrvelFATDIObject(OrvelDIControl* owner) : OrvelDIObject(owner) {}

// The cast is unchecked, so a FAT node must be created with an OrvelFATControl as its owner.
OrvelFATControl* OrvelFATDIObject::Control() const
{
    return static_cast<OrvelFATControl*>(Owner);
}

// Null for a node without a parent, a case Discard and Rename both test for.
OrvelFATTreeObject* OrvelFATDIObject::ParentFolder() const
{
    return static_cast<OrvelFATTreeObject*>(Parent);
}

// ShortName takes the stored 8.3 form without the case flags, while Name takes the long name or,
// without one, the 8.3 name with those flags applied. The slot numbers are not touched here.
int OrvelFATDIObject::LoadEntry(const uint8_t* entry, const char* longName)
{
    // The raw bytes are kept because BuildDirEntries starts from them, so fields it does not
    // rewrite survive when the entry is built again.
    std::memcpy(RawEntry, entry, 32);
    ShortName = UnpackShortName(entry, false);
    Name = longName ? std::string(longName) : UnpackShortName(entry, true);
    const uint8_t attribute = entry[kEntryAttribute];
    Flags = 0;
    if (attribute & kAttrHidden)
        Flags |= FlagHidden;
    if (attribute & kAttrDirectory)
        Flags |= FlagFolder;
    if (attribute & kAttrReadOnly)
        Flags |= FlagReadOnly;
    if (attribute & kAttrSystem)
        Flags |= FlagSystem;
    FirstCluster = Le16(entry + kEntryCluster);
    Size = Le32(entry + kEntrySize);
    Time = DosDateTimeToSystemTime(Le16(entry + kEntryWriteTime), Le16(entry + kEntryWriteDate));
    RefreshTexts();
    return 0;
}

// Only reserves clusters for the local file; its content is read later by WriteToImage, after
// CheckSource has looked at the file again.
int OrvelFATDIObject::SetLocalSource(const char* path)
{
    if (!path)
        return 1;
    const auto status = orvel::platform::StatPath(path);
    if (!status || (!status->isRegular && !status->isDirectory))
        return DI_ERR_FILE_NOT_FOUND;
    if (status->isRegular && status->size > kMaxFileBytes)
        return DI_ERR_FILE_TOO_LARGE;
    // Trailing slashes go first, or the part after the last slash would be empty: "/a/docs/" is
    // cut to "/a/docs" and gives "docs".
    std::string base = path;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const size_t slash = base.rfind('/');
    Name = AcceptableLocalName(slash == std::string::npos ? base : base.substr(slash + 1));
    SourcePath = path;
    Flags = FlagFromOutside;
    FirstCluster = 0;
    Size = 0;
    if (status->isDirectory) {
        Flags |= FlagFolder;
    } else if (status->size > 0) {
        const int64_t first = Control()->FATManager->AllocateForBytes(status->size);
        if (first < 0)
            return DI_ERR_NO_SPACE;
        FirstCluster = uint64_t(first);
        Size = status->size;
    }
    Time = TimeOf(status->lastWrite);
    // With its first byte zero the raw entry counts as absent, so BuildDirEntries makes a new one
    // from the node's fields.
    std::memset(RawEntry, 0, sizeof RawEntry);
    RefreshTexts();
    Owner->SetModified(true);
    return 0;
}

int OrvelFATDIObject::Discard()
{
    OrvelFATTreeObject* parent = ParentFolder();
    if (!parent)
        return 1;
    if (const int damaged = Control()->CheckEditable())
        return damaged;
    if (FirstCluster) {
        Control()->FATManager->FreeChain(uint32_t(FirstCluster));
        FirstCluster = 0;
    }
    Owner->SetModified(true);
    // This call comes last because it asks the parent to destroy the node; no member may be used
    // after it.
    return parent->RemoveChild(this, true);
}

int OrvelFATDIObject::Rename(const char* name)
{
    if (!name || !IsAcceptableName(name))
        return 1;
    if (const int damaged = Control()->CheckEditable())
        return damaged;
    // The name is cut before its slots are counted, so the slots fit it.
    std::string cut = CutCharacters(name, 200);
    // Everything from the first ';' on is dropped: "READ;1" becomes "READ", while ";1" leaves
    // nothing and is refused. Without a ';' find gives npos and the whole name stays.
    cut = cut.substr(0, cut.find(';'));
    if (cut.empty())
        return 1;
    // The parent carries out the rename because it keeps the name tables and slots of its
    // children; a node without a parent just takes the name.
    if (OrvelFATTreeObject* parent = ParentFolder()) {
        if (const int result = parent->RenameChild(this, cut.c_str()))
            return result;
    } else {
        Name = cut;
    }
    Owner->SetModified(true);
    return 0;
}

// A FirstSlot of -1 stands for a node without long-name entries, not for one without a place: its
// single 8.3 slot is then in LastSlot.
bool OrvelFATDIObject::NeedsLongName() const
{
    return FirstSlot != -1;
}

// Counts from the slot numbers, not from the text of Name. Slots 4 to 6 give 3, FirstSlot -1 with
// LastSlot 7 gives 1, and LastSlot -1 gives 0.
uint32_t OrvelFATDIObject::SlotsForName() const
{
    if (LastSlot < 0)
        return 0;
    return FirstSlot < 0 ? 1 : uint32_t(LastSlot - FirstSlot + 1);
}

// Replaces whatever out held. The 8.3 entry is completed before the long-name parts, since each of
// them carries the checksum of its packed name, yet it is pushed after them.
int OrvelFATDIObject::BuildDirEntries(std::vector<_PACKED_DIRENT>& out, bool withLongNames)
{
    out.clear();
    _PACKED_DIRENT entry{};
    const bool fromImage = !(Flags & FlagFromOutside) && RawEntry[0] != 0;
    if (fromImage) {
        // An entry read from the image keeps its times and attributes.
        std::memcpy(entry.data(), RawEntry, 32);
    } else {
        uint16_t time = 0, date = 0;
        SystemTimeToDosDateTime(Time, time, date);
        PutLe16(&entry[kEntryCreateTime], time);
        PutLe16(&entry[kEntryCreateDate], date);
        PutLe16(&entry[kEntryWriteTime], time);
        PutLe16(&entry[kEntryWriteDate], date);
        PutLe16(&entry[kEntryAccessDate], date);
        uint8_t attribute = Kind == KindFolder ? kAttrDirectory : kAttrArchive;
        if (Flags & FlagHidden)
            attribute |= kAttrHidden;
        if (Flags & FlagReadOnly)
            attribute |= kAttrReadOnly;
        if (Flags & FlagSystem)
            attribute |= kAttrSystem;
        entry[kEntryAttribute] = attribute;
    }
    PackShortName(ShortName.empty() ? Name : ShortName, &entry[kEntryName]);
    entry[kEntryCaseFlags] = 0;
    // FAT12 and FAT16 cluster numbers fit in 16 bits, so the high word stays zero. A folder's size
    // field is zero by the rules of the format.
    PutLe16(&entry[kEntryClusterHigh], 0);
    PutLe16(&entry[kEntryCluster], uint32_t(FirstCluster & 0xFFFF));
    PutLe32(&entry[kEntrySize], Kind == KindFolder ? 0 : uint32_t(Size));
    if (withLongNames && FirstSlot != -1) {
        const std::u16string text = Utf8ToUtf16(Name);
        // Rounds up: with 13 units to an entry, a name of 14 units takes (14 + 12) / 13 = 2 parts.
        const size_t parts = (text.size() + kLongCharsPerEntry - 1) / kLongCharsPerEntry;
        const uint8_t checksum = ShortNameChecksum(&entry[kEntryName]);
        // Parts are stored in descending order, so the end of the name comes first and bears the
        // last-part flag.
        for (size_t k = parts; k >= 1; --k) {
            _PACKED_DIRENT part{};
            part[kLongSequence] = uint8_t(k | (k == parts ? kLongLastFlag : 0));
            for (int c = 0; c < kLongCharsPerEntry; ++c) {
                const size_t at = (k - 1) * kLongCharsPerEntry + c;
                // One zero unit ends the text and 0xFFFF fills the rest. A 15-unit name puts units
                // 13 and 14, the zero and ten fillers in its second part; a 26-unit name fills two
                // parts exactly and has no terminator.
                const uint32_t unit = at < text.size() ? text[at] : at == text.size() ? 0 : 0xFFFF;
                PutLe16(&part[kLongCharOffsets[c]], unit);
            }
            part[kEntryAttribute] = kAttrLongName;
            part[kLongChecksum] = checksum;
            out.push_back(part);
        }
    }
    out.push_back(entry);
    return 0;
}

// ---- OrvelFATFileObject ---------------------------------------------------

OrvelFATFileObject::OrvelFATFileObject(OrvelDIControl* owner) : OrvelFATDIObject(owner)
{
    Kind = KindFile;
}

// PrepareSave runs this for each added file. It changes the in-memory chain first and Size only
// after that has worked, so the chain length and the size written to the entry agree.
int OrvelFATFileObject::CheckSource()
{
    const auto status = orvel::platform::StatPath(SourcePath);
    if (!status || !status->isRegular)
        return DI_ERR_FILE_NOT_FOUND;
    if (status->size > kMaxFileBytes)
        return DI_ERR_FILE_TOO_LARGE;
    // An equal size needs no new clusters, even if the content changed, because WriteToImage reads
    // the file afresh.
    if (status->size == Size)
        return 0;
    OrvelFATMemMgr* fat = Control()->FATManager;
    const uint64_t unit = Control()->ClusterBytes;
    // Both counts round up to whole clusters: with 1024-byte clusters, growing from 1025 to 3000
    // bytes goes from 2 to 3 and extends the chain by one. When the counts are equal, only the
    // size changes.
    const uint64_t had = (Size + unit - 1) / unit;
    const uint64_t wanted = (status->size + unit - 1) / unit;
    // The sizes differ, so a new size of zero means the old one was not, and there is a chain to
    // free.
    if (wanted == 0) {
        fat->FreeChain(uint32_t(FirstCluster));
        FirstCluster = 0;
    } else if (had == 0) {
        const int64_t first = fat->AllocateForBytes(status->size);
        if (first < 0)
            return DI_ERR_NO_SPACE;
        FirstCluster = uint64_t(first);
    } else if (wanted > had) {
        if (fat->ExtendChain(uint32_t(FirstCluster), uint32_t(wanted - had)) < 0)
            return DI_ERR_NO_SPACE;
    } else if (wanted < had) {
        fat->TruncateChain(uint32_t(FirstCluster), uint32_t(wanted));
    }
    Size = status->size;
    EntryDirty = true;
    return 0;
}

int OrvelFATFileObject::WriteToImage(OrvelDIOuputControl* output)
{
    output->ReportNode(this);
    // Files already in the image have their data in place, and empty files have none; both are
    // reported but not written.
    if (!(Flags & FlagFromOutside) || Size == 0 || FirstCluster == 0)
        return 0;
    OrvelFATControl* control = Control();
    orvel::platform::File source;
    if (!source.Open(SourcePath, orvel::platform::File::Mode::Read))
        return DI_ERR_FILE_NOT_FOUND;
    const uint32_t unit = control->ClusterBytes;
    std::vector<uint8_t> block;
    uint64_t done = 0;
    uint32_t cluster = uint32_t(FirstCluster);
    while (done < Size) {
        if (!control->IsDataCluster(cluster))
            return DI_ERR_CLUSTER_END;
        // Runs of consecutive clusters go in one write.
        uint32_t run = 1;
        uint32_t last = cluster;
        // The run stops at 256 clusters, at a gap in the chain, or once it covers the rest of the
        // file. With 512-byte clusters 5, 6, 7 and 1300 bytes, it reaches 3 clusters and bytes is
        // cut from 1536 to 1300.
        while (run < 256 && done + uint64_t(run) * unit < Size && control->NextCluster(last) == last + 1) {
            ++last;
            ++run;
        }
        const size_t bytes = size_t(std::min<uint64_t>(uint64_t(run) * unit, Size - done));
        block.resize(bytes);
        if (source.ReadAt(block.data(), bytes, done) != int64_t(bytes))
            return 1;  // the file shrank after it was checked
        if (output->WriteAt64(control->ClusterOffset(cluster), block.data(), bytes) != 0)
            return 1;
        output->AdvanceProgress(bytes);
        done += bytes;
        // The next run starts after the last cluster of this one. After the final run this value
        // is not used, since done has reached Size.
        cluster = control->NextCluster(last);
    }
    return 0;
}

int OrvelFATFileObject::ExtractTo(const char* folder, bool overwrite, DiskExtractEvent callback, void* user)
{
    if (callback)
        callback(user, this, 0);
    ExtractFolder target;
    if (!folder || !target.Open(folder))
        return 1;
    const std::string name = SafeLocalComponent(Name);
    // An existing file that is to be kept counts as success; only a refused target is a failure.
    switch (target.TargetForFile(name, overwrite)) {
    case ExtractFolder::FileTarget::Refuse:
        return 1;
    case ExtractFolder::FileTarget::Keep:
        return 0;
    case ExtractFolder::FileTarget::Write:
        break;
    }
    // Tested before CreateFile, because creating the target could empty the very file that is to
    // be copied.
    if (Flags & FlagFromOutside) {
        const auto source = orvel::platform::StatPath(SourcePath);
        if (source && target.HoldsFile(name, *source))
            return 0;  // the file is its own source
    }
    ExtractFile file;
    if (!target.CreateFile(name, file))
        return 1;
    int result = 0;
    if (Flags & FlagFromOutside) {
        orvel::platform::File source;
        result = source.Open(SourcePath, orvel::platform::File::Mode::Read) && file.CopyFrom(source) ? 0 : 1;
        if (callback && result == 0)
            callback(user, this, Size);
    } else {
        OrvelFATControl* control = Control();
        const uint64_t blockBytes = uint64_t(control->ClusterBytes) * 64;
        // At most 64 clusters are held at a time, less for a small file. The lower bound of 1
        // keeps the buffer from being empty when Size is 0.
        std::vector<uint8_t> block(size_t(std::min<uint64_t>(blockBytes, std::max<uint64_t>(Size, 1))));
        // One reader for the whole file: a chain that loops back on itself
        // ends there instead of handing out its clusters again until the
        // entry's size is reached.
        OrvelFATControl::ChainReader chain(*control, uint32_t(FirstCluster));
        for (uint64_t done = 0; result == 0 && done < Size;) {
            const size_t want = size_t(std::min<uint64_t>(block.size(), Size - done));
            const size_t got = chain.Read(block.data(), want);
            // Bytes that were read are written even when the chain then falls short, so the local
            // file keeps what could be recovered. A short read reports the reader's own fault if
            // it has one, else that the chain ended early.
            if (got && !file.Write(block.data(), got))
                result = 1;
            else if (got != want)
                result = chain.Fault() ? chain.Fault() : DI_ERR_CLUSTER_END;
            done += got;
            if (callback)
                callback(user, this, done);
        }
    }
    // The times are set after the last write, which would otherwise move them to the present.
    orvel::platform::FileTime time;
    if (orvel::platform::SystemTimeToFileTime(Time, time))
        file.SetTimes(time, time);
    // A failed close is reported only when nothing failed before, so the first error code is kept.
    if (!file.Close() && result == 0)
        result = 1;
    return result;
}
