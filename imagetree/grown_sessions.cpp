/*
 * Walks the chain of sessions in a grown image and finds the one whose root directory record the
 * given primary descriptor repeats. FindGrownSessions has ReadSessionSet collect each session's
 * descriptors, compares the root records, and uses the session's own size to reach the next start.
 * A chain that breaks off is a normal end that keeps what was counted so far; a failed read is
 * returned as a status.
 */
#include "imagetree/grown_sessions.h"

#include <array>
#include <cstring>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/volume_descriptor.h"

namespace orvel::iso9660 {

namespace {

// A chain longer than this is taken as a loop in a damaged image.
constexpr uint32_t kMostSessions = 4096;
// Descriptors looked at in one session's set before its terminator.
constexpr uint32_t kMostSetDescriptors = 64;

int ReadSector(OrvelFile* file, uint64_t sector, uint8_t* out)
{
    if (file->Seek(static_cast<int64_t>(sector * kSectorSize), 0) != 0)
        return kImageReadFailed;
    return file->Read(out, kSectorSize) == kSectorSize ? 0 : kImageReadFailed;
}

struct SessionSet {
    bool Whole = false;  // a primary descriptor and a terminator
    std::array<uint8_t, kSectorSize> Primary{};
    uint32_t Terminator = 0;
};

// Returns 0 for an incomplete set as well, so the caller must test Whole.
int ReadSessionSet(OrvelFile* file, uint64_t imageSectors, uint64_t start, SessionSet& set)
{
    bool primary = false;
    std::array<uint8_t, kSectorSize> sector{};
    const uint64_t first = start + kFirstDescriptorSector;
    for (uint64_t at = first; at < imageSectors && at < first + kMostSetDescriptors; ++at) {
        if (int status = ReadSector(file, at, sector.data()))
            return status;
        if (!IsVolumeDescriptor(sector.data()))
            return 0;
        // The first primary descriptor is kept. A terminator met before one leaves Whole false.
        if (sector[vd::kType] == vd::kTypePrimary && !primary) {
            set.Primary = sector;
            primary = true;
        } else if (sector[vd::kType] == vd::kTypeTerminator) {
            set.Terminator = static_cast<uint32_t>(at);
            set.Whole = primary;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int FindGrownSessions(OrvelFile* file, uint64_t imageSectors, const uint8_t* primary, GrownSessions& out)
{
    out = GrownSessions{};
    uint64_t start = kFirstSessionStart;
    for (uint32_t count = 0; count < kMostSessions && start + kFirstDescriptorSector < imageSectors; ++count) {
        SessionSet set;
        if (int status = ReadSessionSet(file, imageSectors, start, set))
            return status;
        const uint32_t sectors = Le32(set.Primary.data() + vd::kVolumeSpaceSize);
        // A size of 0 would round back to the same start, so it ends the chain.
        if (!set.Whole || sectors == 0)
            break;
        ++out.Count;
        if (std::memcmp(set.Primary.data() + vd::kRootRecord, primary + vd::kRootRecord, vd::kRootRecordSize) == 0) {
            out.LastStart = static_cast<uint32_t>(start);
            out.LastTerminator = set.Terminator;
        }
        // A session at 32 with 200 sectors ends before 232; (32 + 200 + 31) / 32 * 32 gives 256 as
        // the next start.
        start = (start + sectors + kSessionAlignment - 1) / kSessionAlignment * kSessionAlignment;
    }
    return 0;
}

}  // namespace orvel::iso9660
