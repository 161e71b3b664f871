// Long Joliet names through vrel: an image made by genisoimage with
// -joliet-long keeps its whole names when it is edited in place, and a new
// image with a name longer than a record can hold keeps the extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;
using orvel::test::RunVrelOnImage;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// The Joliet names as isoinfo, xorriso and 7-Zip list them.
void ExpectJolietNames(const fs::path& image, const std::vector<std::string>& names)
{
    const auto isoinfo = RunCommand("isoinfo -J -l -i " + Q(image) + " 2>/dev/null");
    const auto xorriso = RunCommand("xorriso -indev " + Q(image) + " -rockridge off -joliet on -find / 2>/dev/null");
    const auto sevenZip = RunCommand("7zz l " + Q(image));
    for (const std::string& name : names) {
        EXPECT_NE(std::string::npos, isoinfo.output.find("  " + name + " \n")) << name << "\n" << isoinfo.output;
        EXPECT_NE(std::string::npos, xorriso.output.find("/" + name + "'")) << name << "\n" << xorriso.output;
        EXPECT_NE(std::string::npos, sevenZip.output.find("  " + name + "\n")) << name << "\n" << sevenZip.output;
    }
}

TEST(VrelJolietNames, LongNamesOfAGenisoimageImageStayWholeWhenEditedInPlace)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    const std::string shared(70, 'y');
    const std::vector<std::string> names = {shared + "_alpha.txt", shared + "_beta.txt"};
    for (const std::string& name : names) WriteWholeFile(dir / "src" / name, name);
    const fs::path image = dir / "edit.iso";
    auto made = RunCommand("genisoimage -quiet -J -joliet-long -o " + Q(image) + " " + Q(dir / "src") + " 2>&1");
    ASSERT_EQ(0, made.exit_code) << made.output;

    auto result = RunVrelOnImage(image, "-c newdir");
    ASSERT_EQ(1, result.exit_code) << result.output;
    ExpectJolietNames(image, names);
    ExpectJolietNames(image, {"newdir"});
}

TEST(VrelJolietNames, ANameLongerThanARecordHoldsKeepsItsExtensionInANewImage)
{
    TempDir dir;
    const std::string stem(140, 'n');
    WriteWholeFile(dir / (stem + "1.txt"), std::string("one"));
    WriteWholeFile(dir / (stem + "2.txt"), std::string("two"));
    const fs::path image = dir / "fresh.iso";
    auto result = RunVrelOnImage(image, "-aj -a " + Q(dir / (stem + "1.txt")) + " -a " + Q(dir / (stem + "2.txt")));
    ASSERT_EQ(1, result.exit_code) << result.output;
    ExpectJolietNames(image, {std::string(106, 'n') + ".txt", std::string(104, 'n') + "~1.txt"});
}

}  // namespace
