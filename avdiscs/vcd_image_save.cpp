// Saving a Video CD document as a BIN of raw sectors with a cue sheet.  The
// image is never assembled in memory: PrepareImage writes the ISO part once
// into a work file and a 24-byte map record per sector of the track area
// into another, and every sector of the disc is then produced on demand.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "avdiscs/audio_file_names.h"
#include "avdiscs/vcd_control.h"
#include "avdiscs/vcd_control_files.h"
#include "avdiscs/vcd_track_file.h"
#include "core/status_codes.h"
#include "core/temp_work_folder.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/edc_ecc.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "imagefiles/raw_file_size.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"

namespace {

constexpr size_t kMapRecordBytes = 24;
constexpr size_t kSector2336 = 2336;
constexpr size_t kSector2332 = 2332;
constexpr uint32_t kMapBatchRecords = 4096;
constexpr uint32_t kReadBatchSectors = 64;
constexpr uint32_t kBinProgressStep = 32;
constexpr uint32_t kFirstAddress = 150;  // the first sector lies at 00:02:00
constexpr int64_t kDescriptorSector = 16;
// 12 sync bytes, 4 header bytes and 8 subheader bytes come before the data, hence 24 + 1,024.
constexpr size_t kXaSignatureAt = 1048;  // byte 1,024 of the descriptor's data
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Subheader submodes and codings of the track area.
constexpr uint8_t kSubForm2 = 0x20;
// Form 2 (0x20) with the real-time bit 0x40; the next two add 0x02 for video and 0x04 for audio.
constexpr uint8_t kSubRealTime = 0x60;
constexpr uint8_t kSubVideo = 0x62;
constexpr uint8_t kSubAudio = 0x64;
constexpr uint8_t kSubEndOfRecord = 0x01;

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The ISO 9660 form of a number, little-endian and then big-endian: 300 is stored as 2C 01 00 00
// 00 00 01 2C.
void PutBothEndian32(uint8_t* p, uint32_t v)
{
    PutLE32(p, v);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// State of one save, reached by SaveProgress through the document's UserData. The text is kept
// here because the progress callback receives just a pointer to its characters.
struct SaveRecord {
    WriteProgressCallback progress = nullptr;
    void* user = nullptr;
    OrvelOuputControl* context = nullptr;
    bool started = false;
    std::string text;
};

std::string WorkPath(const char* folder, const char* name)
{
    // The folder must not be empty, since back() needs a character; PrepareImage checks that
    // before it calls.
    std::string path(folder);
    if (path.back() != '/')
        path += '/';
    return path + name;
}

// A pack that holds only a system header (and padding) is the stream's
// first: it takes the kind of the first stream the header lists, as players
// and rippers take a track's data to begin at its first video or audio
// sector.
PackKind EffectiveKind(PackKind kind)
{
    if (kind.Kind != kPackSystem || !kind.HeaderStream)
        return kind;
    // Stream 0xC0 sets the first audio flag and so leads to channel 1; the other audio ids lead to
    // channel 2. An id outside the three cases leaves the kind as it was, and the pack gets the
    // empty-pack subheader.
    const uint8_t id = kind.HeaderStream;
    if (id >= 0xE0 && id <= 0xEF) {
        kind.Kind = kPackVideo;
    } else if (id >= 0xC0 && id <= 0xDF) {
        kind.Kind = kPackAudio;
        kind.AudioStream[0] = id == 0xC0;
        kind.AudioStream[1] = id != 0xC0;
    } else if (id == 0xBD) {
        kind.Kind = kPackPrivate;
    }
    return kind;
}

// The subheader of a pack of a plain source.  A pack of no kind the table
// knows gets the empty-pack subheader, so it still takes its one sector.
void PackSubheader(uint8_t* sub, uint8_t track, PackKind kind, bool last, bool svcd)
{
    // For the first track of a Video CD a video pack gets 01 01 62 0F, and 01 01 63 0F when it is
    // the last pack. On a Super Video CD the file number is 1 for all tracks and the coding byte
    // is 0x80, so the same pack gets 01 01 62 80.
    kind = EffectiveKind(kind);
    uint8_t channel = 0, submode = kSubRealTime, coding = 0;
    if (kind.Kind == kPackVideo) {
        channel = 1, submode = kSubVideo, coding = 0x0F;
    } else if (kind.Kind == kPackAudio) {
        channel = kind.AudioStream[0] ? 1 : 2, submode = kSubAudio, coding = 0x7F;
    } else if (kind.Kind == kPackPrivate) {
        channel = 2, submode = kSubVideo, coding = 0x0F;
    }
    if (last)
        submode |= kSubEndOfRecord;
    sub[0] = svcd ? 1 : track;
    sub[1] = channel;
    sub[2] = submode;
    sub[3] = svcd ? 0x80 : coding;
    // CD-ROM XA stores the four subheader bytes twice in a row.
    std::memcpy(sub + 4, sub, 4);
}

void FillSubheader(uint8_t* sub, uint8_t file, uint8_t submode)
{
    const uint8_t four[4] = {file, 0, submode, 0};
    std::memcpy(sub, four, 4);
    std::memcpy(sub + 4, four, 4);
}

// The ECMA-130 EDC and parity of a Mode 2 Form 1 sector, whose parity is
// computed with the four header bytes taken as zero.
void SealForm1Sector(uint8_t* raw)
{
    // The order matters: the parity also covers the EDC, so the EDC has to be in place first. The
    // real header is saved, zeroed for the parity and put back at the end.
    PutLE32(raw + kMode2Form1EdcOffset, ComputeEdc(raw + 16, kMode2Form1EdcOffset - 16));
    uint8_t header[4];
    std::memcpy(header, raw + 12, 4);
    std::memset(raw + 12, 0, 4);
    ComputeEccP(raw + 12);
    ComputeEccQ(raw + 12);
    std::memcpy(raw + 12, header, 4);
}

int Send(SaveRecord* record, int event, uint64_t a, uint64_t b)
{
    // Without a progress callback the answer is 0, which lets the save go on.
    return record->progress ? record->progress(record->context, record->user, event, a, b) : 0;
}

uint64_t TextValue(const char* text) { return reinterpret_cast<uintptr_t>(text); }

}  // namespace

// Players that know nothing of ISO 9660 read INFO, ENTRIES, LOT and PSD at
// fixed sectors from 00:04:00 on; the writer is asked to put them there.
void TOrvelVCDControl::ReserveFixedPlaces(OrvelOuputControl* output)
{
    // Sector 150 is address 300 with the 150 pregap frames added, which is 00:04:00. The 32
    // sectors of the LOT end at 183, so the PSD follows at 184.
    static const struct {
        const char* tag;
        uint32_t first;
        uint32_t count;  // 0: as many as the file needs
    } kFixed[] = {{"info", 150, 1}, {"entries", 151, 1}, {"lot", 152, 32}, {"psd", 184, 0}};
    fixedPlaces_.clear();
    auto* folder = static_cast<OrvelISONodeTree*>(RootFolder->FindChild(Type == kVcdTypeSvcd ? "SVCD" : "VCD"));
    if (!folder || !folder->IsFolder())
        return;
    for (OrvelISONodeObject* child : folder->Children) {
        auto* file = dynamic_cast<OrvelISONodeFile*>(child);
        // Only generated control files carry a tag string as their data context. A track file has
        // its source there, so it has to be skipped before the context is read as text.
        if (!file || file->GetDataCallback() != ProvideVCDFileContent || dynamic_cast<OrvelISOVCDNodeFile*>(file))
            continue;
        const auto* tag = static_cast<const char*>(file->GetDataContext());
        for (const auto& fixed : kFixed) {
            if (std::strcmp(tag, fixed.tag) != 0)
                continue;
            // Sizes are rounded up to whole sectors: 3,000 bytes take 2.
            FixedPlace place{file, fixed.first, fixed.count ? fixed.count : static_cast<uint32_t>((file->Size + 2047) / 2048)};
            // The space is reserved in the sink when the output has one, otherwise in the output's
            // own sector map.
            const int status = output->Sink ? output->Sink->ReserveAt(place.First, place.Count, true, &place.Extent)
                                            : output->Map()->ReserveAt(&place.Extent, place.First, place.Count, true);
            // A place that could not be reserved is left out, and OfferFixedPlace then finds
            // nothing for that file.
            if (status == 0 && place.Count)
                fixedPlaces_.push_back(place);
        }
    }
}

int TOrvelVCDControl::OfferFixedPlace(OrvelISONodeObject* node, void* record)
{
    auto* query = static_cast<_FILE_PLACEMENT_QUERY*>(record);
    for (const FixedPlace& place : fixedPlaces_) {
        // A file that needs more sectors than were reserved is not offered its place, as it would
        // run into whatever comes next. It gets the answer 1 like any node without a fixed place.
        if (place.Node != node || !query || (query->Length + 2047) / 2048 > place.Count)
            continue;
        query->Extent = place.Extent;
        query->FirstSector = place.First;
        return kImagePlacedByCallback;
    }
    return 1;
}

// Handles the placement events that both passes share. The handled flag is needed because 0 is
// also a real answer, the one given at the end of placement.
int TOrvelVCDControl::PlaceControlFiles(OrvelOuputControl* output, int event, uint64_t a, uint64_t b, bool* handled)
{
    *handled = true;
    switch (event) {
    case kOutputPlacementQuery:
        ReserveFixedPlaces(output);
        return kImagePlacedByCallback;
    case kOutputFilePlacement:
        return OfferFixedPlace(reinterpret_cast<OrvelISONodeObject*>(a), reinterpret_cast<void*>(b));
    case kOutputPlacementEnd:
        // The extents belong to the write that is ending, so the list must not live on into the
        // next pass, which reserves its own.
        fixedPlaces_.clear();
        return 0;
    default:
        *handled = false;
        return 0;
    }
}

int TOrvelVCDControl::PrepareFirstPassCallback(OrvelOuputControl* output, void* user, int event, uint64_t a,
                                               uint64_t b)
{
    auto* document = static_cast<TOrvelVCDControl*>(user);
    bool handled = false;
    const int answer = document->PlaceControlFiles(output, event, a, b, &handled);
    if (handled)
        return answer;
    // The writer reports position and total; the document callback takes total and position, so
    // the two are swapped.
    if (event == kOutputProgress && document->Callback)
        document->Callback(document, kVcdEventFirstPass, static_cast<intptr_t>(b), static_cast<intptr_t>(a));
    return 0;
}

int TOrvelVCDControl::PrepareSecondPassCallback(OrvelOuputControl* output, void* user, int event, uint64_t a,
                                                uint64_t b)
{
    auto* document = static_cast<TOrvelVCDControl*>(user);
    bool handled = false;
    const int answer = document->PlaceControlFiles(output, event, a, b, &handled);
    if (handled)
        return answer;
    // The track records can be patched at this point because the directory records they overwrite
    // have been written.
    if (event == kOutputWriteDone) {
        document->PatchTrackRecords(output);
        return 0;
    }
    if (!document->Callback)
        return 0;
    if (event == kOutputProgress) {
        document->Callback(document, kVcdEventSecondPass, static_cast<intptr_t>(b), static_cast<intptr_t>(a));
    } else if (event == kOutputStatus) {
        const auto* node = reinterpret_cast<const OrvelISONodeObject*>(static_cast<uintptr_t>(a));
        // The callback gets a pointer to the characters, so the string is kept in a member and not
        // in a local. An event without a node is taken as the path table.
        document->passText_ = node ? "Saving " + node->Name : "Generating Path table ...";
        document->Callback(document, kVcdEventStatusText, reinterpret_cast<intptr_t>(document->passText_.c_str()), 0);
    }
    return 0;
}

// The track files were written without data; their records now get the
// extent and size of the track in the track area (front margin and packs).
void TOrvelVCDControl::PatchTrackRecords(OrvelOuputControl* output)
{
    for (const _VIRTUAL_OBJECT_CONTROL& record : output->TrackFileRecords) {
        auto* node = dynamic_cast<OrvelISOVCDNodeFile*>(record.Node);
        auto* source = node ? static_cast<TOrvelMPEGSource*>(node->GetDataContext()) : nullptr;
        if (!source)
            continue;
        // Extent and size lie next to each other in an ISO 9660 directory record, 8 bytes each
        // from byte 2 on, so one write of 16 bytes replaces both.
        uint8_t fields[16];
        PutBothEndian32(fields, static_cast<uint32_t>(source->TrackStart) + TrackAreaStart);
        // The size counts 2,048 bytes a sector although these sectors carry more: 1,000 packs and
        // a margin of 30 give 1,030 * 2,048 = 2,109,440 bytes.
        PutBothEndian32(fields + 8, static_cast<uint32_t>(source->PackCount + FrontMargin) * 2048u);
        // An offset of 0 means there is no record in that tree. A failed write is noted in
        // patchFailed_, which RunSecondPass checks, because this function returns nothing.
        for (uint64_t offset : {record.ISORecordOffset, record.JolietRecordOffset})
            if (offset && output->WriteAt(fields, offset + 2, sizeof fields) != 0)
                patchFailed_ = true;
    }
}

int TOrvelVCDControl::RunFirstPass(const std::string& isoPath)
{
    // This image is written just to learn its length and is deleted again. The control files
    // contain addresses that depend on where the track area starts, and that is known only after
    // the ISO part has been laid out once.
    if (OrvelISOControl::SaveToFile(isoPath.c_str(), PrepareFirstPassCallback, this) != 0)
        return kVcdSaveFailed;
    OrvelRAWFile* written = RawFileOpen(isoPath.c_str(), "rb");
    const uint64_t sectors = written ? RawFileSize(written) / kRawSectorBytes : 0;
    RawFileClose(written);
    std::remove(isoPath.c_str());
    if (!written)
        return kVcdSaveFailed;
    // The largest of the three values wins, so the track area cannot begin inside the ISO part. An
    // ISO part of 280 sectors still puts the track area at 300.
    TrackAreaStart = std::max({LastImageEnd, static_cast<uint32_t>(sectors), kVcdMinIsoPartSectors});
    return 0;
}

int TOrvelVCDControl::RunSecondPass(const std::string& isoPath)
{
    patchFailed_ = false;
    // TrackAreaStart is now final, and the control files built again during this pass contain the
    // real addresses. A failed patch fails the pass even when the writer itself reports success.
    if (OrvelISOControl::SaveToFile(isoPath.c_str(), PrepareSecondPassCallback, this) != 0 || patchFailed_)
        return kVcdSaveFailed;
    return 0;
}

// Marks the volume as a CD-XA disc and pads the ISO part to the start of the
// track area.  The file is opened for update in place: the descriptor must be
// rewritten where it is, never appended.
int TOrvelVCDControl::MarkVolumeAsXA(const std::string& isoPath)
{
    OrvelRAWFile* file = RawFileOpen(isoPath.c_str(), "rb+");
    if (!file)
        return kVcdSaveFailed;
    uint8_t raw[kRawSectorBytes];
    const int64_t at = kDescriptorSector * kRawSectorBytes;
    bool ok = RawFileReadAt(file, at, raw, sizeof raw) == sizeof raw;
    if (ok) {
        // Changing the data makes the sector's EDC and parity stale, so both are computed anew
        // before it is written back.
        std::memcpy(raw + kXaSignatureAt, "CD-XA001", 8);
        SealForm1Sector(raw);
        ok = RawFileSeek(file, at, 0) == 0 && RawFileWrite(raw, 1, sizeof raw, file) == sizeof raw;
    }
    const uint64_t sectors = RawFileSize(file) / kRawSectorBytes;
    // The control files and directory records already hold addresses counted from TrackAreaStart,
    // so a longer ISO part cannot be accepted at this point.
    if (ok && sectors > TrackAreaStart)
        ok = false;  // the second pass laid out more than the first
    std::vector<uint8_t> zeros(kRawSectorBytes, 0);
    if (ok && RawFileSeek(file, static_cast<int64_t>(sectors * kRawSectorBytes), 0) != 0)
        ok = false;
    // ReadRange reads the ISO part by position up to TrackAreaStart, so the file must really have
    // that many sectors. With 280 written and a start of 300, 20 zero sectors are added.
    for (uint64_t s = sectors; ok && s < TrackAreaStart; ++s)
        ok = RawFileWrite(zeros.data(), 1, zeros.size(), file) == zeros.size();
    RawFileClose(file);
    return ok ? 0 : kVcdSaveFailed;
}

int TOrvelVCDControl::PrepareImage(const char* folder)
{
    // Closes the work files of an earlier preparation before their names are used again.
    CloseTempFiles();
    if (!folder || !*folder || !RootFolder)
        return kVcdSaveFailed;
    const std::string isoPath = WorkPath(folder, "tmp_vcdiso.bin");
    // The track files' data lie in the track area, not in the ISO part.
    AddUsedSectors(-static_cast<int64_t>(TrackSectors));
    // A provisional start, so that the first pass has a value to build addresses from;
    // RunFirstPass replaces it.
    TrackAreaStart = UsedSectors;
    int status = RunFirstPass(isoPath);
    if (status == 0)
        status = RunSecondPass(isoPath);
    // Done whether or not the passes succeeded, so the count taken off above is restored on
    // failure too.
    AddUsedSectors(TrackSectors);
    if (status == 0)
        status = MarkVolumeAsXA(isoPath);
    if (status == 0 && !(IsoPartFile = RawFileOpen(isoPath.c_str(), "rb")))
        status = kVcdSaveFailed;
    TotalSectors = TrackAreaStart + static_cast<uint32_t>(TrackAreaSize);
    // 80 minutes * 60 seconds * 75 sectors are 360,000; a disc of exactly that length is refused
    // as well.
    if (status == 0 && TotalSectors >= kVcdMaxDiscSectors)
        status = kVcdSaveFailed;
    const std::string mapPath = WorkPath(folder, "tmp_vcdtrack.bin");
    if (status == 0 && !(SectorMapFile = RawFileOpen(mapPath.c_str(), "wb")))
        status = kVcdSaveFailed;
    MapRecords = 0;
    mapBatch_.clear();
    for (size_t i = 0; status == 0 && i < Tracks.size(); ++i) {
        // A nonzero answer stops the preparation before the track's first map record is written.
        if (Callback && Callback(this, kVcdEventTrack, static_cast<intptr_t>(i), 0))
            status = kVcdSaveStopped;
        else if (int map = WriteTrackSectorMap(static_cast<int>(i)))
            status = map == kVcdSaveFailed ? kVcdSaveFailed : kVcdSaveStopped;
    }
    // With both files closed, the sector readers deliver 0 sectors and cannot serve a
    // half-prepared disc.
    if (status != 0)
        CloseTempFiles();
    return status;
}

int TOrvelVCDControl::FlushMapRecords()
{
    const bool ok = mapBatch_.empty() || RawFileWrite(mapBatch_.data(), 1, mapBatch_.size(), SectorMapFile) ==
                                             mapBatch_.size();
    // The batch is emptied even when the write failed; the error status ends the preparation, so
    // the records are not needed again.
    mapBatch_.clear();
    return ok ? 0 : kVcdSaveFailed;
}

// Layout of a record: subheader at 0, track at 8, the position in the source file at 12 as two
// 32-bit halves, length at 20. Track 0 marks a sector without source data.
int TOrvelVCDControl::PutMapRecord(const uint8_t* subheader, uint32_t track, uint64_t position, uint32_t length)
{
    uint8_t record[kMapRecordBytes];
    std::memcpy(record, subheader, 8);
    PutLE32(record + 8, track);
    PutLE32(record + 12, static_cast<uint32_t>(position));
    PutLE32(record + 16, static_cast<uint32_t>(position >> 32));
    PutLE32(record + 20, length);
    mapBatch_.insert(mapBatch_.end(), record, record + kMapRecordBytes);
    ++MapRecords;
    // A full batch of 4,096 records is 98,304 bytes and goes out with one write.
    return mapBatch_.size() >= kMapBatchRecords * kMapRecordBytes ? FlushMapRecords() : 0;
}

int TOrvelVCDControl::ReportMap()
{
    // Flushing first means that the reported number of records is already in the file.
    if (FlushMapRecords() != 0)
        return kVcdSaveFailed;
    return Callback ? Callback(this, kVcdEventSectorMap, TrackAreaSize, static_cast<intptr_t>(MapRecords)) : 0;
}

int TOrvelVCDControl::WriteTrackSectorMap(int index)
{
    if (!SectorMapFile || index < 0 || static_cast<size_t>(index) >= Tracks.size())
        return kVcdSaveFailed;
    TOrvelMPEGSource* source = Tracks[index];
    // One-based, because 0 in a map record means no source. This is the MPEG track number, one
    // less than the CD track number.
    const auto track = static_cast<uint8_t>(index + 1);
    uint8_t sub[8];
    // Writes count records without source data, all with the same subheader, and reports once at
    // the end. Pregap and margins are made this way.
    auto run = [&](int count, uint8_t file, uint8_t submode) {
        FillSubheader(sub, file, submode);
        for (int k = 0; k < count; ++k)
            if (PutMapRecord(sub, 0, 0, 0) != 0)
                return kVcdSaveFailed;
        return ReportMap();
    };
    // A track takes pregap, front margin, packs and rear margin, in that order. With the default
    // lengths a track of 1,000 packs has 152 + 30 + 1,000 + 45 = 1,227 records. ReadRange finds a
    // record by its position, so there must be exactly one per sector.
    if (int answer = run(Pregap, 0, kSubForm2))
        return answer;
    if (int answer = run(FrontMargin, track, kSubRealTime))
        return answer;
    const auto packs = static_cast<uint32_t>(std::max(source->PackCount, 0));
    for (uint32_t p = 0; p < packs; ++p) {
        uint64_t position = 0;
        uint32_t length = 0;
        PackKind kind;
        // A plain source has no subheaders of its own, so one is derived from the kind of pack.
        // Otherwise LocateSector fills in the subheader that goes into the map.
        if (source->IsPlain()) {
            if (source->ClassifyPacket(p, &position, &length, &kind) != 0)
                return kVcdSaveFailed;  // the file changed since it was scanned
            PackSubheader(sub, track, kind, p + 1 == packs, Type == kVcdTypeSvcd);
        } else if (source->LocateSector(p, &position, &length, sub) != 0) {
            return kVcdSaveFailed;
        }
        // The length is capped at the 2,324 data bytes a Form 2 sector can hold.
        if (PutMapRecord(sub, track, position, std::min(length, kMpegPackBytes)) != 0)
            return kVcdSaveFailed;
        // Reports at the first pack, then after every 256 and at the last, which is often enough
        // to let the callback stop a long track.
        if ((p & 0xFF) == 0 || p + 1 == packs) {
            if (int answer = ReportMap())
                return answer;
        }
    }
    return run(RearMargin, track, kSubRealTime);
}

// One sector of the track area from its map record: the subheader twice and
// the data bytes, zero-filled to 2,324.
bool TOrvelVCDControl::ReadTrackAreaSector(const uint8_t* record, uint8_t* out)
{
    std::memcpy(out, record, 8);
    // Zeroing comes before the track test, so pregap and margin sectors are complete here and a
    // short pack is already padded.
    std::memset(out + 8, 0, kMpegPackBytes);
    const uint32_t track = LoadLE32(record + 8);
    if (track == 0)
        return true;
    if (track > Tracks.size())
        return false;
    TOrvelMPEGSource* source = Tracks[track - 1];
    const uint64_t position = LoadLE32(record + 12) | uint64_t{LoadLE32(record + 16)} << 32;
    const uint32_t length = std::min(LoadLE32(record + 20), kMpegPackBytes);
    if (source->PlainFile)
        return RawFileReadAt(source->PlainFile, position, out + 8, length) == length;
    if (!source->SectorFile)
        return false;
    // The image document reads the same file: its position is kept.
    const int64_t here = RawFileTell(source->SectorFile);
    const bool ok = RawFileReadAt(source->SectorFile, position, out + 8, length) == length;
    // The position is restored after a failed read too, but not when it could not be determined
    // beforehand.
    if (here >= 0)
        RawFileSeek(source->SectorFile, here, 0);
    return ok;
}

// Consecutive packs of a plain file lie one after the other in it: a run of
// records from k whose data follow each other is read with one read.  The
// records taken, 0 when record k starts no run of two or more (or the read
// fails, so the sectors are read one by one and a failure is found there).
uint32_t TOrvelVCDControl::ReadPlainRun(const uint8_t* records, uint32_t k, uint32_t n, uint8_t* out, size_t stride)
{
    const uint8_t* first = records + size_t{k} * kMapRecordBytes;
    const uint32_t track = LoadLE32(first + 8);
    if (track == 0 || track > Tracks.size() || !Tracks[track - 1]->PlainFile)
        return 0;
    auto position = [](const uint8_t* r) { return LoadLE32(r + 12) | uint64_t{LoadLE32(r + 16)} << 32; };
    auto length = [](const uint8_t* r) { return std::min(LoadLE32(r + 20), kMpegPackBytes); };
    uint32_t end = k + 1;
    uint64_t next = position(first) + length(first);
    // The run ends at the first record of another track or with a gap before its data. Three packs
    // of 2,324 bytes at 0, 2,324 and 4,648 become one read of 6,972 bytes.
    for (; end < n; ++end) {
        const uint8_t* r = records + size_t{end} * kMapRecordBytes;
        if (LoadLE32(r + 8) != track || position(r) != next)
            break;
        next += length(r);
    }
    if (end - k < 2)
        return 0;
    runBuffer_.resize(static_cast<size_t>(next - position(first)));
    if (RawFileReadAt(Tracks[track - 1]->PlainFile, position(first), runBuffer_.data(), runBuffer_.size()) !=
        runBuffer_.size())
        return 0;
    size_t at = 0;
    uint8_t sector[kSector2336];
    for (uint32_t j = k; j < end; ++j) {
        const uint8_t* r = records + size_t{j} * kMapRecordBytes;
        std::memcpy(sector, r, 8);
        std::memcpy(sector + 8, runBuffer_.data() + at, length(r));
        // The packs in the buffer have no padding between them, so each is copied by its own
        // length and the rest of its sector is zeroed.
        std::memset(sector + 8 + length(r), 0, kMpegPackBytes - length(r));
        at += length(r);
        // The EDC covers subheader and data, 2,332 bytes, and follows them. A stride of 2,332
        // leaves it out of the copy below.
        PutLE32(sector + kSector2332, ComputeEdc(sector, kSector2332));
        std::memcpy(out + size_t{j} * stride, sector, stride);
    }
    return end - k;
}

uint32_t TOrvelVCDControl::ReadRange(uint32_t first, uint8_t* buffer, uint32_t count, size_t stride)
{
    // Both work files are needed, so nothing is delivered before a successful PrepareImage or
    // after CloseTempFiles.
    if (!IsoPartFile || !SectorMapFile)
        return 0;
    std::vector<uint8_t> batch;
    uint8_t sector[kSector2336];
    uint32_t done = 0;
    while (done < count && first + done < TotalSectors) {
        const uint32_t s = first + done;
        uint8_t* out = buffer + size_t{done} * stride;
        if (s < TrackAreaStart) {
            // A batch stops at TrackAreaStart, because the sectors behind it come from the map and
            // not from this file. A request across the border goes on in the next round of the
            // loop.
            const uint32_t n = std::min({count - done, TrackAreaStart - s, kReadBatchSectors});
            batch.resize(size_t{n} * kRawSectorBytes);
            if (RawFileReadAt(IsoPartFile, uint64_t{s} * kRawSectorBytes, batch.data(), batch.size()) != batch.size())
                return done;
            // The work file has raw 2,352-byte sectors; skipping 16 bytes of sync and header
            // starts the copy at the subheader. A stride of 2,332 drops the last 4 parity bytes.
            for (uint32_t k = 0; k < n; ++k)
                std::memcpy(out + k * stride, batch.data() + size_t{k} * kRawSectorBytes + 16, stride);
            done += n;
            continue;
        }
        const uint32_t n = std::min({count - done, TotalSectors - s, kReadBatchSectors});
        batch.resize(size_t{n} * kMapRecordBytes);
        // With TrackAreaStart 300, sector 310 has record 10, at byte 240 of the map.
        if (RawFileReadAt(SectorMapFile, uint64_t{s - TrackAreaStart} * kMapRecordBytes, batch.data(),
                          batch.size()) != batch.size())
            return done;
        for (uint32_t k = 0; k < n;) {
            // A run is tried first; the single read below handles margins, sources that are not
            // plain, lone packs and runs whose read failed.
            const uint32_t run = ReadPlainRun(batch.data(), k, n, out, stride);
            if (run) {
                k += run;
                continue;
            }
            // Sectors copied before the failing one still count, so the caller learns exactly how
            // far the buffer is filled.
            if (!ReadTrackAreaSector(batch.data() + size_t{k} * kMapRecordBytes, sector))
                return done + k;
            PutLE32(sector + kSector2332, ComputeEdc(sector, kSector2332));
            std::memcpy(out + k * stride, sector, stride);
            ++k;
        }
        done += n;
    }
    return done;
}

uint32_t TOrvelVCDControl::ReadSector2336(uint32_t first, uint8_t* buffer, uint32_t count)
{
    return ReadRange(first, buffer, count, kSector2336);
}

uint32_t TOrvelVCDControl::ReadSectors2332(uint32_t first, uint8_t* buffer, uint32_t count)
{
    return ReadRange(first, buffer, count, kSector2332);
}

int TOrvelVCDControl::SaveProgress(TOrvelVCDObject* self, int event, intptr_t a, intptr_t b)
{
    // UserData is null outside a save, and events are then answered with 0.
    auto* record = static_cast<SaveRecord*>(self->UserData);
    if (!record)
        return 0;
    switch (event) {
    case kVcdEventFirstPass:
        // The first report announces the total at position 0 and the status text once, before the
        // regular progress.
        if (!record->started) {
            record->started = true;
            Send(record, kOutputProgress, 0, static_cast<uint64_t>(a));
            Send(record, 6, TextValue("Preparing data"), static_cast<uint64_t>(b));
        }
        return Send(record, kOutputProgress, static_cast<uint64_t>(b), static_cast<uint64_t>(a));
    case kVcdEventSecondPass:
    case kVcdEventSectorMap:
        // The document events carry total and position; the progress callback takes position
        // first, so they are swapped back here.
        return Send(record, kOutputProgress, static_cast<uint64_t>(b), static_cast<uint64_t>(a));
    case kVcdEventStatusText:
        return Send(record, 6, static_cast<uint64_t>(a), 0);
    case kVcdEventTrack: {
        auto* document = static_cast<TOrvelVCDControl*>(self);
        const size_t index = static_cast<size_t>(a);
        const std::string path = index < document->Tracks.size() ? document->Tracks[index]->Path : std::string();
        // Kept in the record, not in a local, as the callback receives the address of the text.
        record->text = "Writing '" + FileNamePart(path) + "' track";
        return Send(record, 6, TextValue(record->text.c_str()), 0);
    }
    default:
        return 0;
    }
}

bool TOrvelVCDControl::IsOwnInput(const std::string& path) const
{
    // The disc can be read from three places: the opened image, the data files of its cue sheet,
    // and the tracks' own files. A track counts only while one of its files is open.
    if (!SourcePath.empty() && SameFile(path, SourcePath))
        return true;
    if (const auto* cue = dynamic_cast<const OrvelCUEFile*>(SourceFile)) {
        for (const OrvelCUEFile::DataFile& data : cue->DataFiles())
            if (SameFile(path, data.Path))
                return true;
    }
    for (const TOrvelMPEGSource* source : Tracks)
        if ((source->PlainFile || source->DatFile) && SameFile(path, source->Path))
            return true;
    return false;
}

int TOrvelVCDControl::WriteBin(const std::string& binPath, WriteProgressCallback progress, void* user,
                               OrvelOuputControl* context)
{
    OrvelRAWFile* bin = RawFileOpen(binPath.c_str(), "wb");
    if (!bin)
        return kImageNothingOpen;
    SaveRecord record{progress, user, context, true, {}};
    Send(&record, 6, TextValue("Saving VCD image file ..."), 0);
    // Announces the total before the first sector; a nonzero answer stops the save with an empty
    // BIN.
    int status = Send(&record, kOutputProgress, 0, TotalSectors) ? kVcdSaveStopped : 0;
    std::vector<uint8_t> body(size_t{kBinProgressStep} * kSector2336);
    std::vector<uint8_t> raw(size_t{kBinProgressStep} * kRawSectorBytes);
    for (uint32_t s = 0; status == 0 && s < TotalSectors; s += kBinProgressStep) {
        const uint32_t n = std::min(kBinProgressStep, TotalSectors - s);
        // A short read is a failure, because the range never goes past TotalSectors.
        if (ReadSector2336(s, body.data(), n) != n) {
            status = kVcdSaveFailed;
            break;
        }
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t* sector = raw.data() + size_t{k} * kRawSectorBytes;
            std::memcpy(sector, kSync, sizeof kSync);
            // The header holds the disc address, so sector 0 is stored as 00:02:00 in BCD. The
            // byte after it is the sector mode, 2.
            FramesToBcdMsf(s + k + kFirstAddress, sector + 12);
            sector[15] = 2;
            std::memcpy(sector + 16, body.data() + size_t{k} * kSector2336, kSector2336);
        }
        const size_t bytes = size_t{n} * kRawSectorBytes;
        // The write is tested first, so progress is not reported for sectors that did not reach
        // the file.
        if (RawFileWrite(raw.data(), 1, bytes, bin) != bytes)
            status = kImageCannotWrite;
        else if (Send(&record, kOutputProgress, s + n, TotalSectors))
            status = kVcdSaveStopped;
    }
    RawFileClose(bin);
    return status;
}

