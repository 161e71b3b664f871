#include "imagefiles/convert_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/image_lock.h"
#include "imagefiles/raw_sector.h"

void ConvertObserver::ReportRange(uint64_t maximum) const
{
    if (Range)
        Range(maximum);
}

void ConvertObserver::ReportPosition(uint64_t position) const
{
    if (Position)
        Position(position);
}

ConvertOutput::~ConvertOutput()
{
    Close();
}

int ConvertOutput::Create(const std::string& path)
{
    Close();
    // Emptied only once its lock is held: the file may be an image another
    // program reads or saves in place.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    written_ = 0;
    if (fd_ < 0)
        return kImageNotFound;
    const orvel::ImageFileLock::Result locked = orvel::ImageFileLock::ExcludeOn(fd_);
    if (locked != orvel::ImageFileLock::Result::Taken) {
        close(fd_);
        fd_ = -1;
        return locked == orvel::ImageFileLock::Result::Busy    ? kImageSaveInProgress
               : locked == orvel::ImageFileLock::Result::InUse ? kImageOpenElsewhere
                                                               : kImageNotFound;
    }
    struct stat st;
    positioned_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (positioned_ && st.st_size != 0 && ftruncate(fd_, 0) != 0) {
        close(fd_);
        fd_ = -1;
        return kImageCannotWrite;
    }
    return kImageOk;
}

namespace {

// Bytes per write call.  A write of megabytes makes the file system ask for
// page-cache folios of that size, and on a machine whose memory is taken up
// by cache the kernel then compacts memory inside the write, which costs
// more than the copy itself.  Pieces of a quarter megabyte are served
// without that, and against 16 KiB pieces they save about a fifth of the
// system time the page-cache copy costs (per-folio and per-call overhead).
constexpr size_t kWritePiece = 262144;

int WriteFailure(int error)
{
    return (error == ENOSPC || error == EDQUOT || error == EFBIG) ? kImageDiskFull : kImageCannotWrite;
}

}  // namespace

int ConvertOutput::Write(const void* data, size_t length)
{
    if (fd_ < 0)
        return kImageCannotWrite;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length != 0) {
        ssize_t done = write(fd_, p, std::min(length, kWritePiece));
        if (done < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error is a full device.
        if (done <= 0)
            return done == 0 ? kImageDiskFull : WriteFailure(errno);
        p += done;
        length -= static_cast<size_t>(done);
        written_ += static_cast<uint64_t>(done);
    }
    return kImageOk;
}

void AdvancePieces(iovec*& first, size_t& count, size_t bytes)
{
    while (count != 0 && bytes >= first->iov_len) {
        bytes -= first->iov_len;
        ++first;
        --count;
    }
    if (count != 0) {
        first->iov_base = static_cast<uint8_t*>(first->iov_base) + bytes;
        first->iov_len -= bytes;
    }
}

