#include "imagetree/apple_catalog_info.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/hfs_catalog_writer.h"
#include "imagetree/hfsplus_unicode.h"
#include "imagetree/iso9660_associated_records.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Deeper than any tree the loaders build; a bound all the same.
constexpr int kDepthLimit = 1000;

using BySector = std::unordered_map<uint32_t, const OrvelISONodeObject*>;

const NodeHFSCatalogInfo* AppleInfo(const OrvelISONodeObject* node, bool plus)
{
    return plus ? node->Extras().HFSPlusRecord.get() : node->Extras().HFSRecord.get();
}

// What the walk over the document's tree matched so far.
struct Matching {
    bool plus = false;
    BySector files, shared;
    BySector forks;  // the Apple files by the first sector of their resource fork
    std::unordered_set<const OrvelISONodeTree*> claimedFolders;
    std::unordered_set<const OrvelISONodeObject*> forksCarried;  // the Apple files whose fork a node holds
    std::unordered_set<const OrvelISONodeObject*> claimedFiles;  // the Apple files a node stands for
    std::unordered_map<const OrvelISONodeObject*, OrvelISONodeObject*> carriers;  // Apple file -> its node
    std::unordered_map<const OrvelISONodeTree*, const OrvelISONodeTree*> pairs;  // folder -> its Apple folder
    // What the Apple volume alone holds, and the folder it goes into.
    std::vector<std::pair<OrvelISONodeTree*, const OrvelISONodeObject*>> appleOnly;
    // The associated files whose resource fork a node carries, in their
    // folders.
    std::vector<std::pair<OrvelISONodeTree*, OrvelISONodeObject*>> carriedAssociated;
    // Read on the side from the primary tree when the document shows
    // another: the first sectors of the forks ISO 9660 lists as associated
    // files, and the files without data they belong to (node -> Apple file).
    std::unordered_set<uint32_t> isoForks;
    std::unordered_map<const OrvelISONodeObject*, const OrvelISONodeObject*> ownersWithoutData;
};

// The files of the Apple tree by the first sector of their data, and of
// their resource fork.  A sector two files claim names neither.
void CollectApple(const OrvelISONodeTree* folder, Matching& m, int depth)
{
    if (depth > kDepthLimit)
        return;
    for (const OrvelISONodeObject* child : folder->Children) {
        if (child->IsFolder()) {
            CollectApple(static_cast<const OrvelISONodeTree*>(child), m, depth + 1);
            continue;
        }
        const NodeHFSCatalogInfo* info = AppleInfo(child, m.plus);
        if (info && !info->ResourceFork.empty())
            m.forks.emplace(info->ResourceFork.front().FirstSector, child);
        if (!info || info->DataFork.empty() || info->DataFork.front().SectorCount == 0)
            continue;
        const uint32_t sector = info->DataFork.front().FirstSector;
        if (!m.files.emplace(sector, child).second)
            m.shared.emplace(sector, child);
    }
}

// The ISO 9660 hidden flag of a node that now stands for an Apple file or
// folder stays ISO 9660's: the Apple volume hides by its own Finder flags.
void NoteISO9660Hidden(OrvelISONodeObject* node)
{
    if (node->Attributes & kNodeHidden)
        node->MakeExtras().HiddenOnISO9660 = true;
}

void CarryName(OrvelISONodeObject* node, const OrvelISONodeObject* apple, bool plus)
{
    NoteISO9660Hidden(node);
    if (apple->Name.empty() || apple->Name == node->Name)
        return;
    node->MakeExtras().SourceAppleName =
        std::make_unique<CarriedAppleName>(CarriedAppleName{apple->Name, node->Name, plus});
}

// The file of the Apple volume that shares the node's data, if one does.
const OrvelISONodeObject* AppleFileOf(const OrvelISONodeObject* node, const Matching& m)
{
    if (node->Size == 0 || node->Extras().HFSRecord || node->Extras().HFSPlusRecord || m.shared.count(node->StartSector))
        return nullptr;
    auto it = m.files.find(node->StartSector);
    return it == m.files.end() ? nullptr : it->second;
}

