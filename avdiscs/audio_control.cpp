/*
 * Keeps an ordered list of audio tracks, serves them as one continuous run of sectors and writes
 * that run out as a BIN with its cue sheet. Tracks enter from single sound files through
 * InsertFile or from an opened image through LoadFromCue, which also fills the data-file table
 * that ReadImageSectors reads. ReadSectors follows a cursor (track, document position, offset in
 * the track) that survives between calls, so reading in sequence needs no search; a change to the
 * list resets it. A source that fails does not stop ReadSectors but leaves its status in
 * ReadStatus, which must be cleared before a run and tested during it, as SaveBinCue does.
 */
#include "avdiscs/audio_control.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "avdiscs/audio_file_names.h"
#include "core/status_codes.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"

namespace {

// Sectors per block of the save.
constexpr uint32_t kSaveBlock = 10;

struct FileCloser {
    OrvelRAWFile* file;
    ~FileCloser() { RawFileClose(file); }
};

}  // namespace

// Each start is the sum of the lengths before it, so the last length affects nothing. With 75
// frames a second, lengths 1000 and 500 put track 1 at 00:00:00 and track 2 at sector 1000, which
// is 13 seconds and 25 frames: 00:13:25.
std::string FormatAudioCueSheet(const std::string& binName, const std::vector<uint32_t>& lengths)
{
    std::string text = "FILE \"" + binName + "\" BINARY\r\nREM SESSION 01\r\n";
    uint64_t start = 0;
    // With two-digit fields the two lines take 44 bytes, which leaves ample room for longer minute
    // counts.
    char line[96];
    for (size_t i = 0; i < lengths.size(); ++i) {
        // Minutes are printed in full: an image past 99 minutes still
        // reloads at the right places.
        std::snprintf(line, sizeof line, "   TRACK %02zu AUDIO\r\n      INDEX 01 %02llu:%02llu:%02llu\r\n", i + 1,
                      static_cast<unsigned long long>(start / kCueFramesPerMinute),
                      static_cast<unsigned long long>(start / kCueFramesPerSecond % 60),
                      static_cast<unsigned long long>(start % kCueFramesPerSecond));
        text += line;
        start += lengths[i];
    }
    return text;
}

TOrvelAudioControl::TOrvelAudioControl() = default;

TOrvelAudioControl::~TOrvelAudioControl()
{
    Clear();
}

int TOrvelAudioControl::Close()
{
    Clear();
    return 0;
}

// Leaves Pregap and CancelRequested as they are. Streams not marked Owned belong to SourceImage
// and must not be closed here.
void TOrvelAudioControl::Clear()
{
    for (TOrvelAudioTrack* track : Tracks) delete track;
    Tracks.clear();
    for (AudioDataFile& data : DataFiles)
        if (data.Owned)
            RawFileClose(data.File);
    DataFiles.clear();
    delete SourceImage;
    SourceImage = nullptr;
    TotalSectors = 0;
    ResetCursor();
    Modified = 0;
    ReadStatus = 0;
}

void TOrvelAudioControl::ResetCursor()
{
    // No 32-bit position equals -1 once widened to 64 bits, so the next ReadSectors has to go
    // through SeekCursor.
    ReadTrack = -1;
    ReadPosition = -1;
    ReadOffset = -1;
}

void TOrvelAudioControl::RecountSectors()
{
    uint64_t total = 0;
    for (const TOrvelAudioTrack* track : Tracks) total += track->Length;
    TotalSectors = static_cast<uint32_t>(total);
}

int TOrvelAudioControl::AppendFile(const char* path)
{
    return InsertFile(-1, path);
}

int TOrvelAudioControl::InsertFile(int index, const char* path)
{
    if (Tracks.size() >= kAudioMaxTracks)
        return kAudioTooManyTracks;
    // The track is built and measured before it joins the list, so a refusal leaves list, total
    // and cursor untouched.
    auto* track = new TOrvelAudioTrack(this);
    int status = track->SetSourceFile(path);
    // The sum is widened first: in 32 bits, 4294967290 + 10 would wrap to 4 and pass.
    if (status == 0 && uint64_t(TotalSectors) + track->Length > std::numeric_limits<uint32_t>::max())
        status = 1;  // no disc, nor the sector counts, holds that much
    if (status != 0) {
        delete track;
        return status;
    }
    if (index < 0 || static_cast<size_t>(index) >= Tracks.size())
        Tracks.push_back(track);
    else
        Tracks.insert(Tracks.begin() + index, track);
    TotalSectors += track->Length;
    Modified = 1;
    // The cursor's track index no longer names the same track.
    ResetCursor();
    return 0;
}