int TOrvelVCDControl::WriteCueSheet(const char* cuePath, const std::string& binPath)
{
    // Just the file name is stored, without a folder, so BIN and cue sheet can be moved together.
    std::string text = "FILE \"" + FileNamePart(binPath) + "\" BINARY\r\n";
    text += "   TRACK 01 MODE2/2352\r\n      INDEX 01 00:00:00\r\n";
    for (size_t i = 0; i < Tracks.size(); ++i) {
        // Cue positions count from the start of the BIN, so the 150 frames used in the control
        // files are not added: sector 452 becomes 00:06:02. The index points past the track's
        // pregap, at its front margin.
        const uint32_t start = static_cast<uint32_t>(Tracks[i]->TrackStart) + TrackAreaStart;
        char lines[96];
        std::snprintf(lines, sizeof lines, "   TRACK %02d MODE2/2352\r\n      INDEX 01 %02d:%02d:%02d\r\n",
                      static_cast<int>(i + 2), static_cast<int>(start / 4500), static_cast<int>(start / 75 % 60),
                      static_cast<int>(start % 75));
        text += lines;
    }
    OrvelRAWFile* cue = RawFileOpen(cuePath, "wb");
    if (!cue)
        return kImageNothingOpen;
    const bool ok = RawFileWrite(text.data(), 1, text.size(), cue) == text.size();
    RawFileClose(cue);
    return ok ? 0 : kImageCannotWrite;
}

