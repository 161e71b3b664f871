#include "imagetree/iso_directory_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "core/status_codes.h"
#include "imagetree/associated_fork.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/kept_directories.h"
#include "imagetree/raw_path_iso.h"
#include "imagetree/rock_ridge_writer.h"
#include "imagetree/ucs2_text.h"

using namespace orvel::iso9660;
namespace rec = orvel::iso9660::dirrec;

namespace {

constexpr ImageError kEmptyName = kImageEmptyName;
constexpr ImageError kNoParentWalk = kImageNoParentWalk;
constexpr uint32_t kXAFieldSize = 14;
constexpr uint32_t kDotRecordSize = 34;
constexpr uint32_t kSpareBytes = 288;
using Identifiers = IsoFolderWalk::Identifiers;

bool HasXAField(const OrvelISONodeObject* node) { return node->XAMode != 0 || node->Control->PspEnabled; }

// A folder's record flags on one of the two trees (kNodeHiddenOnPrimary or
// kNodeHiddenOnJoliet): each keeps its own hidden flag.
uint8_t FolderFlags(const OrvelISONodeObject* folder, int32_t volume)
{
    return static_cast<uint8_t>(rec::kFlagDirectory | (NodeHiddenOn(folder, volume) ? rec::kFlagHidden : 0));
}

uint32_t PaddedIdentifier(size_t idLength) { return static_cast<uint32_t>(idLength + ((idLength & 1) ? 0 : 1)); }

void PutRecordHeader(uint8_t* r, uint32_t length, uint8_t extAttr, uint32_t location, uint32_t dataLength,
                     const OrvelISONodeObject* node, uint8_t flags, size_t idLength)
{
    std::memset(r, 0, rec::kIdentifier);
    r[rec::kLength] = static_cast<uint8_t>(length);
    r[rec::kExtAttrLength] = extAttr;
    PutBoth32(r + rec::kExtent, location);
    PutBoth32(r + rec::kDataLength, dataLength);
    std::memcpy(r + rec::kDate, node->Date.data(), 6);
    r[rec::kFlags] = flags;
    PutBoth16(r + rec::kVolumeSequence, 1);
    r[rec::kIdLength] = static_cast<uint8_t>(idLength);
}

void PutXAField(uint8_t* p, const OrvelISONodeObject* node, bool folder, uint8_t fileNumber,
                const OrvelOuputControl* output)
{
    uint16_t attributes = 0x0555;
    if (node->XAMode == 1 || (node->XAMode == 0 && node->Control->PspEnabled))
        attributes |= 0x0800;
    else if (node->XAMode != 0)
        attributes |= 0x1000;
    const bool form2 = (attributes & 0x1000) != 0;
    if (folder && (!form2 || !output->Sink || output->Sink->MarksForm2FoldersAsDirectories()))
        attributes |= 0x8000;
    std::memset(p, 0, kXAFieldSize);
    PutBe16(p + 4, attributes);
    p[6] = 'X';
    p[7] = 'A';
    p[8] = folder ? 0 : fileNumber;
}

// --- identifiers ------------------------------------------------------------

// ASCII letters upper-cased; in UTF-16BE only units whose high byte is 0.
uint8_t FoldedByte(const uint8_t* id, size_t i, bool ucs2)
{
    const uint8_t c = id[i];
    if (c < 'a' || c > 'z' || (ucs2 && ((i & 1) == 0 || id[i - 1] != 0)))
        return c;
    return static_cast<uint8_t>(c - 'a' + 'A');
}

std::string FoldKey(const uint8_t* id, size_t size, bool ucs2)
{
    std::string key(size, '\0');
    for (size_t i = 0; i < size; ++i) key[i] = static_cast<char>(FoldedByte(id, i, ucs2));
    return key;
}

// The identifiers taken among a folder's children, compared with ASCII
// letters folded.  The set holds places in the folder's identifier bytes,
// not copies: an open-addressed table of entry numbers.
class FoldedNames {
public:
    FoldedNames(const std::vector<uint8_t>& bytes, bool ucs2, size_t expected) : bytes_(bytes), ucs2_(ucs2)
    {
        size_t slots = 16;
        while (slots < expected * 2) slots *= 2;
        slots_.assign(slots, 0);
        names_.reserve(expected);
    }
    // Takes the identifier at bytes[at, at + size); false when a taken one
    // folds to the same.
    bool Take(size_t at, size_t size)
    {
        if (names_.size() * 2 >= slots_.size())
            Grow();
        const uint8_t* id = bytes_.data() + at;
        const uint64_t hash = Hash(id, size);
        for (size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot] == 0) {
                names_.push_back(Name{at, size, hash});
                slots_[slot] = static_cast<uint32_t>(names_.size());
                return true;
            }
            const Name& name = names_[slots_[slot] - 1];
            if (name.Hash == hash && Same(name, id, size))
                return false;
        }
    }

private:
    struct Name {
        size_t At;
        size_t Size;
        uint64_t Hash;  // kept, so that a probe compares bytes only where the hashes meet
    };
    // Over the bytes as FoldedByte gives them, eight at a time; identifiers
    // that fold to the same give the same hash.
    uint64_t Hash(const uint8_t* id, size_t size) const
    {
        uint64_t hash = 14695981039346656037ull ^ size;
        for (size_t i = 0; i < size; i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, id + i, std::min<size_t>(8, size - i));
            hash = (hash ^ FoldWord(word, ucs2_)) * 0x9E3779B97F4A7C15ull;
            hash ^= hash >> 32;
        }
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        return hash ^ (hash >> 31);
    }
    // Upper-cases the ASCII letters among eight bytes read in memory order
    // (the first in the lowest bits), starting at an even offset of the
    // identifier; in UTF-16 only the second byte of a unit whose first is 0.
    static uint64_t FoldWord(uint64_t x, bool ucs2)
    {
        static_assert(std::endian::native == std::endian::little);
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        const uint64_t low = x & ~kHigh;
        // No sum carries into the next byte: each stays below 0x100.
        const uint64_t atLeastA = low + kOnes * (0x80 - 'a');
        const uint64_t pastZ = low + kOnes * (0x80 - 'z' - 1);
        uint64_t letters = atLeastA & ~pastZ & ~x & kHigh;
        if (ucs2) {
            const uint64_t zero = ~((low + ~kHigh) | x) & kHigh;
            letters &= (zero << 8) & 0x8000800080008000ull;
        }
        return x ^ (letters >> 2);
    }
    bool Same(const Name& name, const uint8_t* id, size_t size) const
    {
        if (name.Size != size)
            return false;
        const uint8_t* other = bytes_.data() + name.At;
        for (size_t i = 0; i < size; ++i)
            if (FoldedByte(other, i, ucs2_) != FoldedByte(id, i, ucs2_))
                return false;
        return true;
    }
    void Grow()
    {
        std::vector<uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (size_t n = 0; n < names_.size(); ++n) {
            size_t slot = names_[n].Hash & (slots_.size() - 1);
            while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = static_cast<uint32_t>(n + 1);
        }
    }
    const std::vector<uint8_t>& bytes_;
    bool ucs2_;
    std::vector<Name> names_;
    std::vector<uint32_t> slots_;
};

// Keeps sibling identifiers apart after cutting: each identifier is put at
// the end of the folder's bytes and stays there only when no sibling's
// folds to the same.  The "~n" counter of each stem remembers where it
// stopped, so thousands of names sharing one long prefix are handled in
// linear time.
class UniqueNames {
public:
    UniqueNames(std::vector<uint8_t>& bytes, bool ucs2, size_t expected)
        : bytes_(bytes), ucs2_(ucs2), taken_(bytes, ucs2, expected)
    {
    }
    // Puts the identifier in; false (and nothing put) when it is taken.
    bool Take(const uint8_t* id, size_t size, size_t& at)
    {
        at = bytes_.size();
        bytes_.insert(bytes_.end(), id, id + size);
        if (taken_.Take(at, size))
            return true;
        bytes_.resize(at);
        return false;
    }
    // Tails "~n" onto stem (cut by cutStem to leave room), then the suffix
    // (a version or an extension), until unique.
    template <typename Cut>
    size_t Mangle(const std::vector<uint8_t>& stem, const std::vector<uint8_t>& suffix, Cut cutStem, size_t& at)
    {
        uint32_t& next = counters_[FoldKey(stem.data(), stem.size(), ucs2_)];
        for (;;) {
            const std::string digits = "~" + std::to_string(++next);
            std::vector<uint8_t> tail;
            for (char c : digits) {
                if (ucs2_)
                    tail.push_back(0);
                tail.push_back(static_cast<uint8_t>(c));
            }
            std::vector<uint8_t> candidate = cutStem(stem, tail.size() + suffix.size());
            candidate.insert(candidate.end(), tail.begin(), tail.end());
            candidate.insert(candidate.end(), suffix.begin(), suffix.end());
            if (Take(candidate.data(), candidate.size(), at))
                return candidate.size();
        }
    }

private:
    std::vector<uint8_t>& bytes_;
    bool ucs2_;
    FoldedNames taken_;
    std::unordered_map<std::string, uint32_t> counters_;
};

