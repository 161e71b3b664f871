#include "imagetree/apple_catalog_info.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/status_codes.h"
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
    // The associated files whose resource fork a node carries, in their
    // folders.
    std::vector<std::pair<OrvelISONodeTree*, OrvelISONodeObject*>> carriedAssociated;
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

void CarryName(OrvelISONodeObject* node, const OrvelISONodeObject* apple)
{
    if (apple->Name.empty() || apple->Name == node->Name)
        return;
    node->MakeExtras().SourceAppleName = std::make_unique<CarriedAppleName>(CarriedAppleName{apple->Name, node->Name});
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
    if (HoldForkPieces(node->Control->SectorMap, info->ResourceFork) == 0)
        m.forksCarried.insert(apple);
    else
        info->ResourceFork.clear();
    node->MakeExtras().SourceAppleInfo = std::move(info);
    node->MakeExtras().SourceAppleInfoPlus = m.plus;
    CarryName(node, apple);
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
                CarryName(child, apple);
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
        if (m.forksCarried.count(apple))
            m.carriedAssociated.emplace_back(folder, associated);
    }
    return split ? nullptr : vote;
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

bool CarryAppleCatalogInfo(OrvelISOControl* d)
{
    if (!d->RootFolder || !(d->HFSFound || d->HFSPlusFound))
        return true;
    OrvelISONodeTree* shown = d->RootFolder;
    const std::string label = d->VolumeLabel;
    const uint32_t used = d->UsedSectors.load();
    Matching m;
    m.plus = !d->HFSFound;
    d->RootFolder = nullptr;
    const int status = m.plus ? d->LoadHFSPlusVolume() : d->LoadHFSVolume();
    OrvelISONodeTree* apple = d->RootFolder;
    d->RootFolder = shown;
    d->VolumeLabel = label;
    bool allCarried = true;
    if (status == 0 && apple) {
        CollectApple(apple, m, 0);
        Attach(shown, m, 0);
        for (const auto& [sector, file] : m.forks) allCarried &= m.forksCarried.count(file) != 0;
    }
    // Deleting the side tree gives its holds on the sectors back.
    delete apple;
    d->UsedSectors.store(used);
    // An associated file whose fork a node carries would be a second copy
    // of it, under the name of its file: it is left out.
    for (const auto& [folder, associated] : m.carriedAssociated) folder->LeaveOutLoadedChild(associated);
    return allCarried;
}
