// Saving an opened image back into its own file (OrvelISOControl::SaveInPlace).
// It runs the new-file sequence of iso_image_writer.cpp over the document's
// own sector map and source stream: data lying in the image stays there, new
// data goes to free sectors, and the directories, path tables and
// descriptors are written anew.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "generation/extent_relocation.h"
#include "generation/file_sink.h"
#include "generation/hfs_save_section.h"
#include "generation/iso_image_writer.h"
#include "core/status_codes.h"
#include "generation/udf_save.h"
#include "generation/xbox_volume.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/output_control.h"
#include "imagetree/xbox_layout.h"

using namespace orvel::iso9660;

namespace {

constexpr uint64_t kGrowthMargin = 32768;

uint64_t FileSize(const std::string& path, bool& found)
{
    std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)> file(RawFileOpen(path.c_str(), "rb"), RawFileClose);
    found = file && file->Seek(0, 2) == 0 && file->Tell() >= 0;
    return found ? static_cast<uint64_t>(file->Tell()) : 0;
}

// An image that grows needs the growth and a margin free on its disk.
int CheckFreeSpace(OrvelISOControl* d)
{
    if (d->SourcePath.rfind("?*\\", 0) == 0)
        return 0;  // a disc in a drive has no disk to ask
    const uint64_t required = uint64_t{d->UsedSectors} * d->SectorSize;
    bool found = false;
    const uint64_t size = FileSize(d->SourcePath, found);
    const uint64_t need = !found ? required : required > size ? required - size + kGrowthMargin : 0;
    return need ? QueryDiskFreeSpace(d->SourcePath.c_str(), need) : 0;
}

// A range that an earlier save in place of this document took for the same
// structure is still held as one extent of exactly its bounds, with no file
// in it: saving again must not fail on it.
bool HeldByEarlierSave(OrvelISOControl* d, uint32_t first, uint32_t count)
{
    const _ISO_MEM_EXTENT* held = d->SectorMap.FindUsedExtent(first);
    if (!held || held->FirstSector != first || held->SectorCount != count)
        return false;
    std::vector<OrvelISONodeObject*> files;
    CollectFilesInRange(d, d->RootFolder, files, first, count);
    return files.empty();
}

// Takes a fixed range exactly, moving file data out of it when needed.
int TakeFixedRange(OrvelISOControl* d, OrvelOuputControl* output, uint32_t first, uint32_t count)
{
    _ISO_MEM_EXTENT* extent = nullptr;
    if (d->SectorMap.ReserveAt(&extent, first, count, true) == 0)
        return 0;
    RelocateOverlappingFiles(d, output, first, count);
    const int status = d->SectorMap.ReserveAt(&extent, first, count, true);
    return status && HeldByEarlierSave(d, first, count) ? 0 : status;
}

void CorrectSerial(OrvelISOControl* d, uint8_t* descriptor, bool joliet)
{
    const _SERIAL_NUMBER_OPTIONS& o = SerialNumberOptions;
    const bool correct = joliet ? o.CorrectSupplementarySerial : o.CorrectPrimarySerial;
    if (!correct)
        return;
    const bool keep = joliet ? o.KeepSupplementarySerial : o.KeepPrimarySerial;
    const uint32_t found = joliet ? d->JolietSerial : d->PrimarySerial;
    if (keep) {
        if (found)
            PatchVolumeSerial(descriptor, kSectorSize, found);
        return;
    }
    PatchVolumeSerial(descriptor, kSectorSize, joliet ? o.SupplementarySerial : o.PrimarySerial);
}

// The stream is made whole sectors long, so nothing after the image's last
// sector is half a sector.
int PadToWholeSectors(OrvelFile* file, uint32_t sectorSize)
{
    if (file->Seek(0, 2) != 0)
        return kImageCannotWrite;
    const uint64_t end = file->Tell();
    if (const uint64_t rest = end % sectorSize) {
        std::vector<uint8_t> zeros(sectorSize - rest, 0);
        if (file->Write(zeros.data(), zeros.size()) != zeros.size())
            return kImageCannotWrite;
    }
    return file->Seek(0, 0) == 0 ? 0 : kImageCannotWrite;
}