// Gives node the Apple file's catalog data, its resource fork and its name.
// The fork is held once more for the node (the side tree lets go of its
// holds); a fork that cannot be held is left behind, and counts as not
// carried.
void CarryFile(OrvelISONodeObject* node, const OrvelISONodeObject* apple, Matching& m)
{
    const NodeHFSCatalogInfo* source = AppleInfo(apple, m.plus);
    auto info = std::make_unique<NodeHFSCatalogInfo>();
    info->Header = source->Header;
    info->ResourceFork = source->ResourceFork;
    if (HoldForkPieces(node->Control->SectorMap, info->ResourceFork) == 0) {
        m.forksCarried.insert(apple);
        m.carriers.emplace(apple, node);
    } else {
        info->ResourceFork.clear();
    }
    node->MakeExtras().SourceAppleInfo = std::move(info);
    node->MakeExtras().SourceAppleInfoPlus = m.plus;
    m.claimedFiles.insert(apple);
    // The volume header may name the file by its ID (the blessed boot file).
    node->CatalogId = apple->CatalogId;
    CarryName(node, apple, m.plus);
}

// The sibling an associated file is the resource fork of: the file of the
// same name beside it.  Only one without data is looked for here; one with
// data was matched by it.
OrvelISONodeObject* OwnerOfFork(OrvelISONodeTree* folder, const OrvelISONodeObject* associated)
{
    for (OrvelISONodeObject* child : folder->Children)
        if (child != associated && child->IsFile() && !(child->Attributes & kNodeAssociated) && child->Size == 0 &&
            !child->Extras().SourceAppleInfo && child->Name == associated->Name)
            return child;
    return nullptr;
}

// The node the path of ISO 9660 identifiers names in a tree of other names
// (Joliet's, which hybrid writers map to those identifiers), matched without
// regard to case; null unless exactly one node answers at every step.
OrvelISONodeObject* NodeByISOPath(OrvelISONodeTree* root, const std::vector<std::string>& path)
{
    OrvelISONodeObject* node = root;
    for (const std::string& component : path) {
        if (!node->IsFolder())
            return nullptr;
        OrvelISONodeObject* match = nullptr;
        for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(node)->Children) {
            if (AsciiUpper(child->Name) != AsciiUpper(component))
                continue;
            if (match)
                return nullptr;
            match = child;
        }
        if (!match)
            return nullptr;
        node = match;
    }
    return node;
}

// The associated files of the primary tree, for a document that shows
// another: the forks they hold, and the files without data they belong to.
void NoteISO9660AssociatedFiles(OrvelISOControl* d, OrvelISONodeTree* shown, Matching& m)
{
    for (const AssociatedRecord& record : ReadPrimaryAssociatedRecords(d)) {
        const auto apple = m.forks.find(record.ForkSector);
        if (apple == m.forks.end())
            continue;
        m.isoForks.insert(record.ForkSector);
        if (!record.HasOwner || record.OwnerSize != 0 || record.OwnerPath.empty())
            continue;
        OrvelISONodeObject* node = NodeByISOPath(shown, record.OwnerPath);
        if (node && node->IsFile() && node->Size == 0 && !(node->Attributes & kNodeAssociated))
            m.ownersWithoutData.emplace(node, apple->second);
    }
}

// The Apple file a node without data stands for, as the primary tree's
// associated file of its name told.
const OrvelISONodeObject* AppleFileByOwner(const OrvelISONodeObject* node, const Matching& m)
{
    if (node->Extras().SourceAppleInfo)
        return nullptr;
    const auto it = m.ownersWithoutData.find(node);
    if (it == m.ownersWithoutData.end() || m.claimedFiles.count(it->second) || m.forksCarried.count(it->second))
        return nullptr;
    return it->second;
}

// A file whose fork ISO 9660 listed as an associated file writes one again.
void MarkISO9660AssociatedFiles(const Matching& m)
{
    for (const auto& [apple, node] : m.carriers) {
        const NodeHFSCatalogInfo* info = AppleInfo(apple, m.plus);
        if (info && !info->ResourceFork.empty() && m.isoForks.count(info->ResourceFork.front().FirstSector))
            node->MakeExtras().AssociatedFile = true;
    }
}

