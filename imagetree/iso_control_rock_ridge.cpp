// The document's side of Rock Ridge reading: the entry walks of
// rock_ridge.cpp over the sectors of the opened image.
#include <array>

#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/rock_ridge.h"

using namespace orvel::iso9660;

namespace {

// Gives the Rock Ridge walkers a callback that reads one sector at a time from the image, and
// turns their results into int codes and extent lists. The callback holds a bare document pointer,
// so it must not outlive the document.
orvel::rockridge::SectorReader SectorReaderOf(OrvelISOControl* document)
{
    return [document](uint32_t sector, uint8_t* out) { return document->ReadSectors(sector, 1, out); };
}

}  // namespace

int OrvelISOControl::DetectRockRidge(const uint8_t* rootRecord)
{
    if (!HasImage())
        return 0;
    std::array<uint8_t, kSectorSize> sector{};
    // The directory's data follows its extended attribute record: extent 20 with attribute length
    // 1 reads sector 21.
    const uint32_t first = Le32(rootRecord + dirrec::kExtent) + rootRecord[dirrec::kExtAttrLength];
    if (ReadSectors(first, 1, sector.data()) != 0)
        return 0;
    return orvel::rockridge::DetectRockRidge(sector.data(), sector.size(), SectorReaderOf(this)) ? 1 : 0;
}

// Returns 0 on success, whereas DetectRockRidge returns 1 when it finds the extension.
int OrvelISOControl::ReadRockRidgeName(const uint8_t* record, std::string& name)
{
    return orvel::rockridge::ReadRockRidgeName(record, SectorReaderOf(this), name) ? 0 : 1;
}

int OrvelISOControl::ReserveContinuationAreas(const uint8_t* record, std::vector<_ISO_MEM_EXTENT*>& extents)
{
    extents.clear();
    std::vector<uint32_t> sectors;
    int status = orvel::rockridge::CollectContinuationSectors(record, SectorReaderOf(this), sectors);
    for (uint32_t sector : sectors) {
        _ISO_MEM_EXTENT* extent = nullptr;
        // A sector that cannot be reserved is left out without changing the returned status.
        if (SectorMap.ReserveAt(&extent, sector, 1, false) == 0 && extent)
            extents.push_back(extent);
    }
    return status;
}

void OrvelISOControl::StripNameEntries(std::vector<uint8_t>& record)
{
    if (record.empty() || record[dirrec::kLength] > record.size())
        return;
    orvel::rockridge::StripNameEntries(record.data());
    // The length byte is read again here, after the strip, to size the vector.
    record.resize(record[dirrec::kLength]);
}
