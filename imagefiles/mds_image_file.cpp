/*
 * Turns an MDS descriptor file and the data file it names into the descriptor bytes the image is
 * loaded from. BuildMdsDescriptor keeps the order: the descriptor file is read whole into memory,
 * ParseMdsDescriptorFile fills the entries, MdsDataPath finds the data file, and
 * CompleteMdsTracks, which needs that file open, adds mode and layout. The steps share no state
 * but the MdsDescription handed along, and the first one that fails ends the build. MdsDataPathOf
 * takes the same first steps and stops at the path.
 */
#include "imagefiles/mds_image_file.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "imagefiles/byte_fields.h"
#include "imagefiles/mds_layout.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/sibling_path.h"
#include "imagefiles/small_file_read.h"

using namespace orvel::bytes;

namespace {

// Descriptor files hold a few blocks per track; anything far larger is not one.
constexpr uint64_t kLargestDescriptorFile = 16u << 20;
constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A block of `bytes` at offset lies inside the file.
bool Inside(size_t size, uint64_t offset, uint64_t bytes) { return offset <= size && bytes <= size - offset; }

}  // namespace

ImageError ParseMdsDescriptorFile(const uint8_t* data, size_t size, MdsDescription& description)
{
    // Cleared first, so entries of an earlier parse never mix with these; after a failure it may
    // hold the entries read so far.
    description = MdsDescription();
    // The length is tested before memcmp, so a file shorter than 16 bytes, an empty one included,
    // is never compared.
    if (size < sizeof mds::kSignature || std::memcmp(data, mds::kSignature, sizeof mds::kSignature) != 0)
        return kImageNotFound;
    if (size < mds::kHeaderSize)
        return kImageInvalidDiskFormat;
    const unsigned sessions = data[mds::kSessionCount];
    const uint64_t sessionsAt = Le32(data + mds::kFirstSessionOffset);
    uint32_t lastTrack = 0;
    for (unsigned s = 0; s < sessions; ++s) {
        // Summed in 64 bits: a 32-bit offset near 4 GiB plus s blocks of 24 bytes cannot wrap
        // round to a small offset that Inside would accept.
        const uint64_t block = sessionsAt + uint64_t(s) * mds::kSessionBlockSize;
        if (!Inside(size, block, mds::kSessionBlockSize))
            return kImageInvalidDiskFormat;
        const uint8_t number = data[block + mds::kSessionNumber];
        if (number != s + 1)
            return kImageInvalidDiskFormat;
        const unsigned count = data[block + mds::kSessionEntryCount];
        const uint64_t entriesAt = Le32(data + block + mds::kSessionEntriesOffset);
        for (unsigned i = 0; i < count; ++i) {
            const uint64_t at = entriesAt + uint64_t(i) * mds::kEntryBlockSize;
            if (!Inside(size, at, mds::kEntryBlockSize))
                return kImageInvalidDiskFormat;
            const uint8_t* b = data + at;
            _ORVEL_TRACK_STRUCTURE entry = NewTrackEntry(number);
            // One copy fills ten bytes of the entry from AdrControl on, so those members must stay
            // adjacent and in the file's order. The Point tested next comes from this copy.
            std::memcpy(&entry.AdrControl, b + mds::kEntryTocBytes, 10);
            if (IsTrackPoint(entry.Point)) {
                // lastTrack is not reset between sessions: tracks count from 1 through the whole
                // disc without gap or repeat. When session 1 ends with track 3, the first track of
                // session 2 must be 4. Entries that are no tracks skip this block and keep only
                // their table-of-contents bytes.
                if (entry.Point != lastTrack + 1)
                    return kImageInvalidDiskFormat;
                lastTrack = entry.Point;
                const uint64_t extra = Le32(b + mds::kEntryExtraOffset);
                if (!Inside(size, extra, mds::kExtraBlockSize))
                    return kImageInvalidDiskFormat;
                entry.Pregap = Le32(data + extra);
                entry.Length = Le32(data + extra + 4);
                entry.FileOffset = Le64(b + mds::kEntryStartOffset);
                entry.Stride = entry.SectorBytes = Le16(b + mds::kEntrySectorSize);
                const uint64_t fileBlock = Le32(b + mds::kEntryFileOffset);
                if (!Inside(size, fileBlock, mds::kFileBlockSize))
                    return kImageInvalidDiskFormat;
                const uint64_t nameAt = Le32(data + fileBlock);
                if (nameAt >= size)
                    return kImageInvalidDiskFormat;
                // The check above leaves at least one byte to search, and the bound size - nameAt
                // stops an unterminated name from being read past the buffer.
                const void* end = std::memchr(data + nameAt, 0, size - nameAt);
                if (!end)
                    return kImageInvalidDiskFormat;
                std::string name(reinterpret_cast<const char*>(data + nameAt),
                                 static_cast<const uint8_t*>(end) - (data + nameAt));
                // Every track is read from the one data file the first names.
                if (lastTrack == 1)
                    description.DataFileName = name;
                else if (strcasecmp(name.c_str(), description.DataFileName.c_str()) != 0)
                    return kImageInvalidDiskFormat;
            }
            description.Entries.push_back(entry);
        }
    }
    // Zero sessions, or sessions without tracks, pass through the loops with no error and are
    // refused here, as is an empty name in the first track.
    if (lastTrack == 0 || description.DataFileName.empty())
        return kImageInvalidDiskFormat;
    return kImageOk;
}