// Gives the files of folder (and below) the catalog data, resource fork and
// name of their Apple files, and each folder below the name of the Apple
// folder that holds what it holds.  A file shares its data with its Apple
// file; one without data is found by the associated file (the resource
// fork, as ISO 9660 lists it) of its name beside it.  The Apple folder that
// folder stands for comes back: the one every matched file and folder in it
// lies in, or null.  (A folder without shared data, an empty one say, keeps
// only its own name.)
const OrvelISONodeTree* Attach(OrvelISONodeTree* folder, Matching& m, int depth)
{
    if (depth > kDepthLimit)
        return nullptr;
    const OrvelISONodeTree* vote = nullptr;
    bool split = false;
    auto cast = [&vote, &split](const OrvelISONodeTree* parent) {
        split |= vote && parent != vote;
        vote = parent;
    };
    std::vector<std::pair<OrvelISONodeObject*, const OrvelISONodeObject*>> forks;  // associated file, Apple file
    for (OrvelISONodeObject* child : folder->Children) {
        if (child->IsFolder()) {
            const OrvelISONodeTree* apple = Attach(static_cast<OrvelISONodeTree*>(child), m, depth + 1);
            if (apple && apple->GetParent() && m.claimedFolders.insert(apple).second) {
                m.pairs.emplace(static_cast<OrvelISONodeTree*>(child), apple);
                // The volume header may name the folder by its ID (blessed).
                child->CatalogId = apple->CatalogId;
                CarryName(child, apple, m.plus);
                cast(apple->GetParent());
            }
            continue;
        }
        if (child->Attributes & kNodeAssociated) {
            auto it = child->Size ? m.forks.find(child->StartSector) : m.forks.end();
            if (it != m.forks.end())
                forks.emplace_back(child, it->second);
            continue;
        }
        const OrvelISONodeObject* apple = AppleFileOf(child, m);
        if (!apple)
            apple = AppleFileByOwner(child, m);
        if (!apple)
            continue;
        CarryFile(child, apple, m);
        cast(apple->GetParent());
    }
    for (const auto& [associated, apple] : forks) {
        OrvelISONodeObject* owner = m.forksCarried.count(apple) ? nullptr : OwnerOfFork(folder, associated);
        if (owner) {
            CarryFile(owner, apple, m);
            cast(apple->GetParent());
        }
        if (m.forksCarried.count(apple)) {
            m.carriedAssociated.emplace_back(folder, associated);
            m.carriers[apple]->MakeExtras().AssociatedFile = true;
        }
    }
    return split ? nullptr : vote;
}

bool Claimed(const OrvelISONodeObject* apple, const Matching& m)
{
    return apple->IsFolder() ? m.claimedFolders.count(static_cast<const OrvelISONodeTree*>(apple)) != 0
                             : m.claimedFiles.count(apple) != 0;
}

// A name as the Apple volume compares it.  HFS+ stores names decomposed and
// folds case over all of Unicode: "Café" read from ISO 9660 or Joliet
// (precomposed) and the same folder read from HFS+ ("Cafe" and a combining
// accent) are one name.
std::string AppleNameKey(const std::string& name, bool plus)
{
    if (!plus)
        return AsciiUpper(name);
    std::string key;
    for (const char16_t unit : MakeHFSPlusName(name)) {
        const char16_t folded = orvel::hfsplus::FoldForCompare(unit);
        if (folded == 0)
            continue;
        key += static_cast<char>(folded >> 8);
        key += static_cast<char>(folded & 0xFF);
    }
    return key;
}

// The Apple writers cut a name to 31 characters (HFS) or 255 UTF-16 units
// (HFS+), and a name that is then taken already in its folder ends in "~N",
// the first free N from 1, cut further to make room
// (imagetree/hfs_catalog_writer.cpp).  Keys are cut the same way: in
// characters of the UTF-8 key for HFS, in the two-byte units for HFS+.
constexpr size_t kHFSNameCharacters = 31;
constexpr size_t kHFSPlusNameUnits = 255;

std::string CutKey(const std::string& key, size_t units, bool plus)
{
    return plus ? key.substr(0, std::min(key.size(), 2 * units)) : CutUtf8Characters(key, units);
}

