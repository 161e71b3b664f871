// Folders: reading their entries, their slot maps, adding, renaming,
// moving and removing children, and the 8.3 aliases of long names.
#include <algorithm>
#include <cstring>

#include "fat/fat_control.h"
#include "fat/fat_layout.h"
#include "fat/fat_names.h"
#include "fat/fat_nodes.h"
#include "platform/folder_listing.h"
#include "platform/file.h"

using namespace orvel::fat;

namespace {

// Folders nested deeper than this are not read: no sound volume has them,
// and a crafted one must not exhaust the stack.
constexpr int kMaxFolderDepth = 256;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
// Names that differ in É and é therefore count as different.
std::string Lower(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

std::string Upper(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

int Depth(const OrvelDIObject* node)
{
    int depth = 0;
    for (const OrvelDIObject* at = node; at->Parent; at = at->Parent)
        ++depth;
    return depth;
}

// A run of long-name entries being collected while a folder is read.
struct LongNameRun {
    bool active = false;
    int expected = 0;  // sequence number of the part seen last
    uint8_t checksum = 0;
    int32_t firstSlot = -1;
    int32_t lastSlot = -1;
    size_t length = 0;
    char16_t text[20 * 13] = {};

    // Long names are stored last part first, so this entry fixes the length. For a 20-character
    // name the sequence byte is 0x42: 2 parts, the terminator at index 7 of the last one, and a
    // length of 13 + 7 = 20. A malformed part leaves active false, and the file then goes by its
    // short name.
    void Start(const uint8_t* entry, int32_t slot)
    {
        active = false;
        const int parts = entry[kLongSequence] & 0x3F;
        if (!(entry[kLongSequence] & kLongLastFlag) || parts < 1 || parts > 20 || Le16(entry + kEntryCluster))
            return;
        // The last part holds text, then at most one 0 and only 0xFFFF.
        size_t end = kLongCharsPerEntry;
        for (int c = 0; c < kLongCharsPerEntry; ++c) {
            const char16_t unit = char16_t(Le16(entry + kLongCharOffsets[c]));
            if (end == size_t(kLongCharsPerEntry) && (unit == 0 || unit == 0xFFFF)) {
                end = c;
                if (unit == 0xFFFF)
                    return;  // padding without its terminator
            } else if (end != size_t(kLongCharsPerEntry) && unit != 0xFFFF) {
                return;
            }
            text[(parts - 1) * 13 + c] = unit;
        }
        length = size_t(parts - 1) * 13 + end;
        if (length == 0)
            return;
        active = true;
        expected = parts;
        checksum = entry[kLongChecksum];
        firstSlot = lastSlot = slot;
    }

    // Parts must count down by one and share the checksum. On false the run is unchanged;
    // ReadEntries then offers the entry to Start, which drops the old run in any case.
    bool Continue(const uint8_t* entry, int32_t slot)
    {
        const int sequence = entry[kLongSequence];
        if (!active || (sequence & kLongLastFlag) || sequence == 0 || sequence != expected - 1 ||
            entry[kLongChecksum] != checksum || Le16(entry + kEntryCluster))
            return false;
        for (int c = 0; c < kLongCharsPerEntry; ++c)
            text[(sequence - 1) * 13 + c] = char16_t(Le16(entry + kLongCharOffsets[c]));
        expected = sequence;
        lastSlot = slot;
        return true;
    }

    // Ties the run to its short entry: part 1 must stand in the slot just before, and the checksum
    // must match the short name. A run whose short entry was replaced by another name normally
    // fails this.
    bool Completes(const uint8_t* entry, int32_t slot) const
    {
        return active && expected == 1 && lastSlot == slot - 1 && ShortNameChecksum(entry) == checksum;
    }
};

}  // namespace

OrvelFATTreeObject::OrvelFATTreeObject(OrvelDIControl* owner) : OrvelFATDIObject(owner)
{
    Kind = KindFolder;
}

OrvelFATTreeObject::~OrvelFATTreeObject() = default;

bool OrvelFATTreeObject::HasChildName(const std::string& name) const
{
    return names_.count(Lower(name)) != 0;
}

// Names are counted, not just listed, so of two children that differ only in case one can go and
// the other is still found. The key comes from the node's present Name, so a rename must take the
// old name out before changing it.
void OrvelFATTreeObject::NoteName(const OrvelDIObject* node, int delta)
{
    const std::string key = Lower(node->Name);
    if ((names_[key] += delta) <= 0)
        names_.erase(key);
}

void OrvelFATTreeObject::NoteShortName(const std::string& shortName, int delta)
{
    if (shortName.empty())
        return;
    const std::string key = Upper(shortName);
    if ((shortNames_[key] += delta) <= 0)
        shortNames_.erase(key);
}

// True when node is this folder or stands above it, not when it lies below.
bool OrvelFATTreeObject::IsAncestorOrSelf(const OrvelDIObject* node) const
{
    for (const OrvelDIObject* at = this; at; at = at->Parent)
        if (at == node)
            return true;
    return false;
}

// ---- reading ----------------------------------------------------------------

int OrvelFATTreeObject::LoadEntry(const uint8_t* entry, const char* longName)
{
    OrvelFATDIObject::LoadEntry(entry, longName);
    if (!(entry[kEntryAttribute] & kAttrDirectory))
        return DI_ERR_BAD_FOLDER;
    Size = 0;
    DeleteChildren();
    names_.clear();
    shortNames_.clear();
    return ReadEntries(0x48);
}

// Reading a subfolder also claims its clusters. If the image ends early, the clusters read whole
// are kept and the partial one is dropped; the folder fails only when its first cluster cannot be
// read.
int OrvelFATTreeObject::ReadDirectoryBytes(std::vector<uint8_t>& bytes)
{
    OrvelFATControl* control = Control();
    if (!Parent) {
        bytes.resize(control->RootBytes);
        if (control->ReadChainData(0, 0, bytes.data(), bytes.size(), nullptr) != bytes.size())
            return DI_ERR_BAD_DIR_ENTRY;
        return 0;
    }
    uint32_t cluster = uint32_t(FirstCluster);
    if (!control->IsDataCluster(cluster))
        return DI_ERR_BAD_DIR_ENTRY;
    const uint32_t unit = control->ClusterBytes;
    // At most every cluster once: the claims stop a looping chain.
    for (uint32_t n = 0; cluster && n < control->ClusterCount; ++n) {
        if (!control->ClaimCluster(cluster))
            break;
        const size_t at = bytes.size();
        bytes.resize(at + unit);
        if (control->RawFile->ReadAt(control->ClusterOffset(cluster), bytes.data() + at, unit) != unit) {
            bytes.resize(at);
            if (n == 0)
                return DI_ERR_BAD_DIR_ENTRY;
            break;
        }
        cluster = control->NextCluster(cluster);
    }
    return 0;
}

// Slots that yield no node, such as labels, dot entries and refused children, keep their 1 in
// SlotMap, so FindFreeSlots does not hand them out and overwriting them is avoided. Free slots are
// the deleted short entries and those from the first 0 entry on.
int OrvelFATTreeObject::ReadEntries(uint32_t attributeMask)
{
    std::vector<uint8_t> bytes;
    if (const int result = ReadDirectoryBytes(bytes))
        return result;
    const uint32_t slots = uint32_t(bytes.size() / 32);
    SlotMap.clear();
    SlotMap.reserve(slots);
    LongNameRun run;
    uint32_t examined = 0;
    for (; examined < slots; ++examined) {
        const uint8_t* entry = bytes.data() + size_t(examined) * 32;
        const int32_t slot = int32_t(examined);
        if (entry[0] == 0)
            break;
        SlotMap.push_back(1);
        if (entry[kEntryAttribute] == kAttrLongName) {
            if (entry[0] == kDeletedMark) {
                run.active = false;  // its slot stays taken: we do not know what owns it
            } else if (!run.Continue(entry, slot)) {
                run.Start(entry, slot);
            }
            continue;
        }
        if (entry[0] == kDeletedMark) {
            SlotMap.back() = 0;
            run.active = false;
            continue;
        }
        const bool hasLong = run.Completes(entry, slot);
        run.active = false;
        if (entry[kEntryAttribute] & attributeMask)
            continue;
        if ((entry[kEntryAttribute] & kAttrDirectory) && entry[0] == '.') {
            if (slot < 2)
                hasDotEntries_ = true;
            continue;
        }
        std::string longName;
        if (hasLong)
            longName = Utf16ToUtf8(std::u16string(run.text, run.length));
        LoadChildEntry(entry, hasLong ? &longName : nullptr, hasLong ? run.firstSlot : -1, slot);
    }
    imageSlots_.assign(bytes.begin(), bytes.begin() + size_t(examined) * 32);
    SlotCount = Parent ? slots : uint32_t(Control()->RootBytes / 32);
    SlotMap.resize(SlotCount, 0);
    freeHint_ = 0;
    return 0;
}

// The folder checks come before LoadEntry because that claims the folder's own clusters; asked
// afterwards, IsClaimed would find them taken. ReadEntries ignores the result, so a refused child
// is left out and its siblings are still read.
int OrvelFATTreeObject::LoadChildEntry(const uint8_t* entry, const std::string* longName, int32_t firstSlot,
                                       int32_t lastSlot)
{
    OrvelFATControl* control = Control();
    OrvelFATDIObject* node = nullptr;
    const uint32_t first = Le16(entry + kEntryCluster);
    if (entry[kEntryAttribute] & kAttrDirectory) {
        // A folder that names the root or a folder above it would make the
        // tree endless; one that shares its clusters with another node is
        // cross-linked.  Neither is read.
        if (first == 0 || Depth(this) >= kMaxFolderDepth)
            return 1;
        for (const OrvelDIObject* at = this; at; at = at->Parent)
            if (at->FirstCluster == first)
                return 1;
        if (control->IsClaimed(first)) {
            control->Damaged = true;
            return 1;
        }
        node = new OrvelFATTreeObject(Owner);
    } else {
        node = new OrvelFATFileObject(Owner);
    }
    node->Parent = this;
    const int result = node->LoadEntry(entry, longName ? longName->c_str() : nullptr);
    if (result != 0) {
        node->Parent = nullptr;
        delete node;
        return result;
    }
    // A folder claims its chain in ReadDirectoryBytes, a file does so here. The result is not
    // needed: a cross-linked file stays in the tree, and ClaimCluster has set Damaged.
    if (node->Kind == KindFile && node->FirstCluster)
        control->ClaimChain(uint32_t(node->FirstCluster), control->ClusterCount);
    node->FirstSlot = firstSlot;
    node->LastSlot = lastSlot;
    Children.push_back(node);
    NoteName(node, 1);
    NoteShortName(node->ShortName, 1);
    return 0;
}

// ---- slots --------------------------------------------------------------------

int32_t OrvelFATTreeObject::FindFreeSlots(uint32_t count)
{
    if (count == 0)
        return -1;
    // The slots must be adjacent, because a long name counts only when it stands directly before
    // its short entry. They are marked taken as soon as they are found, so a second call cannot
    // return them again.
    uint32_t runStart = freeHint_, runLength = 0;
    for (uint32_t i = freeHint_; i < SlotCount && i < SlotMap.size(); ++i) {
        if (SlotMap[i]) {
            runLength = 0;
            runStart = i + 1;
            // The hint moves on only when the slot it points at is taken, so it does not pass a
            // free one.
            if (i == freeHint_)
                freeHint_ = i + 1;
            continue;
        }
        if (++runLength == count) {
            std::fill(SlotMap.begin() + runStart, SlotMap.begin() + runStart + count, 1);
            return int32_t(runStart);
        }
    }
    if (!Parent)
        return -1;  // the root area cannot grow
    OrvelFATControl* control = Control();
    const uint32_t perCluster = control->ClusterBytes / 32;
    // With 512-byte clusters of 16 slots, a count of 3 adds 1 cluster and a count of 16 adds 2.
    // The run starts in the new clusters; free slots at the old end stay free for shorter runs.
    const uint32_t clusters = count / perCluster + 1;
    if (control->FATManager->ExtendChain(uint32_t(FirstCluster), clusters) < 0)
        return -1;
    const uint32_t start = SlotCount;
    SlotCount += clusters * perCluster;
    SlotMap.resize(SlotCount, 0);
    std::fill(SlotMap.begin() + start, SlotMap.begin() + start + count, 1);
    return int32_t(start);
}

// A node without a long name has FirstSlot -1 and gives back LastSlot alone. The hint must drop to
// the first freed slot, or FindFreeSlots would start beyond it. With both fields at -1, a second
// call does nothing.
void OrvelFATTreeObject::FreeSlots(OrvelFATDIObject* node)
{
    if (node->LastSlot == -1)
        return;
    const int32_t first = node->FirstSlot != -1 ? node->FirstSlot : node->LastSlot;
    for (int32_t i = first; i <= node->LastSlot && i < int32_t(SlotMap.size()); ++i)
        SlotMap[size_t(i)] = 0;
    freeHint_ = std::min(freeHint_, uint32_t(first));
    node->FirstSlot = -1;
    node->LastSlot = -1;
}

// ---- names --------------------------------------------------------------------

int OrvelFATTreeObject::MakeShortName(const std::string& longName, std::string& out)
{
    // A name that is an 8.3 name once upper-cased keeps that form, unless a
    // sibling already bears it.
    const std::string upper = Upper(longName);
    if (IsPlainShortName(upper) && !shortNames_.count(upper)) {
        out = upper;
        // README.TXT stays as it is and returns 0; readme.txt gives README.TXT and returns 1,
        // because the short form differs from the name.
        return upper == longName ? 0 : 1;
    }
    std::string stem, extension;
    AliasParts(longName, stem, extension);
    const std::string group = stem.substr(0, 6) + "." + extension;
    uint32_t& hint = aliasHints_[group];
    // The search resumes after the group's last number, so similar names do not test the same
    // aliases again. Stem LONGFILE with extension TXT gives LONGFI~0.TXT, then LONGFI~1.TXT; at 10
    // the stem is cut to 5 characters, giving LONGF~10.TXT.
    for (uint32_t number = hint;; ++number) {
        const std::string digits = std::to_string(number);
        // The number grows leftwards into the stem so the alias stays 8.3.
        const size_t keep = std::min<size_t>({stem.size(), 6, 7 - digits.size()});
        std::string alias = stem.substr(0, keep) + "~" + digits;
        if (!extension.empty())
            alias += "." + extension;
        // Shortened stems of different groups can meet, so the hint alone does not prove an alias
        // free. The alias is not recorded here; that takes a call of NoteShortName.
        if (!shortNames_.count(alias)) {
            hint = number + 1;
            out = alias;
            return 1;
        }
    }
}

void OrvelFATTreeObject::ClearAliasDigit(const std::string& shortName)
{
    // The hints of all groups go, because an alias such as LONGF~10 no longer shows the sixth
    // letter of its group.
    NoteShortName(shortName, -1);
    // The freed number may be taken again; the groups search from 0 anew.
    if (shortName.find('~') != std::string::npos)
        aliasHints_.clear();
}
