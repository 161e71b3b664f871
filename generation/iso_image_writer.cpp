#include "generation/iso_image_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/status_codes.h"
#include "generation/file_sink.h"
#include "generation/hfs_save_section.h"
#include "generation/path_table.h"
#include "generation/psp_layout.h"
#include "generation/save_target_check.h"
#include "generation/system_area_carry.h"
#include "generation/udf_save.h"
#include "generation/volume_padding.h"
#include "generation/xbox_volume.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/iso_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_directory_records.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/udf_node_entries.h"
#include "imagetree/volume_descriptor.h"
#include "imagetree/xbox_layout.h"

using namespace orvel::iso9660;

namespace {

constexpr uint32_t kSystemAreaSectors = 16;

uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorMask) / kSectorSize); }

bool HasIsoExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "iso";
}

// One path table in both byte orders: allocated, written, its places kept.
int WritePathTables(OrvelISOControl* document, OrvelOuputControl* output,
                    const _Array<_Array<_RAW_PATH_ISO*>>& levels, PathTablePlace& place)
{
    for (int type : {pathtable::kTypeL, pathtable::kTypeM}) {
        _bufferPtr<char> table;
        uint32_t size = 0;
        if (BuildPathTable(document, levels, table, size, type))
            return kImageTooManyDirectories;
        _ISO_MEM_EXTENT* extent = nullptr;
        uint32_t& sector = type == pathtable::kTypeL ? place.LSector : place.MSector;
        if (int status = output->Sink->AllocateBytes(size, &extent, &sector))
            return status;
        output->TakenForWrite(extent);
        if (int status = output->Sink->PutBytes(uint64_t{sector} * kSectorSize, table.GetData(), size))
            return status;
        place.Size = size;
    }
    output->AdvanceProgress(SectorsOf(place.Size));
    return 0;
}

void SetDescriptorFields(uint8_t* d, uint32_t imageEnd, uint32_t sectorSize, const PathTablePlace& tables,
                         const uint8_t* rootRecord)
{
    PutBoth32(d + vd::kVolumeSpaceSize, imageEnd);
    PutBoth16(d + vd::kVolumeSequenceNumber, 1);
    PutBoth16(d + vd::kLogicalBlockSize, static_cast<uint16_t>(sectorSize));
    PutBoth32(d + vd::kPathTableSize, tables.Size);
    PutLe32(d + vd::kTypeLPathTable, tables.LSector);
    PutLe32(d + vd::kOptionalTypeLPathTable, 0);
    PutBe32(d + vd::kTypeMPathTable, tables.MSector);
    PutBe32(d + vd::kOptionalTypeMPathTable, 0);
    std::memcpy(d + vd::kRootRecord, rootRecord, vd::kRootRecordSize);
}

// Path tables number directories in 16 bits: a tree with more is refused
// before anything of it is written.
size_t CountFolders(OrvelISONodeTree* root)
{
    size_t count = 0;
    std::vector<OrvelISONodeTree*> pending{root};
    while (!pending.empty()) {
        OrvelISONodeTree* folder = pending.back();
        pending.pop_back();
        ++count;
        for (OrvelISONodeObject* child : folder->Children)
            if (child->IsFolder())
                pending.push_back(static_cast<OrvelISONodeTree*>(child));
    }
    return count;
}

// A file of the opened image of 4 GiB or more (recorded in several ISO 9660
// extents, or read from UDF or HFS+) is written with several records, UDF
// allocation descriptors or HFS+ extents; a file system the save writes
// that cannot hold it refuses the save before anything is written.
int CheckLargeFilesFit(const OrvelISOControl* d)
{
    std::vector<const OrvelISONodeObject*> pending{d->RootFolder};
    while (!pending.empty()) {
        const OrvelISONodeObject* node = pending.back();
        pending.pop_back();
        if (node->IsFolder()) {
            for (const OrvelISONodeObject* child : static_cast<const OrvelISONodeTree*>(node)->Children)
                pending.push_back(child);
            continue;
        }
        if (node->Size <= UINT32_MAX)
            continue;
        // Xbox entries and HFS forks hold 32-bit sizes.
        if (d->XboxEnabled)
            return kImageFileTooLarge;
        if (d->HFSEnabled && !d->HFSPlusEnabled)
            return kImageHfsTooLarge;
        if (d->UDFEnabled && !UDFEntryHolds(node->Size, node->Extras().MoreExtents.size() + 1))
            return kImageFileTooLarge;
    }
    return 0;
}

}  // namespace