size_t LongestIsoIdentifier(const OrvelISONodeObject* node, bool rockRidge)
{
    size_t longest = node->Control->ISOLevel == 0 ? 12 : node->Control->ISOLevel == 1 ? 32 : 207;
    if (node->IsFile() && node->XAMode != 0)
        longest += 2;
    // The record with its pad byte, CD-XA field and (with Rock Ridge) at
    // least a "CE" entry must stay within 255 bytes.
    const size_t recordRoom = (rockRidge ? kRockRidgeRecordLimit : rec::kMaxSize) - rec::kIdentifier - 1 -
                              (HasXAField(node) ? kXAFieldSize : 0);
    return std::min(longest, recordRoom);
}

// The bytes of a UTF-8 text that fit in maxBytes without splitting a
// character.
size_t Utf8CutLength(const uint8_t* text, size_t size, size_t maxBytes)
{
    if (size <= maxBytes)
        return size;
    size_t cut = maxBytes;
    while (cut > 0 && (text[cut] & 0xC0) == 0x80)
        --cut;
    return cut;
}

std::vector<uint8_t> CutIso(const std::vector<uint8_t>& id, size_t maxBytes)
{
    const size_t cut = Utf8CutLength(id.data(), id.size(), maxBytes);
    return std::vector<uint8_t>(id.begin(), id.begin() + static_cast<long>(cut));
}

std::vector<uint8_t> CutJoliet(const std::vector<uint8_t>& units, size_t maxBytes)
{
    return std::vector<uint8_t>(units.begin(), units.begin() + orvel::text::Utf16BECut(units, maxBytes));
}

// The child's ISO 9660 identifier, put at the end of the folder's bytes;
// its size.
size_t MakeIsoIdentifier(const OrvelISONodeObject* child, bool rockRidge, UniqueNames& taken, size_t& at)
{
    const std::string name = child->GetISOName();
    const size_t longest = LongestIsoIdentifier(child, rockRidge);
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const size_t size = Utf8CutLength(bytes, name.size(), longest);
    if (size != 0 && taken.Take(bytes, size, at))
        return size;
    std::vector<uint8_t> version;
    std::vector<uint8_t> stem(bytes, bytes + size);
    if (child->IsFile() && child->XAMode != 0 && stem.size() >= 2 && stem[stem.size() - 2] == ';') {
        version.assign(stem.end() - 2, stem.end());
        stem.resize(stem.size() - 2);
    }
    return taken.Mangle(
        stem, version,
        [longest](const std::vector<uint8_t>& s, size_t room) { return CutIso(s, longest > room ? longest - room : 0); },
        at);
}

// The extension of a Joliet name with its dot, as UTF-16 bytes: empty
// when the name has none, when the dot starts the name, or when the
// extension is too long to keep whole.
size_t JolietExtensionBytes(const std::vector<uint8_t>& units)
{
    for (size_t at = units.size(); at >= 4; at -= 2) {
        if (units[at - 2] == 0 && units[at - 1] == '.') {
            const size_t bytes = units.size() - (at - 2);
            return bytes <= 2 * kJolietExtensionUnits ? bytes : 0;
        }
    }
    return 0;
}

// The whole name when its record fits; otherwise its stem is cut so that
// stem and extension fill the room.
size_t MakeJolietIdentifier(const OrvelISONodeObject* child, UniqueNames& taken, size_t& at)
{
    constexpr size_t jolietBytes = 2 * kJolietNameUnits;
    // Converted into room kept from child to child.
    thread_local std::vector<uint8_t> name;
    orvel::text::Utf8ToUtf16BE(child->Name, name);
    if (!name.empty() && name.size() <= jolietBytes && taken.Take(name.data(), name.size(), at))
        return name.size();
    const size_t extensionBytes = JolietExtensionBytes(name);
    const std::vector<uint8_t> extension(name.end() - static_cast<long>(extensionBytes), name.end());
    const std::vector<uint8_t> stem(name.begin(), name.end() - static_cast<long>(extensionBytes));
    std::vector<uint8_t> id = name;
    if (id.size() > jolietBytes) {
        id = CutJoliet(stem, jolietBytes - extension.size());
        id.insert(id.end(), extension.begin(), extension.end());
    }
    if (!id.empty() && taken.Take(id.data(), id.size(), at))
        return id.size();
    return taken.Mangle(
        stem, extension, [](const std::vector<uint8_t>& s, size_t room) { return CutJoliet(s, jolietBytes - room); },
        at);
}

bool ByNode(const OrvelISONodeObject* a, const OrvelISONodeObject* b) { return std::less<>()(a, b); }

}  // namespace

ChildIdentifiers::Pair ChildIdentifiers::At(size_t index) const
{
    const Entry& e = entries_[index];
    return Pair{std::span<const uint8_t>(bytes_.data() + e.IsoAt, e.IsoSize),
                std::span<const uint8_t>(bytes_.data() + e.JolietAt, e.JolietSize)};
}

ChildIdentifiers::Pair ChildIdentifiers::Find(const OrvelISONodeObject* node) const
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), node,
                               [](const Entry& e, const OrvelISONodeObject* n) { return ByNode(e.Node, n); });
    if (it == entries_.end() || it->Node != node)
        return Pair{};
    return At(static_cast<size_t>(it - entries_.begin()));
}

void MakeChildIdentifiers(OrvelISONodeTree* folder, bool rockRidge, ChildIdentifiers& out, bool joliet)
{
    const size_t count = folder->Children.size();
    out.bytes_.clear();
    out.entries_.clear();
    // A short ISO 9660 name and a Joliet name of some 40 characters a child.
    out.bytes_.reserve(count * (joliet ? 96 : 16));
    out.entries_.reserve(count);
    UniqueNames isoNames(out.bytes_, false, count), jolietNames(out.bytes_, true, joliet ? count : 0);
    for (const OrvelISONodeObject* child : folder->Children) {
        // A node of the Apple volume alone takes no name here: the names
        // of what is written stay as they would be without it.
        if (KeptOffISOSide(child))
            continue;
        ChildIdentifiers::Entry entry;
        entry.Node = child;
        entry.IsoSize = static_cast<uint32_t>(MakeIsoIdentifier(child, rockRidge, isoNames, entry.IsoAt));
        if (joliet)
            entry.JolietSize = static_cast<uint32_t>(MakeJolietIdentifier(child, jolietNames, entry.JolietAt));
        out.entries_.push_back(entry);
    }
    // A node listed twice keeps its first identifiers, as a look-up finds.
    std::stable_sort(out.entries_.begin(), out.entries_.end(),
                     [](const ChildIdentifiers::Entry& a, const ChildIdentifiers::Entry& b) { return ByNode(a.Node, b.Node); });
}

