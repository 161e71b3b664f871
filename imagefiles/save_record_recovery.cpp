// Finishing or undoing a save in place that stopped (save_record.h): what a
// record beside an image may do to it, decided from the record's header, its
// bounds and the image's own bytes before anything is written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/status_codes.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/save_record.h"
#include "imagefiles/record_mark.h"
#include "imagefiles/save_record_format.h"

namespace orvel::save_record {

using namespace format;

namespace {

constexpr uint64_t kChunkBytes = 1024 * 1024;
// How far past what the save wrote its final length may reach (sectors it
// placed and left zero at the image's end).
constexpr uint64_t kFinalSlack = 64ull * 1024 * 1024;
// Records of other names looked at in the image's folder, at most.
constexpr int kMostCandidates = 256;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// What one record is, read from its header alone.
struct Header {
    int Version = 0;  // 4; 1 to 3 for older builds; 0 for no record of ours
    bool Intact = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t OldLength = 0;
    StreamLayout Layout;
    uint32_t Fingerprint = 0;
};

Header ParseHeader(const uint8_t* bytes, uint64_t size)
{
    Header header;
    if (size < 8)
        return header;
    if (HasMagic(bytes, kHeaderMagic))
        header.Version = 4;
    else if (HasMagic(bytes, kWholePiecesHeaderMagic))
        header.Version = 3;
    else if (HasMagic(bytes, kPiecesHeaderMagic))
        header.Version = 2;
    else if (HasMagic(bytes, kSlotsHeaderMagic))
        header.Version = 1;
    else
        return header;
    const size_t crcAt = header.Version >= 3 ? kHeaderCrcAt : kOldHeaderCrcAt;
    if (size < crcAt + 4 || Get32(bytes + crcAt) != Checksum(bytes, crcAt) || Get32(bytes + kSectorAt) != kSector)
        return header;
    header.Intact = true;
    header.Device = Get64(bytes + kDeviceAt);
    header.Inode = Get64(bytes + kInodeAt);
    header.OldLength = Get64(bytes + kOldLengthAt);
    if (header.Version >= 3) {
        header.Layout = {true, static_cast<int64_t>(Get64(bytes + kSixteenAt)), Get32(bytes + kStrideAt),
                         bytes[kCompletionAt], bytes[kSystemAreaAt] != 0};
        header.Fingerprint = Get32(bytes + kFingerprintAt);
    }
    return header;
}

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

bool OpenRecord(const std::string& path, RecordFile& record, bool lookThroughLink = true)
{
    record.Path = path;
    struct stat link{};
    if (::lstat(path.c_str(), &link) != 0)
        return false;
    record.Link = S_ISLNK(link.st_mode);
    if (record.Link && !lookThroughLink)
        return true;
    // Only a regular file is ever opened: opening a device, even to look,
    // can act on it (a tape rewinds, a modem answers).
    struct stat target{};
    if (record.Link ? ::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) : !S_ISREG(link.st_mode))
        return true;
    // A link is only looked through, to tell the user what it leads to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (record.Link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (S_ISREG(link.st_mode))
            record.Unreadable = std::strerror(errno);
        return true;
    }
    if (::fstat(fd, &record.Info) != 0 || !S_ISREG(record.Info.st_mode)) {
        ::close(fd);
        return true;
    }
    record.Regular = true;
    record.File.Adopt(fd);
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    record.Head.resize(static_cast<size_t>(std::min(size, kHeaderBytes)));
    errno = 0;
    const int64_t got = record.File.ReadAt(record.Head.data(), record.Head.size(), 0);
    if (got != static_cast<int64_t>(record.Head.size()))
        record.Unreadable = errno ? std::strerror(errno) : "it ends before its size";
    record.Head.resize(static_cast<size_t>(std::max<int64_t>(0, got)));
    record.Parsed = ParseHeader(record.Head.data(), record.Head.size());
    return true;
}

bool NamesImage(const Header& header, const struct stat& image)
{
    return header.Intact && header.Device == static_cast<uint64_t>(image.st_dev) &&
           header.Inode == static_cast<uint64_t>(image.st_ino);
}

bool Trusted(const RecordFile& record)
{
    return record.Regular && !record.Link && record.Info.st_uid == ::geteuid() &&
           record.Info.st_nlink == 1;
}

constexpr char kSuffix[] = ".orvel-save";
constexpr size_t kSuffixBytes = sizeof kSuffix - 1;

// Records of other names in the image's folder that name the image: made
// through a hard link of another name, or before the image was renamed.
std::vector<std::string> OtherRecordsOf(const std::string& primary, const struct stat& image)
{
    std::vector<std::string> found;
    const size_t slash = primary.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : primary.substr(0, slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    const size_t suffix = kSuffixBytes;
    int looked = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= suffix + 1 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
            continue;
        const std::string path = (folder.back() == '/' ? folder : folder + "/") + name;
        if (path == primary)
            continue;
        if (++looked > kMostCandidates)
            break;
        RecordFile record;
        if (OpenRecord(path, record) && record.Regular && !record.Link && NamesImage(record.Parsed, image))
            found.push_back(path);
    }
    ::closedir(dir);
    return found;
}

// What became of one record.  Busy: it needs the image written, and other
// programs hold the image open, so it is not written now.  WouldWrite: a
// look that writes nothing (Context::Dry) reached the point where the image
// or the record would be written.  Ignored: a record the image's mark names
// that proves nothing of this image; the mark goes.
enum class Outcome { Done, LeftAlone, Unfinished, Busy, WouldWrite, Ignored };

// Where a record was found: beside the name the image was opened by,
// beside another name of it in that folder, or where its mark names it.
enum class Lies { BesideThisName, BesideAnotherName, WhereMarked };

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
    // Whether the record is removed once applied: only one made for this
    // very file, or moved with it beside its name.  A record found through
    // a mark carried to a copy stays for the original.
    bool RemoveAfter = true;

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
        Tell("The save record " + Quoted(record.Path) + " is not applied: " + why +
             ". The image may hold a save that stopped half-way; move the record away to open the image as it is.");
        return Outcome::Unfinished;
    }
    Outcome Damaged(const RecordFile& record, const std::string& why) const
    {
        Tell("The save record " + Quoted(record.Path) + " is damaged (" + why +
             "). The image may hold a save that stopped half-way; move the record away to open the image as it is.");
        return Outcome::Unfinished;
    }
    Outcome ForAnotherFile(const RecordFile& record) const
    {
        return LeftAlone("The save record " + Quoted(record.Path) + " was made for another file, and nothing of the "
                         "image shows it belongs to this one; it was left alone.");
    }
    // Before anything of the image is written or the record removed: only
    // under the image's exclusive lock.  nullopt when it is held.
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
    // The record applied: it goes when it was this file's own.
    void RemoveRecord(RecordFile& record) const;
};