int WriteInPlace(OrvelISOControl* d, OrvelOuputControl& output, FileImageSink& sink, const HFSVolumeParameters& apple)
{
    const uint32_t needed = DescriptorSectorsNeeded(d, true);
    const uint32_t have = d->PrimaryVDSector ? d->TerminatorSector - (kFirstDescriptorSector - 1) : 0;
    if (have < needed) {
        if (int status = TakeFixedRange(d, &output, kFirstDescriptorSector + have, needed - have))
            return status;
    }
    if (d->XboxEnabled) {
        if (int status = TakeFixedRange(d, &output, orvel::xbox::kAreaFirst, orvel::xbox::kAreaSectors))
            return status;
    }
    UDFAnchorSectors anchors;
    if (d->UDFEnabled)
        anchors = TakeUDFAnchorSectors([&](uint32_t at) { return TakeFixedRange(d, &output, at, 1); });
    IsoSectionResult section;
    if (d->ISO9660Enabled) {
        output.AdvanceProgress(kFirstDescriptorSector);
        if (int status = WriteIsoSection(d, &output, section))
            return status;
    }
    if (int status = WriteHFSSection(d, &output, apple, true))
        return status;
    if (d->UDFEnabled) {
        if (int status = WriteUDFSection(d, &output, anchors))
            return status;
    }
    if (d->ISO9660Enabled) {
        if (int status = WriteDescriptorSet(d, &output, section, sink.UsedEnd(), CorrectSerial))
            return status;
    }
    if (d->XboxEnabled) {
        if (int status = WriteXboxImage(d, &output, true))
            return status;
    }
    if (int status = PadToWholeSectors(d->SourceFile, d->SectorSize))
        return status;
    output.ReportWriteDone();
    output.ReportChecksumPhase();
    return 0;
}

}  // namespace

int OrvelISOControl::SaveInPlace(WriteProgressCallback progress, void* user)
{
    if (IsNewImage())
        return kImageFailed;
    if (!Modified)
        return 0;
    if (!HasImage() || SourcePath.empty())
        return kImageNothingOpen;
    // Writing image sectors into a container that cannot take them back
    // (cue sheets, CCD, MDS, NRG, DMG, UIF) would corrupt it.
    if (SourceFile->NoSaveInPlace)
        return kImageCannotSaveInPlace;
    if (int status = CheckFreeSpace(this))
        return status;
    JolietInUse = JolietEnabled;
    ApplyFileSystemExclusions(this);
    if (int status = CheckWritersAvailable(this))
        return status;
    HFSVolumeParameters apple;
    if (int status = ChooseHFSVolumeParameters(this, apple))
        return status;
    // An Apple hybrid and the PSP layout put part of their volume into
    // sectors 0-15; a stream without a place for them would drop it and the
    // save would report a volume it never wrote.
    if ((apple.BlockSize != 0 || PspEnabled) && !SourceFile->KeepsSystemArea())
        return kImageCannotSaveInPlace;
    if (!SourceFile->Open(SourcePath.c_str(), "rb+")) {
        SourceFile->Open(SourcePath.c_str(), "rb");
        return kImageCannotWrite;
    }
    OrvelOuputControl output(this, progress, user);
    FileImageSink sink(SectorMap, SourceFile, this);
    output.Sink = &sink;
    int status = WriteInPlace(this, output, sink, apple);
    const uint32_t imageEnd = sink.UsedEnd();
    auto* iso = dynamic_cast<OrvelISOFile*>(SourceFile);
    const int64_t headerOffset = iso ? iso->HeaderOffset : 0;
    // Closing finishes what the stream still holds (a BIN's sectors).
    const int closed = SourceFile->Close();
    if (status == 0)
        status = closed;
    if (status == 0) {
        if (iso) {
            // The file ends where the image's last sector ends as the stream
            // maps it: a header in front or a missing system area shift it.
            const int64_t length = static_cast<int64_t>(uint64_t{imageEnd} * SectorSize) -
                                   static_cast<int64_t>(OrvelISOFile::kSystemAreaBytes) + headerOffset;
            if (length > 0 && ::truncate(SourcePath.c_str(), length) != 0)
                status = kImageCannotWrite;
        }
    }
    SourceFile->Open(SourcePath.c_str(), "rb");
    return status;
}