namespace {

// One directory being filled: its buffer and the next record's place.
struct DirectoryBuffer {
    std::vector<uint8_t> Bytes;
    uint32_t Position = 0;
    uint32_t Sectors = 1;
    explicit DirectoryBuffer(uint32_t start) : Bytes(kSectorSize + kSpareBytes, 0), Position(start) {}
    // Moves past the record just written at Position; a record that would
    // reach the end of the directory's last sector starts a new sector.
    uint32_t Advance()
    {
        const uint32_t length = Bytes[Position];
        if (Position + length < Sectors * kSectorSize) {
            Position += length;
            return Position - length;
        }
        const uint32_t start = Sectors * kSectorSize;
        ++Sectors;
        Bytes.resize(size_t{Sectors} * kSectorSize + kSpareBytes, 0);
        std::memmove(Bytes.data() + start, Bytes.data() + Position, length);
        std::memset(Bytes.data() + Position, 0, start - Position);
        Position = start + length;
        return start;
    }
    // Puts records the child left after its first one (each begins with its
    // length byte) behind it, each moved on as Advance does.
    void AppendRecords(std::vector<uint8_t>& records)
    {
        for (size_t at = 0; at < records.size(); at += records[at]) {
            std::memcpy(Bytes.data() + Position, records.data() + at, records[at]);
            Advance();
        }
        records.clear();
    }
    uint32_t DataLength() const { return Sectors * kSectorSize; }
    // Room for the directory as the folder estimates it, so that a folder of
    // many thousands of children is not copied sector by sector as it grows.
    void Expect(uint32_t bytes) { Bytes.reserve(size_t{bytes} + kSectorSize + kSpareBytes); }
};

struct TrackNote {
    OrvelISONodeObject* Node;
    uint32_t IsoOffset;
    uint32_t JolietOffset;
};

// Extents a folder allocated; given back when the folder fails after them.
struct HeldExtents {
    OrvelOuputControl* Output;
    std::vector<_ISO_MEM_EXTENT*> Extents;
    bool Kept = false;
    ~HeldExtents()
    {
        if (!Kept)
            for (_ISO_MEM_EXTENT* extent : Extents) Output->Sink->Release(extent);
    }
};

_RAW_PATH_ISO* AddPathRecord(_Array<_Array<_RAW_PATH_ISO*>>& levels, uint32_t depth, uint16_t parent,
                             std::span<const uint8_t> identifier, uint32_t& index)
{
    while (levels.GetCount() <= static_cast<int>(depth)) levels.Add(_Array<_RAW_PATH_ISO*>(512));
    auto* record = new _RAW_PATH_ISO;
    record->Parent = parent;
    record->Identifier.assign(identifier.begin(), identifier.end());
    index = static_cast<uint32_t>(levels[static_cast<int>(depth)].GetCount());
    levels[static_cast<int>(depth)].Add(record);
    return record;
}

size_t CountDirectories(const _Array<_Array<_RAW_PATH_ISO*>>& levels)
{
    size_t count = 0;
    for (int i = 0; i < levels.GetCount(); ++i) count += static_cast<size_t>(levels[i].GetCount());
    return count;
}

// --- Rock Ridge relocation --------------------------------------------------
//
// ISO 9660 allows eight levels of directories.  With Rock Ridge on, a folder
// that would lie deeper is moved, in the ISO 9660 tree only, into a
// relocation folder in the root: where it belongs stands a placeholder file
// record whose "CL" names the folder's directory, the folder's record in the
// relocation folder carries "RE", and its ".." record a "PL" naming the
// directory of its real parent.  Rock Ridge readers show the folder where
// it belongs.  The relocation folder's own record carries "RE" as well,
// which hides it from them.  Joliet, UDF and HFS keep the tree as it is.

constexpr uint32_t kDeepestIsoFolder = 7;  // the root is 0: eight levels
constexpr uint32_t kMovedFolderDepth = 2;  // inside the relocation folder

}  // namespace

struct IsoRelocation {
    struct MovedFolder {
        OrvelISONodeTree* Folder = nullptr;
        RockRidgeEntries Kept;      // gathered once for all its records
        uint32_t Location = 0;      // its ISO 9660 directory
        uint32_t DataLength = 0;
        uint32_t ParentSector = 0;  // its real parent's ISO 9660 directory
        uint64_t DotDotOffset = 0;  // where its ".." record lies
        _RAW_PATH_ISO* Path = nullptr;
    };
    const OrvelISONodeTree* Root = nullptr;
    std::string Name;                 // the Rock Ridge name
    std::vector<uint8_t> Identifier;  // the ISO 9660 one
    bool XA = false;
    std::vector<MovedFolder> Moved;
    bool SlotPlaced = false;
    uint32_t SlotOffset = 0;  // its record in the root's ISO 9660 directory
    _RAW_PATH_ISO* Path = nullptr;
    uint32_t PathIndex = 0;
};

namespace {

IsoRelocation* RelocationOf(const OrvelOuputControl* output)
{
    if (output->NodeStack.empty())
        return nullptr;
    return static_cast<IsoFolderWalk*>(output->NodeStack.front())->Relocation.get();
}

bool HasFolderDeeperThan(const OrvelISONodeTree* root, uint32_t depth)
{
    std::vector<std::pair<const OrvelISONodeTree*, uint32_t>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [folder, at] = pending.back();
        pending.pop_back();
        for (const OrvelISONodeObject* child : folder->Children) {
            const auto* sub = child->IsFolder() && !KeptOffISOSide(child)
                                  ? dynamic_cast<const OrvelISONodeTree*>(child)
                                  : nullptr;
            if (!sub)
                continue;
            if (at + 1 > depth)
                return true;
            pending.emplace_back(sub, at + 1);
        }
    }
    return false;
}

// The relocation folder's names, "rr_moved" and RR_MOVED unless a child of
// the root has one of them already.
void NameRelocation(IsoRelocation& r, const OrvelISONodeTree* root, const ChildIdentifiers& ids)
{
    for (uint32_t n = 0;; ++n) {
        std::string name = "rr_moved", id = "RR_MOVED";
        if (n != 0) {
            const std::string tail = "_" + std::to_string(n);
            name += tail;
            id = id.substr(0, id.size() - std::min(id.size() - 1, tail.size())) + tail;
        }
        bool taken = root->HasChildNamed(name.c_str());
        for (size_t i = 0; !taken && i < ids.Count(); ++i) {
            const std::span<const uint8_t> iso = ids.At(i).Iso;
            taken = FoldKey(iso.data(), iso.size(), false) == id;
        }
        if (!taken) {
            r.Name = name;
            r.Identifier.assign(id.begin(), id.end());
            return;
        }
    }
}

// The root's children are written in the order of their (short) names; the
// relocation folder's record goes where its own sorts.
bool SlotGoesBefore(const IsoRelocation& r, const OrvelISONodeObject* child, bool shortNames)
{
    const std::string own = shortNames ? std::string(r.Identifier.begin(), r.Identifier.end()) : r.Name;
    const std::string& other = shortNames ? child->GetShortName() : child->Name;
    return FoldKey(reinterpret_cast<const uint8_t*>(own.data()), own.size(), false) <
           FoldKey(reinterpret_cast<const uint8_t*>(other.data()), other.size(), false);
}

// The Rock Ridge area of the relocation folder's records: "RR", the
// relocation entries given, the name when named, "PX" and "TF".
std::vector<uint8_t> RelocationArea(const IsoRelocation& r, bool named, const std::vector<uint8_t>& links,
                                    uint8_t linkFlags)
{
    std::vector<uint8_t> area(susp::kRrSize);
    area.insert(area.end(), links.begin(), links.end());
    uint8_t flags = susp::kRrPx | susp::kRrTf | linkFlags;
    if (named) {
        orvel::rockridge::AppendRockRidgeNmEntries(area, r.Name);
        flags |= susp::kRrNm;
    }
    size_t at = area.size();
    area.resize(at + susp::kPxSize + susp::kTfSize);
    orvel::rockridge::WriteRockRidgePxEntry(area.data() + at, true);
    orvel::rockridge::WriteRockRidgeTfEntry(area.data() + at + susp::kPxSize, r.Root->Date.data());
    orvel::rockridge::WriteRockRidgeRrEntry(area.data(), flags);
    return area;
}

// A folder's record with identifier, CD-XA field and Rock Ridge area.
void PutFolderRecord(uint8_t* out, const OrvelISONodeObject* folder, std::span<const uint8_t> id, bool xa,
                     uint32_t location, uint32_t dataLength, uint8_t flags, const std::vector<uint8_t>& area,
                     const OrvelOuputControl* output)
{
    const uint32_t fixed = rec::kIdentifier + PaddedIdentifier(id.size()) + (xa ? kXAFieldSize : 0);
    const uint32_t length = static_cast<uint32_t>(fixed + area.size() + 1) & ~1u;
    PutRecordHeader(out, length, 0, location, dataLength, folder, flags, id.size());
    std::memset(out + rec::kIdentifier, 0, length - rec::kIdentifier);
    std::copy(id.begin(), id.end(), out + rec::kIdentifier);
    if (xa)
        PutXAField(out + rec::kIdentifier + PaddedIdentifier(id.size()), folder, true, 0, output);
    std::copy(area.begin(), area.end(), out + fixed);
}