// A record of which a read failed shows neither that it was sealed nor
// that it was not: the image it may have half changed is never opened as it
// is, nor cut back.
bool ReadFailed(const Context& context, RecordFile& record, Outcome& outcome)
{
    if (!record.File.Error())
        return false;
    outcome = context.Damaged(record, std::string("it cannot be read: ") + std::strerror(record.File.Error()));
    return true;
}

bool SetFileLength(const Context& context, uint64_t length)
{
    platform::File image;
    return image.OpenDuplicate(context.Fd, platform::File::Mode::ReadWrite) && image.Resize(length) && image.Sync();
}

bool SyncImage(const Context& context)
{
    platform::File image;
    return image.OpenDuplicate(context.Fd, platform::File::Mode::ReadWrite) && image.Sync();
}

bool RemoveRecordFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 && platform::SyncFolderOf(path);
}

void Context::RemoveRecord(RecordFile& record) const
{
    record.File.Close();
    if (RemoveAfter && !RemoveRecordFile(record.Path))
        Tell("The save record " + Quoted(record.Path) + " was finished but could not be removed (" +
             std::strerror(errno) + ").");
}

std::string Reason() { return std::strerror(errno); }

// The stream sector 16 of the record's layout, as the file holds it.
std::optional<uint32_t> FingerprintOf(const Context& context, const StreamLayout& layout)
{
    platform::File image;
    if (!image.OpenDuplicate(context.Fd, platform::File::Mode::Read) || layout.SectorSixteenAt < 0)
        return std::nullopt;
    std::vector<uint8_t> sector(kSector, 0);
    if (image.ReadAt(sector.data(), sector.size(), static_cast<uint64_t>(layout.SectorSixteenAt)) < 0)
        return std::nullopt;
    return Checksum(sector.data(), sector.size());
}

// A record whose save stopped before it was sealed: nothing the old image
// uses was written, so the image is cut back to the length it had.
Outcome UndoUnsealed(const Context& context, RecordFile& record, uint64_t imageLength)
{
    const Header& header = record.Parsed;
    if (imageLength < header.OldLength)
        return context.DoesNotFit(record);
    if (header.Version >= 3) {
        const std::optional<uint32_t> fingerprint = FingerprintOf(context, header.Layout);
        if (!fingerprint || *fingerprint != header.Fingerprint)
            return context.DoesNotFit(record);
    }
    if (context.Dry)
        return Outcome::WouldWrite;
    if (!context.MayWrite) {
        if (context.OthersHold)
            return Outcome::Busy;
        return context.LeftAlone("The save record " + Quoted(record.Path) +
                                 " of a save that stopped before it changed the image could not be finished (the "
                                 "image cannot be written); the image opens as it was before that save.");
    }
    record.File.Close();
    if (imageLength > header.OldLength && !SetFileLength(context, header.OldLength))
        return context.LeftAlone("The save record " + Quoted(record.Path) +
                                 " of a save that stopped before it changed the image could not be finished (" +
                                 Reason() + "); the image opens as it was before that save.");
    if (context.RemoveAfter && !RemoveRecordFile(record.Path))
        return context.LeftAlone("The save record " + Quoted(record.Path) +
                                 " of a save that stopped before it changed the image could not be removed (" +
                                 Reason() + "); the image opens as it was before that save.");
    return Outcome::Done;
}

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

Piece PieceAt(const uint8_t* entry)
{
    return {Get64(entry), Get32(entry + 8), Get64(entry + 12), Get32(entry + 20), Get32(entry + 24)};
}

bool BothMarks(const uint8_t* trailer, const char (&magic)[8])
{
    return HasMagic(trailer, magic) && HasMagic(trailer + kSecondMarkAt, magic);
}

bool EitherMark(const uint8_t* trailer)
{
    for (const auto* magic : {&kSealMagic, &kWholePiecesSealMagic})
        if (HasMagic(trailer, *magic) || HasMagic(trailer + kSecondMarkAt, *magic))
            return true;
    return false;
}

// Whether the record says anywhere that it was sealed: a mark of either
// end of its trailer, or its stamp.  Such a record is never taken for an
// unsealed one or for no record, whatever else of it is damaged.
bool ClaimsSeal(RecordFile& record)
{
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    uint8_t trailer[kTrailerBytes] = {};
    if (size >= kTrailerBytes &&
        record.File.ReadAt(trailer, kTrailerBytes, size - kTrailerBytes) == static_cast<int64_t>(kTrailerBytes) &&
        EitherMark(trailer))
        return true;
    uint8_t stamp[kTrailerBytes] = {};
    return size >= kStampAt + kTrailerBytes &&
           record.File.ReadAt(stamp, kTrailerBytes, kStampAt) == static_cast<int64_t>(kTrailerBytes) &&
           (HasMagic(stamp, kSealMagic) || HasMagic(stamp + kSecondMarkAt, kSealMagic));
}

// One trailer (at the record's end, or its stamp's copy) read: its fields
// and its bounds, before anything past it is read.
std::string ReadTrailer(const uint8_t* trailer, const Header& header, uint64_t size, bool fromStamp, Sealed& sealed)
{
    sealed.DataBytes = Get64(trailer + kDataBytesAt);
    sealed.Entries = Get64(trailer + kEntriesAt);
    sealed.FinalLength = Get64(trailer + kFinalAt);
    sealed.WrittenEnd = Get64(trailer + kWrittenEndAt);
    sealed.Samples = Get32(trailer + kSamplesAt);
    sealed.Parts = header.Version >= 4 ? Get64(trailer + kPartsAt) : 0;
    sealed.FromStamp = fromStamp;
    // Nothing a save of this image could have written is larger than its
    // stream (the image's old length and its system area); parts are never
    // empty, so there are no more of them than bytes.
    const uint64_t mostData = header.OldLength + 16 * uint64_t{kSector};
    if (sealed.DataBytes > mostData || sealed.Entries > sealed.DataBytes || sealed.Samples > kMostSamples ||
        sealed.Parts > sealed.DataBytes || (header.Version < 4 && Get64(trailer + kPartsAt) != 0))
        return "its sizes pass what the save could have written";
    sealed.IndexAt = kHeaderBytes + sealed.DataBytes;
    sealed.SamplesAt = sealed.IndexAt + sealed.Entries * kEntryBytes;
    sealed.PartsAt = sealed.SamplesAt + uint64_t{sealed.Samples} * kSampleBytes;
    const uint64_t listsEnd = sealed.PartsAt + sealed.Parts * kPartCrcBytes;
    // A trailer read from the stamp stands in for one cut short or damaged.
    if (fromStamp ? size < listsEnd || size > listsEnd + kTrailerBytes : size != listsEnd + kTrailerBytes)
        return "its length does not match its trailer";
    return {};
}

