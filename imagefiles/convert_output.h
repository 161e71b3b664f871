// What the image converters share: the output file whose every write is
// checked, the Mode 1 raw sector they lay user data into, the cue sheets
// written beside a BIN file, and the check that an output is none of the
// files it is made from.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "imagefiles/cue_sheet.h"

// How a converter talks to whoever runs it: the range of its progress, the
// position inside it, and the cancel flag it looks at before each step.
// Every member may be left empty.
struct ConvertObserver {
    std::function<void(uint64_t maximum)> Range;
    std::function<void(uint64_t position)> Position;
    const std::atomic<bool>* Cancel = nullptr;

    void ReportRange(uint64_t maximum) const;
    void ReportPosition(uint64_t position) const;
    bool Cancelled() const { return Cancel != nullptr && Cancel->load(std::memory_order_relaxed); }
};

// A file created for writing ("wb": created or emptied).  Writes are checked:
// a full disk gives kImageDiskFull, any other failure kImageCannotWrite.
class ConvertOutput {
public:
    ConvertOutput() = default;
    ~ConvertOutput();
    ConvertOutput(const ConvertOutput&) = delete;
    ConvertOutput& operator=(const ConvertOutput&) = delete;

    // kImageOk; kImageNotFound when the file cannot be created;
    // kImageSaveInProgress or kImageOpenElsewhere when it is an image another
    // program saves or has open (nothing of it is changed then).
    int Create(const std::string& path);
    int Write(const void* data, size_t length);
    // True for a regular file: its parts may then be written at their
    // offsets in any order (WriteAt); a device or pipe takes bytes only in
    // order (Write).
    bool Positioned() const { return positioned_; }
    // Writes the pieces one after the other from offset on, leaving the
    // file's position alone; the same codes as Write.
    int WriteAt(const iovec* pieces, size_t count, uint64_t offset);
    // After writes at offsets: the file ends at end (whatever lies past it is
    // cut off) and the next Write goes there.
    int Settle(uint64_t end);
    // Closes the file; a failure the system reports only at close counts as
    // a failed write.  kImageOk when nothing was open.
    int Close();
    uint64_t Written() const { return written_; }

private:
    int fd_ = -1;
    bool positioned_ = false;
    uint64_t written_ = 0;
};

// Drops the first `bytes` bytes from the pieces that first and count name,
// after a call that took only part of them: whole pieces go, and the one it
// stopped in starts where it stopped.
void AdvancePieces(iovec*& first, size_t& count, size_t bytes);

// Lays the block of user data at data (length bytes, a shorter one padded
// with zeros) into raw, which takes 2352 bytes: the Mode 1 sector `sector`
// places after 00:02:00, with its EDC and P/Q parity.
void LayMode1Sector(const uint8_t* data, size_t length, uint64_t sector, uint8_t* raw);

// Lays 2048-byte blocks of user data into raw 2352-byte Mode 1 sectors,
// addressed from 00:02:00 on, with EDC and P/Q parity.
class Mode1SectorWriter {
public:
    // The next sector from data (a shorter block is padded with zeros) into
    // raw, which takes 2352 bytes; the address then advances by one frame.
    void Next(const uint8_t* data, size_t length, uint8_t* raw);
    uint64_t Sectors() const { return sectors_; }

private:
    uint64_t sectors_ = 0;
};

// The cue sheet's path for a BIN output: only the extension after the file
// name's last dot is replaced by "cue"; a name without one gets ".cue".
std::string CuePathFor(const std::string& binPath);

// The one-track sheet of a Mode 1 BIN: FILE with binName as given, TRACK 01
// MODE1/2352, INDEX 01 00:00:00, each line ended by CR LF.
std::string SingleTrackCueText(const std::string& binName);

// The sheet of a multi-track BIN: binName, then per track its REM SESSION
// (when there are several tracks, before each session's first track), TRACK,
// FLAGS, PREGAP, INDEX 01 and POSTGAP lines.
std::string MultiTrackCueText(const std::string& binName, const std::vector<_CUE_TRACK_INFO>& tracks);

// Writes text as the file at path: kImageOk, kImageNotFound when it cannot be
// created, or the write's code.
int WriteTextFile(const std::string& path, const std::string& text);

// kImageTargetIsSource when an output path names the same file (device and
// inode) as one of the inputs; kImageOk otherwise, also when the output does
// not exist yet.
int RefuseOwnInput(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

// The file's name without its folders.
std::string FileNameOf(const std::string& path);
