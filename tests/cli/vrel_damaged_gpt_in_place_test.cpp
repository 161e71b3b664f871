// An installer image laid out as Debian's (xorriso's isohybrid MBR and its
// -isohybrid-gpt-basdat GPT, the backup GPT in the volume's last blocks),
// its GPT damaged as a failing disk or a careless tool leaves it, saved in
// place by vrel as it is and with 64 KiB of zeros appended (a file padded
// to a size, or grown for a program that never wrote there).  The zeros
// take the backup GPT away from the file's last block: it is found where
// the primary header names it, and where that header is damaged or gone,
// at the end of the MBR entry that covers the volume.  No save writes over
// a copy of the GPT: an edit that fits before the backup is saved with
// both copies and the MBR as they were; one that needs the backup's room
// moves it where the GPT is sound, and is refused with the file
// byte-identical where it is not.  Judged by sgdisk, sfdisk and xorriso.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/status_codes.h"
#include "tests/support/apple_volume.h"
#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {
namespace {

constexpr size_t kBlock = 512;
constexpr size_t kSystemAreaBytes = 32 * 1024;
constexpr size_t kZerosAppended = 64 * 1024;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    to = std::min(to, bytes.size());
    from = std::min(from, to);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The numbers after "label :" in xorriso's report of the system area.
std::vector<uint64_t> ReportNumbers(const fs::path& image, const std::string& label)
{
    const std::string report =
        RunCommand("xorriso -indev " + Q(image) + " -report_system_area plain 2>/dev/null").output;
    std::vector<uint64_t> numbers;
    const size_t at = report.find(label);
    if (at == std::string::npos)
        return numbers;
    const size_t colon = report.find(':', at);
    std::istringstream fields(report.substr(colon + 1, report.find('\n', at) - colon - 1));
    for (uint64_t n = 0; fields >> n;) numbers.push_back(n);
    return numbers;
}

// The primary header's backup field (block 1, byte 32), as xorriso wrote it.
uint64_t BackupBlock(const std::vector<uint8_t>& image)
{
    uint64_t block = 0;
    for (int i = 7; i >= 0; --i) block = block << 8 | image[kBlock + 32 + static_cast<size_t>(i)];
    return block;
}

struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>& image)> apply;
    bool sound;
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

const Damage kDamages[] = {
    {"Sound", [](std::vector<uint8_t>&) {}, true},
    // One bit of the name of entry 11, which is unused (its type stays
    // zero): the primary array fails its checksum, its header still holds
    // and names the backup.
    {"PrimaryArrayChecksum", [](std::vector<uint8_t>& image) { image[2 * kBlock + 10 * 128 + 60] ^= 1; }, false},
    // One bit of the disk's GUID: the primary header fails its checksum.
    {"PrimaryHeaderChecksum", [](std::vector<uint8_t>& image) { image[kBlock + 56] ^= 1; }, false},
    // Block 1 wiped: nothing at the primary's place names the backup.
    {"PrimaryHeaderGone",
     [](std::vector<uint8_t>& image) {
         std::fill(image.begin() + kBlock, image.begin() + 2 * kBlock, uint8_t{0});
     },
     false},
    // The primary is sound; the backup it names fails its checksum.
    {"BackupHeaderChecksum", [](std::vector<uint8_t>& image) { image[BackupBlock(image) * kBlock + 56] ^= 1; },
     false},
};

class VrelDamagedGpt : public ::testing::TestWithParam<std::tuple<Damage, bool>> {
protected:
    void SetUp() override
    {
        MakeDebianIsohybrid(dir_ / "src", dir_ / "pristine.iso");
        pristine_ = SgdiskVerify(dir_ / "pristine.iso");
        efi_ = SfdiskPartitions(dir_ / "pristine.iso");
        ASSERT_EQ(efi_.partitions.size(), 2u) << efi_.output;
        // The backup's entry array lies just before its header, at the end
        // of the volume.
        const std::vector<uint64_t> range = ReportNumbers(dir_ / "pristine.iso", "GPT lba range");
        const std::vector<uint64_t> array = ReportNumbers(dir_ / "pristine.iso", "GPT entry array");
        ASSERT_EQ(range.size(), 3u);
        ASSERT_GE(array.size(), 2u);
        backupStart_ = (range[2] - (array[1] * 128 + kBlock - 1) / kBlock) * kBlock;
        bytes_ = ReadWholeFile(dir_ / "pristine.iso");
        ASSERT_EQ(BackupBlock(bytes_), range[2]);
        std::get<0>(GetParam()).apply(bytes_);
        if (std::get<1>(GetParam()))
            bytes_.resize(bytes_.size() + kZerosAppended, 0);
        WriteWholeFile(image_, bytes_.data(), bytes_.size());
    }

