#include "generation/old_image_use.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "generation/iso_image_writer.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint32_t kFirstDescriptor = 16;
// Descriptors looked at before a set without a terminator is given up.
constexpr uint32_t kMostDescriptors = 64;
// A folder larger than this, or more folders than this, is not believed.
constexpr uint64_t kMostFolderBytes = 64u * 1024 * 1024;
constexpr size_t kMostFolders = 4u * 1024 * 1024;
// Continuation areas followed from one record.
constexpr int kMostContinuations = 16;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint64_t SectorsOf(uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

class Walk {
public:
    Walk(OrvelFile* image, uint64_t imageSectors) : image_(image), imageSectors_(imageSectors) {}

    // Nothing of the old image lies past its end, whatever a record claims.
    void Add(uint64_t first, uint64_t count)
    {
        const uint64_t end = std::min(first + count, imageSectors_);
        if (first >= end)
            return;
        // Files of one folder mostly lie one after the other: such runs are
        // joined here rather than sorted one by one.
        if (!runs_.empty() && first >= runs_.back().first && first <= runs_.back().second)
            runs_.back().second = std::max(runs_.back().second, end);
        else
            runs_.emplace_back(first, end);
    }

    bool Read(uint64_t sector, uint8_t* out, size_t bytes)
    {
        return image_->Seek(static_cast<int64_t>(sector * kSector), 0) == 0 && image_->Read(out, bytes) == bytes;
    }

    // The descriptor set from sector 16: every primary and supplementary
    // descriptor's path tables and tree.
    bool Descriptors()
    {
        std::vector<uint8_t> descriptor(kSector);
        for (uint32_t at = kFirstDescriptor; at < kFirstDescriptor + kMostDescriptors; ++at) {
            if (!Read(at, descriptor.data(), kSector) || std::memcmp(descriptor.data() + 1, "CD001", 5) != 0)
                return false;
            const uint8_t type = descriptor[0];
            if (type == 255)
                return Folders();
            if (type != 1 && type != 2)
                continue;
            const uint64_t tableSectors = SectorsOf(Le32(descriptor.data() + 132));
            for (uint32_t table : {Le32(descriptor.data() + 140), Le32(descriptor.data() + 144),
                                   Be32(descriptor.data() + 148), Be32(descriptor.data() + 152)})
                if (table)
                    Add(table, tableSectors);
            if (!Record(descriptor.data() + 156, 34, true))
                return false;
        }
        return false;
    }

private:
    // One directory record: its extent, its continuation areas, and a
    // folder to be read.
    bool Record(const uint8_t* record, size_t length, bool root)
    {
        if (length < 34 || record[0] < 34 || record[0] > length)
            return false;
        const uint64_t extent = Le32(record + 2);
        const uint64_t bytes = Le32(record + 10);
        const uint8_t nameLength = record[32];
        if (33u + nameLength > record[0])
            return false;
        const bool self = nameLength == 1 && (record[33] == 0 || record[33] == 1);
        Add(extent, record[1] + SectorsOf(bytes));
        const size_t use = 33u + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        if (use < record[0] && !Continuations(record + use, record[0] - use))
            return false;
        if ((record[25] & 0x02) && (root || !self)) {
            if (bytes > kMostFolderBytes || extent >= imageSectors_)
                return false;
            if (seen_.insert(extent).second)
                folders_.emplace_back(extent, bytes);
        }
        return true;
    }

    // The continuation areas a system use field leads to, and theirs.
    bool Continuations(const uint8_t* use, size_t length, int depth = 0)
    {
        for (size_t at = 0; at + 4 <= length;) {
            const uint8_t entry = use[at + 2];
            if (entry < 4 || at + entry > length)
                break;
            if (use[at] == 'C' && use[at + 1] == 'E' && entry >= 28) {
                const uint64_t block = Le32(use + at + 4);
                const uint64_t offset = Le32(use + at + 12);
                const uint64_t bytes = Le32(use + at + 20);
                if (block >= imageSectors_ || offset + bytes > 64 * kSector || depth >= kMostContinuations)
                    return false;
                Add(block, SectorsOf(offset + bytes));
                std::vector<uint8_t> area(SectorsOf(offset + bytes) * kSector);
                if (!Read(block, area.data(), area.size()) ||
                    !Continuations(area.data() + offset, static_cast<size_t>(bytes), depth + 1))
                    return false;
            }
            at += entry;
        }
        return true;
    }

    bool Folders()
    {
        std::vector<uint8_t> data;
        while (!folders_.empty()) {
            if (seen_.size() > kMostFolders)
                return false;
            const auto [extent, bytes] = folders_.front();
            folders_.pop_front();
            data.resize(SectorsOf(bytes) * kSector);  // read over whole, so not cleared
            if (!Read(extent, data.data(), data.size()))
                return false;
            for (size_t sector = 0; sector < data.size(); sector += kSector) {
                for (size_t at = sector; at < sector + kSector && data[at] != 0;) {
                    if (!Record(data.data() + at, sector + kSector - at, false))
                        return false;
                    at += data[at];
                }
            }
        }
        return true;
    }

    OrvelFile* image_;
    uint64_t imageSectors_;
    std::set<uint64_t> seen_;
    std::deque<std::pair<uint64_t, uint64_t>> folders_;

public:
    SectorRuns runs_;
};

}  // namespace

std::optional<SectorRuns> OldImageUse(OrvelISOControl* d, OrvelFile* image, const std::vector<FixedRange>& fixed)
{
    // Stream sectors must be the map's sectors and the file's own: a plain
    // ISO file of 2048-byte sectors, whose writes go to the file at once.
    if (!d->DiskUseKnown || d->SectorSize != kSector || !dynamic_cast<OrvelISOFile*>(image) || !d->PrimaryVDSector)
        return std::nullopt;
    const uint64_t imageSectors = SectorsOf(image->StreamLength());
    Walk walk(image, imageSectors);
    for (const auto& [first, end] : d->DiskUse) walk.Add(first, end - first);
    // The system area, the descriptor area and what follows it up to the
    // volume recognition sequence, as the set was and as the save makes it.
    const uint64_t descriptorEnd =
        std::max<uint64_t>(d->TerminatorSector + 1, kFirstDescriptor + DescriptorSectorsNeeded(d, true));
    walk.Add(0, descriptorEnd + 16);
    for (const FixedRange& range : fixed) walk.Add(range.First, range.Count);
    // Anchors are found by where they lie, not by a pointer.
    walk.Add(256, 1);
    walk.Add(512, 1);
    if (imageSectors > 257)
        walk.Add(imageSectors - 257, 257);
    if (!walk.Descriptors())
        return std::nullopt;
    MergeSectorRuns(walk.runs_);
    return walk.runs_;
}

void MergeSectorRuns(SectorRuns& runs)
{
    std::sort(runs.begin(), runs.end());
    SectorRuns merged;
    for (const auto& run : runs) {
        if (!merged.empty() && run.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, run.second);
        else
            merged.push_back(run);
    }
    runs = std::move(merged);
}