// A key's "~N" ending, when it has one: the stem before it, N and the
// units the ending takes.
struct NumberedName {
    std::string Stem;
    uint32_t Number = 0;
    size_t SuffixUnits = 0;
};

std::optional<NumberedName> NumberedOf(const std::string& key, bool plus)
{
    const size_t unit = plus ? 2 : 1;
    if (key.size() % unit)
        return std::nullopt;
    uint64_t number = 0, scale = 1;
    size_t digits = 0;
    for (size_t at = key.size(); at >= unit; at -= unit) {
        const char c = key[at - 1];
        if (plus && key[at - 2] != 0)
            return std::nullopt;
        if (c == '~' && digits > 0 && digits < 10 && number > 0)
            return NumberedName{key.substr(0, at - unit), static_cast<uint32_t>(number), digits + 1};
        if (c < '0' || c > '9' || digits >= 10)
            return std::nullopt;
        number += static_cast<uint64_t>(c - '0') * scale;
        scale *= 10;
        ++digits;
    }
    return std::nullopt;
}

// The children of an Apple folder by their names as HFS and HFS+ compare
// them (without regard to case), made once for the folder: a folder of
// thousands of files without data is matched in one pass.  Names the
// writer numbered are also listed by their stem and the length of their
// ending, in the order of their numbers, the order the writer gave them.
struct AppleFolderNames {
    std::unordered_multimap<std::string, const OrvelISONodeObject*> Whole;
    std::map<std::pair<std::string, size_t>, std::vector<std::pair<uint32_t, const OrvelISONodeObject*>>> Numbered;
};

AppleFolderNames AppleNamesOf(const OrvelISONodeTree* appleFolder, bool plus)
{
    AppleFolderNames names;
    names.Whole.reserve(appleFolder->Children.size());
    for (const OrvelISONodeObject* apple : appleFolder->Children) {
        if (apple->Name.empty())
            continue;
        std::string key = AppleNameKey(apple->Name, plus);
        if (const std::optional<NumberedName> numbered = NumberedOf(key, plus))
            names.Numbered[{numbered->Stem, numbered->SuffixUnits}].emplace_back(numbered->Number, apple);
        names.Whole.emplace(std::move(key), apple);
    }
    for (auto& [stem, list] : names.Numbered) std::sort(list.begin(), list.end());
    return names;
}

bool Fits(const OrvelISONodeObject* apple, const OrvelISONodeObject* node, const Matching& m)
{
    if (apple->IsFolder() != node->IsFolder() || Claimed(apple, m))
        return false;
    return apple->IsFolder() || (apple->Size == node->Size && AppleInfo(apple, m.plus));
}

// The child of the Apple folder that no node stands for yet and that a
// child of the document's folder names (cut as the Apple volume cuts names,
// and numbered "~N" where the cut name was taken), of its kind (and, for a
// file, its size): the two hold the same file where neither shared data nor
// an associated file told.  The numbered ones are taken in the order of
// their numbers, as the writer handed them out to the folder's children.
const OrvelISONodeObject* UnclaimedByName(const AppleFolderNames& names, const OrvelISONodeObject* node,
                                          const Matching& m)
{
    const std::string name = AppleNameKey(node->Name, m.plus);
    const size_t limit = m.plus ? kHFSPlusNameUnits : kHFSNameCharacters;
    const std::string cut = CutKey(name, limit, m.plus);
    for (const std::string& key : {name, cut}) {
        const auto [first, last] = names.Whole.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (Fits(it->second, node, m))
                return it->second;
    }
    for (size_t suffix = 2; suffix <= 11 && suffix < limit; ++suffix) {
        const auto numbered = names.Numbered.find({CutKey(cut, limit - suffix, m.plus), suffix});
        if (numbered == names.Numbered.end())
            continue;
        for (const auto& [number, apple] : numbered->second)
            if (Fits(apple, node, m))
                return apple;
    }
    return nullptr;
}

void KeepOff(OrvelISONodeObject* node, int32_t side, int depth)
{
    node->Flags |= side;
    if (!node->IsFolder() || depth > kDepthLimit)
        return;
    for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(node)->Children) KeepOff(child, side, depth + 1);
}

