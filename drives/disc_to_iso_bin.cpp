// The reading job's ISO and BIN/CUE routines.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drives/cd_read_thread.h"
#include "imagefiles/raw_file.h"

namespace {

// Carries out two of the reading job's formats, reporting failures through settings_.ErrorCode and
// progress through SetRange and SetPosition. Both routines first make sure that the drive is ready
// and the track table is usable. ReadToISO then settles on a track, has VolumeEnd measure its
// volume and leaves the copying to CopyDiscToIso. ReadToBinCue writes and closes the cue sheet
// first, then dumps raw sectors from block 0 to the disc's last block, so that the sheet's index
// positions are also positions in the image. A cancel is noticed between chunks and leaves what
// was written so far.
constexpr uint32_t kRawSector = 2352;

// Lets the output files close on each early return of the routines below.
struct RawFileCloser {
    void operator()(OrvelRAWFile* file) const { RawFileClose(file); }
};
using OutputFile = std::unique_ptr<OrvelRAWFile, RawFileCloser>;

bool DriveReady(_CDC_HANDLE1* drive)
{
    uint8_t ready = 0;
    // The command can succeed and still report a unit that is not ready, so both answers count.
    return CDC_TestUnitReady(drive, &ready) && ready == 1;
}

bool ReadTrackTable(_CDC_HANDLE1* drive, _Array<_CDC_TOC_DESC>& toc)
{
    int8_t first = 1, last = 0;
    // An empty table fails here, so callers may index the first track, and rising starts keep the
    // track boundary arithmetic from wrapping.
    return CDC_ReadToc(drive, &first, &last, toc) && toc.GetCount() > 0 && TrackStartsIncrease(toc);
}

// The cue sheet's path: the output path with the extension of its name part
// replaced by ".cue" (appended when the name has none).
std::string CuePathOf(const std::string& output)
{
    const size_t slash = output.find_last_of('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = output.find_last_of('.');
    // A dot in a directory name does not count: "/out/disc.bin" becomes "/out/disc.cue", while
    // "/a.b/disc" becomes "/a.b/disc.cue".
    std::string cue = dot != std::string::npos && dot >= nameAt ? output.substr(0, dot) : output;
    return cue + ".cue";
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptors point into the reply's buffer, so they are valid only while that buffer lives.
struct FullToc {
    int lastSession = 1;
    std::vector<const uint8_t*> descriptors;
    _bufferPtr<char> reply;
};

// The full table of contents of session 1; false when the reply is too
// short to use (the caller then treats the disc as one session).
bool ReadFullTocDescriptors(_CDC_HANDLE1* drive, FullToc& full)
{
    // Stored in the caller's structure before any pointer is taken, so the buffer outlives this
    // function.
    full.reply = CDC_ReadFullToc(drive, 1);
    const int size = full.reply.GetSize();
    if (size < 4)
        return false;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(full.reply.GetData());
    if (CdcGet16(r) < 2)
        return false;
    full.lastSession = r[3];
    // Only descriptors that both the stated length and the reply hold.
    const uint32_t count = std::min<uint32_t>((CdcGet16(r) - 2) / 11, static_cast<uint32_t>(size - 4) / 11);
    for (uint32_t i = 0; i < count; ++i)
        full.descriptors.push_back(r + 4 + 11 * i);
    return true;
}

// One line of the cue sheet; *failed is set when the file did not take it.
// Declared printf-like so that every format and its values are checked.
__attribute__((format(printf, 3, 4))) void CueLine(OrvelRAWFile* cue, bool* failed, const char* format, ...)
{
    char line[1200];
    va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    // A line cut short by the buffer counts as a failure as well. The flag is set and not cleared
    // here, so the caller can write many lines and test it once.
    if (length < 0 || static_cast<size_t>(length) >= sizeof line ||
        RawFileWrite(line, 1, static_cast<size_t>(length), cue) != static_cast<size_t>(length))
        *failed = true;
}

// Writes the cue sheet's lines for every session; false on a session whose
// track numbers the table of contents cannot back.
bool WriteCueSessions(_CDC_HANDLE1* drive, OrvelRAWFile* cue, const FullToc& full, bool haveFull,
                      const _Array<_CDC_TOC_DESC>& toc, bool* failed)
{
    const int trackCount = toc.GetCount();
    for (int s = 1; s <= full.lastSession; ++s) {
        int first = 0, last = 0;
        // Without a full table the disc is one session holding all tracks; the descriptor list is
        // empty then, so the loop below changes nothing.
        if (!haveFull) {
            first = 1;
            last = trackCount;
        }
        for (const uint8_t* d : full.descriptors) {
            if (d[0] != s)
                continue;
            // Points A0 and A1 carry the session's first and last track number in the minutes
            // byte.
            if (d[3] == 0xA0)
                first = d[8];
            else if (d[3] == 0xA1)
                last = d[8];
            if (first != 0 && last != 0)
                break;
        }
        // This check keeps toc[t - 1] below within the table, since the two track numbers come
        // from a separate reply of the drive.
        if (first == 0 || last == 0 || last < first || last > trackCount)
            return false;
        // A disc with one session and one track gets no session line.
        if (!(full.lastSession == 1 && trackCount == 1))
            CueLine(cue, failed, "REM SESSION %02d\r\n", s);
        for (int t = first; t <= last; ++t) {
            const _CDC_TOC_DESC& entry = toc[t - 1];
            CueLine(cue, failed, "   TRACK %02d", t);
            if (entry.control & 4) {
                uint8_t mode = 1;
                // The mode comes from the header of a block slightly inside the track; if that
                // cannot be read, the track is listed as mode 1.
                if (!CDC_ReadHeader(drive, entry.start + 4, &mode))
                    mode = 1;
                if (mode <= 2)
                    CueLine(cue, failed, " MODE%u/2352", unsigned{mode});
            } else {
                CueLine(cue, failed, " AUDIO");
            }
            const uint32_t lba = entry.start;
            // Positions count from the start of the image, which begins at block 0, so the 150
            // frames of a disc address are not added: block 16683 gives 03:42:33.
            CueLine(cue, failed, "\r\n      INDEX 01 %02u:%02u:%02u\r\n", lba / 4500, lba / 75 % 60, lba % 75);
        }
    }
    return true;
}

}  // namespace

void TCDReadThread::ReadToISO()
{
    _CDC_HANDLE1* drive = settings_.Drive;
    if (!DriveReady(drive)) {
        settings_.ErrorCode = kCdReadNoMedium;
        return;
    }
    _Array<_CDC_TOC_DESC> toc(186);
    if (!ReadTrackTable(drive, toc)) {
        settings_.ErrorCode = kCdReadNoTrackInfo;
        return;
    }
    uint32_t start = 16;
    int track = 1;
    if (toc.GetCount() == 1) {
        // A single track needs no question to the user, but the disc may still report where its
        // last session starts. With a track count of 1, LastSessionStart can return no track but
        // 1.
        LastSessionStart(drive, 1, &start, &track);
    } else {
        uint32_t capacity = 0, blockLength = 0;
        // The capacity is just information for the chooser here, so a failure passes 0 and does
        // not end the job.
        if (!CDC_ReadCapacity(drive, &capacity, &blockLength))
            capacity = 0;
        int32_t chosen = -1;
        if (!observer_ || !observer_->ChooseTrack(toc, capacity, &chosen)) {
            // Having no observer counts as a cancel, the same as a refusal in the chooser, and
            // sets no error code.
            settings_.Cancelled = true;
            return;
        }
        // The index comes from outside the job, so it is checked before it selects a table entry.
        if (chosen < 0 || chosen >= toc.GetCount()) {
            settings_.ErrorCode = kCdReadNoTrackInfo;
            return;
        }
        // The volume descriptors begin 16 blocks into the track: one that starts at block 101250
        // has them at 101266.
        start = toc[chosen].start + 16;
        track = chosen + 1;
    }
    if ((toc[track - 1].control & 4) == 0) {
        settings_.ErrorCode = kCdReadAudioTrack;
        return;
    }
    uint32_t end = 0;
    // Measured before the output is opened, because "wb" empties an existing file and a disc that
    // fails here should not cost the user one.
    if (!VolumeEnd(drive, start, &end)) {
        settings_.ErrorCode = kCdReadNoTrackInfo;
        return;
    }
    OutputFile out(RawFileOpen(settings_.OutputPath.c_str(), "wb"));
    if (!out) {
        settings_.ErrorCode = kCdReadCannotCreate;
        return;
    }
    SetRange(0, end);
    IsoCopy copy{drive, settings_.MaxTransfer, &toc, start, track, end};
    // CopyDiscToIso takes a plain function pointer, so the lambda captures nothing and gets the
    // object through user. Its false answer after a cancel ends the copy loop.
    auto progress = [](void* user, uint32_t position) {
        auto* self = static_cast<TCDReadThread*>(user);
        self->SetPosition(position);
        return !self->settings_.Cancelled.load();
    };
    uint64_t lost = 0;
    const int32_t status = CopyDiscToIso(copy, out.get(), progress, this, &lost);
    out.reset();
    settings_.LostSectors += lost;
    // A write failure takes precedence over lost sectors, whose number is kept in LostSectors
    // either way.
    if (status != kCdReadOk)
        settings_.ErrorCode = status;
    else if (lost != 0)
        settings_.ErrorCode = kCdReadSectorsLost;
}

void TCDReadThread::ReadToBinCue()
{
    _CDC_HANDLE1* drive = settings_.Drive;
    settings_.ErrorCode = kCdReadOk;
    if (!DriveReady(drive)) {
        settings_.ErrorCode = kCdReadNoMedium;
        return;
    }
    _Array<_CDC_TOC_DESC> toc(186);
    uint32_t last = 0, blockLength = 0;
    if (!ReadTrackTable(drive, toc) || !CDC_ReadCapacity(drive, &last, &blockLength)) {
        settings_.ErrorCode = kCdReadNoTrackInfo;
        return;
    }
    const std::string cuePath = CuePathOf(settings_.OutputPath);
    // "x.cue" as the output would have the sheet overwrite the image (or
    // the image the sheet): refused before anything is written.
    if (cuePath == settings_.OutputPath) {
        settings_.ErrorCode = kCdReadCannotCreate;
        return;
    }
    OutputFile cue(RawFileOpen(cuePath.c_str(), "wb"));
    if (!cue) {
        settings_.ErrorCode = kCdReadCannotCreate;
        return;
    }
    FullToc full;
    const bool haveFull = ReadFullTocDescriptors(drive, full);
    if (!haveFull) {
        full.lastSession = 1;
        full.descriptors.clear();
    }
    bool failed = false;
    CueLine(cue.get(), &failed, "FILE \"%s\" BINARY\r\n", NameOf(settings_.OutputPath).c_str());
    if (!WriteCueSessions(drive, cue.get(), full, haveFull, toc, &failed))
        settings_.ErrorCode = kCdReadNoTrackInfo;
    else if (failed)
        settings_.ErrorCode = kCdReadWriteFailed;
    cue.reset();
    // A sheet that could not be completed ends the job before the image file is opened.
    if (settings_.ErrorCode != kCdReadOk)
        return;

    OutputFile out(RawFileOpen(settings_.OutputPath.c_str(), "wb"));
    if (!out) {
        settings_.ErrorCode = kCdReadCannotCreate;
        return;
    }
    // The capacity names the last block, which is copied too.
    const uint32_t blocks = last + 1;
    SetRange(0, blocks);
    // The default transfer of 23520 bytes holds exactly 10 raw sectors; a smaller limit than one
    // sector still reads one.
    const uint32_t perRead = std::max<uint32_t>(settings_.MaxTransfer / kRawSector, 1);
    std::vector<uint8_t> buffer(size_t{perRead} * kRawSector);
    // Gaps between sessions come out as zeros and keep their full length, without which the index
    // positions of later sessions would not match the image.
    SectorSource source(drive, true, SessionGaps(drive));
    uint64_t lost = 0;
    for (uint32_t p = 0; p < blocks && !settings_.Cancelled.load();) {
        const uint32_t n = std::min(blocks - p, perRead);
        lost += source.Read(p, n, buffer.data());
        const size_t bytes = size_t{n} * kRawSector;
        if (RawFileWrite(buffer.data(), 1, bytes, out.get()) != bytes) {
            settings_.ErrorCode = kCdReadWriteFailed;
            return;
        }
        p += n;
        SetPosition(p);
    }
    settings_.LostSectors += lost;
    // The image is complete in length, yet the job ends with an error code so that the zeroed
    // sectors do not go unnoticed.
    if (lost != 0)
        settings_.ErrorCode = kCdReadSectorsLost;
}
