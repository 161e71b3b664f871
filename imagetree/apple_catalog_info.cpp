#include "imagetree/apple_catalog_info.h"

#include <string>
#include <unordered_map>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Deeper than any tree the loaders build; a bound all the same.
constexpr int kDepthLimit = 1000;

using BySector = std::unordered_map<uint32_t, const NodeHFSCatalogInfo*>;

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
        const NodeHFSCatalogInfo* info = plus ? child->Extras().HFSPlusRecord.get() : child->Extras().HFSRecord.get();
        if (!info || info->DataFork.empty() || info->DataFork.front().SectorCount == 0)
            continue;
        const uint32_t sector = info->DataFork.front().FirstSector;
        if (!files.emplace(sector, info).second)
            shared.emplace(sector, info);
    }
}

void Attach(OrvelISONodeTree* folder, bool plus, const BySector& files, const BySector& shared, int depth)
{
    if (depth > kDepthLimit)
        return;
    for (OrvelISONodeObject* child : folder->Children) {
        if (child->IsFolder()) {
            Attach(static_cast<OrvelISONodeTree*>(child), plus, files, shared, depth + 1);
            continue;
        }
        if (child->Size == 0 || child->Extras().HFSRecord || child->Extras().HFSPlusRecord ||
            shared.count(child->StartSector))
            continue;
        auto it = files.find(child->StartSector);
        if (it == files.end())
            continue;
        auto info = std::make_unique<NodeHFSCatalogInfo>();
        info->Header = it->second->Header;
        child->MakeExtras().SourceAppleInfo = std::move(info);
        child->MakeExtras().SourceAppleInfoPlus = plus;
    }
}

}  // namespace

void CarryAppleCatalogInfo(OrvelISOControl* d)
{
    if (!d->RootFolder || !(d->HFSFound || d->HFSPlusFound))
        return;
    OrvelISONodeTree* shown = d->RootFolder;
    const std::string label = d->VolumeLabel;
    const uint32_t used = d->UsedSectors.load();
    const bool plus = !d->HFSFound;
    d->RootFolder = nullptr;
    const int status = plus ? d->LoadHFSPlusVolume() : d->LoadHFSVolume();
    OrvelISONodeTree* apple = d->RootFolder;
    d->RootFolder = shown;
    d->VolumeLabel = label;
    if (status == 0 && apple) {
        BySector files, shared;
        CollectApple(apple, plus, files, shared, 0);
        Attach(shown, plus, files, shared, 0);
    }
    // Deleting the side tree gives its holds on the sectors back.
    delete apple;
    d->UsedSectors.store(used);
}
