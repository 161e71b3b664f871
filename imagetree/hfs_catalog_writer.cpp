/*
 * Turns a tree of nodes into the leaf records of an HFS or HFS+ catalog, placing each file's forks
 * in the image on the way. The work takes two walks over the same tree: the first fixes the names,
 * sorts each folder and hands out IDs, the second builds the records from those results and
 * appends them in key order. Extents that do not fit in a file record are collected during the
 * second walk, sorted and appended to the extents tree last. One context carries the format
 * choice, the block geometry, the callbacks that place data and the counters, and a nonzero status
 * ends the job at once.
 */
#include "imagetree/hfs_catalog_writer.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/status_codes.h"
#include "imagetree/hfs_btree_writer.h"
#include "imagetree/hfs_layout.h"
#include "imagetree/hfsplus_layout.h"
#include "imagetree/hfsplus_unicode.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/mac_roman_text.h"
#include "imagetree/ucs2_text.h"

namespace hfs = orvel::hfs;
namespace hp = orvel::hfsplus;
using hfs::Be16;
using hfs::Be32;
using hfs::Be64;
using hfs::PutBe16;
using hfs::PutBe32;

namespace {

// Sectors of the image are counted in this unit, while the source volume's start fields are in
// units of 512 bytes; the extent code converts both to byte offsets before it compares them.
constexpr uint32_t kSectorSize = 2048;
constexpr uint16_t kHiddenFlag = 0x4000;
constexpr uint16_t kThreadExists = 0x0002;  // HFS+ file flag: a file thread record exists
constexpr size_t kHFSNameLimit = 31;
constexpr size_t kHFSPlusNameLimit = 255;
constexpr uint8_t kDataForkType = 0x00;
constexpr uint8_t kResourceForkType = 0xFF;
constexpr uint8_t kHFSFolderThread = 3;
constexpr uint16_t kHFSPlusFolderThread = 3;
constexpr uint16_t kHFSPlusFileThread = 4;
constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kHFSVolumeNameLimit = 27;
// Number calls itself once per folder level and refuses a tree deeper than this, which bounds the
// recursion of both walks.
constexpr int kDepthLimit = 4096;
// Built in two parts because a literal that began with the NUL units would be read as an empty
// string: the conversion from a plain literal stops at the first NUL.
const std::u16string kPrivateFolderName = std::u16string(4, u'\0') + u"HFS+ Private Data";

void PutBe64(uint8_t* p, uint64_t v)
{
    PutBe32(p, static_cast<uint32_t>(v >> 32));
    PutBe32(p + 4, static_cast<uint32_t>(v));
}

// Rounds up: 4097 bytes in sectors of 2048 give (4097 + 2047) / 2048 = 3. Zero gives zero; b must
// not be zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Accented Mac Roman capitals whose small letters the order keeps apart:
// names that differ only there are still taken as the same name, as a Mac
// would.
uint8_t FoldMacRoman(uint8_t c)
{
    static const std::unordered_map<uint8_t, uint8_t> pairs = {
        {0x80, 0x8A}, {0x81, 0x8C}, {0x82, 0x8D}, {0x83, 0x8E}, {0x84, 0x96}, {0x85, 0x9A}, {0x86, 0x9F},
        {0xCB, 0x88}, {0xCC, 0x8B}, {0xCD, 0x9B}, {0xAE, 0xBE}, {0xAF, 0xBF}, {0xCE, 0xCF}, {0xE5, 0x89},
        {0xE6, 0x90}, {0xE7, 0x87}, {0xE8, 0x91}, {0xE9, 0x8F}, {0xEA, 0x92}, {0xEB, 0x94}, {0xEC, 0x95},
        {0xED, 0x93}, {0xEE, 0x97}, {0xEF, 0x99}, {0xF1, 0x98}, {0xF2, 0x9C}, {0xF3, 0x9E}, {0xF4, 0x9D},
        {0xD9, 0xD8}};
    const auto found = pairs.find(c);
    return found == pairs.end() ? c : found->second;
}

// The place of each Mac Roman byte in the catalog's name order: letters
// without regard to case, each accented letter right after its base letter
// (the order the HFS readers search by).  Bytes of equal weight are the same
// character to the catalog.
constexpr uint8_t kHFSNameWeight[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
     32,  33,  34,  39,  40,  41,  42,  43,  46,  47,  48,  49,  50,  51,  52,  53,
     54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,
     70,  71,  81,  82,  84,  85,  90,  91,  92,  93,  98,  99, 100, 101, 102, 104,
    113, 114, 115, 116, 118, 119, 124, 125, 126, 127, 129, 130, 131, 132, 133, 134,
     77,  71,  81,  82,  84,  85,  90,  91,  92,  93,  98,  99, 100, 101, 102, 104,
    113, 114, 115, 116, 118, 119, 124, 125, 126, 127, 129, 135, 136, 137, 138, 139,
     73,  75,  83,  86, 103, 105, 120,  78,  72,  79,  73,  74,  75,  83,  86,  87,
     88,  89,  94,  95,  96,  97, 103, 109, 110, 111, 105, 106, 121, 122, 123, 120,
    140, 141, 142, 143, 144, 145, 146, 117, 147, 148, 149, 150, 151, 152,  76, 107,
    153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,  80, 112, 164,  76, 107,
    165, 166, 167, 168, 169, 170, 171,  37,  38, 172,  32,  72,  74, 106, 108, 108,
    173, 174,  35,  36,  44,  45, 175, 176, 128, 177, 178, 179, 180, 181, 182, 183,
    184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199,
    200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215,
};

// Two names whose keys are equal may not stand in one folder. The key serves only for finding such
// clashes: it folds more characters together than CompareHFSNames does, so it must not be used for
// sorting.
std::string HFSSameNameKey(const std::string& name)
{
    std::string key = name;
    for (char& c : key) c = static_cast<char>(kHFSNameWeight[FoldMacRoman(static_cast<uint8_t>(c))]);
    return key;
}

// Units that fold to zero are dropped, so names that differ only in them give the same key and
// count as a clash.
std::u16string HFSPlusSameNameKey(const std::u16string& name)
{
    std::u16string key;
    for (char16_t c : name)
        if (char16_t folded = hp::FoldForCompare(c))
            key += folded;
    return key;
}

// A child of a folder with the name the catalog gives it.
struct Entry {
    OrvelISONodeObject* node = nullptr;
    // Only the name of the format being written is filled; the other stays empty.
    std::string hfsName;        // Mac Roman
    std::u16string plusName;    // decomposed UTF-16
};

bool IsPrivateFolder(const OrvelISONodeObject* node)
{
    return node->Extras().HFSPlusRecord && node->Extras().HFSPlusRecord->PrivateDataFolder && node->IsFolder();
}

// The limit counts UTF-16 units. With a limit of 255 and the first half of a surrogate pair as
// unit 255, the result is 254 units long.
std::u16string CutUnits(std::u16string name, size_t limit)
{
    if (name.size() <= limit)
        return name;
    size_t cut = limit;
    if (cut > 0 && name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF)
        --cut;  // never half a surrogate pair
    name.resize(cut);
    return name;
}

// The name a node takes on the Apple volume: the one it had there when the
// document's tree came from another file system of a hybrid (ISO 9660 short
// names say less), until the node is renamed.
// An HFS+ volume takes it only from HFS+: an HFS name is cut to 31 Mac
// Roman characters, where the node's own name (Rock Ridge, Joliet) is whole.
const std::string& AppleNameOf(const HFSCatalogContext& context, const OrvelISONodeObject* node)
{
    const std::unique_ptr<CarriedAppleName>& carried = node->Extras().SourceAppleName;
    const bool usable = carried && carried->ForName == node->Name && (carried->FromPlus || !context.Plus);
    return usable ? carried->AppleName : node->Name;
}

// The children of a folder with unique catalog names, in catalog order.
int CatalogEntries(const HFSCatalogContext& context, OrvelISONodeTree* folder, std::vector<Entry>& entries)
{
    // Children are taken in the tree's own order, so of two clashing names the earlier child keeps
    // its plain name and the later one gets the suffix. Names are settled before sorting, because
    // a suffix can change where an entry belongs.
    entries.clear();
    std::set<std::string> takenHFS;
    std::set<std::u16string> takenPlus;
    for (OrvelISONodeObject* child : folder->Children) {
        // A missing child, or one that is neither file nor folder, fails the whole catalog instead
        // of being left out.
        if (!child || (!child->IsFile() && !child->IsFolder()))
            return kImageFailed;
        // What the source hid from its Apple volume stays off the new one,
        // while a volume of the other side is written to hold it.
        if ((child->Flags & kNodeNotOnApple) &&
            (!context.Document || context.Document->ISO9660Enabled || context.Document->UDFEnabled))
            continue;
        Entry entry{child, {}, {}};
        if (!context.Plus) {
            const std::string base = MakeHFSName(AppleNameOf(context, child));
            entry.hfsName = base;
            // The suffix replaces the end of a long name, so the limit holds: a base of 31
            // characters becomes its first 29 plus "~1", and from the tenth try its first 28 plus
            // "~10". Each try starts again from base, so suffixes do not pile up.
            for (uint32_t n = 1; !takenHFS.insert(HFSSameNameKey(entry.hfsName)).second; ++n) {
                const std::string suffix = "~" + std::to_string(n);
                entry.hfsName = base.substr(0, kHFSNameLimit - suffix.size()) + suffix;
            }
        } else if (IsPrivateFolder(child)) {
            // This folder gets its fixed name whatever the node is called. Its key is put in the
            // set so that siblings after it have to give way.
            entry.plusName = kPrivateFolderName;
            takenPlus.insert(HFSPlusSameNameKey(entry.plusName));
        } else {
            const std::u16string base = MakeHFSPlusName(AppleNameOf(context, child));
            entry.plusName = base;
            for (uint32_t n = 1; !takenPlus.insert(HFSPlusSameNameKey(entry.plusName)).second; ++n) {
                const std::string digits = "~" + std::to_string(n);
                const std::u16string suffix(digits.begin(), digits.end());
                entry.plusName = CutUnits(base, kHFSPlusNameLimit - suffix.size()) + suffix;
            }
        }
        // Nodes skipped above get no entry, and so no ID, no record and no place in the folder's
        // item count.
        entries.push_back(std::move(entry));
    }
    // The catalog readers search by this order, and WriteFolderContents appends the entries just
    // as they stand here, so the comparison has to be the one of the format being written.
    if (context.Plus)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return hp::CompareNames(a.plusName, b.plusName) < 0; });
    else
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return CompareHFSNames(a.hfsName, b.hfsName) < 0; });
    return 0;
}

