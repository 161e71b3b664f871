/*
 * Turns the chunk chain of an NRG image into table-of-contents entries and these into descriptor
 * bytes. BuildNrgDescriptor opens the file for ParseNrgImage, which finds the chain through the
 * footer and hands CUEX and DAOX bodies to a single ChunkWalker. CUEX appends a session's entries
 * and DAOX fills in the storage of tracks already there, so a session's CUEX must come first. The
 * walker's session and track counters run across the whole chain. Whether every track got its
 * storage and every session its lead-out is judged only after the walk.
 */
#include "imagefiles/nrg_image_file.h"

#include <cstring>
#include <memory>
#include <string>

#include "imagefiles/byte_fields.h"
#include "imagefiles/nrg_layout.h"
#include "imagefiles/raw_file_size.h"

using namespace orvel::bytes;

uint8_t BcdToByte(uint8_t bcd)
{
    // 0x42 gives 4 * 10 + 2 = 42.
    return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

int FindTrackEntry(const std::vector<_ORVEL_TRACK_STRUCTURE>& entries, uint8_t point, int firstIndex)
{
    // A negative firstIndex searches from the start. The points 0xA0 to 0xA2 recur in each
    // session, so firstIndex decides which session's entry is found; track numbers occur once.
    for (size_t i = firstIndex < 0 ? 0 : size_t(firstIndex); i < entries.size(); ++i)
        if (entries[i].Point == point)
            return static_cast<int>(i);
    return -1;
}

namespace {

bool ReadAt(OrvelRAWFile& file, uint64_t offset, void* into, size_t bytes)
{
    // An offset above INT64_MAX would turn negative in the cast, so it is refused before the seek.
    // A short read counts as failure.
    return offset <= uint64_t(INT64_MAX) && file.Seek(int64_t(offset), 0) == 0 && file.Read(into, 1, bytes) == bytes;
}

class ChunkWalker {
public:
    explicit ChunkWalker(std::vector<_ORVEL_TRACK_STRUCTURE>& entries) : entries_(entries) {}

    // One session's table of contents.
    bool Cuex(const uint8_t* body, size_t length)
    {
        // Sessions are numbered from 1 in chain order. The 256th would wrap to 0 in the byte, and
        // the check below stops it before any entry is made.
        const uint8_t session = static_cast<uint8_t>(++session_);
        if (session_ > 0xFF)
            return false;
        // The three lead-in entries go ahead of the session's tracks and are completed as items
        // arrive. They are reached by index because a later push_back may move the vector's
        // storage.
        const size_t head = entries_.size();
        for (uint8_t point : {kPointFirstTrack, kPointLastTrack, kPointLeadOut}) {
            _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(session);
            e.Point = point;
            entries_.push_back(e);
        }
        uint8_t adrControl = 0x14;
        int firstTrack = 0;
        bool haveIndex0 = false;
        uint8_t index0Track = 0;
        int64_t index0Lba = 0;
        // A trailing piece shorter than one item is ignored.
        for (size_t at = 0; at + nrg::kCueItemSize <= length; at += nrg::kCueItemSize) {
            const uint8_t* item = body + at;
            // The entry keeps ADR in the high nibble and CONTROL in the low one, the reverse of
            // the item: 0x41 becomes 0x14.
            const uint8_t swapped = static_cast<uint8_t>(item[nrg::kCueControlAdr] << 4 | item[nrg::kCueControlAdr] >> 4);
            const uint8_t track = item[nrg::kCueTrack];
            const bool indexOne = item[nrg::kCueIndex] & nrg::kCueIndexOne;
            const bool msf = item[nrg::kCueIndex] & nrg::kCueMsfForm;
            // At 75 frames a second, 00:02:16 is frame 2 * 75 + 16 = 166, which is LBA 16 once the
            // 150 frames before LBA 0 are taken off.
            const int64_t lba = msf ? (int64_t(item[5]) * 60 + item[6]) * kFramesPerSecond + item[7] - kLbaToFrames
                                    : int64_t(int32_t(Be32(item + nrg::kCueAddress)));
            if (track == nrg::kCueLeadOut && indexOne) {
                if (!SetTime(entries_[head + 2], item, msf, lba))
                    return false;
                adrControl = swapped;
            } else if (track >= 0x01 && track <= 0x99 && indexOne) {
                const uint8_t number = BcdToByte(track);
                // lastTrack_ is not reset between sessions: the disc starts at track 1, and after
                // a session ending with track 3 the next must begin with 4. A repeated or skipped
                // number refuses the image.
                if (number != lastTrack_ + 1)
                    return false;
                lastTrack_ = number;
                _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(session);
                e.AdrControl = swapped;
                e.Point = number;
                e.Stride = e.SectorBytes = 0;  // until a DAOX record describes it
                if (!SetTime(e, item, msf, lba))
                    return false;
                // An index-0 item counts only for the track whose index 1 follows it. With index 0
                // at LBA 1000 and index 1 at LBA 1150 the pregap is 150; an index 1 before its
                // index 0 is refused, as the unsigned difference would wrap.
                if (haveIndex0 && index0Track == number) {
                    const int64_t start = EntryPMsfToFrames(e);
                    if (start < index0Lba + kLbaToFrames)
                        return false;
                    e.Pregap = static_cast<uint32_t>(start - kLbaToFrames - index0Lba);
                }
                haveIndex0 = false;
                entries_.push_back(e);
                adrControl = swapped;
                if (!firstTrack)
                    firstTrack = number;
            } else if (track >= 0x01 && track <= 0x99) {
                haveIndex0 = true;
                index0Track = BcdToByte(track);
                index0Lba = lba;
            }
        }
        if (!firstTrack)
            return false;
        // In the 0xA0 and 0xA1 entries PMin carries a track number, the session's first and last,
        // not a time.
        entries_[head].PMin = static_cast<uint8_t>(firstTrack);
        entries_[head + 1].PMin = static_cast<uint8_t>(lastTrack_);
        // All three take the nibbles of the last lead-out or track item read; 0x14 is only the
        // starting value.
        for (size_t i = head; i < head + 3; ++i)
            entries_[i].AdrControl = adrControl;
        return true;
    }

    // The storage of the session's tracks.
    bool Daox(const uint8_t* body, size_t length)
    {
        if (length < nrg::kDaoRecords)
            return false;
        const unsigned first = body[nrg::kDaoFirstTrack];
        const unsigned last = body[nrg::kDaoLastTrack];
        if (last < first)
            return false;
        unsigned track = first;
        for (size_t at = nrg::kDaoRecords; at + nrg::kDaoRecordSize <= length && track <= last;
             at += nrg::kDaoRecordSize, ++track) {
            const uint8_t* record = body + at;
            // The record carries no track number; its place in the list gives it. A track that no
            // CUEX has announced yet fails here.
            const int index = FindTrackEntry(entries_, static_cast<uint8_t>(track), 0);
            if (index < 0)
                return false;
            _ORVEL_TRACK_STRUCTURE& e = entries_[index];
            const uint32_t stride = uint32_t(record[nrg::kDaoSectorSize]) << 8 | record[nrg::kDaoSectorSize + 1];
            const uint64_t start = Be64(record + nrg::kDaoStartOffset);
            const uint64_t end = Be64(record + nrg::kDaoEndOffset);
            // Checked before the division and before the length is trusted.
            if (stride == 0 || end < start || (end - start) / stride > UINT32_MAX)
                return false;
            uint8_t mode;
            switch (record[nrg::kDaoSectorFormat]) {
            case 0x00: case 0x0F: mode = kTrackMode1; break;
            case 0x02: case 0x03: case 0x06: mode = kTrackMode2; break;
            case 0x07: mode = kTrackModeAudio; break;
            default: return false;
            }
            e.Stride = stride;
            // Stride steps from sector to sector in the file, while SectorBytes leaves out what
            // exceeds a raw sector: a stride of 2448 is kept, but SectorBytes stops at
            // kRawSectorSize.
            e.SectorBytes = stride < kRawSectorSize ? stride : kRawSectorSize;
            e.Mode = mode;
            e.FileOffset = start;
            // Offsets 0 to 2352000 at stride 2352 give 1000 sectors; a partial last sector is
            // dropped.
            e.Length = static_cast<uint32_t>((end - start) / stride);
        }
        return true;
    }

private:
    // The item's minutes, seconds and frames as they stand, or its address
    // as a frame address; an address before frame 0 is no address.
    static bool SetTime(_ORVEL_TRACK_STRUCTURE& e, const uint8_t* item, bool msf, int64_t lba)
    {
        if (msf) {
            e.PMin = item[5];
            e.PSec = item[6];
            e.PFrame = item[7];
            return true;
        }
        // Negative addresses are valid down to -kLbaToFrames, which is frame 0.
        if (lba + kLbaToFrames < 0 || lba + kLbaToFrames > int64_t(UINT32_MAX))
            return false;
        SetEntryPMsf(e, static_cast<uint32_t>(lba + kLbaToFrames));
        return true;
    }

    std::vector<_ORVEL_TRACK_STRUCTURE>& entries_;
    unsigned session_ = 0;
    unsigned lastTrack_ = 0;
};

}  // namespace

ImageError ParseNrgImage(OrvelRAWFile& file, uint64_t fileSize, std::vector<_ORVEL_TRACK_STRUCTURE>& entries)
{
    entries.clear();
    uint8_t footer[nrg::kFooterSize];
    // The size test comes first because the unsigned subtraction would wrap for a file shorter
    // than the footer.
    if (fileSize < nrg::kFooterSize || !ReadAt(file, fileSize - nrg::kFooterSize, footer, sizeof footer) ||
        std::memcmp(footer, nrg::kFooterId, 4) != 0)
        return kImageNotFound;
    ChunkWalker walker(entries);
    std::vector<uint8_t> body;
    uint64_t at = Be64(footer + 4);
    // Every chunk moves the walk on by at least its header, so it ends.
    for (;;) {
        uint8_t header[nrg::kChunkHeaderSize];
        if (at > fileSize || !ReadAt(file, at, header, sizeof header))
            return kImageInvalidDiskFormat;
        const uint32_t length = Be32(header + 4);
        // The footer also ends the walk, so a chain without "END!" is still read.
        if (!std::memcmp(header, "END!", 4) || !std::memcmp(header, "NER5", 4))
            break;
        // Other chunks are passed over by their length without reading the body, so kLargestBody
        // does not limit them.
        const bool cuex = !std::memcmp(header, "CUEX", 4);
        const bool daox = !std::memcmp(header, "DAOX", 4);
        if (cuex || daox) {
            if (length > nrg::kLargestBody)
                return kImageInvalidDiskFormat;
            body.resize(length);
            if (!ReadAt(file, at + nrg::kChunkHeaderSize, body.data(), length))
                return kImageInvalidDiskFormat;
            if (cuex ? !walker.Cuex(body.data(), length) : !walker.Daox(body.data(), length))
                return kImageInvalidDiskFormat;
        }
        // The 64-bit sum keeps a length near 4 GiB from wrapping and sending the walk back.
        at += nrg::kChunkHeaderSize + uint64_t(length);
    }
    for (_ORVEL_TRACK_STRUCTURE& e : entries) {
        if (IsTrackPoint(e.Point)) {
            // A zero stride means that no DAOX record described the track.
            if (e.Stride == 0 || e.FileOffset >= fileSize || !SetStoredLayout(e, e.Mode, e.SectorBytes))
                return kImageInvalidDiskFormat;
        } else if (e.Point == kPointLeadOut && !e.PMin && !e.PSec && !e.PFrame) {
            return kImageInvalidDiskFormat;  // a session without a lead-out item
        }
    }
    if (entries.empty())
        return kImageInvalidDiskFormat;
    return kImageOk;
}

ImageError BuildNrgDescriptor(const char* path, CdImageDescriptor& descriptor)
{
    // Reset first, so that no early return leaves an earlier image's descriptor behind.
    descriptor = CdImageDescriptor();
    if (!path)
        return kImageNotFound;
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path, "rb"));
    if (!file)
        return kImageNotFound;
    // A failed parse can leave entries half filled, so they stay local until it succeeds.
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    if (ImageError status = ParseNrgImage(*file, RawFileSize(file.get()), entries))
        return status;
    descriptor.Bytes = BuildDescriptorBytes(path, path, entries);
    return descriptor.Bytes.empty() ? kImageInvalidDiskFormat : kImageOk;
}

bool OrvelNRGImageFile::Open(const char* path, const char* /*mode*/)
{
    return OpenWith(BuildNrgDescriptor, path);
}
