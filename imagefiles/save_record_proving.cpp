// What a record and the image prove of each other: the trailer's bounds and
// checksum, the image's length against what the save wrote, and every
// piece and sample against the image's bytes, before anything is written.
#include "imagefiles/orvel_file.h"
#include "platform/file.h"

#include "imagefiles/save_record_recovery_parts.h"

namespace orvel::save_record::recovery {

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

}  // namespace orvel::save_record::recovery