// A record of the relocation folder (its own, its "." and the moved
// folders' ".."), dated as the root; its length.
uint32_t PutRelocationRecord(uint8_t* out, const IsoRelocation& r, std::span<const uint8_t> id, uint32_t location,
                             uint32_t dataLength, const std::vector<uint8_t>& area, const OrvelOuputControl* output)
{
    PutFolderRecord(out, r.Root, id, r.XA, location, dataLength, rec::kFlagDirectory, area, output);
    return out[rec::kLength];
}

const uint8_t kDotId[1] = {0};
const uint8_t kDotDotId[1] = {1};

// A moved folder's ".." record: the relocation folder's "." with "PL".
uint32_t PutMovedDotDot(uint8_t* out, const IsoRelocation& r, uint32_t location, uint32_t dataLength,
                        uint32_t parentSector, const OrvelOuputControl* output)
{
    std::vector<uint8_t> link;
    orvel::rockridge::AppendRockRidgeLinkEntry(link, "PL", parentSector);
    return PutRelocationRecord(out, r, kDotDotId, location, dataLength, RelocationArea(r, false, link, susp::kRrPl),
                               output);
}

uint32_t MovedDotDotLength(const IsoRelocation& r, const OrvelOuputControl* output)
{
    uint8_t record[rec::kMaxSize];
    return PutMovedDotDot(record, r, 0, 0, 0, output);
}

std::vector<uint8_t> SlotArea(const IsoRelocation& r)
{
    std::vector<uint8_t> re;
    orvel::rockridge::AppendRockRidgeReEntry(re);
    return RelocationArea(r, true, re, susp::kRrRe);
}

// The relocation folder's record in the root's directory, to be completed
// once its directory is placed; and its path-table record.
void PlaceRelocationSlot(IsoRelocation& r, const IsoFolderWalk& rootWalk, DirectoryBuffer& iso, OrvelOuputControl* output)
{
    PutRelocationRecord(iso.Bytes.data() + iso.Position, r, r.Identifier, 0, 0, SlotArea(r), output);
    r.SlotOffset = iso.Advance();
    r.SlotPlaced = true;
    r.Path = AddPathRecord(output->PrimaryDirectories, kMovedFolderDepth - 1, static_cast<uint16_t>(rootWalk.PrimaryIndex),
                           r.Identifier, r.PathIndex);
}

// Path tables list each level's directories by parent, and a parent's in
// the order of its directory.  The walk meets the moved folders wherever
// they belong, so once all are known each level is put in that order and
// the level below it renumbered.
void OrderPathLevels(_Array<_Array<_RAW_PATH_ISO*>>& levels, const IsoRelocation& r)
{
    std::unordered_map<const _RAW_PATH_ISO*, size_t> rank;
    for (size_t i = 0; i < r.Moved.size(); ++i) rank[r.Moved[i].Path] = i;
    for (int depth = 1; depth < levels.GetCount(); ++depth) {
        _Array<_RAW_PATH_ISO*>& level = levels[depth];
        const size_t count = static_cast<size_t>(level.GetCount());
        auto key = [&](size_t i) {
            const auto it = rank.find(level[static_cast<int>(i)]);
            return std::make_pair(level[static_cast<int>(i)]->Parent, it == rank.end() ? size_t{0} : it->second);
        };
        std::vector<size_t> order(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
        std::vector<_RAW_PATH_ISO*> sorted(count);
        std::vector<uint16_t> renumbered(count);
        for (size_t i = 0; i < count; ++i) {
            sorted[i] = level[static_cast<int>(order[i])];
            renumbered[order[i]] = static_cast<uint16_t>(i);
        }
        for (size_t i = 0; i < count; ++i) level[static_cast<int>(i)] = sorted[i];
        if (depth + 1 < levels.GetCount())
            for (_RAW_PATH_ISO* below : levels[depth + 1])
                if (below->Parent < count)
                    below->Parent = renumbered[below->Parent];
    }
}

}  // namespace