// ---- keys ----

std::vector<uint8_t> HFSKey(uint32_t parent, const std::string& name)
{
    const size_t length = std::min(name.size(), kHFSNameLimit);
    // The length byte does not count itself: 6 is one reserved byte, four of parent ID and one of
    // name length. A name of 5 characters gives 11, and the buffer is (11 + 2) & ~1 = 12 bytes; an
    // empty name gives 6 and a buffer of 8, the last byte being padding.
    const uint8_t keyLength = static_cast<uint8_t>(6 + length);
    std::vector<uint8_t> key((keyLength + 2u) & ~1u, 0);  // the record starts even
    key[0] = keyLength;
    PutBe32(key.data() + hfs::cat::kKeyParentId, parent);
    key[hfs::cat::kKeyName] = static_cast<uint8_t>(length);
    std::memcpy(key.data() + hfs::cat::kKeyName + 1, name.data(), length);
    return key;
}

// The 16-bit key length leaves out its own two bytes: 6 covers the parent ID and the name length,
// and each UTF-16 unit adds two. No padding is needed, as the size is always even. The name must
// already be cut to the HFS+ limit, since nothing is cut here.
std::vector<uint8_t> HFSPlusKey(uint32_t parent, const std::u16string& name)
{
    std::vector<uint8_t> key(8 + 2 * name.size(), 0);
    PutBe16(key.data(), static_cast<uint16_t>(6 + 2 * name.size()));
    PutBe32(key.data() + hp::cat::kKeyParentId, parent);
    PutBe16(key.data() + hp::cat::kKeyName, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        PutBe16(key.data() + 8 + 2 * i, name[i]);
    return key;
}

// The key is taken by value and grown, so the caller's key stays as it was. The data begins right
// behind the key, which HFSKey and HFSPlusKey both leave at an even length.
std::vector<uint8_t> Joined(std::vector<uint8_t> key, const std::vector<uint8_t>& data)
{
    key.insert(key.end(), data.begin(), data.end());
    return key;
}

// The catalog information of this format a node keeps from its source.
const NodeHFSCatalogInfo* InfoOf(const HFSCatalogContext& context, const OrvelISONodeObject* node)
{
    // The record kept for this format comes first; the information carried over from the source is
    // used only when it is of the same format, because the two header layouts differ.
    const NodeHFSCatalogInfo* info = context.Plus ? node->Extras().HFSPlusRecord.get() : node->Extras().HFSRecord.get();
    if (!info && node->Extras().SourceAppleInfo && node->Extras().SourceAppleInfoPlus == context.Plus)
        info = node->Extras().SourceAppleInfo.get();
    const size_t size = context.Plus ? hp::info::kSize : hfs::info::kSize;
    // A header shorter than its format's layout counts as none. Callers rely on this and read the
    // header at fixed offsets without checking its size.
    return info && info->Header.size() >= size ? info : nullptr;
}

// Hidden by the node's own flag, unless that flag is the ISO 9660 one of a
// hybrid's file, whose Finder flags (kept in its catalog data) say whether
// the Apple volume hides it.
bool Hidden(const OrvelISONodeObject* node)
{
    return (node->Attributes & kNodeHidden) != 0 && !node->Extras().HiddenOnISO9660;
}

// ---- forks ----

struct Fork {
    // The size is in bytes, the extents are in allocation blocks of the new volume. An empty fork
    // has size 0 and no extents.
    uint64_t size = 0;
    std::vector<HFSExtent> extents;
    uint64_t Blocks() const
    {
        uint64_t blocks = 0;
        for (const HFSExtent& e : extents) blocks += e.BlockCount;
        return blocks;
    }
};

// Writes one catalog and serves for one Run. It holds the caller's context by reference and
// changes it: IDs, counters and Finder words are updated as the walks go on. Since both appenders
// keep their last node in memory, nothing else may use the two tree files until Run has finished
// them.
class CatalogWriter {
public:
    CatalogWriter(HFSCatalogContext& context)
        : c_(context), catalogLeaves_(context.CatalogFile), extentLeaves_(context.ExtentsFile)
    {
    }

    int Run(OrvelISONodeTree* root, const std::string& volumeName);

private:
    void FollowFinderId(uint32_t oldId, uint32_t newId);
    int Number(OrvelISONodeTree* folder, int depth);
    int WriteFolderContents(OrvelISONodeTree* folder, int depth);
    int AppendCatalog(const std::vector<uint8_t>& record)
    {
        return catalogLeaves_.Append(record.data(), record.size()) ? kImageFailed : 0;
    }
    std::vector<uint8_t> FolderRecord(OrvelISONodeObject* node, uint32_t valence);
    std::vector<uint8_t> ThreadRecord(bool folder, uint32_t parent, const Entry& self);
    int FileRecord(OrvelISONodeObject* node, std::vector<uint8_t>& record);
    // The result counts only whole blocks inside the sectors, which is why ExtentForBytes sets the
    // block count anew.
    int MakeExtent(uint32_t firstSector, uint32_t sectors, HFSExtent& out) const
    {
        return c_.Plus ? MakeHFSPlusExtent(c_.BlockZeroOffset, c_.BlockSize, firstSector, sectors, out)
                       : MakeHFSExtent(c_.BlockZeroOffset, c_.BlockSize, firstSector, sectors, out);
    }
    // One extent over the blocks that bytes need, from a sector.
    int ExtentForBytes(uint32_t firstSector, uint64_t bytes, Fork& fork) const;
    bool ReuseSourceExtents(const std::vector<NodeForkExtent>& source, Fork& fork) const;
    int DataFork(OrvelISONodeObject* node, Fork& fork);
    int ResourceFork(OrvelISONodeObject* node, Fork& fork);
    int CopyResourceFork(const std::vector<NodeForkExtent>& source, uint64_t size, uint32_t sector);
    int PutForkFields(uint32_t fileId, uint8_t forkType, const Fork& fork, uint8_t* record);

    HFSCatalogContext& c_;
    // Both trees are written node by node, not record by record.
    HFSBTreeLeafAppender catalogLeaves_;
    HFSBTreeLeafAppender extentLeaves_;
    // Number fills this and WriteFolderContents reads it, so both walks see the same names in the
    // same order. References to the lists are held while further folders are added; an
    // unordered_map keeps its elements in place when it grows, and a container that moves them
    // would break both walks.
    std::unordered_map<OrvelISONodeTree*, std::vector<Entry>> entries_;
    struct Overflow {
        uint32_t fileId;
        uint8_t forkType;
        uint32_t startBlock;
        std::vector<uint8_t> record;
    };
    // Extents records wait here because the walk does not meet the files in ID order. Say a root
    // holds file 16, folder 17 with file 18 in it, and file 19: the root's files 16 and 19 are
    // written before 18.
    std::vector<Overflow> overflow_;
    // The Finder words as they were before the run; the context's own words are overwritten while
    // nodes are still being matched against these.
    std::array<uint32_t, 8> oldFinderIds_{};
};

// Gives out IDs depth first: a folder gets its number, then everything inside it, then its next
// sibling. WriteFolderContents depends on this order, as the ID is the leading part of the catalog
// keys. The IDs are stored in the nodes themselves, so they must all be set before a record is
// built.
int CatalogWriter::Number(OrvelISONodeTree* folder, int depth)
{
    if (depth > kDepthLimit)
        return kImageFailed;
    // This reference stays in use while the recursion below adds other folders to the map.
    std::vector<Entry>& list = entries_[folder];
    if (int status = CatalogEntries(c_, folder, list))
        return status;
    for (Entry& entry : list) {
        // Read before it is overwritten: the volume header's Finder words still name nodes by the
        // old ID.
        const uint32_t old = entry.node->CatalogId;
        entry.node->CatalogId = c_.NextCatalogId++;
        FollowFinderId(old, entry.node->CatalogId);
        if (entry.node->IsFolder()) {
            if (int status = Number(static_cast<OrvelISONodeTree*>(entry.node), depth + 1))
                return status;
        }
    }
    return 0;
}

// Dates, flags and Finder data come from the kept catalog information when there is some;
// otherwise the node's own date serves as creation and modification date, and the rest stays zero.
// The valence is passed in because it must count the entries written to the catalog, not the
// node's children.
std::vector<uint8_t> CatalogWriter::FolderRecord(OrvelISONodeObject* node, uint32_t valence)
{
    const NodeHFSCatalogInfo* info = InfoOf(c_, node);
    const uint8_t* h = info ? info->Header.data() : nullptr;
    const uint32_t date = NodeDateToHFSDate(node->Date.data());
    std::vector<uint8_t> r;
    if (!c_.Plus) {
        namespace cat = hfs::cat;
        namespace in = hfs::info;
        r.assign(cat::kFolderRecordSize, 0);
        r[0] = cat::kFolder;
        PutBe16(r.data() + cat::kFolderFlags, h ? Be16(h + in::kRecordFlags) : 0);
        PutBe16(r.data() + 4, static_cast<uint16_t>(valence));
        PutBe32(r.data() + cat::kFolderId, node->CatalogId);
        PutBe32(r.data() + cat::kFolderCreated, h ? Be32(h + in::kCreated) : date);
        PutBe32(r.data() + cat::kFolderModified, h ? Be32(h + in::kModified) : date);
        PutBe32(r.data() + cat::kFolderBackup, h ? Be32(h + in::kBackup) : 0);
        if (h) {
            std::memcpy(r.data() + cat::kFolderUserInfo, h + in::kFolderUserInfo, 16);
            std::memcpy(r.data() + cat::kFolderFinderInfo, h + in::kFolderFinderInfo, 16);
        }
        // Set after the Finder data has been copied, so that the other flags are kept. The bit is
        // only ever added: a folder hidden by its kept Finder flags stays hidden.
        if (Hidden(node))
            PutBe16(r.data() + cat::kFolderFinderFlags, Be16(r.data() + cat::kFolderFinderFlags) | kHiddenFlag);
        return r;
    }
    namespace cat = hp::cat;
    namespace in = hp::info;
    r.assign(cat::kFolderRecordSize, 0);
    PutBe16(r.data(), cat::kFolder);
    PutBe16(r.data() + cat::kFlags, h ? Be16(h + in::kRecordFlags) : 0);
    PutBe32(r.data() + 4, valence);
    PutBe32(r.data() + cat::kId, node->CatalogId);
    if (h) {
        std::memcpy(r.data() + cat::kDates, h + in::kDates, 20);
        std::memcpy(r.data() + cat::kBsdInfo, h + in::kBsdInfo, 16);
        std::memcpy(r.data() + cat::kUserInfo, h + in::kFolderUserInfo, 16);
        std::memcpy(r.data() + cat::kFinderInfo, h + in::kFolderFinderInfo, 16);
    } else {
        // Only the first two of the five dates are known here; the remaining twelve bytes stay
        // zero.
        PutBe32(r.data() + cat::kDates, date);
        PutBe32(r.data() + cat::kDates + 4, date);
        MakeHFSPlusBSDInfo(r.data() + cat::kBsdInfo, true);
    }
    if (Hidden(node))
        PutBe16(r.data() + cat::kFinderFlags, Be16(r.data() + cat::kFinderFlags) | kHiddenFlag);
    return r;
}

// A thread leads from an ID back to the parent and name. Its key is the node's own ID with an
// empty name, so it sorts before the records of the folder's children, which have the same ID in
// their keys. The HFS branch always writes the folder type, because WriteFolderContents asks for
// no file threads there.
std::vector<uint8_t> CatalogWriter::ThreadRecord(bool folder, uint32_t parent, const Entry& self)
{
    std::vector<uint8_t> r;
    if (!c_.Plus) {
        r.assign(46, 0);
        r[0] = kHFSFolderThread;
        PutBe32(r.data() + 10, parent);
        const size_t length = std::min(self.hfsName.size(), kHFSNameLimit);
        r[14] = static_cast<uint8_t>(length);
        std::memcpy(r.data() + 15, self.hfsName.data(), length);
        return Joined(HFSKey(self.node->CatalogId, {}), r);
    }
    r.assign(10 + 2 * self.plusName.size(), 0);
    PutBe16(r.data(), folder ? kHFSPlusFolderThread : kHFSPlusFileThread);
    PutBe32(r.data() + 4, parent);
    PutBe16(r.data() + 8, static_cast<uint16_t>(self.plusName.size()));
    for (size_t i = 0; i < self.plusName.size(); ++i)
        PutBe16(r.data() + 10 + 2 * i, self.plusName[i]);
    return Joined(HFSPlusKey(self.node->CatalogId, {}), r);
}

// Adds one extent to the fork without touching those it already has. The first sector has to begin
// an allocation block, as the conversion to a block number drops a remainder.
int CatalogWriter::ExtentForBytes(uint32_t firstSector, uint64_t bytes, Fork& fork) const
{
    HFSExtent extent;
    const uint64_t sectors = CeilDiv(bytes, kSectorSize);
    if (sectors > UINT32_MAX)
        return c_.Plus ? kImageFailed : kImageHfsTooLarge;
    if (int status = MakeExtent(firstSector, static_cast<uint32_t>(sectors), extent))
        return status;
    // The count from MakeExtent covers whole blocks within the sectors and can be wrong either
    // way. With blocks of 4096 bytes, 5000 bytes take 3 sectors, which hold 1 whole block where 2
    // are needed; with blocks of 512, 700 bytes take 1 sector, which holds 4 blocks where 2 are
    // enough.
    extent.BlockCount = static_cast<uint32_t>(CeilDiv(bytes, c_.BlockSize));
    fork.extents.push_back(extent);
    return 0;
}

// Extents of the source volume turned into extents of the new one; only a
// save in place of a volume alone with the same block size keeps them, and
// only extents that begin on a sector of the image.
bool CatalogWriter::ReuseSourceExtents(const std::vector<NodeForkExtent>& source, Fork& fork) const
{
    OrvelISOControl* d = c_.Document;
    const uint32_t sourceBlock = c_.Plus ? d->SourceHFSPlusBlockSize : d->SourceHFSBlockSize;
    if (c_.WriteAllData || !c_.Standalone || source.empty() || sourceBlock != c_.BlockSize)
        return false;
    const uint64_t base = uint64_t{c_.Plus ? d->SourceHFSPlusVolumeStart : d->SourceHFSAllocationStart} * 512;
    std::vector<HFSExtent> out;
    for (const NodeForkExtent& piece : source) {
        // Worked example: with a volume start at byte 0 and blocks of 4096, source block 10 lies
        // at byte 40960. If block zero of the new volume is at 8192, the new number is (40960 -
        // 8192) / 4096 = 8. The block count carries over because both block sizes are equal.
        const uint64_t at = base + uint64_t{piece.StartBlock} * sourceBlock;
        if (at % kSectorSize || at < c_.BlockZeroOffset || (at - c_.BlockZeroOffset) % c_.BlockSize)
            return false;
        const uint64_t start = (at - c_.BlockZeroOffset) / c_.BlockSize;
        const uint64_t limit = c_.Plus ? UINT32_MAX : 0xFFFF;
        if (start + piece.BlockCount > limit)
            return false;
        out.push_back({static_cast<uint32_t>(start), piece.BlockCount});
    }
    // Set only when every piece could be converted, so after a false return the fork is unchanged
    // and the caller can place the data another way.
    fork.extents = std::move(out);
    return true;
}

// Tries to keep the source's extents first and has the data placed only if that fails. An empty
// file leaves before either, so it has no extents and PlaceData is not called for it.
int CatalogWriter::DataFork(OrvelISONodeObject* node, Fork& fork)
{
    fork.size = node->Size;
    if (node->Size == 0)
        return 0;
    const NodeHFSCatalogInfo* info = InfoOf(c_, node);
    if (info && ReuseSourceExtents(info->DataFork, fork))
        return 0;
    uint32_t first = 0;
    if (!c_.PlaceData)
        return kImageFailed;
    if (int status = c_.PlaceData(node, &first))
        return status;
    // Asked for after PlaceData has run. Each run becomes an extent of its own and is rounded up
    // to whole blocks by itself, so only the last run may end inside a block. Without runs the
    // file is one piece from the first sector.
    const std::vector<std::pair<uint32_t, uint64_t>> runs = c_.DataRuns ? c_.DataRuns(node) : decltype(runs){};
    for (const auto& [sector, bytes] : runs)
        if (int status = ExtentForBytes(sector, bytes, fork))
            return status;
    return runs.empty() ? ExtentForBytes(first, node->Size, fork) : 0;
}

int CatalogWriter::CopyResourceFork(const std::vector<NodeForkExtent>& source, uint64_t size, uint32_t sector)
{
    OrvelISOControl* d = c_.Document;
    // Copied out of the context so that the reader does not need this writer, which may be gone
    // when it is called. The document it points to must still exist then.
    const bool plus = c_.Plus;
    // The block store calls the reader when its image is read, long after
    // this walk: it keeps its own copy of the extents.
    const SinkDataReader reader = [d, source, plus](uint64_t offset, void* buffer, uint32_t count) {
        uint32_t done = 0;
        auto* bytes = static_cast<uint8_t*>(buffer);
        const int status = plus ? d->ReadHFSPlusFork(source, offset, count, bytes, &done)
                                : d->ReadHFSFork(source, offset, count, bytes, &done);
        // A read that returns fewer bytes than asked for counts as a failure, so a damaged source
        // does not pass as a complete fork.
        return status == 0 && done == count ? 0 : kImageFailed;
    };
    const SinkProgress progress = [this](uint32_t done) {
        if (c_.Progress)
            c_.Progress(done);
    };
    return c_.Sink->PutData(sector, size, reader, progress) ? kImageFailed : 0;
}

// Goes from the cheapest way to the dearest: a fork the caller has already placed, the source's
// own extents, the old sectors named in the new volume's blocks, and last a copy into new sectors.
// Without kept information, or with a size of 0 in it, the fork stays empty. The const_cast is
// there because a fork that moves must have its new place written into the node.
int CatalogWriter::ResourceFork(OrvelISONodeObject* node, Fork& fork)
{
    NodeHFSCatalogInfo* info = const_cast<NodeHFSCatalogInfo*>(InfoOf(c_, node));
    if (!info || info->ResourceFork.empty())
        return 0;
    const uint8_t* h = info->Header.data();
    fork.size = c_.Plus ? Be64(h + hp::info::kResourceSize) : Be32(h + hfs::info::kResourceSize);
    if (fork.size == 0)
        return 0;
    uint32_t placed = 0;
    if (c_.PlacedResourceFork && c_.PlacedResourceFork(node, &placed))
        return ExtentForBytes(placed, fork.size, fork);
    if (ReuseSourceExtents(info->ResourceFork, fork))
        return 0;
    const bool inPlace = !c_.WriteAllData;
    const uint32_t sourceBlock = c_.Plus ? c_.Document->SourceHFSPlusBlockSize : c_.Document->SourceHFSBlockSize;
    const uint64_t base =
        uint64_t{c_.Plus ? c_.Document->SourceHFSPlusVolumeStart : c_.Document->SourceHFSAllocationStart} * 512;
    if (inPlace) {
        // In place: a fork whose first extent holds all of it, from a sector
        // boundary, stays where it is.
        for (const NodeForkExtent& piece : info->ResourceFork) {
            // Empty extents are passed over; the first one with blocks decides. With source blocks
            // of 512, a fork of 5000 bytes stays only if that extent has at least 10 blocks.
            if (piece.BlockCount == 0)
                continue;
            const uint64_t at = base + uint64_t{piece.StartBlock} * sourceBlock;
            if (sourceBlock && piece.BlockCount >= CeilDiv(fork.size, sourceBlock) && at % kSectorSize == 0)
                return ExtentForBytes(static_cast<uint32_t>(at / kSectorSize), fork.size, fork);
            break;
        }
    }
    // Blocks of the opened volume larger than a sector: a little slack lets
    // a copy in place start on one of them.
    const uint64_t sectors = CeilDiv(fork.size, kSectorSize);
    // Source blocks of 8192 bytes span 4 sectors, so 3 spare sectors are taken to have 4 possible
    // starting places.
    const uint32_t slack = inPlace && sourceBlock > kSectorSize ? sourceBlock / kSectorSize - 1 : 0;
    if (sectors + slack > UINT32_MAX)
        return kImageFailed;
    uint32_t first = 0;
    _ISO_MEM_EXTENT* extent = nullptr;
    if (int status = c_.Sink->Allocate(static_cast<uint32_t>(sectors + slack), &extent, &first))
        return status;
    uint32_t dataSector = first;
    NodeForkExtent moved;
    bool named = false;
    // Looks for the first sector that begins a source block. With the source's blocks starting at
    // byte 0, blocks of 8192 and first = 10, sectors 10 and 11 fail, and sector 12, at byte 24576,
    // is block 3. If none fits, the copy starts at first.
    for (uint32_t s = first; inPlace && !named && s <= first + slack; ++s) {
        named = NameSectorsInSourceBlocks(c_.Document, c_.Plus, s, fork.size, moved);
        dataSector = named ? s : first;
    }
    // The copy comes before any change to the node or the sector map, so if it fails, the node
    // still names its old sectors and they are still held.
    if (int status = CopyResourceFork(info->ResourceFork, fork.size, dataSector))
        return status;
    if (named) {
        // The fork moved inside the document's own image: its old sectors
        // are free now, and the node names the copy, so the next save finds
        // the fork there.  (A copy the document cannot name leaves the node
        // on the old sectors, which stay held and intact.)
        for (const NodeForkExtent& piece : info->ResourceFork) {
            // A file without data is placed by its resource fork.
            if (info->DataFork.empty() && node->Extent == piece.Extent) {
                // The node is taken off the old extent before that extent's sectors are released
                // below.
                node->Extent = extent;
                node->StartSector = dataSector;
            }
            c_.Document->SectorMap.ReleaseRange(piece.Extent, piece.FirstSector, piece.SectorCount);
        }
        // Two places are recorded: the block numbers found above say where the data starts, while
        // these fields describe the whole allocation with its slack, so that a later release gives
        // back all of it.
        moved.Extent = extent;
        moved.FirstSector = first;
        moved.SectorCount = static_cast<uint32_t>(sectors + slack);
        info->ResourceFork = {moved};
    }
    return ExtentForBytes(dataSector, fork.size, fork);
}

// The fork's fields in a file record, and overflow records for the extents
// beyond the record's own.
int CatalogWriter::PutForkFields(uint32_t fileId, uint8_t forkType, const Fork& fork, uint8_t* record)
{
    // The record pointer means different things: for HFS it is the start of the whole file record,
    // and the fork type picks the fields; for HFS+ it is the start of the fork's own structure,
    // which has the same form for both forks.
    const size_t perRecord = c_.Plus ? hp::kForkExtentCount : hfs::kExtentsPerRecord;
    const uint64_t blocks = fork.Blocks();
    if (!c_.Plus) {
        const bool data = forkType == kDataForkType;
        // HFS keeps both the size in bytes and the allocated size in 32 bits, so the rounded-up
        // size has to fit as well.
        if (fork.size > UINT32_MAX || blocks * c_.BlockSize > UINT32_MAX)
            return kImageHfsTooLarge;
        PutBe32(record + (data ? 26 : hfs::cat::kFileResourceSize), static_cast<uint32_t>(fork.size));
        PutBe32(record + (data ? 30 : 40), static_cast<uint32_t>(blocks * c_.BlockSize));
    } else {
        PutBe64(record, fork.size);
        PutBe32(record + 8, 4 * c_.BlockSize);
        PutBe32(record + 12, static_cast<uint32_t>(blocks));
    }
    uint8_t* inlineExtents =
        c_.Plus ? record + hp::vh::kForkExtents
                : record + (forkType == kDataForkType ? hfs::cat::kFileDataExtents : hfs::cat::kFileResourceExtents);
    auto put = [this](uint8_t* at, const HFSExtent& e) {
        if (c_.Plus) {
            PutBe32(at, e.StartBlock);
            PutBe32(at + 4, e.BlockCount);
        } else {
            PutBe16(at, static_cast<uint16_t>(e.StartBlock));
            PutBe16(at + 2, static_cast<uint16_t>(e.BlockCount));
        }
    };
    const size_t step = c_.Plus ? 8 : 4;
    // Number of the fork's blocks that lie before extent i. It is the start block in an overflow
    // key, by which a reader finds the record that covers a given block.
    uint64_t before = 0;
    for (size_t i = 0; i < fork.extents.size(); ++i) {
        if (i < perRecord) {
            put(inlineExtents + i * step, fork.extents[i]);
        } else {
            // A new record is begun for every perRecord extents past the inline ones. On HFS, with
            // 3 per record and extents of 10, 20, 5, 7 and 4 blocks, the first three go inline;
            // the fourth opens a record with start block 35, and the fifth takes its second slot.
            if ((i - perRecord) % perRecord == 0) {
                Overflow entry{fileId, forkType, static_cast<uint32_t>(before), {}};
                if (c_.Plus) {
                    entry.record.assign(12 + hp::kExtentRecordSize, 0);
                    PutBe16(entry.record.data(), hp::kExtentsKeyLength);
                    entry.record[2] = forkType;
                    PutBe32(entry.record.data() + 4, fileId);
                    PutBe32(entry.record.data() + 8, static_cast<uint32_t>(before));
                } else {
                    // The start block has only 16 bits in an HFS key.
                    if (before > 0xFFFF)
                        return kImageHfsTooLarge;
                    entry.record.assign(8 + hfs::kExtentRecordSize, 0);
                    entry.record[0] = hfs::kExtentsKeyLength;
                    entry.record[1] = forkType;
                    PutBe32(entry.record.data() + 2, fileId);
                    PutBe16(entry.record.data() + 6, static_cast<uint16_t>(before));
                }
                overflow_.push_back(std::move(entry));
            }
            const size_t keySize = c_.Plus ? 12 : 8;
            put(overflow_.back().record.data() + keySize + ((i - perRecord) % perRecord) * step, fork.extents[i]);
        }
        before += fork.extents[i].BlockCount;
    }
    return 0;
}

// Both forks are placed before the record is built, since it needs their final extents. This is
// also the point where file data gets its place in the image, so the order of the walk sets the
// order of the data.
int CatalogWriter::FileRecord(OrvelISONodeObject* node, std::vector<uint8_t>& r)
{
    const NodeHFSCatalogInfo* info = InfoOf(c_, node);
    Fork data, resource;
    if (int status = DataFork(node, data))
        return status;
    if (int status = ResourceFork(node, resource))
        return status;
    // Looked up once more because the steps above work on a node they can change.
    info = InfoOf(c_, node);
    const uint8_t* h = info ? info->Header.data() : nullptr;
    const uint32_t date = NodeDateToHFSDate(node->Date.data());
    if (!c_.Plus) {
        namespace cat = hfs::cat;
        namespace in = hfs::info;
        r.assign(cat::kFileRecordSize, 0);
        r[0] = cat::kFile;
        if (h) {
            r[cat::kFileFlags] = h[in::kRecordFlags];
            std::memcpy(r.data() + cat::kFileUserInfo, h + in::kFileUserInfo, 16);
            std::memcpy(r.data() + cat::kFileFinderInfo, h + in::kFileFinderInfo, 16);
        }
        PutBe32(r.data() + cat::kFileId, node->CatalogId);
        PutBe32(r.data() + cat::kFileCreated, h ? Be32(h + in::kCreated) : date);
        PutBe32(r.data() + cat::kFileModified, h ? Be32(h + in::kModified) : date);
        PutBe32(r.data() + cat::kFileBackup, h ? Be32(h + in::kBackup) : 0);
        if (Hidden(node))
            PutBe16(r.data() + cat::kFileFinderFlags, Be16(r.data() + cat::kFileFinderFlags) | kHiddenFlag);
        if (int status = PutForkFields(node->CatalogId, kDataForkType, data, r.data()))
            return status;
        return PutForkFields(node->CatalogId, kResourceForkType, resource, r.data());
    }
    namespace cat = hp::cat;
    namespace in = hp::info;
    r.assign(cat::kFileRecordSize, 0);
    PutBe16(r.data(), cat::kFile);
    // The flag is added to whatever flags were kept, because WriteFolderContents writes a thread
    // for every HFS+ file.
    PutBe16(r.data() + cat::kFlags, static_cast<uint16_t>((h ? Be16(h + in::kRecordFlags) : 0) | kThreadExists));
    PutBe32(r.data() + cat::kId, node->CatalogId);
    if (h) {
        std::memcpy(r.data() + cat::kDates, h + in::kDates, 20);
        std::memcpy(r.data() + cat::kBsdInfo, h + in::kBsdInfo, 16);
        std::memcpy(r.data() + cat::kUserInfo, h + in::kFileUserInfo, 16);
        std::memcpy(r.data() + cat::kFinderInfo, h + in::kFileFinderInfo, 16);
    } else {
        PutBe32(r.data() + cat::kDates, date);
        PutBe32(r.data() + cat::kDates + 4, date);
        MakeHFSPlusBSDInfo(r.data() + cat::kBsdInfo, false);
    }
    if (Hidden(node))
        PutBe16(r.data() + cat::kFinderFlags, Be16(r.data() + cat::kFinderFlags) | kHiddenFlag);
    if (int status = PutForkFields(node->CatalogId, kDataForkType, data, r.data() + cat::kDataFork))
        return status;
    return PutForkFields(node->CatalogId, kResourceForkType, resource, r.data() + cat::kResourceFork);
}

// The folder's thread is written by its parent; here its children's records,
// then, child by child, each child's thread and (for a folder) its contents:
// with the numbering made in the same order, the keys only grow.
int CatalogWriter::WriteFolderContents(OrvelISONodeTree* folder, int depth)
{
    // Needs the lists and IDs from Number. For a folder with ID 2 holding folder 16 (with file 17
    // in it) and file 18, the HFS+ keys come out as 2 with each name, 16 with no name, 16 with the
    // name of file 17, then 17 and 18 with no name. The appender does not sort, so another order
    // would leave a tree that cannot be searched.
    const std::vector<Entry>& list = entries_[folder];
    const bool root = folder->Parent == nullptr;
    for (const Entry& entry : list) {
        std::vector<uint8_t> record;
        if (entry.node->IsFolder()) {
            record = FolderRecord(entry.node,
                                  static_cast<uint32_t>(entries_[static_cast<OrvelISONodeTree*>(entry.node)].size()));
            // The counters are added to and not set here, so their starting values are the
            // caller's. The root folder itself is in none of them, as Run writes its record.
            ++c_.FolderCount;
            if (root)
                ++c_.RootFolderCount;
        } else {
            if (int status = FileRecord(entry.node, record))
                return status;
            ++c_.FileCount;
            if (root)
                ++c_.RootFileCount;
        }
        const std::vector<uint8_t> key =
            c_.Plus ? HFSPlusKey(folder->CatalogId, entry.plusName) : HFSKey(folder->CatalogId, entry.hfsName);
        if (int status = AppendCatalog(Joined(key, record)))
            return status;
    }
    for (const Entry& entry : list) {
        const bool isFolder = entry.node->IsFolder();
        if (!isFolder && !c_.Plus)
            continue;  // HFS keeps no file threads
        if (int status = AppendCatalog(ThreadRecord(isFolder, folder->CatalogId, entry)))
            return status;
        if (isFolder) {
            if (int status = WriteFolderContents(static_cast<OrvelISONodeTree*>(entry.node), depth + 1))
                return status;
        }
    }
    return 0;
}

// A node the volume header's Finder words named by its old ID gets its new
// one there; the first node with that ID wins.
void CatalogWriter::FollowFinderId(uint32_t oldId, uint32_t newId)
{
    // A zero in the context's word means that no node has claimed it yet. An old ID of zero
    // belongs to a node that was never in a catalog and matches nothing.
    for (size_t word : kHFSPlusFinderIdWords)
        if (oldId != 0 && oldFinderIds_[word] == oldId && c_.FinderIds[word] == 0)
            c_.FinderIds[word] = newId;
}

// The order is fixed: numbering, then the root's record and thread, then all other records, then
// the sorted overflow records. The root's record has the lowest parent ID and its thread the next,
// so they must be the first two in the catalog.
int CatalogWriter::Run(OrvelISONodeTree* root, const std::string& volumeName)
{
    oldFinderIds_ = c_.FinderIds;
    // Cleared so that a word whose node is no longer in the tree ends as zero and does not name a
    // stranger that now has the old ID.
    for (size_t word : kHFSPlusFinderIdWords) c_.FinderIds[word] = 0;
    // The root folder has the same ID in every volume.
    FollowFinderId(hfs::kRootFolderId, hfs::kRootFolderId);
    root->CatalogId = hfs::kRootFolderId;
    if (int status = Number(root, 0))
        return status;
    // The root's record and thread carry the volume's name, not the name of the root node.
    Entry self{root, {}, {}};
    if (c_.Plus)
        self.plusName = MakeHFSPlusName(volumeName);
    else
        self.hfsName = MakeHFSName(volumeName, kHFSVolumeNameLimit);
    const std::vector<uint8_t> rootRecord = FolderRecord(root, static_cast<uint32_t>(entries_[root].size()));
    const std::vector<uint8_t> key = c_.Plus ? HFSPlusKey(kRootParentId, self.plusName) : HFSKey(kRootParentId, self.hfsName);
    if (int status = AppendCatalog(Joined(key, rootRecord)))
        return status;
    if (int status = AppendCatalog(ThreadRecord(true, kRootParentId, self)))
        return status;
    if (int status = WriteFolderContents(root, 0))
        return status;
    // Overflow records go into their tree in key order: file, fork, start.
    std::sort(overflow_.begin(), overflow_.end(), [](const Overflow& a, const Overflow& b) {
        return std::tie(a.fileId, a.forkType, a.startBlock) < std::tie(b.fileId, b.forkType, b.startBlock);
    });
    for (const Overflow& entry : overflow_) {
        if (extentLeaves_.Append(entry.record.data(), entry.record.size()))
            return kImageFailed;
    }
    // Finish writes the nodes still held in memory; without it the last leaves and the headers
    // would be missing from the files. With no overflow records the extents tree stays empty, and
    // its Finish returns 0.
    return catalogLeaves_.Finish() || extentLeaves_.Finish() ? kImageFailed : 0;
}

}  // namespace

