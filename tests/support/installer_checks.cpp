/*
 * Compares a saved installer image with its source: the partition tables must still describe the
 * bytes they point at, and the zero padding at the end of the volume must not shrink. Most facts
 * come from the printed reports of outside tools, the MBR from the bytes themselves. Partition
 * tables count 512-byte blocks while ISO 9660 and El Torito count 2048-byte sectors, hence the
 * factor 4 between them. Failures are recorded as test expectations, and an ASSERT ends only the
 * function it stands in, so a calling check goes on.
 */
#include "tests/support/installer_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace orvel::test {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMbrEntries = 446;
constexpr uint64_t kBlock = 512;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t{Le32(p + 4)} << 32; }

// The CHS form xorriso's isohybrid MBR uses: 64 heads, 32 sectors; past
// cylinder 1023 any saturated form is taken.
bool ChsAgrees(const uint8_t* chs, uint64_t block)
{
    // The cylinder has ten bits: the low eight in the third byte, the high two in the top bits of
    // the second.
    const uint32_t cylinder = chs[2] | ((chs[1] & 0xC0u) << 2);
    if (cylinder == 1023)
        return block / (64 * 32) >= 1023;
    // Sectors count from 1 and the others from 0. Block 6080 is cylinder 2, head 62, sector 1,
    // since 6080 / 2048 is 2, 6080 / 32 is 190, which leaves 62 heads, and 6080 divides evenly by
    // 32.
    return cylinder == block / (64 * 32) && chs[0] == block / 32 % 64 && (chs[1] & 0x3F) == block % 32 + 1;
}

// xorriso's report lines that name the GPT's identity (not its places).
std::vector<std::string> GptIdentity(const fs::path& image)
{
    // An image without a GPT gives an empty list, which the caller uses to decide whether a backup
    // header is expected.
    const std::string report = RunCommand("xorriso -indev " + ShellQuote(image.string()) +
                                          " -report_system_area plain 2>/dev/null")
                                   .output;
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        for (const char* key : {"GPT disk GUID", "GPT partition name", "GPT partition GUID", "GPT type GUID",
                                "GPT partition flags"})
            if (line.rfind(key, 0) == 0)
                lines.push_back(line);
    }
    return lines;
}

// "GPT lba range      :      64  6080  6143": the backup header's block.
uint64_t GptBackupBlock(const fs::path& image)
{
    const std::string report = RunCommand("xorriso -indev " + ShellQuote(image.string()) +
                                          " -report_system_area plain 2>/dev/null")
                                   .output;
    const size_t at = report.find("GPT lba range");
    if (at == std::string::npos)
        return 0;
    std::istringstream fields(report.substr(report.find(':', at) + 1));
    uint64_t first = 0, last = 0, backup = 0;
    fields >> first >> last >> backup;
    return backup;
}

uint64_t VolumeBlocks(const fs::path& image)
{
    const std::string info = RunCommand("isoinfo -d -i " + ShellQuote(image.string())).output;
    const size_t at = info.find("Volume size is:");
    // The number starts behind the 15 characters of the label and is in 2048-byte sectors, so 1000
    // becomes 4000 blocks. Zero means that the line was not found.
    return at == std::string::npos ? 0 : std::stoull(info.substr(at + 15)) * 4;
}

bool SameBytes(const std::vector<uint8_t>& a, uint64_t aAt, const std::vector<uint8_t>& b, uint64_t bAt, uint64_t n)
{
    // Both ranges are tested against their sizes first, so a partition that runs past the end of a
    // file counts as different and nothing is read beyond the buffer.
    return aAt + n <= a.size() && bAt + n <= b.size() &&
           std::equal(a.begin() + static_cast<long>(aAt), a.begin() + static_cast<long>(aAt + n),
                      b.begin() + static_cast<long>(bAt));
}

// sgdisk's problems less its caution about a partition that does not end
// on an 8-block boundary: where a boot image's entry ends follows where the
// writer placed the image, which is no fault of the tables (xorriso's own
// images have such entries when the loader lies so).
std::vector<std::string> ProblemsBesidesAlignment(const SgdiskReport& report)
{
    std::vector<std::string> problems = report.problems;
    std::erase_if(problems, [](const std::string& line) {
        return line.find("-sector boundary") != std::string::npos ||
               line.find("problems with some disk encryption tools") != std::string::npos;
    });
    return problems;
}

}  // namespace

