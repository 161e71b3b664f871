// The parts of the recovery of a stopped save (save_record.h), shared by
// its files: finding a record and opening it (save_record_finding.cpp),
// what its bytes and the image's prove (save_record_proving.cpp), applying
// it (save_record_applying.cpp), and the one table of what the open does
// with what each record proves (save_record_recovery.cpp).  Only those files
// include it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imagefiles/save_record.h"
#include "imagefiles/save_record_format.h"

class OrvelFile;

namespace orvel::save_record::recovery {

using namespace format;

constexpr uint64_t kChunkBytes = 1024 * 1024;
// How far past what the save wrote its final length may reach (sectors it
// placed and left zero at the image's end).
constexpr uint64_t kFinalSlack = 64ull * 1024 * 1024;
// Records of other names looked at in the image's folder, at most.
constexpr int kMostCandidates = 256;

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// What one record is, read from its header alone.
struct Header {
    int Version = 0;  // 4; 1 to 3 for older builds; 0 for no record of ours
    bool Intact = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t OldLength = 0;
    StreamLayout Layout;
    uint32_t Fingerprint = 0;
    // How far the save noted it may have grown the file before it
    // stopped: not at all (older builds), up to GrownTo with its writes
    // before the last one settled up to Settled, or a note that does not
    // hold together.
    enum class Growth { NotNoted, Noted, Damaged };
    Growth Grown = Growth::NotNoted;
    uint64_t GrownTo = 0;
    uint64_t Settled = 0;
};

// A record file's descriptor, read with positioned reads.
class RecordFd {
public:
    RecordFd() = default;
    RecordFd(const RecordFd&) = delete;
    RecordFd& operator=(const RecordFd&) = delete;
    ~RecordFd() { Close(); }
    void Adopt(int fd) { Close(); fd_ = fd; }
    bool IsOpen() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int64_t ReadAt(void* buffer, size_t size, uint64_t offset)
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(fd_, static_cast<uint8_t*>(buffer) + done, size - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && !error_)
                error_ = errno;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        return static_cast<int64_t>(done);
    }
    // The first error a read of the record met (0: none): a part of it the
    // disk would not give back may hold its seal as well as anything else.
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// The record file, opened without following a link and without waiting
// on anything that is not a regular file.
struct RecordFile {
    std::string Path;
    RecordFd File;
    struct stat Info {};
    bool Link = false;
    bool Regular = false;
    // A regular file there whose bytes cannot be read: it may be a sealed
    // record as well as anything else.
    std::string Unreadable;
    std::vector<uint8_t> Head;  // up to kHeaderBytes
    Header Parsed;
};

// What became of one record.  Busy: it needs the image written, and other
// programs hold the image open, so it is not written now.  WouldWrite: a
// look that writes nothing (Context::Dry) reached the point where the image
// or the record would be written.  Ignored: nothing that proves anything of
// this image; the mark that leads to it goes.
enum class Outcome { Done, LeftAlone, Unfinished, Busy, WouldWrite, Ignored };

// Where a record was found: beside the name the image was opened by,
// beside another name of it in that folder, or where its mark names it.
// It decides only whether the record goes once it is applied.
enum class Lies { BesideThisName, BesideAnotherName, WhereMarked };

// Why a record was refused, as a look that tells nothing (Context::Dry)
// heard it: damaged, or not applied for another reason.
struct Refusal {
    bool Damaged = false;
    std::string Why;
};

struct Context {
    OrvelFile* Stream;
    const char* ImagePath;
    struct stat Image {};
    std::vector<std::string>* Notices;
    // The descriptor the image's lock was taken through: the image is read,
    // written, flushed and cut only through it, never by name.
    int Fd = -1;
    // Whether that lock is held exclusively and the descriptor writes;
    // otherwise nothing is written or removed.  OthersHold: the exclusive
    // lock was refused because other programs have the image open.
    bool MayWrite = false;
    bool OthersHold = false;
    // A look only: nothing is written or told, and what would write stops
    // at WouldWrite.  Taken first under the shared lock, so that a record
    // that will be left alone never makes a read open the image for
    // writing, and to prove a record of another file by the image's bytes.
    bool Dry = false;
    // A record of another file is proven by its pieces only when some of
    // them show the image as before or after the save (or its samples do):
    // one with none fits any image.
    bool MustShow = false;
    // Where a look keeps why it would refuse the record.
    Refusal* Heard = nullptr;