void TOrvelAudioControl::DeleteTrack(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= Tracks.size())
        return;
    // The track's destructor closes its decoder. The image's data files stay open even when its
    // last track goes, so ReadsFile still reports them.
    delete Tracks[index];
    Tracks.erase(Tracks.begin() + index);
    RecountSectors();
    Modified = 1;
    ResetCursor();
}

bool IsAllAudioTracks(OrvelCUEFile* cue)
{
    const auto& tracks = cue->Tracks();
    // all_of is true for an empty list, hence the separate test.
    return !tracks.empty() && std::all_of(tracks.begin(), tracks.end(),
                                          [](const _CUE_TRACK_INFO& t) { return t.Mode == kCueAudio; });
}

namespace {

// By the kind alone: a path that no cue-sheet reader reads is not opened.
bool IsCueReader(const char* path)
{
    std::unique_ptr<OrvelFile> probe(CreateImageFile(path, 0));
    // The cast yields null for a null probe too, so a path the factory has no reader for counts as
    // no cue sheet.
    return dynamic_cast<OrvelCUEFile*>(probe.get()) != nullptr;
}

}  // namespace

bool IsAudioCueImage(const char* path, ImageFileCallback callback, void* owner)
{
    if (!IsCueReader(path))
        return false;
    std::unique_ptr<OrvelFile> file;
    if (OpenImageFileForReading(path, {.Callback = callback, .CallbackUser = owner}, file) != 0)
        return false;
    auto* cue = dynamic_cast<OrvelCUEFile*>(file.get());
    return cue && IsAllAudioTracks(cue);
}

int TOrvelAudioControl::LoadCueImage(const char* path, ImageFileCallback callback, void* owner)
{
    if (!IsCueReader(path))
        return kAudioNotCueReader;
    std::unique_ptr<OrvelFile> file;
    // Only kImageNotFound is translated; other statuses pass through unchanged.
    if (int status = OpenImageFileForReading(path, {.Callback = callback, .CallbackUser = owner}, file))
        return status == kImageNotFound ? kAudioImageNotOpened : status;
    auto* cue = dynamic_cast<OrvelCUEFile*>(file.get());
    if (!cue)
        return kAudioNotCueReader;
    // On failure the smart pointer still owns the reader and deletes it.
    int status = LoadFromCue(cue);
    if (status == 0)
        file.release();  // the document keeps it as SourceImage
    return status;
}

int TOrvelAudioControl::LoadFromCue(OrvelCUEFile* cue)
{
    // Reloading from the document's own reader must not delete it first.
    if (cue == SourceImage)
        SourceImage = nullptr;
    // The old contents go before the new image is judged, so a refusal leaves the document empty.
    // The reader stays the caller's until 0 is returned, even if it was SourceImage before.
    Clear();
    if (!IsAllAudioTracks(cue))
        return kAudioNotAudioOnly;
    const auto& records = cue->Tracks();
    const uint64_t total = cue->SectorCount();
    // Each track runs to the next one's start, the last to the end of the
    // data: starts that fall or lie past the data would make lengths that
    // wrap round and read far past the image.
    for (size_t i = 0; i < records.size(); ++i) {
        // Starts 0, 300, 200 would give the second track 200 - 300, which wraps to 4294967196
        // sectors. Equal starts are refused as well.
        if (records[i].Start >= total || (i > 0 && records[i].Start <= records[i - 1].Start))
            return kImageInvalidDiskFormat;
    }
    if (total > std::numeric_limits<uint32_t>::max())
        return kImageInvalidDiskFormat;
    // A new track copies the document's Pregap and SetPosition adds it to the length, so the zero
    // must be in place before the tracks are built. The old value is restored for files added
    // later.
    const int pregap = Pregap;
    Pregap = 0;  // image tracks carry their silence in their data
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t start = records[i].Start;
        // With starts 0 and 300 and a total of 1000, the tracks get 300 and 700 sectors.
        const uint64_t end = i + 1 < records.size() ? records[i + 1].Start : total;
        auto* track = new TOrvelAudioTrack(this);
        track->SetPosition(static_cast<int>(i + 1), start, static_cast<uint32_t>(end - start));
        Tracks.push_back(track);
        TotalSectors += track->Length;
    }
    Pregap = pregap;
    for (const OrvelCUEFile::DataFile& data : cue->DataFiles()) {
        AudioDataFile entry;
        entry.Path = data.Path;
        entry.FirstSector = data.FirstSector;
        entry.SectorCount = data.SectorCount;
        if (!data.Path.empty()) {
            entry.File = RawFileOpen(data.Path.c_str(), "rb");
            entry.Owned = true;
        } else {
            entry.File = cue->RawFile;  // the reader's own stream of raw sectors
        }
        // The failed entry is not in the table yet; Clear closes the streams opened before it.
        if (!entry.File) {
            Clear();
            return kAudioNotCueReader;
        }
        DataFiles.push_back(entry);
    }
    if (DataFiles.empty()) {
        Clear();
        return kAudioNotCueReader;
    }
    // Set last, because Clear on the failure paths above would otherwise delete a reader the
    // caller still owns.
    SourceImage = cue;
    return 0;
}

