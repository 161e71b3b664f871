// Saving an opened image back into its own file (OrvelISOControl::SaveInPlace).
// It runs the new-file sequence of iso_image_writer.cpp over the document's
// own sector map and source stream: data lying in the image stays there, new
// data goes to free sectors, the directories of the folders whose content
// changed, the path tables and the descriptors are written anew, and the
// directories that still describe their folders stay where they lie
// (kept_folders.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

#include "generation/apple_map_beside_tables.h"
#include "generation/backup_gpt_move.h"
#include "generation/covering_entries.h"
#include "generation/extent_relocation.h"
#include "generation/in_place_fixed_ranges.h"
#include "generation/in_place_lock.h"
#include "generation/journaled_stream.h"
#include "generation/kept_folders.h"
#include "generation/old_image_use.h"
#include "generation/partition_tables.h"
#include "generation/switched_off_volumes.h"
#include "generation/file_sink.h"
#include "generation/gpt_layout.h"
#include "generation/hfs_save_section.h"
#include "generation/iso_image_writer.h"
#include "core/status_codes.h"
#include "generation/udf_save.h"
#include "generation/volume_padding.h"
#include "generation/volume_tail.h"
#include "generation/xbox_volume.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/record_mark.h"
#include "imagefiles/save_record.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/xbox_layout.h"
#include "platform/file.h"

using namespace orvel::iso9660;

namespace {

constexpr uint64_t kGrowthMargin = 32768;
constexpr uint64_t kBlocksPerSector = kSectorSize / orvel::gpt::kBlock;

// How a save in place ends the image file.
struct InPlaceEnd {
    // The descriptors count the volume at least this far: a file that is
    // not cut to the new end keeps what the volume gave up inside the
    // volume, so that it is never taken for data behind it.
    uint32_t KeptVolumeEnd = 0;
    // Where someone else's data starts behind the volume: what the volume
    // only points at from there on (a boot image in the partition behind
    // it) is not counted into its size.
    uint32_t ForeignStart = UINT32_MAX;
    // With such data the file keeps its length, nothing pads its end, and
    // every write waits for the commit, so a save refused for want of room
    // leaves the file as it was.
    bool KeepLength() const { return ForeignStart != UINT32_MAX; }
    // The old UDF volume's anchors at its end, in a file that keeps its
    // length: the new volume takes them over.
    std::vector<uint32_t> OldUDFAnchors;
    // What the MBR and GPT entries point at inside the volume (an EFI
    // image, the loader the hybrid MBR names): held for the whole save, so
    // that nothing new is placed there even once no file holds it any more
    // (the EFI image deleted, the boot image set anew), and the volume
    // keeps reaching over it.
    std::vector<SectorSpan> TableSpans;
    // The backup GPT that follows the volume to the file's new end.
    const BackupGptMove* Gpt = nullptr;
    // Zero sectors the source kept behind its last used sector: the saved
    // volume keeps as many behind its own, in a file cut to its end
    // (volume_padding.h).
    uint32_t Padding = 0;
    // The file's blocks and the volume's sectors before the save: the
    // entries of the tables that covered the volume follow both ends
    // (covering_entries.h).
    uint64_t OldFileBlocks = 0;
    uint32_t OldVolumeEnd = 0;
    // The MBR's first block, when it has no GPT beside it to move with the
    // volume: its entries follow the volume by themselves.
    std::vector<uint8_t> Mbr;
};

// Holds the sectors the tables point at while the save runs.
class TableSpansHeld {
public:
    TableSpansHeld(OrvelISOMemMgr& map, const std::vector<SectorSpan>& spans) : map_(map)
    {
        for (const SectorSpan& span : spans) Hold(span);
    }
    int Hold(const SectorSpan& span)
    {
        _ISO_MEM_EXTENT* extent = nullptr;
        if (span.End <= span.First)
            return 0;
        const int status = map_.ReserveRange(&extent, span.First, span.End - span.First, false);
        if (status == 0)
            held_.push_back(span);
        return status;
    }
    void Release()
    {
        for (const SectorSpan& span : held_) map_.ReleaseRange(nullptr, span.First, span.End - span.First);
        held_.clear();
    }
    ~TableSpansHeld() { Release(); }
    TableSpansHeld(const TableSpansHeld&) = delete;
    TableSpansHeld& operator=(const TableSpansHeld&) = delete;

private:
    OrvelISOMemMgr& map_;
    std::vector<SectorSpan> held_;
};

// Lifts the map's ceiling however the save ends.
class SaveCeiling {
public:
    SaveCeiling(OrvelISOMemMgr& map, const std::optional<uint32_t>& ceiling, int explanation) : map_(map)
    {
        map_.SetCeiling(ceiling.value_or(OrvelISOMemMgr::kNoCeiling));
        map_.SetCeilingExplanation(explanation);
    }
    ~SaveCeiling()
    {
        map_.SetCeiling(OrvelISOMemMgr::kNoCeiling);
        map_.SetCeilingExplanation(kImageDataBehindVolume);
    }
    SaveCeiling(const SaveCeiling&) = delete;
    SaveCeiling& operator=(const SaveCeiling&) = delete;

private:
    OrvelISOMemMgr& map_;
};

uint64_t FileSize(const std::string& path, bool& found)
{
    std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)> file(RawFileOpen(path.c_str(), "rb"), RawFileClose);
    found = file && file->Seek(0, 2) == 0 && file->Tell() >= 0;
    return found ? static_cast<uint64_t>(file->Tell()) : 0;
}