// The trailer's checksum over the header's first half, the lists and the
// trailer itself.
bool ChecksumHolds(RecordFile& record, const Sealed& sealed, const uint8_t* trailer)
{
    std::vector<uint8_t> chunk(kCheckedHeader);
    if (record.File.ReadAt(chunk.data(), chunk.size(), 0) != static_cast<int64_t>(chunk.size()))
        return false;
    uint32_t crc = Checksum(chunk.data(), chunk.size());
    const uint64_t lists = sealed.PartsAt + sealed.Parts * kPartCrcBytes - sealed.IndexAt;
    for (uint64_t at = 0; at < lists;) {
        chunk.resize(static_cast<size_t>(std::min(kChunkBytes, lists - at)));
        if (record.File.ReadAt(chunk.data(), chunk.size(), sealed.IndexAt + at) != static_cast<int64_t>(chunk.size()))
            return false;
        crc = Checksum(chunk.data(), chunk.size(), crc);
        at += chunk.size();
    }
    return Checksum(trailer, kTrailerCrcAt, crc) == Get32(trailer + kTrailerCrcAt);
}

// The trailer, its bounds and its checksum, before any byte of the image is
// looked at: the one at the record's end, else the stamp's copy.  An empty
// text when one holds; else why not.
std::string CheckTrailer(RecordFile& record, Sealed& sealed)
{
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    const Header& header = record.Parsed;
    const auto& magic = header.Version >= 4 ? kSealMagic : kWholePiecesSealMagic;
    std::string why = "its seal's mark is damaged";
    for (const bool fromStamp : {false, true}) {
        if (fromStamp && header.Version < 4)
            break;
        uint8_t trailer[kTrailerBytes];
        const uint64_t at = fromStamp ? kStampAt : size - kTrailerBytes;
        if (size < kHeaderBytes + (fromStamp ? 0 : kTrailerBytes) ||
            record.File.ReadAt(trailer, kTrailerBytes, at) != static_cast<int64_t>(kTrailerBytes) ||
            !BothMarks(trailer, magic))
            continue;
        if (std::string bad = ReadTrailer(trailer, header, size, fromStamp, sealed); !bad.empty()) {
            why = bad;
            continue;
        }
        if (ChecksumHolds(record, sealed, trailer))
            return {};
        why = "its checksum does not hold";
    }
    return why;
}

// The image's length against what a save sealed with this record leaves:
// what it wrote, or the final length it was being given.  Longer: bytes lie
// past everything the save wrote or gave the file, which no save of this
// record put there (another program appended them after it stopped).
enum class Tail { Fits, DoesNotFit, Longer };

uint64_t SaveEnd(const Sealed& sealed)
{
    const uint64_t final = sealed.FinalLength == kKeepLength ? sealed.WrittenEnd : sealed.FinalLength;
    return std::max(final, sealed.WrittenEnd);
}

Tail TailOf(const Sealed& sealed, uint64_t length)
{
    const uint64_t final = sealed.FinalLength == kKeepLength ? sealed.WrittenEnd : sealed.FinalLength;
    if (final > sealed.WrittenEnd + kFinalSlack || length < std::min(final, sealed.WrittenEnd))
        return Tail::DoesNotFit;
    return length > SaveEnd(sealed) ? Tail::Longer : Tail::Fits;
}

// Whether the record's old length is one the file can have had: a save
// writes what it adds before its seal, so the file was at least that long
// then, and is shorter now only when the save cut it to a final length
// below its old one.  Checked before anything of the image is written.
std::string OldLengthFits(const Header& header, const Sealed& sealed, uint64_t length)
{
    if (header.OldLength > sealed.WrittenEnd)
        return "its old length passes what the save wrote";
    const bool shrinks = sealed.FinalLength != kKeepLength && sealed.FinalLength < header.OldLength;
    if (length < header.OldLength && !shrinks)
        return "its old length passes the image";
    return {};
}

// The first sector past what the image's old length held, as its stream
// counts them: no piece lies beyond.
uint64_t OldStreamEnd(const Header& header)
{
    const StreamLayout& layout = header.Layout;
    if (layout.Stride == 0)
        return 0;
    const int64_t past = static_cast<int64_t>(header.OldLength) - layout.SectorSixteenAt;
    const uint64_t sectors = past <= 0 ? 0 : (static_cast<uint64_t>(past) + layout.Stride - 1) / layout.Stride;
    return (16 + sectors) * kSector;
}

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

// Raw sectors are completed (sync, header, EDC/ECC) whenever they are
// written: a piece whose user bytes are new may still lie in a sector whose
// completion a torn write left old, so each is written again.
bool WritesEveryPiece(const Header& header) { return header.Layout.Completion != 0; }

// One piece against the image: whether it is to be written, or why the
// record cannot be applied.  Every part of a piece the disk may have torn
// must hold its old bytes or its new ones.
Fit CheckPiece(Walk& walk, const Piece& piece, PartCursor* oldParts, uint64_t streamEnd, bool& write)
{
    const Sealed& sealed = walk.Seal;
    const Header& header = walk.Record.Parsed;
    write = false;
    if (piece.Length == 0 || piece.Length > kMostPiece || piece.Offset > streamEnd ||
        piece.Length > streamEnd - piece.Offset || piece.At > sealed.DataBytes ||
        piece.Length > sealed.DataBytes - piece.At)
        return Fit::Damaged;
    if (piece.Offset < 16 * uint64_t{kSector} && !walk.SystemAreaAlike)
        return Fit::OtherLayout;
    std::vector<uint32_t> partCrcs;
    if (oldParts) {
        PartsOf(header.Layout, piece.Offset, piece.Length, walk.Parts);
        partCrcs.resize(walk.Parts.size());
        for (uint32_t& crc : partCrcs)
            if (!oldParts->Next(crc))
                return Fit::Damaged;
    }
    walk.Held.resize(piece.Length);
    if (!ReadStreamAt(walk.Stream, piece.Offset, walk.Held.data(), piece.Length))
        return Fit::Unreadable;
    const uint32_t held = Checksum(walk.Held.data(), piece.Length);
    const bool inFile = FileEndOfSector(header.Layout, piece.Offset + piece.Length - 1) <=
                        static_cast<int64_t>(walk.ImageLength);
    if (held == piece.After) {
        walk.Shown += piece.Before != piece.After;
        write = WritesEveryPiece(header) && inFile;
        return Fit::Holds;
    }
    walk.Fresh.resize(piece.Length);
    if (walk.Record.File.ReadAt(walk.Fresh.data(), piece.Length, kHeaderBytes + piece.At) !=
            static_cast<int64_t>(piece.Length) ||
        Checksum(walk.Fresh.data(), piece.Length) != piece.After)
        return Fit::Damaged;
    bool torn = held == piece.Before;
    if (!torn && oldParts) {
        torn = true;
        for (size_t i = 0; torn && i < walk.Parts.size(); ++i) {
            const auto [start, length] = walk.Parts[i];
            torn = std::memcmp(walk.Held.data() + start, walk.Fresh.data() + start, length) == 0 ||
                   Checksum(walk.Held.data() + start, length) == partCrcs[i];
        }
    }
    if (!torn)
        return Fit::Changed;
    // A piece the file cannot hold as it is was never written by a save of
    // it: writing it would only grow the file.
    if (!inFile)
        return Fit::Damaged;
    walk.Shown += piece.Before != piece.After;
    write = true;
    return Fit::Holds;
}