// Splits the request where one data file ends and the next begins. With files of 100 and 200
// sectors, 30 sectors from 90 become 10 from the end of the first and 20 from the start of the
// second. A sector in no file ends the read short.
uint32_t TOrvelAudioControl::ReadImageSectors(uint64_t first, uint32_t count, uint8_t* buffer)
{
    uint32_t done = 0;
    while (done < count) {
        const uint64_t sector = first + done;
        auto file = std::find_if(DataFiles.begin(), DataFiles.end(), [sector](const AudioDataFile& d) {
            return sector >= d.FirstSector && sector - d.FirstSector < d.SectorCount;
        });
        if (file == DataFiles.end())
            break;
        const uint64_t within = sector - file->FirstSector;
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, file->SectorCount - within));
        const size_t bytes = size_t(piece) * kAudioSectorSize;
        const size_t got = RawFileReadAt(file->File, within * kAudioSectorSize, buffer + size_t(done) * kAudioSectorSize, bytes);
        // Only whole sectors count; the bytes of a partial one are left for the caller to
        // overwrite.
        done += static_cast<uint32_t>(got / kAudioSectorSize);
        if (got != bytes)
            break;
    }
    return done;
}

// Compares file identity, so another spelling of a path or a link to the file is recognised. A
// path that does not exist matches nothing.
bool TOrvelAudioControl::ReadsFile(const std::string& path) const
{
    for (const TOrvelAudioTrack* track : Tracks)
        if (track->FromFile && SameFile(path, track->SourcePath))
            return true;
    for (const AudioDataFile& data : DataFiles)
        if (!data.Path.empty() && SameFile(path, data.Path))
            return true;
    return false;
}

// With lengths 1000 and 500, position 1200 fails the first test, then passes 1200 < 1500 and gives
// track 1, offset 200. A position past the end returns false and leaves the cursor where it was.
bool TOrvelAudioControl::SeekCursor(uint32_t position)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < Tracks.size(); ++i) {
        if (position < sum + Tracks[i]->Length) {
            // Closes the track being left, as its index is about to be lost. The same track needs
            // no close here, since OpenSource does that itself.
            if (ReadTrack >= 0 && static_cast<size_t>(ReadTrack) < Tracks.size() && ReadTrack != int(i))
                Tracks[ReadTrack]->CloseSource();
            ReadTrack = static_cast<int>(i);
            ReadPosition = position;
            ReadOffset = static_cast<int64_t>(position - sum);
            // A source that will not open still counts as found: the read goes on with silence and
            // the status tells of it.
            if (Tracks[i]->OpenSource() != 0 && ReadStatus == 0)
                ReadStatus = kImageCannotOpenFile;
            return true;
        }
        sum += Tracks[i]->Length;
    }
    return false;
}