    TempDir dir_;
    fs::path image_ = dir_ / "image.iso";
    std::vector<uint8_t> bytes_;
    SgdiskReport pristine_;
    SfdiskTable efi_;
    size_t backupStart_ = 0;
};

// 40,000 bytes fit in the volume's free room before the backup GPT: saved
// with the file's length, the system area and everything from the backup's
// entry array on as they were, so sgdisk and sfdisk read what they read
// before, and the MBR entry that covers the volume still covers it.
TEST_P(VrelDamagedGpt, AnEditThatFitsLeavesEveryCopyAsItWas)
{
    WriteWholeFile(dir_ / "small.bin", PatternBytes(40000, 3));
    const SgdiskReport sgdisk = SgdiskVerify(image_);
    const SfdiskTable mbr = SfdiskPartitions(image_);
    const CommandResult result = RunVrelOnImage(image_, "-a " + (dir_ / "small.bin").string());
    ASSERT_EQ(result.exit_code, 1) << result.output;

    const std::vector<uint8_t> after = ReadWholeFile(image_);
    ASSERT_EQ(after.size(), bytes_.size()) << "the file keeps its length";
    EXPECT_EQ(DescribeDifference(Slice(after, 0, kSystemAreaBytes), Slice(bytes_, 0, kSystemAreaBytes)), "")
        << "the MBR and the primary GPT";
    EXPECT_EQ(DescribeDifference(Slice(after, backupStart_, after.size()), Slice(bytes_, backupStart_, after.size())),
              "")
        << "the backup GPT and what follows it";
    const SgdiskReport now = SgdiskVerify(image_);
    EXPECT_EQ(now.problems, sgdisk.problems) << now.output;
    EXPECT_EQ(now.warnings, sgdisk.warnings) << now.output;
    const SfdiskTable mbrNow = SfdiskPartitions(image_);
    EXPECT_EQ(mbrNow.partitions, mbr.partitions) << mbrNow.output;
    const std::vector<uint64_t> volume = ReportNumbers(image_, "ISO image size/512");
    ASSERT_EQ(volume.size(), 1u);
    ASSERT_FALSE(mbrNow.partitions.empty());
    EXPECT_LE(volume[0], mbrNow.partitions[0].start + mbrNow.partitions[0].size) << "MBR entry 1 covers the volume";
    const CommandResult listed = RunCommand("xorriso -indev " + Q(image_) + " -ls /small.bin 2>&1");
    EXPECT_EQ(listed.output.find("Not found"), std::string::npos) << listed.output;
}

// 3,000,000 bytes need the backup GPT's room.  A sound GPT moves to the
// file's new end: sgdisk finds what it found in the image xorriso made, MBR
// entry 1 covers the whole file, the GPT's range ends at its last block.
// A damaged one cannot be rewritten to follow the volume: the save is
// refused, saying so, before anything is written.
TEST_P(VrelDamagedGpt, AnEditThatNeedsTheBackupsRoomMovesASoundGptOrIsRefused)
{
    const std::string big = PatternBytes(3'000'000, 5);
    WriteWholeFile(dir_ / "big.bin", big);
    const CommandResult result = RunVrelOnImage(image_, "-a " + (dir_ / "big.bin").string());
    if (!std::get<0>(GetParam()).sound) {
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(ErrorText(kImageGptDamaged)), std::string::npos) << result.output;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(image_), bytes_), "") << "a refused save changed the file";
        return;
    }
    ASSERT_EQ(result.exit_code, 1) << result.output;
    const uint64_t blocks = fs::file_size(image_) / kBlock;
    ExpectSgdiskAgrees(pristine_, image_, {});
    const SfdiskTable mbr = SfdiskPartitions(image_);
    ASSERT_EQ(mbr.partitions.size(), 2u) << mbr.output;
    EXPECT_EQ(mbr.partitions[0].start, 0u);
    EXPECT_EQ(mbr.partitions[0].size, blocks) << "MBR entry 1 covers the whole file";
    EXPECT_TRUE(mbr.partitions[1] == efi_.partitions[1]) << mbr.output;
    const std::vector<uint64_t> range = ReportNumbers(image_, "GPT lba range");
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[2], blocks - 1) << "the backup header ends the file";
    TempDir out;
    RunCommand("xorriso -osirrox on -indev " + Q(image_) + " -extract /big.bin " + Q(out / "big.bin") + " 2>&1");
    ASSERT_TRUE(fs::exists(out / "big.bin"));
    const std::vector<uint8_t> read = ReadWholeFile(out / "big.bin");
    EXPECT_TRUE(std::string(read.begin(), read.end()) == big) << "big.bin as xorriso reads it";
}

INSTANTIATE_TEST_SUITE_P(
    Damages, VrelDamagedGpt, ::testing::Combine(::testing::ValuesIn(kDamages), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Damage, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_ZerosAppended" : "");
    });

}  // namespace
}  // namespace orvel::test