// Every piece must find in the image, part by part, its bytes from before
// the save or from after it; every sample what the save put there; and
// each piece still to be written its bytes in the record.  With a writer,
// the pieces to be written are then written, the image being left
// otherwise as it was.
Fit WalkPieces(Walk& walk, uint64_t& toWrite, OrvelFile* writer)
{
    const Sealed& sealed = walk.Seal;
    const uint64_t streamEnd = OldStreamEnd(walk.Record.Parsed);
    std::optional<PartCursor> parts;
    if (walk.Record.Parsed.Version >= 4)
        parts.emplace(walk.Record.File, sealed.PartsAt, sealed.Parts);
    uint64_t lastEnd = 0;
    Fit fit = Fit::Holds;
    toWrite = 0;
    const bool listed = ForEachEntry(walk.Record.File, sealed.IndexAt, sealed.Entries, kEntryBytes, [&](const uint8_t* e) {
        const Piece piece = PieceAt(e);
        bool write = false;
        fit = piece.Offset < lastEnd ? Fit::Damaged : CheckPiece(walk, piece, parts ? &*parts : nullptr, streamEnd, write);
        if (fit != Fit::Holds)
            return false;
        lastEnd = piece.Offset + piece.Length;
        if (!write)
            return true;
        ++toWrite;
        if (!writer)
            return true;
        walk.Fresh.resize(piece.Length);
        if (walk.Record.File.ReadAt(walk.Fresh.data(), piece.Length, kHeaderBytes + piece.At) !=
                static_cast<int64_t>(piece.Length) ||
            Checksum(walk.Fresh.data(), piece.Length) != piece.After) {
            fit = Fit::Damaged;
            return false;
        }
        if (writer->Seek(static_cast<int64_t>(piece.Offset), 0) != 0 ||
            writer->Write(walk.Fresh.data(), piece.Length) != piece.Length) {
            fit = Fit::Unreadable;
            return false;
        }
        return true;
    });
    if (!listed)
        return fit == Fit::Holds ? Fit::Damaged : fit;
    if (parts && !parts->AllRead())
        return Fit::Damaged;
    if (writer)
        return fit;
    ForEachEntry(walk.Record.File, sealed.SamplesAt, sealed.Samples, kSampleBytes, [&](const uint8_t* e) {
        const uint64_t offset = Get64(e);
        const uint32_t length = Get32(e + 8);
        if (length > kSampleLength) {
            fit = Fit::Damaged;
            return false;
        }
        if (offset < 16 * uint64_t{kSector} && !walk.SystemAreaAlike) {
            fit = Fit::OtherLayout;
            return false;
        }
        walk.Held.resize(length);
        if (!ReadStreamAt(walk.Stream, offset, walk.Held.data(), length) ||
            Checksum(walk.Held.data(), length) != Get32(e + 12)) {
            fit = Fit::Changed;
            return false;
        }
        return true;
    });
    return fit;
}

Outcome UnreadableSealed(const Context& context, RecordFile& record, const std::string& why);

Outcome CutsWhatItCannotShow(const Context& context, const RecordFile& record, uint64_t finalLength,
                             uint64_t imageLength)
{
    return context.LeftAlone("The save record " + Quoted(record.Path) + " would cut the image from " +
                             std::to_string(imageLength) + " to " + std::to_string(finalLength) +
                             " bytes, but nothing in it shows that the image is the one its save left; it was left "
                             "alone and the image opens as it is.");
}

Outcome FinishSealed(const Context& context, RecordFile& record, uint64_t imageLength)
{
    Sealed sealed;
    if (const std::string why = CheckTrailer(record, sealed); !why.empty())
        return UnreadableSealed(context, record, why);
    if (const std::string why = OldLengthFits(record.Parsed, sealed, imageLength); !why.empty())
        return context.Damaged(record, why);
    const Tail tail = TailOf(sealed, imageLength);
    if (tail == Tail::DoesNotFit)
        return context.DoesNotFit(record);
    OrvelFile* stream = context.Stream;
    if (!stream->Open(context.ImagePath, "rb"))
        return context.Unfinished(record, "the image cannot be read through the layout it was saved through");
    const StreamLayout layout = LayoutOf(stream);
    const auto otherLayout = [&] {
        return context.Unfinished(record, "it was written through another layout of the image (another reader, "
                                          "or the image renamed to another kind)");
    };
    if (!PlacesAlike(layout, record.Parsed.Layout, UINT64_MAX)) {
        stream->Close();
        return otherLayout();
    }
    Walk walk{record, sealed, stream, imageLength, layout.KeepsSystemArea == record.Parsed.Layout.KeepsSystemArea,
              {}, {}, {}, 0};
    uint64_t toWrite = 0;
    const Fit fit = WalkPieces(walk, toWrite, nullptr);
    const uint64_t shown = walk.Shown;
    stream->Close();
    if (fit == Fit::Changed)
        return context.DoesNotFit(record);
    if (fit == Fit::Damaged)
        return context.Damaged(record, "its pieces do not hold together");
    if (fit == Fit::Unreadable)
        return context.Unfinished(record, "the image cannot be read");
    if (fit == Fit::OtherLayout)
        return otherLayout();
    // A save that makes its image shorter changes the descriptors that give
    // its length: a record that would cut the file must show by its pieces
    // that the image is the one its save left.  One with no pieces (or none
    // that the image shows) may lie beside any image of any length.
    // Proven by its bytes, a record applies its pieces; it changes the
    // image's length only as far as those bytes prove: a cut or a growth
    // that nothing in the image shows to be this save's is not made.
    const bool proven = shown != 0 || sealed.Samples != 0;
    if (context.MustShow && !proven)
        return Outcome::LeftAlone;
    if (tail == Tail::Fits && sealed.FinalLength != kKeepLength && sealed.FinalLength < imageLength && shown == 0)
        return CutsWhatItCannotShow(context, record, sealed.FinalLength, imageLength);
    // Bytes past all the save wrote are another program's: the length the
    // save was giving the file would cut them, so the file keeps its own.
    // A record that shows nothing of the image never grows it.
    const bool grows = sealed.FinalLength != kKeepLength && sealed.FinalLength > imageLength;
    const bool keepLength = tail == Tail::Longer || sealed.FinalLength == kKeepLength || (grows && !proven);
    if (const std::optional<Outcome> held = context.CannotWrite(record))
        return *held;
    if (toWrite) {
        if (!stream->Open(context.ImagePath, "rb+"))
            return context.Unfinished(record, "the image cannot be written (" + Reason() + ")");
        walk.Stream = stream;
        const bool written = WalkPieces(walk, toWrite, stream) == Fit::Holds;
        const int closed = stream->Close();
        if (!written || closed != 0)
            return context.Unfinished(record, "writing into the image failed");
    }
    const bool lengthSet = keepLength ? SyncImage(context) : SetFileLength(context, sealed.FinalLength);
    if (!lengthSet)
        return context.Unfinished(record, "the image cannot be written (" + Reason() + ")");
    if (tail == Tail::Longer)
        context.Tell("The save record " + Quoted(record.Path) + " was finished; the " +
                     std::to_string(imageLength - SaveEnd(sealed)) +
                     " bytes the image holds past all that save wrote are not its own and were left where they lie.");
    else if (grows && !proven)
        context.Tell("The save record " + Quoted(record.Path) + " would grow the image from " +
                     std::to_string(imageLength) + " to " + std::to_string(sealed.FinalLength) +
                     " bytes, but nothing in it shows that the image is the one its save left; the image keeps its "
                     "length.");
    context.RemoveRecord(record);
    return Outcome::Done;
}