constexpr char kUnmarkedLinksNotice[] =
    "The image has other names (hard links), and its file system keeps no mark on it to lead an open by any of "
    "them to the record of an unfinished save: a save that stopped could be read half done. The image was not "
    "saved in place; save it as a new file, or open it on a file system that keeps extended attributes.";

// A save in place marks the image with its record's path, so that an open
// through any name of the file, in any folder, meets a save that stopped.
// Where the file system keeps no marks only the image's own folder is
// searched: a file with other names, which may lie elsewhere, is not
// saved in place.
int CheckRecordCanBeFound(OrvelISOControl* d, int descriptor)
{
    struct stat info{};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || info.st_nlink <= 1 ||
        orvel::save_record::KeepsRecordMarks(descriptor))
        return 0;
    d->Notices.push_back(kUnmarkedLinksNotice);
    return kImageCannotSaveInPlace;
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

// Every fixed range the save takes, known before the first is taken.
std::vector<FixedRange> FixedRangesOf(OrvelISOControl* d)
{
    std::vector<FixedRange> ranges;
    const uint32_t needed = DescriptorSectorsNeeded(d, true);
    uint32_t have = d->PrimaryVDSector ? d->TerminatorSector - (kFirstDescriptorSector - 1) : 0;
    // Before the first session of a grown image file the sectors are the
    // document's: they hold the copy of the set and nothing else.
    if (d->LastSessionStart)
        have = std::max(have, d->LastSessionStart - kFirstDescriptorSector);
    if (have < needed)
        ranges.push_back({kFirstDescriptorSector + have, needed - have});
    if (d->LastSessionStart) {
        const uint32_t first = d->LastSessionStart + kFirstDescriptorSector;
        const uint32_t own = d->LastSessionTerminator + 1 - first;
        if (own < needed)
            ranges.push_back({first + own, needed - own});
    }
    if (d->XboxEnabled)
        ranges.push_back({orvel::xbox::kAreaFirst, orvel::xbox::kAreaSectors});
    return ranges;
}

// The fixed ranges, before anything else is placed.  The descriptor sectors
// and the Xbox area must be had; an anchor sector that cannot be had only
// loses its anchor.
int TakeFixedRanges(OrvelISOControl* d, OrvelOuputControl& output, InPlacePlan& plan, UDFAnchorSectors& anchors)
{
    const std::vector<FixedRange> required = FixedRangesOf(d);
    plan.Ranges = required;
    if (d->UDFEnabled)
        for (uint32_t at : {256u, 512u}) plan.Ranges.push_back({at, 1});
    for (const FixedRange& range : required) {
        if (int status = TakeFixedRange(d, &output, range, plan))
            return status;
    }
    if (d->UDFEnabled)
        anchors = TakeUDFAnchorSectors([&](uint32_t at) { return TakeFixedRange(d, &output, {at, 1}, plan); });
    return 0;
}