namespace {

// What one folder's records take from the folder and its parent's walk, and
// what its steps hand on to the next.
struct FolderRecords {
    OrvelISONodeTree* Folder = nullptr;
    OrvelOuputControl* Output = nullptr;
    IsoFolderWalk* ParentWalk = nullptr;  // null for the root
    bool Root = false, Joliet = false, RockRidge = false, XA = false;
    // A folder moved into the relocation folder: its place in the list of
    // the moved; its record in its parent is the placeholder.
    IsoRelocation* Relocation = nullptr;
    bool Moved = false;
    size_t MovedIndex = 0;
    RockRidgeEntries Kept;
    Identifiers Ids;
    uint32_t DotFixed = 0;     // "." record without its system use area
    uint32_t SpSize = 0;       // the root's "SP" entry
    uint32_t RecordFixed = 0;  // the folder's record in its parent, without its area
    uint32_t DotLength = 0;
    std::vector<uint8_t> DotArea, RecordArea;
    _RAW_PATH_ISO* IsoPath = nullptr;
    _RAW_PATH_ISO* JolietPath = nullptr;
    _ISO_MEM_EXTENT* IsoExtent = nullptr;
    _ISO_MEM_EXTENT* JolietExtent = nullptr;
    uint32_t IsoFirst = 0;
    uint32_t JolietFirst = 0;
};

// Rock Ridge areas of "." and of the folder's own record: the stored
// entries are gathered once for both.
int LayoutFolderRockRidge(FolderRecords& f)
{
    if (int status = GatherRockRidgeEntries(f.Folder, f.Output, f.Kept))
        return status;
    RockRidgeAreaRequest dot;
    dot.FixedLength = f.DotFixed + f.SpSize;
    dot.WithExtension = f.Root;
    if (int status = LayoutRockRidgeArea(f.Folder, f.Kept, f.Output, dot, f.DotArea))
        return status;
    // A moved folder's placeholder names its directory, placed later.
    if (f.Root || f.Moved)
        return 0;
    RockRidgeAreaRequest named;
    named.FixedLength = f.RecordFixed;
    named.WithName = true;
    return LayoutRockRidgeArea(f.Folder, f.Kept, f.Output, named, f.RecordArea);
}

// Path-table records, numbered as the walk meets the directories.
int AddFolderPathRecords(FolderRecords& f, IsoFolderWalk& walk)
{
    // A moved folder's parent and identifier are those in the relocation
    // folder, set when that is written.
    const uint16_t parentNumber = f.Root || f.Moved ? 1 : static_cast<uint16_t>(f.ParentWalk->PrimaryIndex);
    f.IsoPath = AddPathRecord(f.Output->PrimaryDirectories, walk.Depth, parentNumber, f.Ids.Iso, walk.PrimaryIndex);
    if (f.Joliet)
        f.JolietPath = AddPathRecord(f.Output->JolietDirectories, walk.JolietDepth,
                                     f.Root ? 1 : static_cast<uint16_t>(f.ParentWalk->JolietIndex), f.Ids.Joliet,
                                     walk.JolietIndex);
    if (CountDirectories(f.Output->PrimaryDirectories) > kMaxPathTableDirectories)
        return kImageTooManyDirectories;
    return 0;
}

// The path-table records of a kept folder's subtree, below the folder's
// own (at depth, index within its level).
void AddKeptPathRecords(_Array<_Array<_RAW_PATH_ISO*>>& levels, uint32_t depth, uint32_t index,
                        const std::vector<KeptPathEntry>& below)
{
    std::vector<uint32_t> parents{index};
    for (const KeptPathEntry& entry : below) {
        parents.resize(entry.Depth + 1);
        _RAW_PATH_ISO* path =
            AddPathRecord(levels, depth + entry.Depth, static_cast<uint16_t>(parents[entry.Depth - 1]),
                          entry.Identifier, parents[entry.Depth]);
        path->Sector = entry.Sector;
    }
}

// A child folder whose directories stay where they lie: its records here
// point at them, with the Rock Ridge area of its record made anew (this
// directory is new); the path tables list its subtree as the kept
// directories name it; its ".." records are patched once this folder is
// placed.
int WriteKeptFolderRecords(FolderRecords& f, IsoFolderWalk& walk, OrvelISONodeTree* child, const KeptFolder& kept,
                           uint8_t* isoRecord, uint8_t* jolietRecord)
{
    const Identifiers ids = walk.Children.Find(child);
    if (ids.Iso.empty() || (f.Joliet && ids.Joliet.empty()))
        return kNoParentWalk;
    const uint8_t flags = FolderFlags(child, kNodeHiddenOnPrimary);
    std::vector<uint8_t> area;
    if (f.RockRidge) {
        RockRidgeEntries entries;
        int status = GatherRockRidgeEntries(child, f.Output, entries);
        RockRidgeAreaRequest named;
        named.FixedLength = rec::kIdentifier + PaddedIdentifier(ids.Iso.size());
        named.WithName = true;
        if (!status)
            status = LayoutRockRidgeArea(child, entries, f.Output, named, area);
        if (status) {
            f.Output->ReportError(child, status);
            return status;
        }
    }
    PutFolderRecord(isoRecord, child, ids.Iso, false, kept.IsoFirst, kept.IsoBytes, flags, area, f.Output);
    uint32_t index = 0;
    AddPathRecord(f.Output->PrimaryDirectories, walk.Depth + 1, static_cast<uint16_t>(walk.PrimaryIndex), ids.Iso,
                  index)
        ->Sector = kept.IsoFirst;
    AddKeptPathRecords(f.Output->PrimaryDirectories, walk.Depth + 1, index, kept.IsoBelow);
    walk.KeptIsoDotDots.push_back({uint64_t{kept.IsoFirst} * kSectorSize + kept.IsoDotLength, kept.IsoDotDotLength,
                                   kept.IsoDotDotContinuation});
    if (f.Joliet) {
        const uint32_t length = rec::kIdentifier + PaddedIdentifier(ids.Joliet.size());
        PutRecordHeader(jolietRecord, length, 0, kept.JolietFirst, kept.JolietBytes, child,
                        FolderFlags(child, kNodeHiddenOnJoliet), ids.Joliet.size());
        std::memset(jolietRecord + rec::kIdentifier, 0, length - rec::kIdentifier);
        std::copy(ids.Joliet.begin(), ids.Joliet.end(), jolietRecord + rec::kIdentifier);
        AddPathRecord(f.Output->JolietDirectories, walk.JolietDepth + 1, static_cast<uint16_t>(walk.JolietIndex),
                      ids.Joliet, index)
            ->Sector = kept.JolietFirst;
        AddKeptPathRecords(f.Output->JolietDirectories, walk.JolietDepth + 1, index, kept.JolietBelow);
        walk.KeptJolietDotDots.push_back(
            {uint64_t{kept.JolietFirst} * kSectorSize + kept.JolietDotLength, kept.JolietDotDotLength, 0});
    }
    f.Output->AdvanceProgress(static_cast<uint32_t>(std::min<uint64_t>(kept.Sectors, UINT32_MAX)));
    return 0;
}

// The children, in the writers' order, write their records into the
// folder's directories (and, for folders, their own directories first).
int WriteChildRecords(FolderRecords& f, IsoFolderWalk& walk, DirectoryBuffer& iso, DirectoryBuffer& jol,
                      std::vector<TrackNote>& tracks)
{
    OrvelISONodeTree* folder = f.Folder;
    MakeChildIdentifiers(folder, f.RockRidge, walk.Children, f.Joliet);
    const bool shortNames = folder->Control->ISOLevel == 0;
    // A folder read from an image, or written before, is in order already.
    const auto order = shortNames ? OrvelISONodeTree::CompareShortNames : OrvelISONodeTree::CompareNames;
    if (!std::is_sorted(folder->Children.begin(), folder->Children.end(), order))
        std::sort(folder->Children.begin(), folder->Children.end(), order);
    walk.EmptyFiles.CheckAhead(folder->Children);
    IsoRelocation* relocation = f.Root ? walk.Relocation.get() : nullptr;
    if (relocation)
        NameRelocation(*relocation, folder, walk.Children);
    f.Output->PushNode(&walk);
    int status = 0;
    for (OrvelISONodeObject* child : folder->Children) {
        if (KeptOffISOSide(child))
            continue;
        if (relocation && !relocation->SlotPlaced && SlotGoesBefore(*relocation, child, shortNames))
            PlaceRelocationSlot(*relocation, walk, iso, f.Output);
        uint8_t* isoRecord = iso.Bytes.data() + iso.Position;
        uint8_t* jolietRecord = f.Joliet ? jol.Bytes.data() + jol.Position : nullptr;
        const KeptFolder* kept = f.Output->Kept && child->IsFolder() ? f.Output->Kept->Find(child) : nullptr;
        status = kept ? WriteKeptFolderRecords(f, walk, static_cast<OrvelISONodeTree*>(child), *kept, isoRecord,
                                               jolietRecord)
                      : child->WriteDirectoryRecords(f.Output, isoRecord, jolietRecord);
        if (status)
            break;
        const uint32_t isoAt = iso.Advance();
        const uint32_t jolietAt = f.Joliet ? jol.Advance() : 0;
        iso.AppendRecords(walk.MoreIsoRecords);
        if (f.Joliet)
            jol.AppendRecords(walk.MoreJolietRecords);
        if (child->TrackFile)
            tracks.push_back(TrackNote{child, isoAt, jolietAt});
    }
    if (relocation && !relocation->SlotPlaced && status == 0)
        PlaceRelocationSlot(*relocation, walk, iso, f.Output);
    f.Output->PopNode();
    return status;
}

// A save in place that fails points the folder at its old directory again
// and holds that directory's sectors again.
void RestoreDirectoryOnFailure(OrvelISONodeTree* folder, OrvelOuputControl* output)
{
    const bool had = folder->Extent != nullptr;
    const uint32_t start = folder->StartSector, count = folder->SectorCount;
    const uint64_t size = folder->Size;
    output->OnFailure([folder, had, start, count, size]() {
        folder->Extent = nullptr;
        if (had)
            folder->Control->SectorMap.ReserveRange(&folder->Extent, start, count, false);
        folder->StartSector = start;
        folder->SectorCount = count;
        folder->Size = size;
    });
}

// Saving in place: the folder's old directory goes back to the image's map
// before the new one is placed.
void ReleaseOldDirectory(OrvelISONodeTree* folder)
{
    OrvelISOControl* control = folder->Control;
    if (control->SectorMap.Release(folder->Extent) == 0 && control->SectorMap.FindUsedExtent(folder->StartSector) == nullptr)
        control->AddUsedSectors(-static_cast<int64_t>(folder->SectorCount));
    folder->Extent = nullptr;
    folder->StartSector = folder->SectorCount = 0;
    folder->Size = 0;
}

// Saving in place: the directories earlier saves left where they lay, or
// wrote and held, go back to the map with the folder's old extent (held
// back until this save is committed); held again when the save fails.
void ReleaseHeldDirectories(OrvelISONodeTree* folder, OrvelOuputControl* output)
{
    if (!folder->HeldIsoSectors && !folder->HeldJolietSectors)
        return;
    const std::array<uint32_t, 4> held{folder->HeldIsoDirectory, folder->HeldIsoSectors, folder->HeldJolietDirectory,
                                       folder->HeldJolietSectors};
    OrvelISOMemMgr* map = &folder->Control->SectorMap;
    for (size_t i = 0; i < 4; i += 2)
        if (held[i + 1])
            map->ReleaseRange(nullptr, held[i], held[i + 1]);
    folder->HeldIsoDirectory = folder->HeldIsoSectors = folder->HeldJolietDirectory = folder->HeldJolietSectors = 0;
    output->OnFailure([folder, held, map]() {
        for (size_t i = 0; i < 4; i += 2) {
            _ISO_MEM_EXTENT* extent = nullptr;
            if (held[i + 1])
                map->ReserveRange(&extent, held[i], held[i + 1], false);
        }
        folder->HeldIsoDirectory = held[0];
        folder->HeldIsoSectors = held[1];
        folder->HeldJolietDirectory = held[2];
        folder->HeldJolietSectors = held[3];
    });
}

// With Joliet the folder's extent names its Joliet directory; the ISO 9660
// one is noted as held, so that the next save in place that writes the
// folder gives it up rather than leaving it taken for good.
void HoldIsoDirectory(OrvelISONodeTree* folder, uint32_t first, uint32_t sectors, OrvelOuputControl* output)
{
    const uint32_t before[2] = {folder->HeldIsoDirectory, folder->HeldIsoSectors};
    folder->HeldIsoDirectory = first;
    folder->HeldIsoSectors = sectors;
    output->OnFailure([folder, first = before[0], sectors = before[1]]() {
        folder->HeldIsoDirectory = first;
        folder->HeldIsoSectors = sectors;
    });
}

// The ISO 9660 directory's place and its "." record: header, CD-XA field,
// "SP" for the root, the Rock Ridge area; the root's ".." repeats it.
int PlaceIsoDirectory(FolderRecords& f, DirectoryBuffer& iso, HeldExtents& held)
{
    if (int status = f.Output->Sink->Allocate(iso.Sectors, &f.IsoExtent, &f.IsoFirst))
        return status;
    held.Extents.push_back(f.IsoExtent);
    uint8_t* dot = iso.Bytes.data();
    PutRecordHeader(dot, f.DotLength, 0, f.IsoFirst, iso.DataLength(), f.Folder, rec::kFlagDirectory, 1);
    if (f.XA)
        PutXAField(dot + kDotRecordSize, f.Folder, true, 0, f.Output);
    if (f.SpSize)
        orvel::rockridge::WriteSuspSpEntry(dot + f.DotFixed);
    std::copy(f.DotArea.begin(), f.DotArea.end(), dot + f.DotFixed + f.SpSize);
    if (f.Root) {
        std::memcpy(dot + f.DotLength, dot, f.DotLength);
        dot[f.DotLength + rec::kIdentifier] = 1;
    } else if (!f.Moved) {
        f.ParentWalk->PrimaryParentOffsets.push_back(uint64_t{f.IsoFirst} * kSectorSize + f.DotLength);
    }
    f.IsoPath->Sector = f.IsoFirst;
    return 0;
}

// The Joliet directory's place and its "." record, a plain copy of the
// ISO 9660 one.
int PlaceJolietDirectory(FolderRecords& f, const DirectoryBuffer& iso, DirectoryBuffer& jol, HeldExtents& held)
{
    if (int status = f.Output->Sink->Allocate(jol.Sectors, &f.JolietExtent, &f.JolietFirst))
        return status;
    held.Extents.push_back(f.JolietExtent);
    uint8_t* jdot = jol.Bytes.data();
    std::memcpy(jdot, iso.Bytes.data(), kDotRecordSize);
    jdot[rec::kLength] = kDotRecordSize;
    PutBoth32(jdot + rec::kExtent, f.JolietFirst);
    PutBoth32(jdot + rec::kDataLength, jol.DataLength());
    if (f.Root) {
        std::memcpy(jdot + kDotRecordSize, jdot, kDotRecordSize);
        jdot[kDotRecordSize + rec::kIdentifier] = 1;
    } else {
        f.ParentWalk->JolietParentOffsets.push_back(uint64_t{f.JolietFirst} * kSectorSize + kDotRecordSize);
    }
    f.JolietPath->Sector = f.JolietFirst;
    return 0;
}

// Both directories go out, and the places of the track files' records are
// noted for the track writer.
int PutDirectories(FolderRecords& f, const DirectoryBuffer& iso, const DirectoryBuffer& jol,
                   const std::vector<TrackNote>& tracks)
{
    OrvelOuputControl* output = f.Output;
    if (int status = output->Sink->PutBytes(uint64_t{f.IsoFirst} * kSectorSize, iso.Bytes.data(), iso.DataLength()))
        return status;
    output->AdvanceProgress(iso.Sectors);
    if (f.Joliet) {
        if (int status =
                output->Sink->PutBytes(uint64_t{f.JolietFirst} * kSectorSize, jol.Bytes.data(), jol.DataLength()))
            return status;
        output->AdvanceProgress(jol.Sectors);
    }
    for (const TrackNote& note : tracks)
        output->TrackFileRecords.push_back(_VIRTUAL_OBJECT_CONTROL{
            note.Node, uint64_t{f.IsoFirst} * kSectorSize + note.IsoOffset,
            f.Joliet ? uint64_t{f.JolietFirst} * kSectorSize + note.JolietOffset : 0});
    return 0;
}

// The ".." records of kept child folders: the whole of this folder's "."
// record where it is as long as the record there.  Otherwise that record
// keeps its length and its Rock Ridge fields, with this folder's location,
// data length, date and flags; a "CE" among its fields would lead to an
// area this folder no longer uses, so it becomes padding ("PD").
int PatchKeptDotDots(OrvelOuputControl* output, const std::vector<IsoFolderWalk::KeptDotDot>& places,
                     const std::vector<uint8_t>& dotDot)
{
    constexpr size_t kFrom = rec::kExtent, kBytes = rec::kFlags + 1 - rec::kExtent;
    static const uint8_t kPadding[2] = {'P', 'D'};
    for (const IsoFolderWalk::KeptDotDot& place : places) {
        if (place.Length == dotDot.size()) {
            if (int status = output->Sink->PatchBytes(place.Offset, dotDot.data(), dotDot.size()))
                return status;
            continue;
        }
        if (int status = output->Sink->PatchBytes(place.Offset + kFrom, dotDot.data() + kFrom, kBytes))
            return status;
        if (place.Continuation)
            if (int status = output->Sink->PatchBytes(place.Offset + place.Continuation, kPadding, sizeof kPadding))
                return status;
    }
    return 0;
}

// The children's ".." records repeat this folder's "." record.
int PatchChildDotDots(FolderRecords& f, const IsoFolderWalk& walk, const DirectoryBuffer& iso,
                      const DirectoryBuffer& jol)
{
    std::vector<uint8_t> dotDot(iso.Bytes.data(), iso.Bytes.data() + f.DotLength);
    dotDot[rec::kIdentifier] = 1;
    for (uint64_t offset : walk.PrimaryParentOffsets)
        if (int status = f.Output->Sink->PatchBytes(offset, dotDot.data(), dotDot.size()))
            return status;
    if (int status = PatchKeptDotDots(f.Output, walk.KeptIsoDotDots, dotDot))
        return status;
    if (!f.Joliet)
        return 0;
    std::vector<uint8_t> jolietDotDot(jol.Bytes.data(), jol.Bytes.data() + kDotRecordSize);
    jolietDotDot[rec::kIdentifier] = 1;
    for (uint64_t offset : walk.JolietParentOffsets)
        if (int status = f.Output->Sink->PatchBytes(offset, jolietDotDot.data(), jolietDotDot.size()))
            return status;
    if (int status = PatchKeptDotDots(f.Output, walk.KeptJolietDotDots, jolietDotDot))
        return status;
    return 0;
}

// This folder's records in its parent's directories (the root's in the
// volume descriptors).
void PutFolderRecords(const FolderRecords& f, const DirectoryBuffer& iso, const DirectoryBuffer& jol,
                      uint8_t* isoRecord, uint8_t* jolietRecord)
{
    const Identifiers& ids = f.Ids;
    const uint8_t flags = FolderFlags(f.Folder, kNodeHiddenOnPrimary);
    if (f.Root) {
        PutRecordHeader(isoRecord, kDotRecordSize, 0, f.IsoFirst, iso.DataLength(), f.Folder, flags, 1);
        isoRecord[rec::kIdentifier] = 0;
    } else {
        // A moved folder's record here is its placeholder: a file record of
        // no data.
        PutFolderRecord(isoRecord, f.Folder, ids.Iso, f.XA, f.IsoFirst, f.Moved ? 0 : iso.DataLength(),
                        f.Moved ? flags & rec::kFlagHidden : flags, f.RecordArea, f.Output);
    }
    if (f.Joliet) {
        const uint32_t length = rec::kIdentifier + PaddedIdentifier(ids.Joliet.size());
        PutRecordHeader(jolietRecord, length, 0, f.JolietFirst, jol.DataLength(), f.Folder,
                        FolderFlags(f.Folder, kNodeHiddenOnJoliet), ids.Joliet.size());
        std::memset(jolietRecord + rec::kIdentifier, 0, length - rec::kIdentifier);
        std::copy(ids.Joliet.begin(), ids.Joliet.end(), jolietRecord + rec::kIdentifier);
    }
}

// A moved folder, once its directory is placed: the placeholder's area
// naming that directory, and what the relocation folder's records need.
int NoteMovedFolder(FolderRecords& f, const DirectoryBuffer& iso)
{
    RockRidgeAreaRequest named;
    named.FixedLength = f.RecordFixed;
    named.WithName = true;
    orvel::rockridge::AppendRockRidgeLinkEntry(named.Relocation, "CL", f.IsoFirst);
    named.RelocationFlags = susp::kRrCl;
    if (int status = LayoutRockRidgeArea(f.Folder, f.Kept, f.Output, named, f.RecordArea))
        return status;
    IsoRelocation::MovedFolder& moved = f.Relocation->Moved[f.MovedIndex];
    moved.Kept = f.Kept;
    moved.Location = f.IsoFirst;
    moved.DataLength = iso.DataLength();
    moved.DotDotOffset = uint64_t{f.IsoFirst} * kSectorSize + f.DotLength;
    moved.Path = f.IsoPath;
    return 0;
}

// The moved folders' records in the relocation folder, in the order of
// their names, with identifiers unique there; their path-table records
// take the same identifiers.
int FillRelocationDirectory(IsoRelocation& r, bool rockRidge, DirectoryBuffer& dir, OrvelOuputControl* output)
{
    const bool shortNames = r.Root->Control->ISOLevel == 0;
    std::stable_sort(r.Moved.begin(), r.Moved.end(), [shortNames](const auto& a, const auto& b) {
        return shortNames ? OrvelISONodeTree::CompareShortNames(a.Folder, b.Folder)
                          : OrvelISONodeTree::CompareNames(a.Folder, b.Folder);
    });
    std::vector<uint8_t> idBytes;
    UniqueNames taken(idBytes, false, r.Moved.size());
    for (IsoRelocation::MovedFolder& moved : r.Moved) {
        size_t at = 0;
        const size_t idSize = MakeIsoIdentifier(moved.Folder, rockRidge, taken, at);
        const std::vector<uint8_t> id(idBytes.begin() + static_cast<long>(at),
                                      idBytes.begin() + static_cast<long>(at + idSize));
        const bool xa = HasXAField(moved.Folder);
        RockRidgeAreaRequest named;
        named.FixedLength = rec::kIdentifier + PaddedIdentifier(idSize) + (xa ? kXAFieldSize : 0);
        named.WithName = true;
        orvel::rockridge::AppendRockRidgeReEntry(named.Relocation);
        named.RelocationFlags = susp::kRrRe;
        std::vector<uint8_t> area;
        if (int status = LayoutRockRidgeArea(moved.Folder, moved.Kept, output, named, area))
            return status;
        const uint8_t flags = FolderFlags(moved.Folder, kNodeHiddenOnPrimary);
        PutFolderRecord(dir.Bytes.data() + dir.Position, moved.Folder, id, xa, moved.Location, moved.DataLength, flags,
                        area, output);
        dir.Advance();
        moved.Path->Identifier = id;
        moved.Path->Parent = static_cast<uint16_t>(r.PathIndex);
    }
    return 0;
}

// The relocation folder, once every moved folder is written: its
// directory, the moved folders' ".." records, and its record in the root's
// directory.  Its own ".." is the root's to write, as for any child.
int WriteRelocationFolder(FolderRecords& f, IsoFolderWalk& walk, DirectoryBuffer& iso, HeldExtents& held)
{
    IsoRelocation& r = *walk.Relocation;
    OrvelOuputControl* output = f.Output;
    if (!r.SlotPlaced)
        return kImageFailed;
    const std::vector<uint8_t> dotArea = RelocationArea(r, false, {}, 0);
    uint8_t dot[rec::kMaxSize];
    const uint32_t dotLength = PutRelocationRecord(dot, r, kDotId, 0, 0, dotArea, output);
    DirectoryBuffer dir(dotLength + f.DotLength);
    if (int status = FillRelocationDirectory(r, f.RockRidge, dir, output))
        return status;
    _ISO_MEM_EXTENT* extent = nullptr;
    uint32_t first = 0;
    if (int status = output->Sink->Allocate(dir.Sectors, &extent, &first))
        return status;
    held.Extents.push_back(extent);
    PutRelocationRecord(dir.Bytes.data(), r, kDotId, first, dir.DataLength(), dotArea, output);
    walk.PrimaryParentOffsets.push_back(uint64_t{first} * kSectorSize + dotLength);
    if (int status = output->Sink->PutBytes(uint64_t{first} * kSectorSize, dir.Bytes.data(), dir.DataLength()))
        return status;
    for (const IsoRelocation::MovedFolder& moved : r.Moved) {
        uint8_t dotDot[rec::kMaxSize];
        const uint32_t length = PutMovedDotDot(dotDot, r, first, dir.DataLength(), moved.ParentSector, output);
        if (int status = output->Sink->PatchBytes(moved.DotDotOffset, dotDot, length))
            return status;
    }
    PutRelocationRecord(iso.Bytes.data() + r.SlotOffset, r, r.Identifier, first, dir.DataLength(), SlotArea(r), output);
    r.Path->Sector = first;
    return 0;
}

// With Rock Ridge: the root starts the relocation when some folder lies too
// deep; a folder that does is moved.
void SetUpRelocation(FolderRecords& f, IsoFolderWalk& walk)
{
    if (f.Root) {
        if (HasFolderDeeperThan(f.Folder, kDeepestIsoFolder)) {
            walk.Relocation = std::make_shared<IsoRelocation>();
            walk.Relocation->Root = f.Folder;
            walk.Relocation->XA = f.XA;
        }
        return;
    }
    f.Relocation = RelocationOf(f.Output);
    f.Moved = f.Relocation && f.ParentWalk->Depth + 1 > kDeepestIsoFolder;
    if (!f.Moved)
        return;
    f.MovedIndex = f.Relocation->Moved.size();
    f.Relocation->Moved.push_back(IsoRelocation::MovedFolder{});
    f.Relocation->Moved.back().Folder = f.Folder;
    f.ParentWalk->MovedChildren.push_back(f.MovedIndex);
}

}  // namespace