void ApplyFileSystemExclusions(OrvelISOControl* d)
{
    if (d->XboxEnabled)
        d->ISO9660Enabled = d->UDFEnabled = d->PspEnabled = d->HFSEnabled = d->HFSPlusEnabled = 0;
    if (d->PspEnabled) {
        d->ISO9660Enabled = 1;
        d->JolietInUse = 0;
        d->UDFEnabled = d->XboxEnabled = d->HFSEnabled = d->HFSPlusEnabled = 0;
    }
    if (d->HFSPlusEnabled)
        d->HFSEnabled = 0;
}

bool WritesNoVolume(const OrvelISOControl* d)
{
    // Joliet is part of the ISO 9660 descriptor set and goes with it; the
    // PSP layout has switched ISO 9660 on by now.  An Apple volume alone, a
    // UDF volume alone or an Xbox one each opens on its own.
    return !d->ISO9660Enabled && !d->UDFEnabled && !d->HFSEnabled && !d->HFSPlusEnabled && !d->XboxEnabled;
}

int CheckWritersAvailable(const OrvelISOControl* d)
{
    // A save with every file system switched off would write descriptors
    // of zeros over the image (or a new file of them) and call it saved.
    if (WritesNoVolume(d))
        return kImageNoVolumeLeft;
    if (d->ISO9660Enabled && CountFolders(d->RootFolder) > kMaxPathTableDirectories)
        return kImageTooManyDirectories;
    if (int status = CheckLargeFilesFit(d))
        return status;
    if (int status = CheckDiskFileSizes(d->RootFolder))
        return status;
    return CheckBootImageFile(d);
}

uint32_t DescriptorSectorsNeeded(OrvelISOControl* d, bool inPlace)
{
    if (d->XboxEnabled)
        return orvel::xbox::kDescriptorSectors;
    if (d->UDFEnabled)
        return UDFDescriptorSectors(d, inPlace);
    if (!d->ISO9660Enabled)
        return 0;
    if (!inPlace)
        return 4;
    return 2 + (d->JolietInUse ? 1 : 0) + (d->HasBootImage() ? 1 : 0);
}

int WriteIsoSection(OrvelISOControl* document, OrvelOuputControl* output, IsoSectionResult& result)
{
    IsoSectionResult* state = &result;
    const bool joliet = document->JolietInUse != 0;
    if (int status = document->RootFolder->WriteDirectoryRecords(output, state->PrimaryRoot,
                                                                 joliet ? state->JolietRoot : nullptr))
        return status;
    output->ReportNode(nullptr);
    if (int status = WritePathTables(document, output, output->PrimaryDirectories, state->Primary))
        return status;
    if (joliet) {
        if (int status = WritePathTables(document, output, output->JolietDirectories, state->Joliet))
            return status;
    }
    if (document->HasBootImage()) {
        if (int status = document->WriteBootCatalog(output, result.Descriptors[2]))
            return status;
        result.HasBootRecord = true;
    }
    return 0;
}

int WriteDescriptorSet(OrvelISOControl* document, OrvelOuputControl* output, IsoSectionResult& result,
                       uint32_t imageEnd, void (*adjust)(OrvelISOControl*, uint8_t*, bool), uint32_t first)
{
    const IsoSectionResult* state = &result;
    uint8_t* primary = result.Descriptors[0];
    uint8_t* joliet = result.Descriptors[1];
    document->MakePrimaryVolumeDescriptor(primary);
    if (document->PspEnabled) {
        if (int status = WritePspLayout(primary, *output->Sink, first))
            return status;
    }
    document->LastImageEnd = imageEnd;
    SetDescriptorFields(primary, imageEnd, document->SectorSize, state->Primary, state->PrimaryRoot);
    if (adjust)
        adjust(document, primary, false);
    std::vector<const uint8_t*> order{primary};
    if (result.HasBootRecord)
        order.push_back(result.Descriptors[2]);
    if (document->JolietInUse) {
        document->MakeJolietVolumeDescriptor(joliet);
        SetDescriptorFields(joliet, imageEnd, document->SectorSize, state->Joliet, state->JolietRoot);
        if (adjust)
            adjust(document, joliet, true);
        order.push_back(joliet);
    }
    uint8_t terminator[kSectorSize] = {};
    terminator[0] = vd::kTypeTerminator;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
    order.push_back(terminator);
    uint32_t sector = first + kFirstDescriptorSector;
    for (const uint8_t* descriptor : order) {
        if (int status = output->Sink->PutBytes(uint64_t{sector++} * kSectorSize, descriptor, kSectorSize))
            return status;
    }
    return 0;
}