// Expresses sectors of the image in allocation blocks of the opened volume. With a start field of
// 16 (byte 8192) and blocks of 4096, sector 10 at byte 20480 is block (20480 - 8192) / 4096 = 3,
// and 5000 bytes take 2 blocks. Returns false if the sector does not begin a block, and out is
// then unchanged; on success only the start block and the count are set, and the caller fills in
// the rest.
bool NameSectorsInSourceBlocks(const OrvelISOControl* d, bool plus, uint32_t sector, uint64_t size,
                               NodeForkExtent& out)
{
    const uint32_t block = plus ? d->SourceHFSPlusBlockSize : d->SourceHFSBlockSize;
    const uint64_t base = uint64_t{plus ? d->SourceHFSPlusVolumeStart : d->SourceHFSAllocationStart} * 512;
    const uint64_t offset = uint64_t{sector} * kSectorSize;
    if (block == 0 || offset < base || (offset - base) % block)
        return false;
    const uint64_t start = (offset - base) / block;
    const uint64_t count = CeilDiv(size, block);
    if (start + count > UINT32_MAX)
        return false;
    out.StartBlock = static_cast<uint32_t>(start);
    out.BlockCount = static_cast<uint32_t>(count);
    return true;
}

// Start and count are both rounded down to whole blocks. With block zero at byte 4096 and blocks
// of 6144, sector 8 at byte 16384 is block 2, and 6 sectors hold 2 blocks. Sectors before block
// zero, or beyond what 16-bit block numbers reach, give the status for a volume too large for HFS.
int MakeHFSExtent(uint64_t blockZeroOffset, uint32_t blockSize, uint32_t firstSector, uint32_t sectorCount,
                  HFSExtent& out)
{
    const uint64_t at = uint64_t{firstSector} * kSectorSize;
    if (at < blockZeroOffset || blockSize == 0)
        return kImageHfsTooLarge;
    const uint64_t start = (at - blockZeroOffset) / blockSize;
    const uint64_t count = uint64_t{sectorCount} * kSectorSize / blockSize;
    if (start >= 0x10000 || start + count > 0x10000)
        return kImageHfsTooLarge;
    out = {static_cast<uint32_t>(start), static_cast<uint32_t>(count)};
    return 0;
}

