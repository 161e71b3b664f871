// The DVD-Video layout of TOrvelDVDControl: the placement table built from
// the IFO headers, and the generation callback that holds the writers to it.
#include <cstring>

#include "core/status_codes.h"
#include "generation/cd_mem_mgr.h"
#include "imagetree/dvd_control.h"
#include "imagetree/dvd_names.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"

using namespace orvel::dvd;

namespace {

uint64_t SectorsOf(uint64_t bytes) { return (bytes + 2047) / 2048; }

// The header of an IFO: the identifier, and the IFO's own size in sectors
// agreeing with its last-sector field.  Fields past the file's end read 0.
int ReadIfoHeader(OrvelISONodeFile* ifo, const char* identifier, uint8_t* head)
{
    std::memset(head, 0, kHeaderBytes);
    const uint32_t count = static_cast<uint32_t>(ifo->Size < kHeaderBytes ? ifo->Size : kHeaderBytes);
    if (count < 32 || OrvelISONodeFile::ReadData(ifo, head, 0, count) != 0)
        return kImageDvdInvalidIfo;
    if (!HasIdentifier(reinterpret_cast<const char*>(head), identifier))
        return kImageDvdInvalidIfo;
    if (uint64_t{ReadBe32(head + kIfoLastSector)} + 1 != SectorsOf(ifo->Size))
        return kImageDvdInvalidIfo;
    return 0;
}

// Appends places one after the other from the first video sector.  Every
// count comes from a file or an IFO field, so the end is held to the
// image's capacity.
class LayoutBuilder {
public:
    explicit LayoutBuilder(_Array<_DVD_FILE_PLACEMENT>& table) : table_(table) {}

    int Append(OrvelISONodeFile* node, uint64_t count)
    {
        if (next_ + count > OrvelISOMemMgr::kImageCapacity)
            return kImageNoSpace;
        _DVD_FILE_PLACEMENT place;
        place.Node = node;
        place.Start = static_cast<uint32_t>(next_);
        place.Count = static_cast<uint32_t>(count);
        if (table_.Add(place) < 0)
            return kImageNoMemory;
        next_ += count;
        return 0;
    }

private:
    _Array<_DVD_FILE_PLACEMENT>& table_;
    uint64_t next_ = TOrvelDVDControl::kFirstVideoSector;
};

// A file of a set that must fit in what the set's IFO has left: a file
// larger than that would push every later file off its declared sector.
int AppendWithin(LayoutBuilder& layout, OrvelISONodeFile* file, uint64_t& remaining)
{
    const uint64_t sectors = SectorsOf(file->Size);
    if (sectors > remaining)
        return kImageDvdLengthMismatch;
    remaining -= sectors;
    return layout.Append(file, sectors);
}

// The video manager: IFO, menu VOB, backup IFO; what the IFO declares
// beyond them is kept free, so the first title set begins where it says.
int PlaceVideoManager(OrvelISONodeTree* video, LayoutBuilder& layout)
{
    OrvelISONodeFile* ifo = FindFile(video, kManagerIfo);
    if (!ifo)
        return kImageDvdMissingFiles;
    uint8_t head[kHeaderBytes];
    if (int status = ReadIfoHeader(ifo, kManagerIdentifier, head))
        return status;
    const uint64_t ifoSectors = SectorsOf(ifo->Size);
    const uint64_t setSectors = uint64_t{ReadBe32(head + kSetLastSector)} + 1;
    if (setSectors < ifoSectors)
        return kImageDvdLengthMismatch;
    if (int status = layout.Append(ifo, ifoSectors))
        return status;
    uint64_t remaining = setSectors - ifoSectors;
    if (OrvelISONodeFile* vob = FindFile(video, kManagerVob)) {
        if (vob->Size && ReadBe32(head + kMenuVobStart) != ifoSectors)
            return kImageDvdLengthMismatch;
        if (int status = AppendWithin(layout, vob, remaining))
            return status;
    }
    if (OrvelISONodeFile* bup = FindFile(video, kManagerBup))
        if (int status = AppendWithin(layout, bup, remaining))
            return status;
    return remaining ? layout.Append(nullptr, remaining) : 0;
}

// One title set: IFO, the optional menu VOB, the title VOBs from 1 up to
// the first missing number, backup IFO, filling exactly the set size the
// IFO declares.  missing is set when the set's IFO is not in the tree.
int PlaceTitleSet(OrvelISONodeTree* video, int set, LayoutBuilder& layout, bool* missing)
{
    OrvelISONodeFile* ifo = FindFile(video, TitleSetIfo(set));
    *missing = ifo == nullptr;
    if (!ifo)
        return 0;
    uint8_t head[kHeaderBytes];
    if (int status = ReadIfoHeader(ifo, kTitleSetIdentifier, head))
        return status;
    const uint64_t ifoSectors = SectorsOf(ifo->Size);
    const uint64_t setSectors = uint64_t{ReadBe32(head + kSetLastSector)} + 1;
    if (setSectors < ifoSectors)
        return kImageDvdLengthMismatch;
    if (int status = layout.Append(ifo, ifoSectors))
        return status;
    uint64_t remaining = setSectors - ifoSectors;
    uint64_t menuSectors = 0;
    if (OrvelISONodeFile* menu = FindFile(video, TitleSetVob(set, 0))) {
        menuSectors = SectorsOf(menu->Size);
        if (menuSectors && ReadBe32(head + kMenuVobStart) != ifoSectors)
            return kImageDvdLengthMismatch;
        if (int status = AppendWithin(layout, menu, remaining))
            return status;
    }
    for (int part = 1;; ++part) {
        OrvelISONodeFile* vob = FindFile(video, TitleSetVob(set, part));
        if (!vob)
            break;
        if (part == 1 && vob->Size && ReadBe32(head + kTitleVobStart) != ifoSectors + menuSectors)
            return kImageDvdLengthMismatch;
        if (int status = AppendWithin(layout, vob, remaining))
            return status;
    }
    OrvelISONodeFile* bup = FindFile(video, TitleSetBup(set));
    if (bup && SectorsOf(bup->Size) != remaining)
        return kImageDvdLengthMismatch;
    if (!bup && remaining)
        return kImageDvdLengthMismatch;
    return bup ? layout.Append(bup, remaining) : 0;
}

struct PlacementContext {
    TOrvelDVDControl* Document = nullptr;
    WriteProgressCallback Callback = nullptr;
    void* User = nullptr;
    bool CallerPlacesFiles = false;
};

int PassOn(PlacementContext* context, OrvelOuputControl* output, int event, uint64_t a, uint64_t b)
{
    return context->Callback ? context->Callback(output, context->User, event, a, b) : 0;
}

// Takes exactly the table's sectors in the allocator of this write.  A
// place already taken is no failure: that file is then placed like any
// other.
void ReservePlaces(TOrvelDVDControl* document, OrvelOuputControl* output)
{
    for (_DVD_FILE_PLACEMENT& place : document->Placements) {
        place.Extent = nullptr;
        if (place.Count == 0)
            continue;
        const int status = output->Sink ? output->Sink->ReserveAt(place.Start, place.Count, true, &place.Extent)
                                        : output->Map()->ReserveAt(&place.Extent, place.Start, place.Count, true);
        if (status != 0)
            place.Extent = nullptr;
    }
}

int OfferPlace(TOrvelDVDControl* document, OrvelISONodeObject* node, _FILE_PLACEMENT_QUERY* query)
{
    if (!node || !node->IsFile() || !query)
        return 1;
    for (const _DVD_FILE_PLACEMENT& place : document->Placements) {
        if (place.Node != node)
            continue;
        if (!place.Extent || place.Count < SectorsOf(query->Length))
            return 1;
        query->Extent = place.Extent;
        query->FirstSector = place.Start;
        return kImagePlacedByCallback;
    }
    return 1;
}

// Identical files stored once would put a backup IFO on its IFO's sectors
// and leave the backup's declared place empty; a DVD-Video write keeps every
// file at its own place, and the user's setting comes back afterwards.
class SeparateCopies {
public:
    explicit SeparateCopies(OrvelISOControl* document)
        : document_(document), saved_(document->AllocateSameFilesOnce)
    {
        document_->AllocateSameFilesOnce = 0;
    }
    ~SeparateCopies() { document_->AllocateSameFilesOnce = saved_; }
    SeparateCopies(const SeparateCopies&) = delete;
    SeparateCopies& operator=(const SeparateCopies&) = delete;

private:
    OrvelISOControl* document_;
    uint8_t saved_;
};

}  // namespace