void ExpectSystemAreaFollows(const fs::path& source, const fs::path& saved)
{
    const std::vector<uint8_t> before = ReadWholeFile(source), after = ReadWholeFile(saved);
    // The 32768 bytes are the 16 sectors of the system area. The fixed offsets read below rely on
    // this check.
    ASSERT_GE(before.size(), 32768u);
    ASSERT_GE(after.size(), 32768u);
    // The eight bytes from 432 to 439 are left out, because they can hold the block of the boot
    // image, which may move. They are compared at the end of this function.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 432, after.begin())) << "the MBR's boot code";
    EXPECT_TRUE(std::equal(before.begin() + 440, before.begin() + 446, after.begin() + 440)) << "the disk signature";
    EXPECT_EQ(0x55, after[510]);
    EXPECT_EQ(0xAA, after[511]);
    for (size_t at = kMbrEntries; at < kMbrEntries + 64; at += 16) {
        const uint8_t* old = &before[at];
        const uint8_t* now = &after[at];
        const std::string entry = "MBR entry " + std::to_string((at - kMbrEntries) / 16 + 1);
        EXPECT_EQ(old[0], now[0]) << entry << " status";
        EXPECT_EQ(old[4], now[4]) << entry << " type";
        const uint64_t start = Le32(now + 8), blocks = Le32(now + 12);
        // An unused entry has a count of zero and must stay unused, and a used one must stay in
        // use.
        EXPECT_EQ(Le32(old + 12) == 0, blocks == 0) << entry;
        if (blocks == 0)
            continue;
        // An entry states its place twice, as CHS and as start and count, and both forms have to
        // name the same first and last block.
        EXPECT_TRUE(ChsAgrees(now + 1, start)) << entry << " first CHS";
        EXPECT_TRUE(ChsAgrees(now + 5, start + blocks - 1)) << entry << " last CHS";
        // An entry from block 0 spans the image itself, whose contents the save changes. So only
        // its end is checked, which must lie between the end of the volume and the end of the
        // file.
        if (start == 0) {
            EXPECT_GE(start + blocks, VolumeBlocks(saved)) << entry << " covers the volume";
            EXPECT_LE(start + blocks, after.size() / kBlock) << entry << " past the file's end";
        } else {
            // Any other partition may have moved, but the bytes at its new place must equal those
            // at its old place in the source, over the length the saved entry gives.
            EXPECT_TRUE(SameBytes(before, Le32(old + 8) * kBlock, after, start * kBlock, blocks * kBlock))
                << entry << " points at other bytes than in the source";
        }
    }
    const std::vector<std::string> identity = GptIdentity(source);
    EXPECT_EQ(identity, GptIdentity(saved)) << "the GPT's identity";
    if (!identity.empty()) {
        // The backup header has to be the last block of the file: with 6144 blocks it is block
        // 6143.
        EXPECT_EQ(after.size() / kBlock - 1, GptBackupBlock(saved)) << "the backup GPT ends the file";
    }
    const std::vector<uint64_t> oldBoot = ElToritoImageSectors(source), newBoot = ElToritoImageSectors(saved);
    // Only when the source's boot code really names its first El Torito image is the saved one
    // held to the same rule. In other images these bytes mean something else and are not compared.
    if (!oldBoot.empty() && Le64(&before[432]) == oldBoot[0] * 4) {
        ASSERT_FALSE(newBoot.empty());
        EXPECT_EQ(newBoot[0] * 4, Le64(&after[432])) << "the isohybrid boot code's block of the BIOS boot image";
    }
}

void ExpectInstallerTablesAgree(const fs::path& image, const fs::path& source, bool inPlace, bool boots)
{
    const SfdiskTable mbr = SfdiskPartitions(image);
    // The second entry is read throughout the rest of this function, so a table of another size
    // ends it here.
    ASSERT_EQ(2u, mbr.partitions.size()) << mbr.output;
    const std::vector<PartitionEntry> gpt = XorrisoGptEntries(image);
    // Only one GPT entry has to match, in start and in size; the order of the GPT is left open.
    EXPECT_TRUE(std::any_of(gpt.begin(), gpt.end(), [&](const PartitionEntry& entry) {
        return entry.start == mbr.partitions[1].start && entry.size == mbr.partitions[1].size;
    })) << "no GPT entry where MBR entry 2 lies";
    const std::vector<uint64_t> boot = ElToritoImageSectors(image);
    ASSERT_FALSE(boot.empty());
    // The second El Torito image is optional, and its sector times 4 must be the start of the
    // partition.
    if (boot.size() > 1) {
        EXPECT_EQ(mbr.partitions[1].start, boot[1] * 4) << "MBR entry 2 and the UEFI El Torito entry";
    }
    // Checks the FAT file system at the place the table gives, so an entry that is off by some
    // blocks shows up even when the tables agree with each other.
    const FsckResult fat = FsckFatAt(image, mbr.partitions[1].start, mbr.partitions[1].size);
    EXPECT_EQ(0, fat.exit_code) << fat.output;
    // The problems are compared with the source's own, so what sgdisk already finds there does not
    // count against the save.
    const SgdiskReport before = SgdiskVerify(source), after = SgdiskVerify(image);
    EXPECT_EQ(ProblemsBesidesAlignment(before), ProblemsBesidesAlignment(after)) << "sgdisk -v:\n" << after.output;
    // xorriso's installer layouts draw no warning, and a save adds none.
    EXPECT_EQ(SgdiskWarnings({}), after.warnings) << "sgdisk -v:\n" << after.output;
    // A save in place must keep the file's size and each partition entry. An image written anew
    // may place things elsewhere, so it is held to the looser rules of ExpectSystemAreaFollows.
    if (inPlace) {
        EXPECT_EQ(fs::file_size(source), fs::file_size(image)) << "the backup GPT ends the file";
        EXPECT_TRUE(SfdiskPartitions(source).partitions == mbr.partitions) << mbr.output;
        EXPECT_TRUE(XorrisoGptEntries(source) == gpt);
    } else {
        ExpectSystemAreaFollows(source, image);
    }
    if (boots)
        ExpectInstallerBoots(image);
}

}  // namespace orvel::test