// A grown image file keeps its earlier sessions only through ISO 9660: its
// descriptor sets are the session list, and the other volumes would need
// sectors of the earlier sessions (the Apple volume starts at sector 0, the
// UDF anchor lies at 256).  Refused before anything is written.
int CheckSessionsKept(const OrvelISOControl* d)
{
    if (!d->LastSessionStart)
        return 0;
    if (d->HFSEnabled || d->HFSPlusEnabled)
        return kImageHfsMultisession;
    if (!d->ISO9660Enabled || d->UDFEnabled || d->XboxEnabled || d->PspEnabled)
        return kImageCannotExpandVolumeSet;
    return 0;
}

// The last session's own descriptor set, which the session list of a grown
// image file reads: it names the new tree and counts the sectors from the
// session's start.  What is left of its old set after the new terminator
// goes, so that no reader of the session finds a descriptor switched off.
int WriteSessionDescriptors(OrvelISOControl* d, OrvelOuputControl& output, IsoSectionResult& section, uint32_t end)
{
    const uint32_t start = d->LastSessionStart;
    if (int status = WriteDescriptorSet(d, &output, section, end - start, CorrectSerial, start))
        return status;
    const std::vector<uint8_t> zeros(kSectorSize, 0);
    const uint32_t written = DescriptorSectorsNeeded(d, true);
    for (uint32_t at = start + kFirstDescriptorSector + written; at <= d->LastSessionTerminator; ++at) {
        if (int status = output.Sink->PutBytes(uint64_t{at} * kSectorSize, zeros.data(), zeros.size()))
            return status;
    }
    return 0;
}

// Where the saved image ends: past every sector it uses, the directories
// it leaves where they lie among them.
uint32_t SavedImageEnd(FileImageSink& sink, const KeptDirectories& kept)
{
    return std::max(sink.UsedEnd(), KeptDirectoriesEnd(kept));
}

// The backup GPT in the sectors behind everything else the save placed
// (contentEnd, the padding included), which end the volume.  The tables'
// own entries are written with it.
int PlaceMovedGpt(const BackupGptMove& gpt, FileImageSink& sink, uint32_t contentEnd, const InPlaceEnd& ends,
                  TableSpansHeld& held, uint32_t& volumeEnd)
{
    // A file that keeps its length keeps the old end in the volume.
    const uint32_t first = std::max(contentEnd, ends.KeptVolumeEnd);
    if (first > UINT32_MAX - gpt.Sectors())
        return kImageNoSpace;
    if (int status = held.Hold({first, first + gpt.Sectors()}))
        return status;
    volumeEnd = first + gpt.Sectors();
    const uint64_t blocks = uint64_t{volumeEnd} * kBlocksPerSector;
    return WriteMovedGpt(gpt, sink, volumeEnd, {ends.OldFileBlocks, blocks},
                         {uint64_t{ends.OldVolumeEnd} * kBlocksPerSector, blocks});
}

// An MBR without a GPT: the entries that covered the volume follow its new
// end, and the file's, which a file cut to the image ends at too.
int FollowMbr(const InPlaceEnd& ends, FileImageSink& sink, uint32_t volumeEnd)
{
    std::vector<uint8_t> mbr = ends.Mbr;
    const uint64_t blocks = uint64_t{volumeEnd} * kBlocksPerSector;
    const std::vector<orvel::covering::Landmark> marks = {
        {ends.OldFileBlocks, ends.KeepLength() ? ends.OldFileBlocks : blocks},
        {uint64_t{ends.OldVolumeEnd} * kBlocksPerSector, blocks}};
    if (!orvel::covering::FollowMbrEntries(mbr.data(), marks))
        return 0;
    return sink.PutBytes(orvel::gpt::kMbrEntries, &mbr[orvel::gpt::kMbrEntries],
                         4 * orvel::gpt::kMbrEntrySize);
}