// A sealed record whose header cannot be trusted names no file, layout or
// lengths; the image it lies beside is still shown whole when every piece
// of its index holds the save's bytes, or every one the bytes from before
// it.  Only read here, through the image's own reader.
enum class Whole { No, Saved, AsBefore };

Whole WholeByItsPieces(const Context& context, RecordFile& record)
{
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    uint8_t trailer[kTrailerBytes] = {};
    const auto sealedAt = [&](uint64_t at) {
        return size >= at + kTrailerBytes &&
               record.File.ReadAt(trailer, kTrailerBytes, at) == static_cast<int64_t>(kTrailerBytes) &&
               (BothMarks(trailer, kSealMagic) || BothMarks(trailer, kWholePiecesSealMagic));
    };
    if (!(size >= kHeaderBytes + kTrailerBytes && sealedAt(size - kTrailerBytes)) && !sealedAt(kStampAt))
        return Whole::No;
    const uint64_t data = Get64(trailer + kDataBytesAt);
    const uint64_t entries = Get64(trailer + kEntriesAt);
    if (data > size || entries == 0 || entries > (size - std::min(size, kHeaderBytes + data)) / kEntryBytes)
        return Whole::No;
    OrvelFile* stream = context.Stream;
    if (!stream->Open(context.ImagePath, "rb"))
        return Whole::No;
    uint64_t after = 0, before = 0;
    std::vector<uint8_t> bytes;
    const bool read = ForEachEntry(record.File, kHeaderBytes + data, entries, kEntryBytes, [&](const uint8_t* e) {
        const Piece piece = PieceAt(e);
        if (piece.Length == 0 || piece.Length > kMostPiece)
            return false;
        bytes.resize(piece.Length);
        if (!ReadStreamAt(stream, piece.Offset, bytes.data(), piece.Length))
            return false;
        const uint32_t held = Checksum(bytes.data(), piece.Length);
        after += held == piece.After;
        before += held == piece.Before;
        return held == piece.After || held == piece.Before;
    });
    stream->Close();
    if (!read)
        return Whole::No;
    return after == entries ? Whole::Saved : before == entries ? Whole::AsBefore : Whole::No;
}

// A record that claims a seal but cannot be read as one: the image opens
// only when its pieces show it whole.
Outcome UnreadableSealed(const Context& context, RecordFile& record, const std::string& why)
{
    const Whole whole = WholeByItsPieces(context, record);
    if (whole == Whole::No)
        return context.Damaged(record, why);
    return context.LeftAlone("The save record " + Quoted(record.Path) + " is damaged (" + why + "), but the image " +
                             (whole == Whole::Saved ? "holds that save whole" : "holds none of that save") +
                             "; it opens as it is and the record was left alone.");
}

// Records of older builds carry no checksums of the image: one is finished
// only over a plain image whose lengths still fit, as those builds did.
struct LegacyPiece {
    uint64_t Offset;
    uint64_t Length;
    uint64_t At;
};

std::optional<std::vector<LegacyPiece>> LegacyIndex(RecordFile& record, uint64_t& finalLength, bool& sealedOut)
{
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    const bool slots = record.Parsed.Version == 1;
    sealedOut = false;
    uint8_t trailer[kTrailerBytes];
    if (size < kHeaderBytes + kTrailerBytes ||
        record.File.ReadAt(trailer, kTrailerBytes, size - kTrailerBytes) != static_cast<int64_t>(kTrailerBytes) ||
        !HasMagic(trailer, slots ? kSlotsSealMagic : kPiecesSealMagic))
        return std::vector<LegacyPiece>{};
    sealedOut = true;
    const uint64_t unit = slots ? kSector : 1;
    const uint64_t entryBytes = slots ? kRunBytes : kOldPieceBytes;
    const uint64_t dataCount = Get64(trailer + 8);
    const uint64_t entries = Get64(trailer + 16);
    const uint64_t body = size - kHeaderBytes - kTrailerBytes;
    const uint64_t mostData = record.Parsed.OldLength + 16 * uint64_t{kSector};
    if (dataCount > body / unit || dataCount * unit > mostData || entries > body / entryBytes ||
        dataCount * unit + entries * entryBytes != body)
        return std::nullopt;
    uint32_t crc = 0;
    std::vector<uint8_t> chunk;
    for (uint64_t at = 0; at < size - kTrailerBytes;) {
        chunk.resize(static_cast<size_t>(std::min(kChunkBytes, size - kTrailerBytes - at)));
        if (record.File.ReadAt(chunk.data(), chunk.size(), at) != static_cast<int64_t>(chunk.size()))
            return std::nullopt;
        crc = Checksum(chunk.data(), chunk.size(), crc);
        at += chunk.size();
    }
    if (Checksum(trailer, kOldTrailerCrcAt, crc) != Get32(trailer + kOldTrailerCrcAt))
        return std::nullopt;
    std::vector<LegacyPiece> pieces;
    uint64_t placed = 0;
    const uint64_t dataBytes = dataCount * unit;
    const bool listed = ForEachEntry(record.File, kHeaderBytes + dataBytes, entries, entryBytes, [&](const uint8_t* e) {
        if (slots) {
            const uint64_t sector = Get64(e), slot = Get64(e + 8), count = Get64(e + 16);
            if (count == 0 || slot > dataCount || count > dataCount - slot || sector > mostData / kSector)
                return false;
            pieces.push_back({sector * kSector, count * kSector, kHeaderBytes + slot * kSector});
            return true;
        }
        const uint64_t offset = Get64(e), length = Get32(e + 8);
        if (length == 0 || offset > mostData || length > mostData - offset || length > dataBytes - placed)
            return false;
        pieces.push_back({offset, length, kHeaderBytes + placed});
        placed += length;
        return true;
    });
    if (!listed || (!slots && placed != dataBytes))
        return std::nullopt;
    finalLength = Get64(trailer + 24);
    return pieces;
}

