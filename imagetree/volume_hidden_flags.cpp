#include "imagetree/volume_hidden_flags.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "imagetree/iso9660_directory.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"

using namespace orvel::iso9660;

namespace {

constexpr uint32_t kSector = 2048;
// As the associated files' walk: no directory larger than a folder of some
// 100,000 files, no tree deeper than any writer makes.
constexpr uint32_t kLargestDirectory = 16u << 20;
constexpr int kDeepest = 64;

// What each volume says of a node: which volumes named it, and which of
// those hid it.
struct Said {
    int32_t Named = 0;
    int32_t Hidden = 0;
};
using Sayings = std::unordered_map<OrvelISONodeObject*, Said>;

// A record's name as the shown tree's loaders name a node: without its
// version, a file without its empty extension's dot.
std::string PlainName(const DirectoryRecordView& r, bool joliet)
{
    std::string name = orvel::text::DecodeIdentifier(r.identifier, r.idLength, joliet);
    name.erase(std::min(name.find(';'), name.size()));
    if (!(r.flags & dirrec::kFlagDirectory) && !name.empty() && name.back() == '.')
        name.pop_back();
    return AsciiUpper(name);
}

// The children of one shown folder, by where a file's data starts and by
// name.
struct FolderIndex {
    std::unordered_map<uint32_t, OrvelISONodeObject*> ByData;
    std::unordered_multimap<std::string, OrvelISONodeObject*> ByName;

    explicit FolderIndex(OrvelISONodeTree* folder)
    {
        for (OrvelISONodeObject* child : folder->Children) {
            if (child->IsFile() && child->Size != 0)
                ByData.emplace(child->StartSector + child->ExtAttrLength(), child);
            ByName.emplace(AsciiUpper(child->Name), child);
        }
    }
    OrvelISONodeObject* Match(const DirectoryRecordView& r, bool joliet) const
    {
        const bool folder = (r.flags & dirrec::kFlagDirectory) != 0;
        if (!folder && r.dataLength != 0) {
            const auto it = ByData.find(r.extent + r.extAttrLength);
            if (it != ByData.end())
                return it->second;
        }
        const auto [first, last] = ByName.equal_range(PlainName(r, joliet));
        for (auto it = first; it != last; ++it)
            if (it->second->IsFolder() == folder)
                return it->second;
        return nullptr;
    }
};

// One ISO 9660 tree against the document's, folder by folder.
void WalkTree(OrvelISOControl* d, const uint8_t* rootRecord, bool joliet, int32_t volume, Sayings& sayings)
{
    DirectoryRecordView root;
    if (!ParseDirectoryRecord(rootRecord, dirrec::kMinSize, root))
        return;
    struct Pending {
        uint32_t Extent, Length;
        OrvelISONodeTree* Folder;
        int Depth;
    };
    std::deque<Pending> pending{{root.extent, root.dataLength, d->RootFolder, 0}};
    DirectorySectorsRead read;
    std::vector<uint8_t> directory;
    while (!pending.empty()) {
        const Pending at = pending.front();
        pending.pop_front();
        const uint32_t sectors = (at.Length + kSector - 1) / kSector;
        if (at.Length == 0 || at.Length > kLargestDirectory || at.Depth > kDeepest ||
            !d->SourceHolds(at.Extent, sectors) || !read.TakeFresh(at.Extent, sectors) ||
            d->ReadSectorsToBuffer(at.Extent, sectors, directory) != 0)
            continue;
        const FolderIndex index(at.Folder);
        WalkDirectory(directory.data(), std::min<size_t>(at.Length, directory.size()), [&](const DirectoryEntry& e) {
            const DirectoryRecordView& r = e.record;
            if (r.flags & dirrec::kFlagAssociated)
                return;
            OrvelISONodeObject* node = index.Match(r, joliet);
            if (!node || (sayings[node].Named & volume))
                return;
            Said& said = sayings[node];
            said.Named |= volume;
            said.Hidden |= (r.flags & dirrec::kFlagHidden) ? volume : 0;
            if (node->IsFolder())
                pending.push_back({r.extent, r.dataLength, static_cast<OrvelISONodeTree*>(node), at.Depth + 1});
        });
    }
}

}  // namespace

void ReadVolumeHiddenFlags(OrvelISOControl* d, ShownTree shown, const OtherTreeRoots& roots)
{
    if (!d->RootFolder)
        return;
    Sayings sayings;
    if (roots.Primary && shown != ShownTree::Primary)
        WalkTree(d, roots.Primary, false, kNodeHiddenOnPrimary, sayings);
    if (roots.Joliet && shown != ShownTree::Joliet)
        WalkTree(d, roots.Joliet, true, kNodeHiddenOnJoliet, sayings);
    const bool udfUnread = shown != ShownTree::UDF && d->UDFFound;
    if (sayings.empty() && !udfUnread)
        return;
    constexpr int32_t kEvery = kNodeHiddenOnPrimary | kNodeHiddenOnJoliet | kNodeHiddenOnUDF;
    // Only nodes some volume disagrees on take their own flags: the walk
    // over the whole tree below touches nothing else.
    std::vector<OrvelISONodeObject*> nodes{d->RootFolder};
    while (!nodes.empty()) {
        OrvelISONodeObject* node = nodes.back();
        nodes.pop_back();
        if (node->IsFolder())
            for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(node)->Children) nodes.push_back(child);
        const bool hidden = (node->Attributes & kNodeHidden) != 0;
        const auto it = sayings.find(node);
        const Said said = it == sayings.end() ? Said{} : it->second;
        int32_t on = (hidden ? kEvery : 0) & ~said.Named;
        on |= said.Hidden;
        if (udfUnread)
            on &= ~kNodeHiddenOnUDF;
        if (on == (hidden ? kEvery : 0))
            continue;
        node->Attributes = (node->Attributes & ~kEvery) | kNodeHiddenPerVolume | on;
    }
}