    void Tell(const std::string& text) const
    {
        if (Notices && !Dry)
            Notices->push_back(text);
    }
    Outcome LeftAlone(const std::string& text) const
    {
        Tell(text);
        return Outcome::LeftAlone;
    }
    Outcome Unfinished(const RecordFile& record, const std::string& why) const
    {
        if (Heard)
            *Heard = {false, why};
        Tell("The save record " + Quoted(record.Path) + " is not applied: " + why +
             ". The image may hold a save that stopped half-way; move the record away to open the image as it is.");
        return Outcome::Unfinished;
    }
    Outcome Damaged(const RecordFile& record, const std::string& why) const
    {
        if (Heard)
            *Heard = {true, why};
        Tell("The save record " + Quoted(record.Path) + " is damaged (" + why +
             "). The image may hold a save that stopped half-way; move the record away to open the image as it is.");
        return Outcome::Unfinished;
    }
    // Before anything of the image is written: only under the image's
    // exclusive lock.  nullopt when it is held.
    std::optional<Outcome> CannotWrite(const RecordFile& record) const
    {
        if (Dry)
            return Outcome::WouldWrite;
        if (MayWrite)
            return std::nullopt;
        if (OthersHold)
            return Outcome::Busy;
        return Unfinished(record, "the image cannot be written");
    }
    Outcome DoesNotFit(const RecordFile& record) const
    {
        return LeftAlone("The save record " + Quoted(record.Path) +
                         " does not fit the image any more (the image was changed or replaced after that save "
                         "stopped); it was left alone and the image opens as it is.");
    }
};

inline std::string Reason() { return std::strerror(errno); }

// A sealed record, checked and applied.
struct Sealed {
    uint64_t DataBytes = 0;
    uint64_t Entries = 0;
    uint64_t FinalLength = 0;
    uint64_t WrittenEnd = 0;
    uint32_t Samples = 0;
    uint64_t Parts = 0;
    uint64_t IndexAt = 0;
    uint64_t SamplesAt = 0;
    uint64_t PartsAt = 0;
    bool FromStamp = false;
};

// Reads the index and samples in bounded chunks, one entry at a time.
template <typename Each>
bool ForEachEntry(RecordFd& file, uint64_t at, uint64_t count, uint64_t entryBytes, Each each)
{
    std::vector<uint8_t> chunk;
    const uint64_t perChunk = kChunkBytes / entryBytes;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(perChunk, count - done);
        chunk.resize(static_cast<size_t>(n * entryBytes));
        if (file.ReadAt(chunk.data(), chunk.size(), at + done * entryBytes) != static_cast<int64_t>(chunk.size()))
            return false;
        for (uint64_t i = 0; i < n; ++i)
            if (!each(chunk.data() + i * entryBytes))
                return false;
        done += n;
    }
    return true;
}

// The checksums of the pieces' parts, read in order in bounded chunks
// beside the walk over the index.
class PartCursor {
public:
    PartCursor(RecordFd& file, uint64_t at, uint64_t count) : file_(file), at_(at), left_(count) {}
    bool Next(uint32_t& crc)
    {
        if (next_ == chunk_.size()) {
            const uint64_t n = std::min(left_, kChunkBytes / kPartCrcBytes);
            if (n == 0)
                return false;
            chunk_.resize(static_cast<size_t>(n * kPartCrcBytes));
            if (file_.ReadAt(chunk_.data(), chunk_.size(), at_) != static_cast<int64_t>(chunk_.size()))
                return false;
            at_ += chunk_.size();
            left_ -= n;
            next_ = 0;
        }
        crc = Get32(chunk_.data() + next_);
        next_ += kPartCrcBytes;
        return true;
    }
    bool AllRead() const { return left_ == 0 && next_ == chunk_.size(); }

private:
    RecordFd& file_;
    uint64_t at_;
    uint64_t left_;
    std::vector<uint8_t> chunk_;
    size_t next_ = 0;
};