// The MBR's first block when the stream's first bytes are the file's and it
// holds an MBR with no GPT beside it; empty otherwise.
std::vector<uint8_t> MbrAlone(OrvelISOControl* d, const std::optional<int64_t>& origin)
{
    std::vector<uint8_t> blocks(2 * orvel::gpt::kBlock);
    if (!origin || *origin != 0 || !d->SourceFile->KeepsSystemArea() ||
        !d->ReadSourceBytes(0, blocks.size(), blocks.data()) || !orvel::gpt::HasMbrSignature(blocks.data()) ||
        orvel::gpt::HasGptSignature(&blocks[orvel::gpt::kBlock]))
        return {};
    blocks.resize(orvel::gpt::kBlock);
    return blocks;
}

// The records nodes read again from the image lie in its old folders:
// those from sector first on come into memory before the save clears or
// cuts what lies there.
int TakeRecordsFromIntoMemory(OrvelISOControl* d, uint32_t first)
{
    int status = 0;
    ForEachNode(d->RootFolder, [&status, first](OrvelISONodeObject* node) {
        if (status == 0 && node->SourceRecordInImage() && node->SourceRecordSector() >= first)
            status = node->TakeSourceRecordIntoMemory();
    });
    return status;
}

// volumeEnd: where the saved volume ends, which a file cut to the image
// ends at too.
int WriteInPlace(OrvelISOControl* d, OrvelOuputControl& output, FileImageSink& sink, const HFSVolumeParameters& apple,
                 InPlacePlan& plan, bool oldUseKnown, KeptDirectories& kept, const InPlaceEnd& ends,
                 TableSpansHeld& held, uint32_t& volumeEnd)
{
    ReleaseEarlierFixedRanges(d);
    UDFAnchorSectors anchors;
    if (int status = TakeFixedRanges(d, output, plan, anchors))
        return status;
    if (ends.Gpt) {
        // The old backup header goes first, so that whatever the save then
        // puts there stands and no stray header is left inside the volume.
        const std::vector<uint8_t> zeros(512, 0);
        if (int status = sink.PutBytes(ends.Gpt->OldHeader * 512, zeros.data(), zeros.size()))
            return status;
    }
    anchors.Replaced = ends.OldUDFAnchors;
    if (int status = EraseSwitchedOffVolumes(d, &output))
        return status;
    IsoSectionResult section;
    if (d->ISO9660Enabled) {
        output.AdvanceProgress(kFirstDescriptorSector);
        // Folders whose directories on disk still describe them stay there;
        // decided before the walk writes anything.
        PlanKeptFolders(d, oldUseKnown, kept);
        output.Kept = &kept;
        const int status = WriteIsoSection(d, &output, section);
        output.Kept = nullptr;
        if (status)
            return status;
    }
    if (int status = WriteHFSSection(d, &output, apple, true))
        return status;
    if (d->UDFEnabled) {
        if (int status = WriteUDFSection(d, &output, anchors))
            return status;
    }
    const uint32_t saved = SavedImageEnd(sink, kept);
    if (saved > UINT32_MAX - ends.Padding)
        return kImageNoSpace;
    // The padding counted is zeros in the file too: what earlier saves gave
    // up behind the new last used sector is cleared, through the journal,
    // once the records the document still reads from there are in memory.
    if (ends.Padding) {
        if (int status = TakeRecordsFromIntoMemory(d, saved))
            return status;
        if (int status = ZeroVolumePadding(d, sink, saved, ends.Padding))
            return status;
    }
    volumeEnd = std::max(std::min(saved + ends.Padding, ends.ForeignStart), ends.KeptVolumeEnd);
    if (ends.Gpt) {
        if (int status = PlaceMovedGpt(*ends.Gpt, sink, saved + ends.Padding, ends, held, volumeEnd))
            return status;
    }
    if (!ends.Mbr.empty()) {
        if (int status = FollowMbr(ends, sink, volumeEnd))
            return status;
    }
    if (d->ISO9660Enabled && d->LastSessionStart) {
        if (int status = WriteSessionDescriptors(d, output, section, volumeEnd))
            return status;
    }
    if (d->ISO9660Enabled) {
        if (int status = WriteDescriptorSet(d, &output, section, volumeEnd, CorrectSerial))
            return status;
    }
    if (d->XboxEnabled) {
        if (int status = WriteXboxImage(d, &output, true))
            return status;
    }
    return ends.KeepLength() ? 0 : PadToWholeSectors(d->SourceFile, d->SectorSize);
}