int OrvelISONodeTree::WriteDirectoryRecords(OrvelOuputControl* output, uint8_t* isoRecord, uint8_t* jolietRecord)
{
    auto* parentWalk = static_cast<IsoFolderWalk*>(output->TopNode());
    if (Parent && !parentWalk)
        return kNoParentWalk;
    if (Parent && Name.empty())
        return kEmptyName;
    const bool root = Parent == nullptr;
    const bool xa = HasXAField(this);
    static const uint8_t kRootIdentifier[1] = {0};
    const Identifiers ids = root ? Identifiers{kRootIdentifier, kRootIdentifier} : parentWalk->Children.Find(this);
    FolderRecords f;
    f.Folder = this;
    f.Output = output;
    f.ParentWalk = parentWalk;
    f.Root = root;
    f.Joliet = jolietRecord != nullptr;
    f.RockRidge = Control->RockRidgeEnabled != 0;
    f.XA = xa;
    f.Ids = ids;
    f.DotFixed = kDotRecordSize + (xa ? kXAFieldSize : 0);
    f.SpSize = root && f.RockRidge ? orvel::rockridge::kSuspSpEntrySize : 0;
    f.RecordFixed = rec::kIdentifier + PaddedIdentifier(ids.Iso.size()) + (xa ? kXAFieldSize : 0);

    IsoFolderWalk walk;
    walk.HasXAField = xa;
    if (f.RockRidge)
        SetUpRelocation(f, walk);
    walk.Depth = root ? 0 : f.Moved ? kMovedFolderDepth : parentWalk->Depth + 1;
    walk.JolietDepth = root ? 0 : parentWalk->JolietDepth + 1;
    ISODirSize = std::max<uint32_t>(ISODirSize, 68);
    if (f.Joliet)
        JolietDirSize = std::max<uint32_t>(JolietDirSize, 68);
    if (f.RockRidge) {
        if (int status = LayoutFolderRockRidge(f))
            return status;
    }
    walk.DotSystemUseSize = static_cast<uint32_t>(f.SpSize + f.DotArea.size() + 1) & ~1u;
    f.DotLength = f.DotFixed + walk.DotSystemUseSize;
    const uint32_t dotDotLength =
        root      ? f.DotLength
        : f.Moved ? MovedDotDotLength(*f.Relocation, output)
                  : kDotRecordSize + (parentWalk->HasXAField ? kXAFieldSize : 0) + parentWalk->DotSystemUseSize;
    DirectoryBuffer iso(f.DotLength + dotDotLength), jol(2 * kDotRecordSize);
    // The folder's estimate counts ISO 9660 records without their Rock
    // Ridge fields ("PX", "TF" and the name take some 100 bytes a child).
    constexpr uint32_t kRockRidgeBytesPerChild = 96;
    iso.Expect(ISODirSize + (f.RockRidge ? static_cast<uint32_t>(std::min<size_t>(Children.size(), 1u << 20)) *
                                               kRockRidgeBytesPerChild
                                         : 0));
    if (f.Joliet)
        jol.Expect(JolietDirSize);

    if (int status = AddFolderPathRecords(f, walk))
        return status;
    std::vector<TrackNote> tracks;
    if (int status = WriteChildRecords(f, walk, iso, jol, tracks))
        return status;
    output->ReportNode(this);

    const bool inPlace = output->Map() == &Control->SectorMap;
    if (inPlace)
        RestoreDirectoryOnFailure(this, output);
    if (inPlace && Extent)
        ReleaseOldDirectory(this);
    if (inPlace)
        ReleaseHeldDirectories(this, output);
    HeldExtents held{output, {}};
    if (walk.Relocation) {
        if (int status = WriteRelocationFolder(f, walk, iso, held))
            return status;
    }
    if (int status = PlaceIsoDirectory(f, iso, held))
        return status;
    for (size_t moved : walk.MovedChildren) RelocationOf(output)->Moved[moved].ParentSector = f.IsoFirst;
    if (f.Moved) {
        if (int status = NoteMovedFolder(f, iso))
            return status;
    }
    if (f.Joliet) {
        if (int status = PlaceJolietDirectory(f, iso, jol, held))
            return status;
    }
    if (int status = PutDirectories(f, iso, jol, tracks))
        return status;
    if (int status = PatchChildDotDots(f, walk, iso, jol))
        return status;
    if (inPlace && f.Joliet)
        HoldIsoDirectory(this, f.IsoFirst, iso.Sectors, output);
    if (inPlace) {
        Extent = f.Joliet ? f.JolietExtent : f.IsoExtent;
        StartSector = f.Joliet ? f.JolietFirst : f.IsoFirst;
        SectorCount = f.Joliet ? jol.Sectors : iso.Sectors;
        Size = uint64_t{SectorCount} * kSectorSize;
    }
    PutFolderRecords(f, iso, jol, isoRecord, jolietRecord);
    if (walk.Relocation)
        OrderPathLevels(output->PrimaryDirectories, *walk.Relocation);
    held.Kept = true;
    for (_ISO_MEM_EXTENT* extent : held.Extents) output->TakenForWrite(extent);
    return 0;
}