Outcome FinishLegacy(const Context& context, RecordFile& record, uint64_t imageLength)
{
    uint64_t finalLength = kKeepLength;
    bool sealed = false;
    const std::optional<std::vector<LegacyPiece>> pieces = LegacyIndex(record, finalLength, sealed);
    if (!pieces)
        return context.Damaged(record, "its seal does not hold together");
    if (Outcome failed = Outcome::Unfinished; !sealed && ReadFailed(context, record, failed))
        return failed;
    if (!sealed) {
        // The oldest form wrote only whole slots before its seal: anything
        // else is a sealed record whose mark is damaged.
        const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
        if (record.Parsed.Version == 1 && size != kOldHeaderUsed && size != kHeaderBytes &&
            (size < kHeaderBytes || (size - kHeaderBytes) % kSector != 0))
            return context.Damaged(record, "it is neither sealed nor of an unsealed record's shape");
        return UndoUnsealed(context, record, imageLength);
    }
    if (imageLength < std::min(record.Parsed.OldLength, finalLength))
        return context.DoesNotFit(record);
    // Those builds wrote no piece past the file's old end and cut or grew
    // it by a few sectors at most: a record that would write past the file
    // as it is, or grow it further, was never made by one.
    for (const LegacyPiece& piece : *pieces)
        if (piece.Offset > imageLength || piece.Length > imageLength - piece.Offset)
            return context.Damaged(record, "its pieces pass the image");
    if (finalLength != kKeepLength && finalLength > imageLength + kFinalSlack)
        return context.Damaged(record, "its final length passes what the save could have written");
    if (finalLength != kKeepLength && finalLength < imageLength && pieces->empty())
        return CutsWhatItCannotShow(context, record, finalLength, imageLength);
    if (const std::optional<Outcome> held = context.CannotWrite(record))
        return *held;
    OrvelFile* stream = context.Stream;
    if (!stream->Open(context.ImagePath, "rb+"))
        return context.Unfinished(record, "the image cannot be written (" + Reason() + ")");
    auto* iso = dynamic_cast<OrvelISOFile*>(stream);
    if (!(iso && !iso->IsShifted()) && typeid(*stream) != typeid(OrvelFile)) {
        stream->Close();
        return context.Unfinished(record, "it was made by an older build for an image that is not a plain file");
    }
    std::vector<uint8_t> chunk;
    bool written = true;
    for (const LegacyPiece& piece : *pieces) {
        for (uint64_t done = 0; written && done < piece.Length;) {
            const uint64_t count = std::min(kChunkBytes, piece.Length - done);
            chunk.resize(static_cast<size_t>(count));
            written = record.File.ReadAt(chunk.data(), chunk.size(), piece.At + done) == static_cast<int64_t>(count) &&
                      stream->Seek(static_cast<int64_t>(piece.Offset + done), 0) == 0 &&
                      stream->Write(chunk.data(), chunk.size()) == chunk.size();
            done += count;
        }
    }
    const int closed = stream->Close();
    const bool lengthSet = written && closed == 0 &&
                           (finalLength == kKeepLength ? SyncImage(context) : SetFileLength(context, finalLength));
    if (!lengthSet)
        return context.Unfinished(record, "writing into the image failed");
    context.RemoveRecord(record);
    return Outcome::Done;
}

// What a record proves of the image: that it was made for this very file
// (its header names the file's device and inode), that it belongs by the
// image's bytes (its pieces found in the image in their old or new form, or
// for an unsealed one the image's sector 16 as it was), nothing, or, for
// the record the image's mark names, that it is gone.
enum class Proof { ThisFile, ByItsBytes, Nothing, Gone };

// What the open does with it.  Apply: the record is judged against what
// the image shows and finished when it fits (the image opens as after the
// save, or as before an unsealed one); when the image is no longer the one
// its save left, it is left alone and told; when the image may hold the save
// half-applied and it cannot be finished (damaged, unreadable, a write
// fails), the open is refused.  Then the record goes (Remove) or stays for
// the file it was made for (Keep).
enum class Act { ApplyThenRemove, ApplyThenKeep, LeaveAloneAndTell, IgnoreAndClearMark, WarnItIsGone };

struct Rule {
    Lies Where;
    Proof Proves;
    Act Does;
};

// The one table of what a record found anywhere may do.  A record is
// believed only for what it proves; wherever it lies, a proven one is
// applied, and it goes only when it was this file's own: made for it, or
// moved with it beside its name.  A copy of a half-applied image (cp -a)
// is finished from the original's record, which stays for the original.
// A mark that leads to nothing proven is taken away; nothing it names is
// opened beyond a bounded look at its header, nor removed.
constexpr Rule kRules[] = {
    {Lies::BesideThisName, Proof::ThisFile, Act::ApplyThenRemove},
    {Lies::BesideThisName, Proof::ByItsBytes, Act::ApplyThenRemove},  // moved or copied with the image
    {Lies::BesideThisName, Proof::Nothing, Act::LeaveAloneAndTell},
    {Lies::BesideAnotherName, Proof::ThisFile, Act::ApplyThenRemove},  // saved through a hard link, or renamed
    {Lies::BesideAnotherName, Proof::ByItsBytes, Act::ApplyThenKeep},
    {Lies::BesideAnotherName, Proof::Nothing, Act::LeaveAloneAndTell},
    {Lies::WhereMarked, Proof::ThisFile, Act::ApplyThenRemove},  // the image moved, or the name saved through gone
    {Lies::WhereMarked, Proof::ByItsBytes, Act::ApplyThenKeep},  // a copy, or the image moved to another disk
    {Lies::WhereMarked, Proof::Nothing, Act::IgnoreAndClearMark},
    {Lies::WhereMarked, Proof::Gone, Act::WarnItIsGone},
};