// The same calculation as for HFS with 32-bit block numbers; what does not fit is a plain failure
// here, as the HFS size status would make no sense.
int MakeHFSPlusExtent(uint64_t blockZeroOffset, uint32_t blockSize, uint32_t firstSector, uint32_t sectorCount,
                      HFSExtent& out)
{
    const uint64_t at = uint64_t{firstSector} * kSectorSize;
    if (at < blockZeroOffset || blockSize == 0)
        return kImageFailed;
    const uint64_t start = (at - blockZeroOffset) / blockSize;
    const uint64_t count = uint64_t{sectorCount} * kSectorSize / blockSize;
    if (start + count > UINT32_MAX)
        return kImageFailed;
    out = {static_cast<uint32_t>(start), static_cast<uint32_t>(count)};
    return 0;
}

// A colon separates path parts on a Mac and cannot stand in a name, so it becomes a slash. The cut
// is made after the conversion: the limit counts Mac Roman characters of one byte each, so no
// character is split.
std::string MakeHFSName(const std::string& name, size_t limit)
{
    std::string out = orvel::text::Utf8ToMacRoman(name);
    std::replace(out.begin(), out.end(), ':', '/');
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

std::u16string MakeHFSPlusName(const std::string& name)
{
    const std::vector<uint8_t> units = orvel::text::Utf8ToUtf16BE(name);
    std::u16string text;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>((units[i] << 8) | units[i + 1]);
        text += unit == u':' ? u'/' : unit;
    }
    // Cut only after decomposing, because that can make the name longer: an accented letter held
    // in one unit becomes a base letter and a separate mark.
    return CutUnits(hp::Decompose(text), kHFSPlusNameLimit);
}