namespace {

// The padding as sectors of zeros behind everything placed so far, written
// through the sink so that a raw target gets them as whole sectors too.
int PutPadding(ImageSink& sink, uint32_t padding)
{
    if (padding == 0)
        return 0;
    const uint32_t at = sink.UsedEnd();
    _ISO_MEM_EXTENT* extent = nullptr;
    if (at > UINT32_MAX - padding)
        return kImageNoSpace;
    if (int status = sink.ReserveAt(at, padding, true, &extent))
        return status;
    const std::vector<uint8_t> zeros(size_t{padding} * kSectorSize, 0);
    return sink.PutBytes(uint64_t{at} * kSectorSize, zeros.data(), zeros.size());
}

}  // namespace

int WriteNewImage(OrvelISOControl* document, OrvelOuputControl* output, const NewImagePlace& place)
{
    ImageSink& sink = *output->Sink;
    const uint32_t first = place.First;
    // An HFS volume starts in the disc's first sectors, which a later
    // session cannot change.
    if (first && (document->HFSEnabled || document->HFSPlusEnabled))
        return kImageHfsMultisession;
    HFSVolumeParameters apple;
    if (int status = ChooseHFSSectionParameters(document, output, apple))
        return status;
    _ISO_MEM_EXTENT* fixed = nullptr;
    sink.ReserveAt(first, kSystemAreaSectors, false, &fixed);
    // A session appended to a disc leaves the data of the disc's files
    // where it lies.
    output->WriteAllData = first == 0 ? 1 : 0;
    output->AdvanceProgress(kSystemAreaSectors);

    const uint32_t descriptors = std::max(DescriptorSectorsNeeded(document, false), place.DescriptorSectors);
    if (descriptors)
        sink.ReserveAt(first + kFirstDescriptorSector, descriptors, false, &fixed);
    output->CallerPlacesData = output->Notify(kOutputPlacementQuery, 0, 0) == kImagePlacedByCallback;
    if (document->XboxEnabled)
        sink.ReserveAt(first + orvel::xbox::kAreaFirst, orvel::xbox::kAreaSectors, true, &fixed);
    UDFAnchorSectors anchors;
    if (document->UDFEnabled) {
        anchors = TakeUDFAnchorSectors([&](uint32_t at) { return sink.ReserveAt(at, 1, true, &fixed); }, first);
        for (const UDFAnchorPlace& more : place.MoreUDFAnchors) {
            // An anchor inside the image needs its sector; one that cannot
            // have it is left out, as the image's own are.
            if (more.Memory || sink.ReserveAt(more.Sector, 1, true, &fixed) == 0)
                anchors.More.push_back(more);
        }
    }

    IsoSectionResult section;
    if (document->ISO9660Enabled) {
        if (int status = WriteIsoSection(document, output, section))
            return status;
    }
    if (int status = WriteHFSSection(document, output, apple, false))
        return status;
    if (document->UDFEnabled) {
        if (int status = WriteUDFSection(document, output, anchors))
            return status;
    }
    if (int status = PutPadding(sink, place.Padding))
        return status;
    if (document->ISO9660Enabled) {
        if (int status = WriteDescriptorSet(document, output, section, sink.UsedEnd(), nullptr, first))
            return status;
    }
    if (document->XboxEnabled) {
        if (int status = WriteXboxImage(document, output, false, first, place.XboxHeaderCopy))
            return status;
    }
    return 0;
}

void FinishNewImage(OrvelOuputControl* output)
{
    output->ReportChecksumPhase();
    if (output->CallerPlacesData)
        output->Notify(kOutputPlacementEnd, 0, 0);
}