uint32_t TOrvelAudioControl::ReadSectors(uint32_t position, uint8_t* buffer, uint32_t count)
{
    if (count == 0)
        return 0;
    if (int64_t(position) != ReadPosition && !SeekCursor(position))
        return 0;
    // After the last sector the cursor rests one past the last track, so a further read at
    // TotalSectors skips the seek and ends here.
    if (ReadTrack < 0 || static_cast<size_t>(ReadTrack) >= Tracks.size())
        return 0;
    uint32_t done = 0;
    for (;;) {
        TOrvelAudioTrack* track = Tracks[ReadTrack];
        const uint32_t offset = static_cast<uint32_t>(ReadOffset);
        // ReadOffset does not pass the track's length, so the subtraction cannot wrap. Reading 10
        // sectors from 995 in tracks of 1000 and 500 takes 5 here and 5 in the next round.
        const uint32_t e = std::min(count, track->Length - offset);
        uint8_t* out = buffer + size_t(done) * kAudioSectorSize;
        const uint32_t got = track->ReadSectors(offset, e, out);
        if (got < e) {
            // What the source did not give is silence, and the caller can
            // tell from ReadStatus that the track was not read whole.
            std::memset(out + size_t(got) * kAudioSectorSize, 0, size_t(e - got) * kAudioSectorSize);
            if (ReadStatus == 0)
                ReadStatus = track->FromFile ? kImageCannotOpenFile : kImageReadFailed;
        }
        ReadPosition += e;
        ReadOffset += e;
        done += e;
        // Moves on as soon as a track is used up, even if the request is already met, so that the
        // next call in sequence finds its source open.
        if (ReadOffset >= track->Length) {
            track->CloseSource();
            ++ReadTrack;
            ReadOffset = 0;
            if (static_cast<size_t>(ReadTrack) >= Tracks.size())
                return done;
            if (Tracks[ReadTrack]->OpenSource() != 0 && ReadStatus == 0)
                ReadStatus = kImageCannotOpenFile;
        }
        if (e == count)
            return done;
        count -= e;
    }
}

int TOrvelAudioControl::SaveBinCue(const char* cuePath, AudioSaveCallback callback, void* user)
{
    if (Tracks.empty() || TotalSectors == 0)
        return 0;
    const std::string binPath = BinPathForCue(cuePath);
    // A cue path ending in ".bin" would have the sheet written over the BIN.
    if (binPath == cuePath)
        return 1;
    // Has to come before the files are opened for writing, which empties them.
    if (ReadsFile(binPath) || ReadsFile(cuePath))
        return kImageTargetIsSource;
    OrvelRAWFile* bin = RawFileOpen(binPath.c_str(), "wb");
    if (!bin)
        return 1;
    int status = 0;
    {
        // The inner scope closes the BIN before it is unlinked or the cue sheet is begun.
        FileCloser closer{bin};
        if (callback)
            callback(this, user, 1, 0, TotalSectors);
        // The reset makes the first read reopen its source, and a status left by an earlier reader
        // would otherwise end the save at its first block.
        ResetCursor();
        ReadStatus = 0;
        std::vector<uint8_t> buffer(size_t(kSaveBlock) * kAudioSectorSize);
        for (uint32_t position = 0; position < TotalSectors;) {
            if (CancelRequested.load() != 0) {
                status = kAudioCancelled;
                break;
            }
            // A total of 25 sectors is written as 10, 10 and 5.
            const uint32_t n = std::min(kSaveBlock, TotalSectors - position);
            ReadSectors(position, buffer.data(), n);
            // Tested before the write, so silence standing in for unread sectors does not reach
            // the BIN.
            if (ReadStatus != 0) {
                status = ReadStatus;
                break;
            }
            if (RawFileWrite(buffer.data(), 1, size_t(n) * kAudioSectorSize, bin) != size_t(n) * kAudioSectorSize) {
                status = kImageCannotWrite;
                break;
            }
            position += n;
            if (callback)
                callback(this, user, 1, position, TotalSectors);
        }
    }
    if (status != 0) {
        // A stop can leave a decoder open in mid-track, and the reset forgets which one. A full
        // run needs no such step, since ReadSectors closes the last track.
        if (ReadTrack >= 0 && static_cast<size_t>(ReadTrack) < Tracks.size())
            Tracks[ReadTrack]->CloseSource();
        ResetCursor();
        unlink(binPath.c_str());
        return status;
    }
    FileCloser cue{RawFileOpen(cuePath, "wb")};
    if (!cue.file)
        return 1;
    std::vector<uint32_t> lengths;
    // Length includes the trailing silence, which is in the BIN too, so the printed starts match
    // the data.
    for (const TOrvelAudioTrack* track : Tracks) lengths.push_back(track->Length);
    const std::string text = FormatAudioCueSheet(FileNamePart(binPath), lengths);
    if (RawFileWrite(text.data(), 1, text.size(), cue.file) != text.size())
        return kImageCannotWrite;
    return 0;
}