// Where the stream's sector 0 lies in the image file, for a file that holds
// the image's sectors one after another and nothing else past them: an ISO
// file (a header in front or a missing system area shift it), or a hybrid
// with an Apple partition map, which opens as a plain Apple disk image.
// Only such a file is cut to the image's end; other containers keep their
// length.
std::optional<int64_t> PlainSectorsOrigin(const OrvelISOControl* d, OrvelFile* stream)
{
    if (auto* iso = dynamic_cast<OrvelISOFile*>(stream))
        return iso->HeaderOffset - static_cast<int64_t>(OrvelISOFile::kSystemAreaBytes);
    if (stream && typeid(*stream) == typeid(OrvelFile) && d->PrimaryVDSector)
        return 0;
    return std::nullopt;
}

// The length the image file is given once the stream is closed: it ends
// where the image's last sector ends as the stream maps it.
uint64_t FileLengthAfterSave(OrvelISOControl* d, uint32_t imageEnd)
{
    const std::optional<int64_t> origin = PlainSectorsOrigin(d, d->SourceFile);
    if (!origin)
        return orvel::save_record::kKeepLength;
    const int64_t length = static_cast<int64_t>(uint64_t{imageEnd} * d->SectorSize) + *origin;
    return length > 0 ? static_cast<uint64_t>(length) : orvel::save_record::kKeepLength;
}

// Nodes' records still only in the image's folders (read again when a save
// needs them) come into memory before anything may be placed over those
// folders: before a save that cannot hold back what the image on disk
// uses, and before any save that follows one that gave the folders up.  A
// run that makes one save of a plain image never pays for this.
int TakeSourceRecordsIntoMemory(OrvelISOControl* d, bool foldersMayBeReused)
{
    if (!foldersMayBeReused && !d->RecordsInGivenUpFolders)
        return 0;
    int status = 0;
    ForEachNode(d->RootFolder, [&status](OrvelISONodeObject* node) {
        if (status == 0)
            status = node->TakeSourceRecordIntoMemory();
    });
    if (status == 0)
        d->RecordsInGivenUpFolders = false;
    return status;
}

// The records past the end the file is cut to come into memory before the
// cut.
int TakeRecordsPastTheEndIntoMemory(OrvelISOControl* d, uint32_t imageEnd)
{
    if (FileLengthAfterSave(d, imageEnd) == orvel::save_record::kKeepLength)
        return 0;
    return TakeRecordsFromIntoMemory(d, imageEnd);
}

// The old backup GPT is the image's too: a save stopped before its commit
// leaves it as it was.
void AddRun(SectorRuns& runs, uint64_t first, uint64_t end)
{
    runs.emplace_back(first, end);
    MergeSectorRuns(runs);
}