bool Carried(const OrvelISONodeObject* node, const Matching& m)
{
    return node->IsFolder() ? m.pairs.count(static_cast<const OrvelISONodeTree*>(node)) != 0
                            : node->Extras().SourceAppleInfo != nullptr;
}

// The folder against the Apple folder it stands for: children neither
// shared data nor an associated file matched are matched by name; what is
// left of the document's is kept off the Apple volume, and what is left of
// the Apple folder's is noted to be copied in.
void Complete(OrvelISONodeTree* folder, const OrvelISONodeTree* appleFolder, Matching& m, int depth)
{
    if (depth > kDepthLimit)
        return;
    const AppleFolderNames names = AppleNamesOf(appleFolder, m.plus);
    for (OrvelISONodeObject* child : folder->Children) {
        if ((child->Attributes & kNodeAssociated) || Carried(child, m))
            continue;
        const OrvelISONodeObject* apple = UnclaimedByName(names, child, m);
        if (apple && apple->IsFolder()) {
            const auto* appleSub = static_cast<const OrvelISONodeTree*>(apple);
            m.claimedFolders.insert(appleSub);
            m.pairs.emplace(static_cast<OrvelISONodeTree*>(child), appleSub);
            CarryName(child, apple, m.plus);
        } else if (apple) {
            CarryFile(child, apple, m);
        }
    }
    for (OrvelISONodeObject* child : folder->Children) {
        if (child->Attributes & kNodeAssociated) {
            if (!child->Extras().SourceAppleInfo)
                child->Flags |= kNodeNotOnApple;
            continue;
        }
        if (!Carried(child, m)) {
            KeepOff(child, kNodeNotOnApple, depth + 1);
        } else if (child->IsFolder()) {
            auto* sub = static_cast<OrvelISONodeTree*>(child);
            Complete(sub, m.pairs.at(sub), m, depth + 1);
        }
    }
    for (const OrvelISONodeObject* apple : appleFolder->Children)
        if (!Claimed(apple, m))
            m.appleOnly.emplace_back(folder, apple);
}

// A copy of what the Apple volume alone holds, kept off the ISO 9660 side.
// A folder's children that some node of the document stands for are left
// out: they are on the volume through that node.  A copy that fails is
// left out (the volume cannot be held in memory beside the document).
void CopyAppleOnly(OrvelISONodeTree* into, const OrvelISONodeObject* apple, const Matching& m, int depth)
{
    if (depth > kDepthLimit)
        return;
    if (!apple->IsFolder()) {
        OrvelISONodeObject* made = nullptr;
        if (into->AddCopyOf(const_cast<OrvelISONodeObject*>(apple), &made) == 0)
            made->Flags |= kNodeNotOnISO;
        return;
    }
    auto* folder = new OrvelISONodeTree(into->Control, into, apple->Name.c_str());
    if (folder->InitEmpty() != 0 || into->AddChild(folder) != 0) {
        delete folder;
        return;
    }
    folder->Date = apple->Date;
    folder->Attributes = apple->Attributes | kNodeDirectory;
    folder->Flags = kNodeOutsideImage | kNodeNotOnISO | (apple->Flags & kNodeSystemObject);
    // A folder has no forks: its catalog data is all there is to keep.
    for (const auto* info : {apple->Extras().HFSRecord.get(), apple->Extras().HFSPlusRecord.get()}) {
        if (!info)
            continue;
        auto copy = std::make_unique<NodeHFSCatalogInfo>(*info);
        (info == apple->Extras().HFSRecord.get() ? folder->MakeExtras().HFSRecord : folder->MakeExtras().HFSPlusRecord) =
            std::move(copy);
    }
    for (const OrvelISONodeObject* child : static_cast<const OrvelISONodeTree*>(apple)->Children)
        if (!Claimed(child, m))
            CopyAppleOnly(folder, child, m, depth + 1);
}