Act ActFor(Lies where, Proof proves)
{
    for (const Rule& rule : kRules)
        if (rule.Where == where && rule.Proves == proves)
            return rule.Does;
    return where == Lies::WhereMarked ? Act::IgnoreAndClearMark : Act::LeaveAloneAndTell;
}

// The record judged against the image: finished, undone, left alone or
// refused.  Its place and what it proves are settled by then.
Outcome Judge(const Context& context, RecordFile& record)
{
    const Header& header = record.Parsed;
    Outcome failed = Outcome::Unfinished;
    if (!Trusted(record)) {
        if (record.Link)
            return context.Unfinished(record, "it is a symbolic link, which is never followed");
        if (record.Info.st_uid != ::geteuid())
            return context.Unfinished(record, "it belongs to another user");
        return context.Unfinished(record, "it has other names (hard links)");
    }
    const uint64_t imageLength = static_cast<uint64_t>(context.Image.st_size);
    if (header.Version < 3)
        return FinishLegacy(context, record, imageLength);
    // The seal is marked at both ends of the trailer and in the stamp: a
    // record with any mark claims to be sealed, and one whose trailer does
    // not then hold together is damaged, never taken for an unsealed one.
    if (ClaimsSeal(record))
        return FinishSealed(context, record, imageLength);
    if (ReadFailed(context, record, failed))
        return failed;
    return UndoUnsealed(context, record, imageLength);
}

// Whether a record of another file belongs to this image by its bytes: a
// look that writes nothing reaches the point where it would apply it.  Only
// the forms that carry checksums of the image can show it, and only a
// record of the user's own, of one name.
bool ProvenByItsBytes(const Context& context, RecordFile& record)
{
    if (record.Parsed.Version < 3 || !Trusted(record))
        return false;
    Context look = context;
    look.Dry = true;
    look.MustShow = true;
    return Judge(look, record) == Outcome::WouldWrite;
}

// A record whose header cannot be read: beside the image it may still be a
// sealed record of this one, and is judged so; where only a mark leads to
// it, it proves nothing.
std::optional<Outcome> Unsound(Context& context, RecordFile& record, Lies where)
{
    const Header& header = record.Parsed;
    const bool marked = where == Lies::WhereMarked;
    if (marked && (!record.Regular || record.Link || !record.Unreadable.empty() || !header.Intact))
        return Outcome::Ignored;
    Outcome failed = Outcome::Unfinished;
    if (!record.Unreadable.empty())
        return context.Damaged(record, "it cannot be read: " + record.Unreadable);
    if (!record.Regular)
        return context.LeftAlone("The file " + Quoted(record.Path) +
                                 " beside the image is not a save record of this program; it was left alone.");
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    if (header.Version == 0) {
        // What a save that could not remove its record leaves: the void
        // mark alone.
        if (size == sizeof kVoidMagic && record.Head.size() == size && HasMagic(record.Head.data(), kVoidMagic) &&
            Trusted(record)) {
            if (context.Dry)
                return Outcome::WouldWrite;
            if (context.MayWrite)
                ::unlink(record.Path.c_str());
            return Outcome::Done;
        }
        // A sealed record cut to nothing looks so: nothing shows what the
        // image holds.
        if (size == 0)
            return context.Damaged(record, "it is empty, as a record cut short is");
        // The trailer is looked at before the header's magic is believed:
        // a sealed record whose first bytes were damaged is still one.
        if (ClaimsSeal(record))
            return UnreadableSealed(context, record, "its header is not readable");
        if (ReadFailed(context, record, failed))
            return failed;
        return context.LeftAlone("The file " + Quoted(record.Path) +
                                 " beside the image is not a save record of this program; it was left alone.");
    }
    if (!header.Intact)
        return ClaimsSeal(record) ? UnreadableSealed(context, record, "its header does not hold together")
                                  : context.Damaged(record, "its header does not hold together");
    return std::nullopt;
}

Outcome Examine(Context& context, RecordFile& record, Lies where)
{
    context.RemoveAfter = true;
    if (std::optional<Outcome> unsound = Unsound(context, record, where))
        return *unsound;
    // The device and inode prove the record this file's; an image moved
    // or copied to another file system has others, and is judged by its
    // bytes.  Only the older forms, which carry no checksum of the image,
    // need them.
    const Proof proves = NamesImage(record.Parsed, context.Image) ? Proof::ThisFile
                         : ProvenByItsBytes(context, record)      ? Proof::ByItsBytes
                                                                  : Proof::Nothing;
    switch (ActFor(where, proves)) {
    case Act::ApplyThenRemove:
        context.RemoveAfter = true;
        return Judge(context, record);
    case Act::ApplyThenKeep:
        context.RemoveAfter = false;
        return Judge(context, record);
    case Act::LeaveAloneAndTell:
        return context.ForAnotherFile(record);
    case Act::IgnoreAndClearMark:
    case Act::WarnItIsGone:
        break;
    }
    return Outcome::Ignored;
}

}  // namespace