// Writes the save through a journal over the image stream and puts it into
// the image only when every step succeeded.  A failure leaves the file as
// it was and the document describing it.
int JournaledSave(OrvelISOControl* d, const HFSVolumeParameters& apple, OrvelOuputControl& output, uint32_t& imageEnd,
                  JournaledStream& journal, const InPlaceEnd& ends)
{
    OrvelFile* image = d->SourceFile;
    d->SourceFile = &journal;
    FileImageSink sink(d->SectorMap, d->SourceFile, d);
    output.Sink = &sink;
    InPlacePlan plan;
    const uint32_t usedBefore = d->UsedSectors;
    const std::vector<std::pair<uint32_t, uint32_t>> earlierRanges = d->InPlaceFixedRanges;
    // Only what the image on disk uses goes through the record; the rest is
    // written straight into the file.  What the save gives up stays out of
    // its own allocations until it is committed, so that rewritten folders
    // and tables land in sectors the old image does not use.  With data
    // behind the volume every write is held instead: the room the old image
    // used is all the save has, and it is written over as a raw track's is.
    d->SectorMap.BeginHoldBack();
    std::optional<SectorRuns> use = ends.KeepLength() ? std::nullopt : OldImageUse(d, image, FixedRangesOf(d));
    if (use && ends.Gpt)
        AddRun(*use, ends.Gpt->OldSpan.First, ends.Gpt->OldSpan.End);
    const bool heldBack = use.has_value();
    if (use) {
        // What the file uses and the map does not hold (the tree not loaded,
        // the path tables, files deleted before the save) is left alone too.
        for (const auto& [first, end] : *use)
            if (first < UINT32_MAX)
                d->SectorMap.HoldBackFree(static_cast<uint32_t>(first),
                                          static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX) - first));
        journal.HoldOnly(std::move(*use));
    }
    // Held back, the old folders are left alone unless the save takes a
    // fixed place (the descriptor area, UDF anchors, the Xbox area) or lays
    // out another file system that may claim one.  Only then may some stay
    // where they lie.
    const bool foldersLeftAlone = heldBack && FixedRangesOf(d).empty() && !d->UDFEnabled && !d->XboxEnabled &&
                                  !d->PspEnabled && !d->HFSEnabled && !d->HFSPlusEnabled;
    KeptDirectories kept;
    TableSpansHeld tableSpans(d->SectorMap, ends.TableSpans);
    int status = TakeSourceRecordsIntoMemory(d, !foldersLeftAlone);
    uint32_t volumeEnd = 0;
    if (status == 0)
        status = WriteInPlace(d, output, sink, apple, plan, foldersLeftAlone, kept, ends, tableSpans, volumeEnd);
    imageEnd = std::max(SavedImageEnd(sink, kept), status == 0 ? volumeEnd : 0);
    tableSpans.Release();
    output.Sink = nullptr;
    d->SourceFile = image;
    if (status == 0)
        status = TakeRecordsPastTheEndIntoMemory(d, imageEnd);
    if (status == 0)
        status = journal.Commit(ends.KeepLength() ? orvel::save_record::kKeepLength : FileLengthAfterSave(d, imageEnd));
    d->SectorMap.EndHoldBack();
    if (status == 0)
        HoldKeptDirectories(d, kept);
    if (status == 0) {
        output.FailureUndo.clear();
        plan.Undo.Clear();
    } else {
        // Newest first: what the writers took and gave up, the fixed ranges
        // (so that what moved out of them can go back), the moves, and last
        // the ranges the document's earlier saves held.
        output.UndoForFailure();
        ReleaseEarlierFixedRanges(d);
        plan.Undo.Run();
        HoldFixedRangesAgain(d, earlierRanges);
        d->UsedSectors = usedBefore;
    }
    return status;
}

// The spans the tables point at that lie in the volume, as far as it goes.
int TableSpansInVolume(OrvelISOControl* d, const VolumeTail& tail, const BackupGptMove* gpt,
                       std::vector<SectorSpan>& spans)
{
    SystemAreaTables tables;
    // Tables reworked for the save point only where the save leaves them.
    const bool reworked = gpt && gpt->AreaReworked;
    if (int status = reworked ? ReadSystemAreaTables(d, gpt->Area, tables) : ReadSystemAreaTables(d, tables))
        return status;
    tables.GptCopies.clear();  // behind the volume, kept by the ceiling or moved with the save
    const uint32_t end = std::min(tail.VolumeEnd, tail.ForeignStart.value_or(UINT32_MAX));
    for (SectorSpan span : PinnedSpans(tables)) {
        span.End = std::min(span.End, end);
        if (span.First < span.End)
            spans.push_back(span);
    }
    return 0;
}