namespace {

// A file's ISO 9660 record for one extent of its data.
void PutFileIsoRecord(uint8_t* r, const OrvelISONodeFile* file, const FileExtentPiece& piece, bool more,
                      const Identifiers& ids, const std::vector<uint8_t>& area, OrvelOuputControl* output,
                      uint8_t moreFlags = 0)
{
    const bool xa = HasXAField(file);
    const uint32_t fixed = rec::kIdentifier + PaddedIdentifier(ids.Iso.size()) + (xa ? kXAFieldSize : 0);
    const uint32_t length = static_cast<uint32_t>(fixed + area.size() + 1) & ~1u;
    const uint8_t flags =
        (NodeHiddenOn(file, kNodeHiddenOnPrimary) ? rec::kFlagHidden : 0) | (more ? rec::kFlagMultiExtent : 0) | moreFlags;
    PutRecordHeader(r, length, piece.ExtAttrLength, piece.Location, piece.Length, file, flags, ids.Iso.size());
    std::memset(r + rec::kIdentifier, 0, length - rec::kIdentifier);
    std::copy(ids.Iso.begin(), ids.Iso.end(), r + rec::kIdentifier);
    uint32_t at = rec::kIdentifier + PaddedIdentifier(ids.Iso.size());
    if (xa) {
        PutXAField(r + at, file, false, file->XAFileNumber, output);
        at += kXAFieldSize;
    }
    std::copy(area.begin(), area.end(), r + at);
}

// Its Joliet twin: the same first 33 bytes but Joliet's own hidden flag, the
// UCS-2 identifier.
void PutFileJolietRecord(uint8_t* r, const uint8_t* isoRecord, const Identifiers& ids, const OrvelISONodeFile* file)
{
    const uint32_t length = rec::kIdentifier + PaddedIdentifier(ids.Joliet.size());
    std::memcpy(r, isoRecord, rec::kIdentifier);
    r[rec::kFlags] = static_cast<uint8_t>((r[rec::kFlags] & ~rec::kFlagHidden) |
                                          (NodeHiddenOn(file, kNodeHiddenOnJoliet) ? rec::kFlagHidden : 0));
    r[rec::kLength] = static_cast<uint8_t>(length);
    r[rec::kIdLength] = static_cast<uint8_t>(ids.Joliet.size());
    std::memset(r + rec::kIdentifier, 0, length - rec::kIdentifier);
    std::copy(ids.Joliet.begin(), ids.Joliet.end(), r + rec::kIdentifier);
}

}  // namespace