int ConvertOutput::WriteAt(const iovec* pieces, size_t count, uint64_t offset)
{
    if (fd_ < 0)
        return kImageCannotWrite;
    // The kernel takes at most IOV_MAX pieces a call and may take fewer
    // bytes than asked; what is left goes again from where it stopped.
    std::vector<iovec> left(pieces, pieces + count);
    iovec* first = left.data();
    while (count != 0) {
        const int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
        ssize_t done = pwritev(fd_, first, batch, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done == 0 ? kImageDiskFull : WriteFailure(errno);
        offset += static_cast<uint64_t>(done);
        AdvancePieces(first, count, static_cast<size_t>(done));
    }
    return kImageOk;
}

int ConvertOutput::Settle(uint64_t end)
{
    if (fd_ < 0)
        return kImageCannotWrite;
    // A device or pipe was written in order and is where it should be.
    if (!positioned_)
        return kImageOk;
    struct stat st;
    if (fstat(fd_, &st) != 0)
        return WriteFailure(errno);
    if (static_cast<uint64_t>(st.st_size) > end && ftruncate(fd_, static_cast<off_t>(end)) != 0)
        return WriteFailure(errno);
    if (lseek(fd_, static_cast<off_t>(end), SEEK_SET) < 0)
        return WriteFailure(errno);
    written_ = end;
    return kImageOk;
}

int ConvertOutput::Close()
{
    if (fd_ < 0)
        return kImageOk;
    int result = close(fd_) == 0 ? kImageOk : WriteFailure(errno);
    fd_ = -1;
    return result;
}

void LayMode1Sector(const uint8_t* data, size_t length, uint64_t sector, uint8_t* raw)
{
    length = std::min<size_t>(length, 2048);
    LayRawSectorHeader(raw, static_cast<uint32_t>(kLeadInFrames + sector), 1);
    std::memcpy(raw + 16, data, length);
    std::memset(raw + 16 + length, 0, 2048 - length);
    CompleteRawSector(raw);
}

void Mode1SectorWriter::Next(const uint8_t* data, size_t length, uint8_t* raw)
{
    LayMode1Sector(data, length, sectors_++, raw);
}

std::string FileNameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CuePathFor(const std::string& binPath)
{
    // Only the name's own dot counts: "out.d/disc" has no extension.
    const std::string name = FileNameOf(binPath);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return binPath + ".cue";
    return binPath.substr(0, binPath.size() - name.size() + dot + 1) + "cue";
}

std::string SingleTrackCueText(const std::string& binName)
{
    return "FILE \"" + binName + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
}

namespace {

std::string MsfLine(const char* word, uint32_t frames)
{
    char line[64];
    std::snprintf(line, sizeof line, "     %s %02u:%02u:%02u\r\n", word, frames / kCueFramesPerMinute,
                  frames / kCueFramesPerSecond % 60, frames % kCueFramesPerSecond);
    return line;
}

std::string TrackLines(const _CUE_TRACK_INFO& track)
{
    static const char* const kModeWords[] = {"AUDIO", "MODE0", "MODE1", "MODE2"};
    const int mode = track.Mode >= kCueAudio && track.Mode <= kCueMode2 ? track.Mode : kCueMode1;
    char line[64];
    // Audio has one sector size and its word takes none: cue readers refuse
    // "AUDIO/2352".
    std::snprintf(line, sizeof line, "   TRACK %02d %s%s\r\n", track.TrackNumber % 100, kModeWords[mode],
                  mode == kCueAudio ? "" : "/2352");
    std::string text = line;
    if (track.Flags & (kCueFlag4Ch | kCueFlagPre | kCueFlagDcp)) {
        text += "     FLAGS";
        if (track.Flags & kCueFlag4Ch)
            text += " 4CH";
        if (track.Flags & kCueFlagPre)
            text += " PRE";
        if (track.Flags & kCueFlagDcp)
            text += " DCP";
        text += "\r\n";
    }
    if (track.Pregap != 0)
        text += MsfLine("PREGAP", track.Pregap);
    text += MsfLine("INDEX 01", track.Start);
    if (track.Postgap != 0)
        text += MsfLine("POSTGAP", track.Postgap);
    return text;
}

}  // namespace

std::string MultiTrackCueText(const std::string& binName, const std::vector<_CUE_TRACK_INFO>& tracks)
{
    std::string text = "FILE \"" + binName + "\" BINARY\r\n";
    int session = -1;
    for (const _CUE_TRACK_INFO& track : tracks) {
        if (tracks.size() > 1 && track.Session != session) {
            char line[32];
            std::snprintf(line, sizeof line, "REM SESSION %02d\r\n", track.Session % 100);
            text += line;
            session = track.Session;
        }
        text += TrackLines(track);
    }
    return text;
}

int WriteTextFile(const std::string& path, const std::string& text)
{
    ConvertOutput out;
    int result = out.Create(path);
    if (result == kImageOk)
        result = out.Write(text.data(), text.size());
    int closed = out.Close();
    return result != kImageOk ? result : closed;
}

int RefuseOwnInput(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs)
{
    for (const std::string& output : outputs) {
        struct stat out;
        if (output.empty() || stat(output.c_str(), &out) != 0)
            continue;
        for (const std::string& input : inputs) {
            struct stat in;
            if (!input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                return kImageTargetIsSource;
        }
    }
    return kImageOk;
}