// One save through the journal, from opening the file for writing to
// closing it again.  With gpt the backup GPT follows the volume to the
// file's new end and nothing else stops it growing.
int SaveThroughJournal(OrvelISOControl* d, InPlaceLock& lock, const HFSVolumeParameters& apple, const VolumeTail& tail,
                       const BackupGptMove* gpt, WriteProgressCallback progress, void* user)
{
    InPlaceEnd ends;
    if (int status = TableSpansInVolume(d, tail, gpt, ends.TableSpans))
        return status;
    const std::optional<uint64_t> lengthBefore = lock.FileLength();
    if (!d->SourceFile->Open(d->SourcePath.c_str(), "rb+")) {
        d->SourceFile->Open(d->SourcePath.c_str(), "rb");
        return kImageCannotWrite;
    }
    // Before the first write: the stream writes the locked file, which
    // holds what the document read.
    if (int status = lock.CheckStream(d)) {
        d->SourceFile->Open(d->SourcePath.c_str(), "rb");
        return status;
    }
    OrvelOuputControl output(d, progress, user);
    output.AppleMapBesideTablesEnd = gpt ? gpt->AppleMapEnd : 0;
    uint32_t imageEnd = 0;
    JournaledStream journal(d->SourceFile, d->SourcePath);
    // A file cut to the image's end gives up what the volume no longer
    // uses: the descriptors count the volume as far as it now goes.  That
    // includes an Apple volume an earlier save counted into the volume and
    // this one switches off; what lies behind the volume's old end is
    // someone else's and keeps the file's length (ForeignStart).
    const std::optional<int64_t> origin = PlainSectorsOrigin(d, d->SourceFile);
    const bool iso = origin.has_value();
    ends.ForeignStart = gpt ? UINT32_MAX : tail.ForeignStart.value_or(UINT32_MAX);
    ends.Gpt = gpt;
    ends.OldFileBlocks = lengthBefore.value_or(0) / orvel::gpt::kBlock;
    ends.OldVolumeEnd = tail.VolumeEnd;
    // An Apple volume or the PSP layout writes the system area itself.
    if (!gpt && apple.BlockSize == 0 && !d->PspEnabled)
        ends.Mbr = MbrAlone(d, origin);
    if (!iso || ends.KeepLength()) {
        ends.KeptVolumeEnd = tail.VolumeEnd;
        if (d->UDFEnabled)
            ends.OldUDFAnchors = tail.UDFAnchors;
    } else if (KeepsVolumePadding(d)) {
        ends.Padding = SourceVolumePadding(d, std::min(tail.VolumeEnd, tail.ForeignStart.value_or(UINT32_MAX)));
    }
    // Nothing is placed on what lies behind the volume: a tree that does
    // not fit before it is refused with the reason the tail found for it.
    SaveCeiling ceiling(d->SectorMap, gpt ? std::nullopt : tail.ForeignStart,
                        tail.ForeignReason ? tail.ForeignReason : kImageDataBehindVolume);
    int status = d->SectorMap.ExplainAtCeiling(JournaledSave(d, apple, output, imageEnd, journal, ends));
    if (status && journal.MarkRefused()) {
        d->Notices.push_back(kUnmarkedLinksNotice);
        status = kImageCannotSaveInPlace;
    }
    const bool committed = journal.Sealed();
    // Closing finishes what the stream still holds (a BIN's sectors).
    const int closed = d->SourceFile->Close();
    if (status == 0)
        status = closed;
    // A sealed save is finished by its record, never cut back.
    // Only once its record is void for good: a record left sealed beside
    // an image cut back would be applied over it.
    // Every cut goes through the locked descriptor: the name may stand for
    // another file by now.
    if (status && lengthBefore && !journal.Sealed() && journal.Abandon()) {
        // What a failed save put past the old end goes again.
        if (const std::optional<uint64_t> now = lock.FileLength(); now && *now > *lengthBefore)
            [[maybe_unused]] const int cut = ::ftruncate(lock.Descriptor(), static_cast<off_t>(*lengthBefore));
    }
    if (status == 0 && iso && !ends.KeepLength()) {
        // The file ends where the image's last sector ends as the stream
        // maps it: a header in front or a missing system area shift it.
        const int64_t length = static_cast<int64_t>(uint64_t{imageEnd} * d->SectorSize) + *origin;
        if (length > 0 && ::ftruncate(lock.Descriptor(), length) != 0)
            status = kImageCannotWrite;
        orvel::platform::CountFileWrite();
    }
    if (status == 0)
        status = journal.Finish();
    // The next save in place writes around what this one left on disk; a
    // save that was not committed left the image, and what it used, as it was.
    if (committed) {
        d->NewSourceGeneration();
        d->RecordsInGivenUpFolders = true;
        d->NoteDiskUse(d->DiskUseKnown && !d->UDFEnabled && !d->HFSEnabled && !d->HFSPlusEnabled && !d->PspEnabled &&
                       !d->XboxEnabled);
    }
    d->SourceFile->Open(d->SourcePath.c_str(), "rb");
    if (committed)
        lock.SaveReachedImage(d);
    if (status == 0) {
        output.ReportWriteDone();
        output.ReportChecksumPhase();
    }
    return status;
}

