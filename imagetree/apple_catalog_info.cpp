#include "imagetree/apple_catalog_info.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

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

// The files of the Apple tree by the first sector of their data.  A sector
// two files claim names neither.
void CollectApple(const OrvelISONodeTree* folder, bool plus, BySector& files, BySector& shared, int depth)
{
    if (depth > kDepthLimit)
        return;
    for (const OrvelISONodeObject* child : folder->Children) {
        if (child->IsFolder()) {
            CollectApple(static_cast<const OrvelISONodeTree*>(child), plus, files, shared, depth + 1);
            continue;
        }
        const NodeHFSCatalogInfo* info = AppleInfo(child, plus);
        if (!info || info->DataFork.empty() || info->DataFork.front().SectorCount == 0)
            continue;
        const uint32_t sector = info->DataFork.front().FirstSector;
        if (!files.emplace(sector, child).second)
            shared.emplace(sector, child);
    }
}

void CarryName(OrvelISONodeObject* node, const OrvelISONodeObject* apple)
{
    if (apple->Name.empty() || apple->Name == node->Name)
        return;
    node->MakeExtras().SourceAppleName = std::make_unique<CarriedAppleName>(apple->Name, node->Name);
}

// What the walk over the document's tree matched so far.
struct Matching {
    bool plus = false;
    BySector files, shared;
    std::unordered_set<const OrvelISONodeTree*> claimedFolders;
};

// The file of the Apple volume that shares the node's data, if one does.
const OrvelISONodeObject* AppleFileOf(const OrvelISONodeObject* node, const Matching& m)
{
    if (node->Size == 0 || node->Extras().HFSRecord || node->Extras().HFSPlusRecord || m.shared.count(node->StartSector))
        return nullptr;
    auto it = m.files.find(node->StartSector);
    return it == m.files.end() ? nullptr : it->second;
}

// Gives the files of folder (and below) the catalog data and name of their
// Apple files, and each folder below the name of the Apple folder that holds
// what it holds.  The Apple folder that folder stands for comes back: the
// one every matched file and folder in it lies in, or null.  (A folder
// without shared data, an empty one say, keeps only its own name.)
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
    for (OrvelISONodeObject* child : folder->Children) {
        if (child->IsFolder()) {
            const OrvelISONodeTree* apple = Attach(static_cast<OrvelISONodeTree*>(child), m, depth + 1);
            if (apple && apple->GetParent() && m.claimedFolders.insert(apple).second) {
                CarryName(child, apple);
                cast(apple->GetParent());
            }
            continue;
        }
        const OrvelISONodeObject* apple = AppleFileOf(child, m);
        if (!apple)
            continue;
        auto info = std::make_unique<NodeHFSCatalogInfo>();
        info->Header = AppleInfo(apple, m.plus)->Header;
        child->MakeExtras().SourceAppleInfo = std::move(info);
        child->MakeExtras().SourceAppleInfoPlus = m.plus;
        CarryName(child, apple);
        cast(apple->GetParent());
    }
    return split ? nullptr : vote;
}

}  // namespace

void CarryAppleCatalogInfo(OrvelISOControl* d)
{
    if (!d->RootFolder || !(d->HFSFound || d->HFSPlusFound))
        return;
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
    if (status == 0 && apple) {
        CollectApple(apple, m.plus, m.files, m.shared, 0);
        Attach(shown, m, 0);
    }
    // Deleting the side tree gives its holds on the sectors back.
    delete apple;
    d->UsedSectors.store(used);
}
