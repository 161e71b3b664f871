// An image whose system area holds a GPT crafted to break readers, each
// header with a checksum that holds (tests/support/crafted_gpt.h), saved
// in place through vrel, with and without another program's bytes behind
// the volume, and saved as a new file.  No save crashes or trips a
// sanitizer; the save in place is done with both GPTs left as they were
// (sgdisk and xorriso read them as before, the bytes behind the volume are
// untouched), or refused with the source byte-identical; the new file
// holds a GPT only when sgdisk finds it sound.  Judged by xorriso's
// reading of the trees and tables and by sgdisk -v.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "imagetree/iso_control.h"
#include "tests/support/apple_volume.h"
#include "tests/support/crafted_gpt.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {
namespace {

constexpr size_t kBehindBytes = 64 * 1024;
constexpr size_t kSystemAreaBytes = 32 * 1024;
constexpr size_t kBackupBytes = 33 * 512;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t length)
{
    return {bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length)};
}

// xorriso's report of the MBR and GPT, as it reads them.
std::string XorrisoTables(const fs::path& image)
{
    const std::string report = RunCommand("xorriso -indev " + Q(image) + " -report_system_area plain").output;
    std::istringstream lines(report);
    std::string tables;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("GPT", 0) == 0 || line.rfind("MBR", 0) == 0)
            tables += line + "\n";
    return tables;
}

std::string Sgdisk(const fs::path& image) { return RunCommand("sgdisk -v " + Q(image) + " </dev/null").output; }

void ExpectNoSanitizerReport(const std::string& output)
{
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

// The tree as xorriso reads it: the label, a.txt gone, doc/c.txt kept.
void ExpectXorrisoReadsTheEdit(const fs::path& image, bool edited)
{
    const std::string pvd = RunCommand("xorriso -indev " + Q(image) + " -pvd_info").output;
    EXPECT_NE(pvd.find(edited ? "Volume Id    : CRAFTED" : "Volume Id    : ORIGINAL"), std::string::npos) << pvd;
    const CommandResult a = RunCommand("xorriso -indev " + Q(image) + " -ls /a.txt");
    EXPECT_EQ(a.output.find("Not found in ISO image") != std::string::npos, edited) << a.output;
    const CommandResult c = RunCommand("xorriso -indev " + Q(image) + " -ls /doc/c.txt");
    EXPECT_EQ(c.output.find("Not found in ISO image"), std::string::npos) << c.output;
}

class VrelCraftedGpt : public ::testing::TestWithParam<std::tuple<CraftedGpt, bool>> {
protected:
    void SetUp() override
    {
        WriteTestFiles(dir_ / "tree", {{"a.txt", "a"}, {"doc/c.txt", PatternBytes(5000, 1)}});
        MustRunCommand("xorriso -as mkisofs -quiet -R -J -V ORIGINAL -o " + Q(dir_ / "base.iso") + " " +
                       Q(dir_ / "tree"));
        bytes_ = ReadWholeFile(dir_ / "base.iso");
        volumeBytes_ = bytes_.size();
        PutSoundGpt(bytes_);
        std::get<0>(GetParam()).craft(bytes_);
        if (std::get<1>(GetParam())) {
            const std::string behind = PatternBytes(kBehindBytes, 7);
            bytes_.insert(bytes_.end(), behind.begin(), behind.end());
        }
    }

    TempDir dir_;
    std::vector<uint8_t> bytes_;
    size_t volumeBytes_ = 0;
};

TEST_P(VrelCraftedGpt, ASaveInPlaceLeavesTheGptAloneOrIsRefused)
{
    const CraftedGpt& crafted = std::get<0>(GetParam());
    const fs::path image = dir_ / "crafted.iso";
    WriteWholeFile(image, bytes_.data(), bytes_.size());
    const std::string sgdiskBefore = crafted.sgdiskReads ? Sgdisk(image) : "", xorrisoBefore = XorrisoTables(image);
    const CommandResult result = RunVrelOnImage(image, "-l CRAFTED -d a.txt");
    ExpectNoSanitizerReport(result.output);
    const std::vector<uint8_t> after = ReadWholeFile(image);
    if (result.exit_code != 1) {
        EXPECT_EQ(0, result.exit_code) << result.output;
        EXPECT_NE(result.output.find("error - '"), std::string::npos) << result.output;
        EXPECT_EQ(DescribeDifference(after, bytes_), "") << "a refused save changed the source";
        return;
    }
    // A label and a delete fit wherever the GPT is: saved, the tables and
    // what lies behind the volume as they were.
    ASSERT_EQ(after.size(), bytes_.size());
    EXPECT_EQ(DescribeDifference(Slice(after, 0, kSystemAreaBytes), Slice(bytes_, 0, kSystemAreaBytes)), "")
        << "the MBR and the primary GPT";
    if (crafted.backupSound) {
        EXPECT_EQ(DescribeDifference(Slice(after, volumeBytes_ - kBackupBytes, kBackupBytes),
                                     Slice(bytes_, volumeBytes_ - kBackupBytes, kBackupBytes)),
                  "")
            << "the backup GPT";
    }
    EXPECT_EQ(DescribeDifference(Slice(after, volumeBytes_, after.size() - volumeBytes_),
                                 Slice(bytes_, volumeBytes_, bytes_.size() - volumeBytes_)),
              "")
        << "the bytes behind the volume";
    ExpectXorrisoReadsTheEdit(image, true);
    EXPECT_EQ(XorrisoTables(image), xorrisoBefore);
    if (crafted.backupSound && crafted.sgdiskReads) {
        EXPECT_EQ(Sgdisk(image), sgdiskBefore);
    }
}

TEST_P(VrelCraftedGpt, ASaveToANewFileKeepsOnlyASoundGpt)
{
    const CraftedGpt& crafted = std::get<0>(GetParam());
    const fs::path source = dir_ / "source.iso", copy = dir_ / "copy.iso";
    WriteWholeFile(source, bytes_.data(), bytes_.size());
    {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
        doc.VolumeLabel = "CRAFTED";
        doc.SetModified(1);
        EXPECT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
        doc.CloseImage();
    }
    EXPECT_EQ(DescribeDifference(ReadWholeFile(source), bytes_), "") << "the source";
    ASSERT_TRUE(fs::exists(copy));
    const std::vector<uint8_t> written = ReadWholeFile(copy);
    const bool hasGpt = written.size() > 1024 && std::memcmp(&written[512], "EFI PART", 8) == 0;
    // The tables go with the volume only when both headers are sound and
    // the backup ends the file, as the new file's own will.
    EXPECT_EQ(hasGpt, crafted.primarySound && crafted.backupSound && !std::get<1>(GetParam()));
    if (hasGpt) {
        const std::string report = Sgdisk(copy);
        EXPECT_NE(report.find("No problems found"), std::string::npos) << report;
    }
    const std::string pvd = RunCommand("xorriso -indev " + Q(copy) + " -pvd_info").output;
    EXPECT_NE(pvd.find("Volume Id    : CRAFTED"), std::string::npos) << pvd;
    OrvelISOControl reopened;
    EXPECT_EQ(0, reopened.OpenImage(copy.c_str(), false, nullptr, nullptr));
    reopened.CloseImage();
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, VrelCraftedGpt, ::testing::Combine(::testing::ValuesIn(CraftedGptCases()), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<CraftedGpt, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_BytesBehind" : "");
    });

}  // namespace
}  // namespace orvel::test