// An HFS name cut to its 31 characters may have lost the extension the
// ISO 9660 name still has: that name says more, and stays the one shown.
bool CutShorterThanISO9660Name(const std::string& appleName, const std::string& isoName, bool plus)
{
    const size_t dot = isoName.rfind('.');
    if (plus || dot == std::string::npos || dot == 0 || dot + 1 == isoName.size() ||
        CutUtf8Characters(appleName, 30) == appleName)
        return false;
    const std::string extension = AsciiUpper(isoName.substr(dot));
    const std::string name = AsciiUpper(appleName);
    return name.size() < extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0;
}

// The document shows the Apple names: each node that carries one takes it,
// and keeps the name it had for the ISO 9660 writer.
void ShowAppleNames(OrvelISONodeTree* folder, int depth)
{
    if (depth > kDepthLimit)
        return;
    const std::vector<OrvelISONodeObject*> children = folder->Children;
    for (OrvelISONodeObject* child : children) {
        NodeExtras* extras = child->ExistingExtras();
        if (extras && extras->SourceAppleName && extras->SourceAppleName->ForName == child->Name &&
            !CutShorterThanISO9660Name(extras->SourceAppleName->AppleName, child->Name,
                                       extras->SourceAppleName->FromPlus)) {
            const std::string appleName = extras->SourceAppleName->AppleName;
            extras->SourceISOName =
                std::make_unique<CarriedAppleName>(CarriedAppleName{child->Name, appleName, false});
            if (folder->ShowLoadedChildAs(child, appleName) == 0)
                extras->SourceAppleName.reset();
            else
                extras->SourceISOName.reset();
        }
        if (child->IsFolder())
            ShowAppleNames(static_cast<OrvelISONodeTree*>(child), depth + 1);
    }
}

}  // namespace

int HoldForkPieces(OrvelISOMemMgr& map, std::vector<NodeForkExtent>& fork)
{
    for (size_t i = 0; i < fork.size(); ++i) {
        NodeForkExtent& piece = fork[i];
        if (!piece.SectorCount || map.ReserveRange(&piece.Extent, piece.FirstSector, piece.SectorCount, false) == 0)
            continue;
        for (size_t j = 0; j < i; ++j)
            if (fork[j].SectorCount)
                map.ReleaseRange(fork[j].Extent, fork[j].FirstSector, fork[j].SectorCount);
        return kImageNoSpace;
    }
    return 0;
}

void CarryAppleCatalogInfo(OrvelISOControl* d, bool showAppleNames, bool primaryTreeShown)
{
    if (!d->RootFolder || !(d->HFSFound || d->HFSPlusFound))
        return;
    OrvelISONodeTree* shown = d->RootFolder;
    const std::string label = d->VolumeLabel;
    const uint32_t used = d->UsedSectors.load();
    const int modified = d->Modified.load();
    Matching m;
    m.plus = !d->HFSFound;
    d->RootFolder = nullptr;
    const int status = m.plus ? d->LoadHFSPlusVolume() : d->LoadHFSVolume();
    OrvelISONodeTree* apple = d->RootFolder;
    d->RootFolder = shown;
    d->VolumeLabel = label;
    int64_t copied = 0;
    if (status == 0 && apple) {
        CollectApple(apple, m, 0);
        if (!primaryTreeShown)
            NoteISO9660AssociatedFiles(d, shown, m);
        Attach(shown, m, 0);
        Complete(shown, apple, m, 0);
        MarkISO9660AssociatedFiles(m);
        // The copies count their own data, as any copy does; the side tree's
        // count goes with it below.
        const uint32_t before = d->UsedSectors.load();
        for (const auto& [folder, node] : m.appleOnly) CopyAppleOnly(folder, node, m, 0);
        copied = static_cast<int64_t>(d->UsedSectors.load()) - before;
    }
    // Deleting the side tree gives its holds on the sectors back.
    delete apple;
    d->UsedSectors.store(static_cast<uint32_t>(used + copied));
    // An associated file whose fork a node carries would be a second copy
    // of it, under the name of its file: it is left out.
    for (const auto& [folder, associated] : m.carriedAssociated) folder->LeaveOutLoadedChild(associated);
    if (showAppleNames)
        ShowAppleNames(shown, 0);
    d->SetModified(modified);
}