// Within this file: the backup GPT cannot follow the volume.
constexpr int kImageGptCannotFollow = -1;

// A save whose Apple volume keeps the source's map beside its MBR and GPT,
// or takes it away: the backup GPT must be able to follow the volume, with
// nothing but zeros behind it and nothing of anybody else between the
// volume and it (kImageGptCannotFollow otherwise, before anything is
// written).
int SaveBesideTables(OrvelISOControl* d, InPlaceLock& lock, const HFSVolumeParameters& apple, const VolumeTail& tail,
                     const AppleMapBesideTables& beside, WriteProgressCallback progress, void* user)
{
    std::optional<BackupGptMove> gpt;
    if (int status = PlanBackupGptMove(d, gpt))
        return status;
    if (!gpt || (tail.ForeignStart && *tail.ForeignStart < gpt->OldSpan.First))
        return kImageGptCannotFollow;
    gpt->Area = beside.Area;
    gpt->EntryBlocks = beside.EntryBlocks;
    gpt->AreaReworked = true;
    gpt->AppleMapEnd = beside.MapEnd;
    return SaveThroughJournal(d, lock, apple, tail, &*gpt, progress, user);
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
    if (int status = CheckSessionsKept(this))
        return status;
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
    // One save of an image at a time, and none while another program reads
    // it or after it changed the file: held until the record is gone.  The
    // status's own text tells the user; no notice repeats it.  A record
    // beside the image is another save's, stopped or alive, and the image
    // is no longer what this document read.
    InPlaceLock lock;
    if (int status = lock.Take(this))
        return status;
    if (const std::string record = orvel::save_record::RecordBeside(SourcePath); !record.empty()) {
        Notices.push_back("The save record '" + record +
                          "' of an earlier save lies beside the image; open the image again to finish it, or move it "
                          "away. The image was not saved in place.");
        return kImageSaveRecordBeside;
    }
    if (int status = CheckRecordCanBeFound(this, lock.Descriptor()))
        return status;
    // What lies behind the volume is someone else's; the system area may
    // hold the partition table that points at it.
    VolumeTail tail;
    if (int status = FindVolumeTail(this, tail))
        return status;
    // An Apple volume keeps a map beside an MBR and a GPT in their form, or
    // takes it away when switched off; both GPTs are written anew, without
    // the entries of the volume the source had, so the backup GPT moves with
    // every such save.
    std::optional<AppleMapBesideTables> beside;
    if (!PspEnabled)
        beside = AppleMapBesideTablesOf(this, apple.BlockSize != 0);
    if (int status = CheckPartitionTablesKept(this, (apple.BlockSize != 0 && !beside) || PspEnabled,
                                              FixedRangesOf(this), beside ? &beside->Area : nullptr))
        return status;
    if (beside) {
        const int status = SaveBesideTables(this, lock, apple, tail, *beside, progress, user);
        // Switched off, a GPT that cannot move stays as it is, its stale
        // entries with it: the save goes on as any other, held back by
        // what those entries point at.
        if (status != kImageGptCannotFollow || apple.BlockSize != 0)
            return status == kImageGptCannotFollow ? kImagePartitionTableInTheWay : status;
        if (int status = CheckPartitionTablesKept(this, PspEnabled, FixedRangesOf(this)))
            return status;
    }
    if (tail.ForeignStart && (apple.BlockSize != 0 || PspEnabled))
        return tail.ForeignReason;
    std::optional<BackupGptMove> gpt;
    if (tail.ForeignStart) {
        if (int status = PlanBackupGptMove(this, gpt))
            return status;
    }
    // The backup GPT moves only for a save that needs its room: one that
    // fits before it leaves both tables as they are.
    const bool gptCeiling = gpt && tail.ForeignStart && *tail.ForeignStart >= gpt->OldSpan.First;
    const int status = SaveThroughJournal(this, lock, apple, tail, nullptr, progress, user);
    if (status == tail.ForeignReason && gptCeiling)
        return SaveThroughJournal(this, lock, apple, tail, &*gpt, progress, user);
    return status;
}