int OrvelISONodeFile::WriteDirectoryRecords(OrvelOuputControl* output, uint8_t* isoRecord, uint8_t* jolietRecord)
{
    if (Name.empty())
        return kEmptyName;
    auto* parentWalk = static_cast<IsoFolderWalk*>(output->TopNode());
    if (!parentWalk)
        return kNoParentWalk;
    const Identifiers ids = parentWalk->Children.Find(this);
    FilePlacement placed;
    if (int status = PlaceFileData(this, output, placed, &parentWalk->EmptyFiles))
        return status;

    const bool xa = HasXAField(this);
    const uint32_t fixed = rec::kIdentifier + PaddedIdentifier(ids.Iso.size()) + (xa ? kXAFieldSize : 0);
    // Every file record of a save is laid out here, one at a time on each
    // thread: their room is kept rather than made for each file.
    thread_local std::vector<uint8_t> area;
    area.clear();
    if (Control->RockRidgeEnabled) {
        thread_local RockRidgeEntries kept;
        int status = GatherRockRidgeEntries(this, output, kept);
        RockRidgeAreaRequest named;
        named.FixedLength = fixed;
        named.WithName = true;
        if (!status)
            status = LayoutRockRidgeArea(this, kept, output, named, area);
        if (status) {
            output->ReportError(this, status);
            return status;
        }
    }
    // A Mac file's resource fork, as its source listed it, goes first in a
    // record of the same name and area with the associated flag (ECMA-119
    // puts the associated file right before its file); the file's own
    // records follow it.
    const bool associated = WritesAssociatedFile(this);
    if (associated) {
        FileExtentPiece fork;
        uint64_t forkBytes = 0;
        if (int status = PlaceAssociatedFork(this, output, fork.Location, forkBytes)) {
            output->ReportError(this, status);
            return status;
        }
        if (forkBytes > UINT32_MAX)
            return kImageFileTooLarge;
        fork.Length = static_cast<uint32_t>(forkBytes);
        PutFileIsoRecord(isoRecord, this, fork, false, ids, area, output, rec::kFlagAssociated);
    }
    // Data in several extents has one record per extent, each flagged but
    // the last, all with the same name and Rock Ridge area (as readers
    // take the name and attributes from any of them).
    std::array<uint8_t, rec::kMaxSize> record{};
    for (size_t i = 0; i < placed.Pieces.size(); ++i) {
        const bool more = i + 1 < placed.Pieces.size();
        uint8_t* iso = i == 0 && !associated ? isoRecord : record.data();
        PutFileIsoRecord(iso, this, placed.Pieces[i], more, ids, area, output);
        if (iso != isoRecord)
            parentWalk->MoreIsoRecords.insert(parentWalk->MoreIsoRecords.end(), iso, iso + iso[rec::kLength]);
        if (!jolietRecord)
            continue;
        std::array<uint8_t, rec::kMaxSize> joliet{};
        uint8_t* jol = i == 0 ? jolietRecord : joliet.data();
        PutFileJolietRecord(jol, iso, ids, this);
        if (i != 0)
            parentWalk->MoreJolietRecords.insert(parentWalk->MoreJolietRecords.end(), jol, jol + jol[rec::kLength]);
    }
    return 0;
}