// Changes the entries in place, so after a failure the tracks before the bad one are already
// completed; the list is of use only after kImageOk.
ImageError CompleteMdsTracks(std::vector<_ORVEL_TRACK_STRUCTURE>& entries, OrvelRAWFile& data, uint64_t dataSize)
{
    for (_ORVEL_TRACK_STRUCTURE& entry : entries) {
        if (!IsTrackPoint(entry.Point))
            continue;
        if (EntryPMsfToFrames(entry) == 0 || entry.FileOffset >= dataSize)
            return kImageInvalidDiskFormat;
        uint8_t mode = kTrackModeAudio;
        if (IsDataTrack(entry)) {
            if (entry.SectorBytes == 2352) {
                uint8_t head[16];
                // Seek takes a signed offset, so the range is tested before the cast, which would
                // otherwise turn a huge offset negative.
                if (entry.FileOffset > uint64_t(INT64_MAX) || data.Seek(int64_t(entry.FileOffset), 0) != 0 ||
                    data.Read(head, 1, sizeof head) != sizeof head)
                    return kImageInvalidDiskFormat;
                if (std::memcmp(head, kSyncPattern, sizeof kSyncPattern) != 0 || (head[15] != 1 && head[15] != 2))
                    return kImageInvalidDiskFormat;
                // In a raw sector 12 sync bytes and a 3-byte address come first, which puts the
                // mode at byte 15.
                mode = head[15];
            } else if (entry.SectorBytes == 2048) {
                // Sectors of 2048 or 2324 bytes are stored without a header, so the size alone
                // decides the mode.
                mode = kTrackMode1;
            } else if (entry.SectorBytes == 2324) {
                mode = kTrackMode2;
            } else {
                return kImageInvalidDiskFormat;
            }
        }
        if (!SetStoredLayout(entry, mode, entry.SectorBytes))
            return kImageInvalidDiskFormat;
    }
    return kImageOk;
}

std::string MdsDataPath(const std::string& mdsPath, const std::string& name)
{
    // Compared ignoring case, so "*.MDF" stands for the descriptor file's own name too.
    if (strcasecmp(name.c_str(), mds::kOwnDataFileName) == 0)
        return FindSidecar(mdsPath, ".mdf");
    return FindFileIgnoringCase(PathBeside(mdsPath, name));
}

std::string MdsDataPathOf(const char* mdsPath)
{
    std::vector<uint8_t> bytes;
    MdsDescription description;
    if (!mdsPath || ReadSmallFile(mdsPath, kLargestDescriptorFile, bytes) != kImageOk ||
        ParseMdsDescriptorFile(bytes.data(), bytes.size(), description) != kImageOk)
        return {};
    return MdsDataPath(mdsPath, description.DataFileName);
}

ImageError BuildMdsDescriptor(const char* path, CdImageDescriptor& descriptor)
{
    descriptor = CdImageDescriptor();
    if (!path)
        return kImageNotFound;
    std::vector<uint8_t> bytes;
    // Any nonzero status counts as a failure here, which relies on kImageOk being 0.
    if (ImageError status = ReadSmallFile(path, kLargestDescriptorFile, bytes))
        return status;
    MdsDescription description;
    if (ImageError status = ParseMdsDescriptorFile(bytes.data(), bytes.size(), description))
        return status;
    const std::string dataPath = MdsDataPath(path, description.DataFileName);
    std::unique_ptr<OrvelRAWFile> data(RawFileOpen(dataPath.c_str(), "rb"));
    if (!data)
        return kImageCannotLoadFile;
    if (ImageError status = CompleteMdsTracks(description.Entries, *data, RawFileSize(data.get())))
        return status;
    descriptor.Bytes = BuildDescriptorBytes(dataPath, path, description.Entries);
    return descriptor.Bytes.empty() ? kImageInvalidDiskFormat : kImageOk;
}

bool OrvelMDSImageFile::Open(const char* path, const char* /*mode*/)
{
    return OpenWith(BuildMdsDescriptor, path);
}
