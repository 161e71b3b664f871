// vrel saving an image whose boot image file is empty (refused, nothing
// written) and an image whose label is blank (its UDF volume carries the
// empty d-string), judged by xorriso, isoinfo and udfinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/deep_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;
using orvel::test::RunVrelOnImage;
using orvel::test::MustRunCommand;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

fs::path XorrisoImage(const TempDir& dir, const std::string& options)
{
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "readme.txt", std::string("read me\n"));
    const fs::path image = dir / "z.iso";
    MustRunCommand("xorriso -as mkisofs -quiet -R -J " + options + " -o " + Q(image) + " " + Q(dir / "src"));
    return image;
}

}  // namespace

TEST(VrelBootAndLabelSave, AnEmptyBootImageFileIsRefusedAndTheImageStays)
{
    TempDir dir;
    const fs::path image = XorrisoImage(dir, "-V BOOTLESS");
    WriteWholeFile(dir / "empty.bin", std::string());
    WriteWholeFile(dir / "file", std::string("a file\n"));
    const std::vector<uint8_t> before = ReadWholeFile(image);
    auto result = RunVrelOnImage(image, "-ab empty.bin -a file");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("error - 'Invalid boot image file!'"), std::string::npos) << result.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(image), before), "");
}

// A blank label (an image made without one, or one cleared with -l "") is
// written into the UDF descriptors as the empty d-string.
TEST(VrelBootAndLabelSave, ABlankLabelIsTheEmptyUdfString)
{
    struct Case {
        const char* what;
        const char* mastered;
        const char* commands;
    } cases[] = {
        {"an image without a label", "-V ''", "-au"},
        {"a label cleared", "-V NAMED", "-l '' -au"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path image = XorrisoImage(dir, c.mastered);
        auto result = RunVrelOnImage(image, c.commands);
        ASSERT_EQ(result.exit_code, 1) << result.output;
        const std::string udf = MustRunCommand("udfinfo " + Q(image));
        EXPECT_NE(udf.find("\nlabel=\n"), std::string::npos) << udf;
        EXPECT_NE(udf.find("\nlvid="), std::string::npos) << udf;
        const std::string iso = MustRunCommand("isoinfo -d -i " + Q(image));
        EXPECT_TRUE(std::regex_search(iso, std::regex("\nVolume id: *\n"))) << iso;
        MustRunCommand("osirrox -indev " + Q(image) + " -extract /readme.txt " + Q(dir / "readme.out"));
        const std::vector<uint8_t> readme = ReadWholeFile(dir / "readme.out");
        EXPECT_EQ(std::string(readme.begin(), readme.end()), "read me\n");
    }
}

// A fuzzed image: an ISO 9660 volume behind an HFS volume, with bytes in
// its system area that spell a UDF recognition sequence at no sector
// boundary.  A label save switches the HFS volume off (a PSP volume takes
// no other file system) and erases its header; the image that is left must
// open again, in vrel and isoinfo alike, with the files it had.
TEST(VrelBootAndLabelSave, AnImageSavedInPlaceOpensAgainWithItsFiles)
{
    TempDir dir;
    const fs::path image = dir / "t.iso";
    fs::copy_file(std::string(ORVEL_SOURCE_DIR) + "/fuzz/crashes/iso_save/stray-recognition-in-system-area", image);
    fs::permissions(image, fs::perms::owner_write, fs::perm_options::add);
    const auto before = RunVrelOnImage(image, "-x before");
    ASSERT_NE(before.output.find("extracting"), std::string::npos) << before.output;
    const auto saved = RunVrelOnImage(image, "-l NEWLABEL");
    ASSERT_NE(saved.output.find("ok"), std::string::npos) << saved.output;
    const auto after = RunVrelOnImage(image, "-x after");
    EXPECT_EQ(after.output.find("Error"), std::string::npos) << after.output;
    EXPECT_EQ(orvel::test::TreeOnDisk(dir / "before"), orvel::test::TreeOnDisk(dir / "after"));
    const std::string listed = MustRunCommand("isoinfo -f -i " + Q(image));
    EXPECT_NE(listed.find("/SUB/INNER/DATA.BIN"), std::string::npos) << listed;
    EXPECT_NE(MustRunCommand("isoinfo -d -i " + Q(image)).find("Volume id: NEWLABEL"), std::string::npos);
}