namespace orvel::test {

namespace {

// Every extent of one tree's listing ("... 600000 Dec 18 2026 [ 346 00]
// MANUAL.HTML;1"): its first sector and its bytes.
uint64_t ListingEnd(const std::string& listing)
{
    uint64_t end = 0;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.find('[');
        // Headings are skipped because a folder's name may itself hold a bracket.
        if (open == std::string::npos || line.rfind("Directory listing", 0) == 0)
            continue;
        // The line is split at the bracket: five columns before it end with the size in bytes, and
        // the first number after it is the start sector. The result is the sector just behind the
        // extent: 600000 bytes from sector 346 take 293 sectors and end at 639.
        std::istringstream fields(line.substr(0, open)), place(line.substr(open + 1));
        std::string permissions;
        uint64_t links = 0, owner = 0, group = 0, size = 0, lba = 0;
        if (fields >> permissions >> links >> owner >> group >> size && place >> lba)
            end = std::max(end, lba + (size + 2047) / 2048);
    }
    return end;
}

}  // namespace

uint64_t LastUsedSectorEnd(const fs::path& image)
{
    const std::string q = ShellQuote(image.string());
    // Both trees are read because each has directories of its own and a file may be listed in only
    // one of them.
    return std::max(ListingEnd(RunCommand("isoinfo -l -i " + q + " 2>/dev/null").output),
                    ListingEnd(RunCommand("isoinfo -J -l -i " + q + " 2>/dev/null").output));
}

uint64_t ZeroPaddingBehindLastUsed(const fs::path& image)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    const uint64_t used = LastUsedSectorEnd(image);
    // Counting starts at the end of the volume or of the file, whichever comes first, so bytes
    // behind the volume are not taken for padding.
    const uint64_t end = std::min<uint64_t>(VolumeBlocks(image) / 4, bytes.size() / 2048);
    uint64_t at = end;
    // Walks back one whole sector at a time until a sector holds a nonzero byte or the last used
    // one is reached. The stop at used keeps zeros that belong to a file's own data out of the
    // count.
    while (at > used && std::all_of(bytes.begin() + static_cast<long>((at - 1) * 2048),
                                    bytes.begin() + static_cast<long>(at * 2048), [](uint8_t b) { return b == 0; }))
        --at;
    return end - at;
}

void ExpectPaddingKept(const fs::path& source, const fs::path& saved)
{
    const uint64_t sourceUsed = LastUsedSectorEnd(source), savedUsed = LastUsedSectorEnd(saved);
    // LastUsedSectorEnd is 0 when no listing line could be read, and real extents lie behind the
    // 16 sectors of the system area. Without this, an unreadable image would make the comparisons
    // below meaningless.
    ASSERT_GT(sourceUsed, 16u);
    ASSERT_GT(savedUsed, 16u);
    const uint64_t padding = ZeroPaddingBehindLastUsed(source);
    const uint64_t savedSectors = fs::file_size(saved) / 2048, savedVolume = VolumeBlocks(saved) / 4;
    EXPECT_GE(savedSectors, savedVolume) << "the file holds the whole volume";
    // This concerns the volume's declared size alone: a source used up to sector 639 with 150
    // sectors of padding needs a saved volume at least 150 sectors longer than its own used part.
    EXPECT_GE(savedVolume, savedUsed + padding)
        << "the source had " << padding << " zero sectors behind its last used one (" << sourceUsed
        << "); the saved volume ends at " << savedVolume << ", its last used sector ends at " << savedUsed;
    // The size alone could be met by sectors with other contents, so the zeros at the end are
    // counted as well.
    EXPECT_GE(ZeroPaddingBehindLastUsed(saved), padding)
        << "zero sectors at the end of the saved volume, behind its last used sector (" << savedUsed
        << "), of the source's " << padding;
}

}  // namespace orvel::test