int TOrvelVCDControl::SaveImage(const char* targetPath, WriteProgressCallback progress, void* user)
{
    if (!targetPath || !*targetPath || !RootFolder)
        return kImageNothingOpen;
    const std::string binPath = BinPathForCue(targetPath);
    // A cue sheet named like its BIN would be written over the BIN.
    if (binPath == targetPath)
        return kImageNothingOpen;
    // Creating either file would empty what the disc is read from.
    if (IsOwnInput(targetPath) || IsOwnInput(binPath))
        return kImageTargetIsSource;
    OrvelOuputControl context(this, progress, user);
    SaveRecord record{progress, user, &context, false, {}};
    // The record lives on this function's stack, so Callback and UserData have to be reset before
    // it returns; all paths from here on reach that code.
    Callback = SaveProgress;
    UserData = &record;
    const std::string folder = CreateTempWorkFolder();
    int status = folder.empty() ? kVcdSaveFailed : PrepareImage(folder.c_str());
    if (status == 0)
        status = WriteBin(binPath, progress, user, &context);
    // The cue sheet is written last, so it is not created for a BIN that failed or was stopped.
    if (status == 0)
        status = WriteCueSheet(targetPath, binPath);
    // The work files lie in the folder that is removed below, so they are closed first.
    CloseTempFiles();
    Callback = nullptr;
    UserData = nullptr;
    if (!folder.empty())
        RemoveFolderTree(folder);
    return status;
}