int TOrvelDVDControl::BuildPlacements()
{
    Placements.Clear();
    if (!IsDVDVideo())
        return kImageDvdMissingFiles;
    OrvelISONodeTree* video = FindFolder(RootFolder, kVideoFolder);
    LayoutBuilder layout(Placements);
    int status = PlaceVideoManager(video, layout);
    for (int set = 1; status == 0 && set <= kMaxTitleSets; ++set) {
        bool missing = false;
        status = PlaceTitleSet(video, set, layout, &missing);
        if (missing)
            break;
    }
    if (status)
        Placements.Clear();
    return status;
}

int TOrvelDVDControl::PlaceFileCallback(OrvelOuputControl* output, void* user, int event, uint64_t a, uint64_t b)
{
    auto* context = static_cast<PlacementContext*>(user);
    switch (event) {
    case kOutputPlacementQuery:
        context->CallerPlacesFiles = PassOn(context, output, event, a, b) == kImagePlacedByCallback;
        ReservePlaces(context->Document, output);
        return kImagePlacedByCallback;
    case kOutputFilePlacement: {
        const int answer = OfferPlace(context->Document, reinterpret_cast<OrvelISONodeObject*>(a),
                                      reinterpret_cast<_FILE_PLACEMENT_QUERY*>(b));
        if (answer == kImagePlacedByCallback)
            return answer;
        return context->CallerPlacesFiles ? PassOn(context, output, event, a, b) : 1;
    }
    case kOutputPlacementEnd:
        return context->CallerPlacesFiles ? PassOn(context, output, event, a, b) : 0;
    default:
        return PassOn(context, output, event, a, b);
    }
}

int TOrvelDVDControl::SaveToFile(const char* targetPath, WriteProgressCallback progress, void* user)
{
    if (int status = BuildPlacements())
        return status;
    PlacementContext context{this, progress, user, false};
    SeparateCopies separate(this);
    return OrvelISOControl::SaveToFile(targetPath, &TOrvelDVDControl::PlaceFileCallback, &context);
}

int TOrvelDVDControl::GenerateToStore(OrvelCDMemMgr* store, WriteProgressCallback progress, void* user)
{
    // A DVD-Video layout starts at block 0; it cannot follow an earlier session.
    if (store && store->AppendsSession())
        return kImageDvdNoMultisession;
    if (int status = BuildPlacements())
        return status;
    PlacementContext context{this, progress, user, false};
    SeparateCopies separate(this);
    return OrvelISOControl::GenerateToStore(store, &TOrvelDVDControl::PlaceFileCallback, &context);
}