// Compares by weight, so names that differ only in case are equal, and a name that is the
// beginning of another comes first. The extra folding of HFSSameNameKey is left out on purpose:
// the order has to be the one the readers search by.
int CompareHFSNames(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const uint8_t x = kHFSNameWeight[static_cast<uint8_t>(a[i])];
        const uint8_t y = kHFSNameWeight[static_cast<uint8_t>(b[i])];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Fills in the 16 bytes for a node without kept HFS+ information. Everything is cleared first, so
// the fields not set here are zero.
void MakeHFSPlusBSDInfo(uint8_t* out, bool folder)
{
    std::memset(out, 0, 16);
    PutBe32(out, 501);
    PutBe32(out + 4, 80);
    PutBe16(out + 10, folder ? 0x41FF : 0x81FF);
}

// Seconds since the start of 1904, with the time taken as it stands and no time zone applied. The
// bytes 4, 1, 2, 1, 0, 0 mean 2 January 1904, 01:00, and give 1 × 86400 + 3600 = 90000.
uint32_t NodeDateToHFSDate(const uint8_t* date)
{
    // A month or day of zero means that there is no date, and zero is the value for that in the
    // catalog too.
    if (date[1] == 0 || date[2] == 0)
        return 0;
    // Days from 1904-01-01 to the date (proleptic Gregorian).
    auto daysFromCivil = [](int64_t y, unsigned m, unsigned d) {
        // The year is counted from March, which puts the leap day at its end: 1 March is day 0 and
        // 1 January day 306, so January and February belong to the year before.
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        // A cycle of 400 years has 146097 days. The constant taken off only moves the zero day and
        // cancels out, since two results are subtracted below.
        return era * 146097 + static_cast<int64_t>(doe) - 719468;
    };
    const int64_t days = daysFromCivil(1900 + date[0], date[1], date[2]) - daysFromCivil(1904, 1, 1);
    const int64_t seconds = days * 86400 + date[3] * 3600 + date[4] * 60 + date[5];
    // The field is 32 bits wide and unsigned: dates before 1904 or after early February 2040 do
    // not fit and are stored as no date.
    return seconds < 0 || seconds > UINT32_MAX ? 0 : static_cast<uint32_t>(seconds);
}

// Both tree files must already hold the empty tree that HFSBTreeCreate writes, and only leaves are
// added here; HFSBTreeBuildIndex has to follow. A block size of zero is refused because the extent
// code divides by it.
int WriteHFSCatalogTree(HFSCatalogContext& context, OrvelISONodeTree* root, const std::string& volumeName)
{
    if (!root || !context.CatalogFile || !context.ExtentsFile || !context.Sink || context.BlockSize == 0)
        return kImageFailed;
    CatalogWriter writer(context);
    return writer.Run(root, volumeName);
}
