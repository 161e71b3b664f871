#include "imagefiles/save_record.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "imagefiles/bin_file.h"
#include "imagefiles/cif_file.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/save_record_format.h"

namespace orvel::save_record {

using namespace format;

namespace {

constexpr char kSuffix[] = ".orvel-save";

// The longest name one folder entry takes on the file systems we meet.
constexpr size_t kNameMax = NAME_MAX;

uint64_t NameHash(const std::string& name)
{
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Cuts UTF-8 text to at most bytes bytes without splitting a character.
std::string CutName(const std::string& name, size_t bytes)
{
    if (name.size() <= bytes)
        return name;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

uint32_t Checksum(const uint8_t* data, uint64_t length, uint32_t crc)
{
    while (length) {
        const uInt piece = static_cast<uInt>(std::min<uint64_t>(length, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, data, piece));
        data += piece;
        length -= piece;
    }
    return crc;
}

bool ReadStreamAt(OrvelFile* stream, uint64_t offset, uint8_t* out, uint64_t length)
{
    if (length == 0)
        return true;
    std::fill(out, out + length, 0);
    if (stream->Seek(static_cast<int64_t>(offset), 0) != 0)
        return false;
    stream->Read(out, static_cast<size_t>(length));
    return true;
}

StreamLayout LayoutOf(OrvelFile* file)
{
    StreamLayout layout;
    if (!file)
        return layout;
    if (auto* iso = dynamic_cast<OrvelISOFile*>(file)) {
        layout = {true, iso->HeaderOffset, kSector, 0, iso->KeepsSystemArea()};
    } else if (auto* bin = dynamic_cast<OrvelBINFile*>(file)) {
        const int64_t within = bin->DescriptorOffset % 2352;
        layout = {true, bin->DescriptorOffset, 2352, static_cast<uint8_t>(within == 16 ? 1 : within == 24 ? 2 : 0),
                  false};
    } else if (auto* cif = dynamic_cast<OrvelCIFFile*>(file)) {
        layout = {true, static_cast<int64_t>(cif->DataStart), cif->Stride, static_cast<uint8_t>(cif->CompletionMode()),
                  false};
    } else if (typeid(*file) == typeid(OrvelFile)) {
        layout = {true, 16 * int64_t{kSector}, kSector, 0, true};
    }
    return layout;
}

bool PlacesAlike(const StreamLayout& a, const StreamLayout& b, uint64_t offset)
{
    if (!a.Known || !b.Known || a.SectorSixteenAt != b.SectorSixteenAt || a.Stride != b.Stride ||
        a.Completion != b.Completion)
        return false;
    return offset >= 16 * uint64_t{kSector} || a.KeepsSystemArea == b.KeepsSystemArea;
}

int64_t FileEndOfSector(const StreamLayout& layout, uint64_t offset)
{
    // Sectors before 16 lie before sector 16 at the same stride; the count
    // stays far inside 63 bits for any offset a record is let name.
    const int64_t sector = static_cast<int64_t>(std::min<uint64_t>(offset / kSector, uint64_t{1} << 40));
    return layout.SectorSixteenAt + (sector - 16) * static_cast<int64_t>(layout.Stride) + int64_t{kSector};
}

namespace {

// How far into its place in the file a sector's user bytes begin: behind
// the sync and header of a raw sector completed as Mode 1, and behind the
// sub-header too for Mode 2 Form 1; at the place's start otherwise.
int64_t UserBytesWithinPlace(const StreamLayout& layout)
{
    if (layout.Stride == kSector)
        return 0;
    return layout.Completion == 1 ? 16 : layout.Completion == 2 ? 24 : 0;
}

}  // namespace

uint64_t FileEndOfStream(const StreamLayout& layout, uint64_t streamEnd)
{
    if (streamEnd == 0)
        return 0;
    const uint64_t last = streamEnd - 1;
    const int64_t userEnd = FileEndOfSector(layout, last);
    // A raw sector is written whole, from its sync to its parity: its place
    // begins before its user bytes by as much as its header holds, and so
    // ends that much short of their start plus the stride.
    const int64_t end = layout.Stride == kSector
                            ? userEnd - static_cast<int64_t>(kSector - 1 - last % kSector)
                            : userEnd - int64_t{kSector} - UserBytesWithinPlace(layout) +
                                  static_cast<int64_t>(layout.Stride);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

void PartsOf(const StreamLayout& layout, uint64_t offset, uint64_t length,
             std::vector<std::pair<uint32_t, uint32_t>>& parts)
{
    parts.clear();
    const int64_t part = static_cast<int64_t>(kPartBytes);
    for (uint64_t at = offset; at < offset + length;) {
        const uint64_t within = at % kSector;
        const int64_t file = FileEndOfSector(layout, at) - int64_t{kSector} + static_cast<int64_t>(within);
        const uint64_t intoPart = static_cast<uint64_t>(((file % part) + part) % part);
        const uint64_t stop = std::min({offset + length, at - within + kSector, at + (kPartBytes - intoPart)});
        parts.emplace_back(static_cast<uint32_t>(at - offset), static_cast<uint32_t>(stop - at));
        at = stop;
    }
}

std::string RecordPathFor(const std::string& imagePath)
{
    // Beside the file itself: a save through a symbolic link and an open by
    // the file's own name meet the same record.
    std::string path = imagePath;
    if (char* real = ::realpath(imagePath.c_str(), nullptr)) {
        path = real;
        ::free(real);
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string record = "." + name + kSuffix;
    if (record.size() > kNameMax) {
        // A name near the limit keeps its start and a hash of the whole, so
        // that two long names that share their start still differ.
        char hash[18];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(NameHash(name)));
        const size_t room = kNameMax - 1 - std::strlen(hash) - (sizeof kSuffix - 1);
        record = "." + CutName(name, room) + hash + kSuffix;
    }
    return folder + record;
}

SaveRecord::~SaveRecord()
{
    if (file_.IsOpen() && !sealed_)
        Abandon();
}

bool SaveRecord::Begin(const std::string& imagePath, int imageDescriptor, uint64_t fileLength,
                       const StreamLayout& layout, uint32_t fingerprint)
{
    struct stat info{};
    if (!layout.Known || ::fstat(imageDescriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    path_ = RecordPathFor(imagePath);
    layout_ = layout;
    // Whatever lies at the record's path already (another save's record, a
    // file of the user's) is never replaced: the save refuses first.
    if (!file_.Open(path_, platform::File::Mode::CreateNew))
        return false;
    // Only the bytes that carry anything: the rest of the header's place
    // reads as zeros.
    header_.assign(kGrownUsed, 0);
    uint8_t* header = header_.data();
    std::memcpy(header, kHeaderMagic, 8);
    Put64(header + kDeviceAt, static_cast<uint64_t>(info.st_dev));
    Put64(header + kInodeAt, static_cast<uint64_t>(info.st_ino));
    Put64(header + kOldLengthAt, fileLength);
    Put32(header + kSectorAt, kSector);
    header[kCompletionAt] = layout.Completion;
    header[kSystemAreaAt] = layout.KeepsSystemArea ? 1 : 0;
    Put64(header + kSixteenAt, static_cast<uint64_t>(layout.SectorSixteenAt));
    Put32(header + kStrideAt, layout.Stride);
    Put32(header + kFingerprintAt, fingerprint);
    Put32(header + kHeaderCrcAt, Checksum(header, kHeaderCrcAt));
    // Nothing grown yet: the file ends at its old length.
    grownTo_ = fileLength;
    settled_ = fileLength;
    PutGrowth();
    if (file_.WriteAt(header, kGrownUsed, 0) != static_cast<int64_t>(kGrownUsed)) {
        Abandon();
        return false;
    }
    return true;
}

void SaveRecord::PutGrowth()
{
    uint8_t* header = header_.data();
    Put64(header + kGrownToAt, grownTo_);
    Put64(header + kSettledAt, settled_);
    Put32(header + kGrownCrcAt, Checksum(header, kGrownCrcAt));
}

bool SaveRecord::NoteGrowth(int imageDescriptor, uint64_t fileEnd)
{
    if (!file_.IsOpen() || sealed_)
        return false;
    struct stat info{};
    if (::fstat(imageDescriptor, &info) != 0)
        return false;
    const uint64_t length = static_cast<uint64_t>(info.st_size);
    if (fileEnd <= grownTo_ && length <= settled_)
        return true;
    settled_ = std::max(settled_, length);
    grownTo_ = std::max({grownTo_, fileEnd, settled_});
    PutGrowth();
    // One write inside the header's first 512 bytes, which a disk puts
    // whole: the note is the old one or the new one, never half of each.
    constexpr uint64_t kNoteBytes = kGrownUsed - kGrownToAt;
    return file_.WriteAt(header_.data() + kGrownToAt, kNoteBytes, kGrownToAt) == static_cast<int64_t>(kNoteBytes);
}

bool SaveRecord::WriteData(uint64_t at, const uint8_t* data, uint64_t length)
{
    if (file_.WriteAt(data, length, kHeaderBytes + at) != static_cast<int64_t>(length))
        return false;
    // The seal's flush then finds most of the record on disk already.
    platform::StartWriteback(file_.Descriptor(), kHeaderBytes + at, length);
    return true;
}

bool SaveRecord::ReadData(uint64_t at, uint8_t* data, uint64_t length)
{
    return file_.ReadAt(data, length, kHeaderBytes + at) == static_cast<int64_t>(length);
}

bool SaveRecord::Seal(const std::vector<Piece>& pieces, const std::vector<Sample>& samples,
                      const std::vector<uint32_t>& oldParts, uint64_t dataBytes, uint64_t finalLength,
                      uint64_t writtenEnd)
{
    const uint64_t listBytes =
        pieces.size() * kEntryBytes + samples.size() * kSampleBytes + oldParts.size() * kPartCrcBytes;
    std::vector<uint8_t> tail(listBytes + kTrailerBytes, 0);
    uint8_t* entry = tail.data();
    uint64_t placed = 0;
    uint64_t partCount = 0;
    std::vector<std::pair<uint32_t, uint32_t>> parts;
    for (const Piece& piece : pieces) {
        if (piece.Length > kMostPiece)
            return false;
        PartsOf(layout_, piece.Offset, piece.Length, parts);
        partCount += parts.size();
        Put64(entry, piece.Offset);
        Put32(entry + 8, piece.Length);
        Put64(entry + 12, piece.At);
        Put32(entry + 20, piece.Before);
        Put32(entry + 24, piece.After);
        entry += kEntryBytes;
        placed += piece.Length;
    }
    for (const Sample& sample : samples) {
        Put64(entry, sample.Offset);
        Put32(entry + 8, sample.Length);
        Put32(entry + 12, sample.Crc);
        entry += kSampleBytes;
    }
    for (const uint32_t crc : oldParts) {
        Put32(entry, crc);
        entry += kPartCrcBytes;
    }
    // A record whose index does not cover its data would be refused when
    // read: better no seal than a save that cannot be finished.
    if (placed != dataBytes || samples.size() > kMostSamples || partCount != oldParts.size())
        return false;
    uint8_t* trailer = tail.data() + listBytes;
    std::memcpy(trailer, kSealMagic, 8);
    Put64(trailer + kDataBytesAt, dataBytes);
    Put64(trailer + kEntriesAt, pieces.size());
    Put64(trailer + kFinalAt, finalLength);
    Put64(trailer + kWrittenEndAt, writtenEnd);
    Put32(trailer + kSamplesAt, static_cast<uint32_t>(samples.size()));
    Put64(trailer + kPartsAt, oldParts.size());
    // The data area ends where the index begins; its bytes are checked
    // piece by piece, so the trailer's checksum covers only the header's
    // first half (read back: the hole reads as zeros) and what follows the
    // data.
    const uint64_t end = kHeaderBytes + dataBytes;
    if (!file_.Resize(end))
        return false;
    std::vector<uint8_t> header(kCheckedHeader);
    if (file_.ReadAt(header.data(), header.size(), 0) != static_cast<int64_t>(header.size()))
        return false;
    uint32_t crc = Checksum(header.data(), header.size());
    crc = Checksum(tail.data(), listBytes + kTrailerCrcAt, crc);
    Put32(trailer + kTrailerCrcAt, crc);
    std::memcpy(trailer + kSecondMarkAt, kSealMagic, 8);
    // The stamp goes only onto a durable trailer: a record with a stamp and
    // without its lists was cut or damaged after its seal, never stopped
    // before it, and is not taken for an unsealed one.
    if (file_.WriteAt(tail.data(), tail.size(), end) != static_cast<int64_t>(tail.size()) || !file_.SyncData() ||
        file_.WriteAt(trailer, kTrailerBytes, kStampAt) != static_cast<int64_t>(kTrailerBytes) || !file_.SyncData() ||
        !platform::SyncFolderOf(path_))
        return false;
    sealed_ = true;
    return true;
}

bool SaveRecord::Remove()
{
    if (!file_.IsOpen())
        return true;
    file_.Close();
    sealed_ = false;
    return ::unlink(path_.c_str()) == 0 && platform::SyncFolderOf(path_);
}

bool SaveRecord::Abandon()
{
    if (!file_.IsOpen())
        return true;
    sealed_ = false;
    if (::unlink(path_.c_str()) == 0 && platform::SyncFolderOf(path_)) {
        file_.Close();
        return true;
    }
    // A record that cannot go is emptied down to the void mark, which no
    // open takes for a record; an empty file is not taken for void, since a
    // sealed record cut to nothing looks so.
    const bool voided = file_.Resize(0) && file_.WriteAt(kVoidMagic, sizeof kVoidMagic, 0) ==
                                                static_cast<int64_t>(sizeof kVoidMagic) &&
                        file_.SyncData();
    file_.Close();
    return voided;
}

}  // namespace orvel::save_record