int OrvelISOControl::SaveToFile(const char* targetPath, WriteProgressCallback progress, void* user)
{
    const bool isNew = IsNewImage();
    if (!HasImage() || !targetPath || !*targetPath)
        return kImageNothingOpen;
    // Creating the target would empty the image, boot image file or added
    // file that the new image is read from.
    if (int status = CheckSaveTarget(this, targetPath))
        return status;
    if (int status = QueryDiskFreeSpace(targetPath, uint64_t{UsedSectors} * SectorSize))
        return status;
    // A name that opens as a raw BIN gets raw sectors: a plain image under
    // it would never open again.
    const bool rawTarget = BinOutput || IsRawBinName(targetPath);
    OrvelOuputControl output(this, progress, user);
    if (!isNew && !Modified && HasIsoExtension(SourcePath) && !rawTarget) {
        output.Notify(kOutputProgress, UsedSectors, UsedSectors);
        SaveTargetFile place(targetPath);
        if (int status = place.Status())
            return status;
        std::error_code error;
        std::filesystem::copy_file(SourcePath, place.WritePath(), std::filesystem::copy_options::overwrite_existing,
                                   error);
        return error ? kImageNothingOpen : place.Commit();
    }
    JolietInUse = JolietEnabled;
    ApplyFileSystemExclusions(this);
    if (int status = CheckWritersAvailable(this))
        return status;
    HFSVolumeParameters apple;
    if (int status = ChooseHFSVolumeParameters(this, apple))
        return status;
    // A raw track keeps sectors 0-15 out of its file, where an Apple hybrid
    // and the PSP layout put part of their volume: refused before the
    // target exists rather than reporting a volume that was never written.
    if (rawTarget && (apple.BlockSize != 0 || PspEnabled))
        return kImageCannotWrite;
    // An installer's MBR, GPT and Apple map, the partitions appended behind
    // its volume and the boot code's pointer go into the new file too,
    // rewritten to where things now lie.  What cannot be carried is left
    // out, decided here, and the user told which ways of booting went.
    SystemAreaCarry carry;
    if (int status = PlanSystemAreaCarry(this, apple.BlockSize != 0, PspEnabled != 0, rawTarget, carry))
        return status;

    SaveTargetFile place(targetPath);
    if (int status = place.Status())
        return status;
    std::unique_ptr<OrvelFile> target(rawTarget ? static_cast<OrvelFile*>(new OrvelBINFile) : new OrvelISOFile);
    if (!target->Create(place.WritePath().c_str()))
        return kImageNothingOpen;
    OrvelISOMemMgr map(this, OrvelISOMemMgr::kImageCapacity);
    map.Reset();
    FileImageSink sink(map, target.get(), this);
    output.SectorMap = &map;
    output.Target = target.get();
    output.Sink = &sink;
    if (carry.Active)
        output.AppleMapBesideTablesEnd = carry.AppleMapEnd;
    // A BIN target turns sectors into raw ones as they come and keeps
    // writing as it is; a plain image is written behind the copying.
    if (!rawTarget) {
        sink.StartWriteBehind();
        sink.LeaveZerosAsHoles();
        output.WritesThroughSink = true;
    }
    // A volume of ISO 9660 alone keeps the zeros its source had behind it.
    NewImagePlace padded;
    padded.Padding = NewImagePadding(this);
    int status = WriteNewImage(this, &output, padded);
    if (int written = sink.Finish(); status == 0)
        status = written;
    if (status)
        return status;
    const uint32_t imageEnd = sink.UsedEnd();
    output.ReportWriteDone();
    FinishNewImage(&output);
    // Closing finishes a BIN target's sectors: its failure is the save's.
    if (int status = target->Close())
        return status;
    if (carry.Active) {
        const int status = CarrySystemArea(this, &output, carry, place.WritePath(), imageEnd);
        const bool mapBeside = carry.AppleMapEnd != 0;
        if (status == kImageSystemAreaNotCarried) {
            GiveUpSystemAreaCarry(carry, "an entry points at what the new image did not place as planned");
            if (mapBeside) {
                if (int status = PutOwnAppleMapBack(place.WritePath()))
                    return status;
            }
        } else if (status) {
            return status;
        }
    }
    if (!carry.Active && !rawTarget &&
        ::truncate(place.WritePath().c_str(), static_cast<off_t>(uint64_t{imageEnd} * SectorSize)) != 0)
        return kImageCannotWrite;
    if (int status = place.Commit())
        return status;
    if (std::string notice = LostBootNotice(carry, targetPath); !notice.empty())
        Notices.push_back(std::move(notice));
    return 0;
}