namespace {

// What the image's mark names: nothing, a record that is gone, or a path
// to look at (never followed through a link, nor opened unless a regular
// file).
enum class MarkState { None, Gone, There };

MarkState StateOfMark(const std::string& marked)
{
    if (marked.empty())
        return MarkState::None;
    struct stat info{};
    if (::lstat(marked.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? MarkState::Gone : MarkState::There;
    return MarkState::There;
}

struct Candidate {
    std::string Path;
    Lies Where;
};

// The records of the locked file: beside the name it was opened by, those
// of other names in its folder that name it, and the one its mark names.
std::vector<Candidate> RecordsOf(const std::string& primary, const std::string& marked, const struct stat& image)
{
    std::vector<Candidate> candidates;
    struct stat info{};
    if (::lstat(primary.c_str(), &info) == 0)
        candidates.push_back({primary, Lies::BesideThisName});
    for (std::string& other : OtherRecordsOf(primary, image))
        candidates.push_back({std::move(other), Lies::BesideAnotherName});
    const bool listed = marked == primary || std::any_of(candidates.begin(), candidates.end(),
                                                         [&](const Candidate& c) { return c.Path == marked; });
    if (!listed && StateOfMark(marked) == MarkState::There)
        candidates.push_back({marked, Lies::WhereMarked});
    return candidates;
}

}  // namespace

std::string RecordBeside(const std::string& imagePath)
{
    const std::string primary = RecordPathFor(imagePath);
    struct stat info{};
    if (::lstat(primary.c_str(), &info) == 0)
        return primary;
    struct stat image{};
    if (::stat(imagePath.c_str(), &image) != 0)
        return {};
    // A record the image's mark names for this very file is its own.
    const std::string marked = MarkedRecord(imagePath);
    if (StateOfMark(marked) == MarkState::There) {
        RecordFile record;
        if (OpenRecord(marked, record, false) && record.Regular && !record.Link && NamesImage(record.Parsed, image))
            return marked;
    }
    const std::vector<std::string> others = OtherRecordsOf(primary, image);
    return others.empty() ? std::string() : others.front();
}

namespace {

// The stream reads and writes the locked file for as long as the recovery
// runs, and opens by name again after it.
struct ThroughLock {
    OrvelFile* Stream;
    ThroughLock(OrvelFile* stream, int descriptor) : Stream(stream) { Stream->OpenThrough = descriptor; }
    ~ThroughLock() { Stream->OpenThrough = -1; }
    ThroughLock(const ThroughLock&) = delete;
    ThroughLock& operator=(const ThroughLock&) = delete;
};

// What one pass over the records found.
struct Pass {
    int Status = 0;           // kImageUnfinishedSave, kImageSaveInProgress, or 0
    bool WouldWrite = false;  // a look only: something would be written
    bool Applied = false;     // a record was finished: the image is whole
    bool MarkIgnored = false; // the mark leads to nothing proven
};

Pass RunPass(Context& context, const std::string& primary)
{
    Pass pass;
    const std::string marked = MarkedRecord(context.Fd);
    for (const Candidate& candidate : RecordsOf(primary, marked, context.Image)) {
        // What only the mark leads to is never looked through a link.
        RecordFile record;
        if (!OpenRecord(candidate.Path, record, candidate.Where != Lies::WhereMarked))
            continue;
        // The image as it is now: an earlier record may have changed it.
        if (::fstat(context.Fd, &context.Image) != 0) {
            pass.Status = kImageNotFound;
            return pass;
        }
        const Outcome outcome = Examine(context, record, candidate.Where);
        pass.WouldWrite = pass.WouldWrite || outcome == Outcome::WouldWrite;
        pass.Applied = pass.Applied || outcome == Outcome::Done;
        pass.MarkIgnored = pass.MarkIgnored || (outcome == Outcome::Ignored && candidate.Where == Lies::WhereMarked);
        // A record that may hold a half-applied save ends it: no other
        // record is laid over an image in that state.
        if (outcome == Outcome::Unfinished) {
            pass.Status = kImageUnfinishedSave;
            return pass;
        }
        if (outcome == Outcome::Busy) {
            pass.Status = kImageSaveInProgress;
            return pass;
        }
    }
    if (marked.empty() || pass.Applied || pass.MarkIgnored)
        return pass;
    // The mark names a record that no longer exists, and nothing finished
    // the save it stands for: the image may hold it half-applied.  The mark
    // stays, so that every open says so, before any save of it, until a
    // save in place of its own puts the image right.  The save is not
    // refused: an image restored from a copy over the same file (cp keeps
    // the file and its mark) is whole, and nothing could tell it apart.
    if (StateOfMark(marked) == MarkState::Gone && ActFor(Lies::WhereMarked, Proof::Gone) == Act::WarnItIsGone)
        context.Tell("A save of this image stopped before it was done, and its record " + Quoted(marked) +
                     " is gone: the image may hold that save half-applied, and opens as it is. Check it before "
                     "saving it in place, or save it as a new file.");
    return pass;
}

// Takes the image's lock shared, or exclusively when exclusive; an
// exclusive lock other programs stand in the way of (or that this process
// cannot have for writing) falls back to shared, with othersHold telling
// which.
ImageFileLock::Result TakeLock(ImageFileLock& lock, const char* path, bool exclusive, bool& othersHold)
{
    othersHold = false;
    if (!exclusive)
        return lock.Share(path);
    ImageFileLock::Result taken = lock.Exclude(path);
    if (taken == ImageFileLock::Result::InUse || taken == ImageFileLock::Result::Failed) {
        othersHold = taken == ImageFileLock::Result::InUse;
        taken = lock.Share(path);
    }
    return taken;
}

}  // namespace

int RecoverInterruptedSave(OrvelFile* file, const char* path, std::vector<std::string>* notices,
                           ImageFileLock* held)
{
    if (!path || std::strncmp(path, "?*\\", 3) == 0)
        return 0;
    struct stat named{};
    if (::stat(path, &named) != 0 || !S_ISREG(named.st_mode))
        return 0;
    ImageFileLock own;
    ImageFileLock& lock = held ? *held : own;
    const std::string primary = RecordPathFor(path);
    // The lock is asked at every open, record or not: a save that is alive
    // owns the image and its record, neither is touched, and nothing is
    // read while it writes.  The status's own text tells the user; a
    // notice beside it would say the same twice.  It is asked shared
    // first, and the records only looked at: the image is opened for
    // writing only when one of them is to be applied or removed, or the
    // mark cleared, never for a record that is left alone.
    for (const bool exclusive : {false, true}) {
        bool othersHold = false;
        const ImageFileLock::Result taken = TakeLock(lock, path, exclusive, othersHold);
        if (taken == ImageFileLock::Result::Busy)
            return kImageSaveInProgress;
        if (taken != ImageFileLock::Result::Taken || !lock.Held())
            return 0;
        // From here on the image is the file locked, whatever its name
        // comes to name: it is looked at, written, flushed and cut only
        // through the lock's descriptor.
        Context context{file, path, {}, notices};
        context.Fd = lock.Descriptor();
        if (::fstat(context.Fd, &context.Image) != 0)
            return 0;
        context.MayWrite = lock.Exclusive() && lock.Writable();
        context.OthersHold = othersHold;
        ThroughLock through(file, context.Fd);
        if (!exclusive) {
            Context look = context;
            look.Dry = true;
            const Pass looked = RunPass(look, primary);
            if (looked.WouldWrite || looked.MarkIgnored) {
                lock.Unlock();
                continue;
            }
        }
        const Pass pass = RunPass(context, primary);
        if (pass.Status)
            return pass.Status;
        // A mark that leads to nothing proven, or whose save is finished now,
        // would only send the next open looking: it goes, a change of the
        // image's metadata made only under its exclusive lock.
        if (context.MayWrite && (pass.MarkIgnored || pass.Applied))
            ClearRecordMark(context.Fd);
        break;
    }
    if (lock.Exclusive())
        lock.Downgrade();
    lock.Remember();
    return 0;
}

}  // namespace orvel::save_record
