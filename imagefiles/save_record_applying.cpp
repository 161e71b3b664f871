// Applying a record once it is believed: an unsealed one's save undone, a
// sealed one's pieces written again and the image given its length, a
// record of an older build finished as it was; or why not, told.
#include <typeinfo>

#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "platform/file.h"

#include "imagefiles/save_record_recovery_parts.h"

namespace orvel::save_record::recovery {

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

// Why an unsealed record's save is undone without cutting the image: what
// lies past its old end is not shown to be all that save's.  Empty when the
// file may be cut back to its old length: a record of an older build (it
// notes nothing, and its save is cut back as those builds did), or one
// whose file ends within what its save's earlier writes settled, or just
// where its last write was to end.  A file that ends short of that end and
// past what was settled may hold another program's bytes where that write
// never came.
std::string WhyNotCut(const Header& header, uint64_t imageLength)
{
    using Growth = Header::Growth;
    if (header.Grown == Growth::NotNoted || imageLength == header.OldLength)
        return {};
    const std::string past = std::to_string(imageLength - header.OldLength);
    if (header.Grown == Growth::Damaged || header.Settled < header.OldLength || header.GrownTo < header.Settled)
        return "its note of how far that save grew the image is damaged, so the " + past +
               " bytes past the image's old end were left as they are";
    if (imageLength <= header.Settled || imageLength == header.GrownTo)
        return {};
    if (imageLength > header.GrownTo)
        return "the " + std::to_string(imageLength - header.GrownTo) +
               " bytes past the end of the stopped save were left as they are (they are not that save's: another "
               "program wrote them after it stopped), and so were the " +
               std::to_string(header.GrownTo - header.OldLength) + " bytes that save may have put past the image's "
               "old end";
    return "the image ends inside the last write of that save, where another program may have written after it "
           "stopped, so the " + past + " bytes past the image's old end were left as they are";
}

// A record whose save stopped before it was sealed: nothing the old image
// uses was written, so the image is as it was before, but for what the save
// put past its old end, which is cut away when the file ends within what
// that save noted it may write.  A file that reaches further holds another
// program's bytes there, and nothing of it is cut.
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
    const std::string kept = WhyNotCut(header, imageLength);
    record.File.Close();
    if (kept.empty() && imageLength > header.OldLength && !SetFileLength(context, header.OldLength))
        return context.LeftAlone("The save record " + Quoted(record.Path) +
                                 " of a save that stopped before it changed the image could not be finished (" +
                                 Reason() + "); the image opens as it was before that save.");
    if (!kept.empty())
        context.Tell("The save record " + Quoted(record.Path) +
                     " of a save that stopped before it changed the image was undone without cutting the image: " +
                     kept + ". The image opens as it was before that save.");
    return Outcome::Done;
}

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
    // The trailer was checked when what the record proves was settled;
    // it is read again here for its fields.
    Sealed sealed;
    if (const std::string why = CheckTrailer(record, sealed); !why.empty())
        return context.Damaged(record, why);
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
    record.File.Close();
    return Outcome::Done;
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
    record.File.Close();
    return Outcome::Done;
}

Outcome Judge(const Context& context, RecordFile& record)
{
    const Header& header = record.Parsed;
    Outcome failed = Outcome::Unfinished;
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

}  // namespace orvel::save_record::recovery