// The image's length against what a save sealed with this record leaves:
// what it wrote, or the final length it was being given.  Longer: bytes lie
// past everything the save wrote or gave the file, which no save of this
// record put there (another program appended them after it stopped).
enum class Tail { Fits, DoesNotFit, Longer };

enum class Fit { Holds, Changed, Damaged, Unreadable, OtherLayout };

// What is known while the pieces are walked.
struct Walk {
    RecordFile& Record;
    const Sealed& Seal;
    OrvelFile* Stream;
    uint64_t ImageLength;
    bool SystemAreaAlike;
    std::vector<uint8_t> Held;
    std::vector<uint8_t> Fresh;
    std::vector<std::pair<uint32_t, uint32_t>> Parts;
    // Pieces whose bytes before and after the save differ and of which the
    // image holds one or the other, part by part: what shows that the image
    // is the one the save left.
    uint64_t Shown = 0;
};

// A sealed record whose header cannot be trusted names no file, layout or
// lengths; the image it lies beside is still shown whole when every piece
// of its index holds the save's bytes, or every one the bytes from before
// it.  Only read here, through the image's own reader.
enum class Whole { No, Saved, AsBefore };

// What the image's mark names: nothing, a record that is gone, or a path
// to look at (never followed through a link, nor opened unless a regular
// file).
enum class MarkState { None, Gone, There };

struct Candidate {
    std::string Path;
    Lies Where;
    // The mark names this path, and nothing is there any more.
    bool Gone = false;
};


// Finding (save_record_finding.cpp).
// Opens the record at path without following a link (one beside the image
// is looked through only to tell the user where it leads, when
// lookThroughLink) and without waiting on anything that is not a regular
// file, and reads its header, bounded.  False when nothing is there.
bool OpenRecord(const std::string& path, RecordFile& record, bool lookThroughLink = true);
bool NamesImage(const Header& header, const struct stat& image);
// A regular file of the user's own, of one name, and no link.
bool Trusted(const RecordFile& record);
std::vector<std::string> OtherRecordsOf(const std::string& primary, const struct stat& image);
MarkState StateOfMark(const std::string& marked);
std::vector<Candidate> RecordsOf(const std::string& primary, const std::string& marked, const struct stat& image);

// Proving (save_record_proving.cpp).
std::optional<uint32_t> FingerprintOf(const Context& context, const StreamLayout& layout);
Piece PieceAt(const uint8_t* entry);
bool BothMarks(const uint8_t* trailer, const char (&magic)[8]);
bool ClaimsSeal(RecordFile& record);
std::string CheckTrailer(RecordFile& record, Sealed& sealed);
uint64_t SaveEnd(const Sealed& sealed);
Tail TailOf(const Sealed& sealed, uint64_t length);
std::string OldLengthFits(const Header& header, const Sealed& sealed, uint64_t length);
Fit WalkPieces(Walk& walk, uint64_t& toWrite, OrvelFile* writer);
Whole WholeByItsPieces(const Context& context, RecordFile& record);

// Applying (save_record_applying.cpp).
bool ReadFailed(const Context& context, RecordFile& record, Outcome& outcome);
// The record judged against the image: finished, undone, left alone or
// refused; it stays where it lies.  What it proves is settled by then: its
// header and its seal hold, and it is the user's own, of one name.
Outcome Judge(const Context& context, RecordFile& record);
// Removes an applied record and makes its removal durable.
bool RemoveRecordFile(const std::string& path);

}  // namespace orvel::save_record::recovery
