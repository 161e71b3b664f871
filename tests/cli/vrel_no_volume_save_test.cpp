// A save that would write no volume at all is refused before anything is
// written: every way of switching the last file system off (ISO 9660 and UDF
// both off, UDF or an Apple volume switched off on an image that holds only
// that one) leaves the image byte for byte as it was and still readable by
// its own peer, and a new image in that state is never created.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::HfsutilsEnvironment;
using orvel::test::MakeForkedHFSVolume;
using orvel::test::MustRunCommand;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::RunVrelOnImage;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

const char kNoVolume[] = "error - 'Every file system of the image is switched off";

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

struct Way {
    const char* name;
    // Makes the source image at the path (dir holds scratch files).
    std::function<void(const fs::path& image, const fs::path& dir)> make;
    const char* commands;
    // A peer's command that must still read the image (%s: the image).
    std::function<std::string(const fs::path& image, const fs::path& dir)> judge;
};

void MakeIsoJoliet(const fs::path& image, const fs::path& dir)
{
    fs::create_directories(dir / "src/sub");
    WriteWholeFile(dir / "src/a.txt", "alpha");
    WriteWholeFile(dir / "src/sub/b.txt", "beta");
    MustRunCommand("genisoimage -quiet -J -V KEEP -o " + Q(image) + " " + Q(dir / "src") + " 2>&1");
}

std::string IsoinfoJudge(const fs::path& image, const fs::path&)
{
    return "isoinfo -J -l -i " + Q(image) + " | grep -q a.txt";
}

}  // namespace

TEST(VrelNoVolumeSave, EveryWayOfSwitchingTheLastVolumeOffIsRefusedInPlace)
{
    const Way ways[] = {
        {"ISO 9660 and UDF both off", MakeIsoJoliet, "-au+ -ru", IsoinfoJudge},
        {"ISO 9660 off, UDF off, an add", MakeIsoJoliet, "-c more -au+ -ru", IsoinfoJudge},
        {"ISO 9660 off with Joliet left on", MakeIsoJoliet, "-aj -au+ -ru", IsoinfoJudge},
        {"UDF alone switched off",
         [](const fs::path& image, const fs::path&) {
             MustRunCommand("mkudffs --media-type=hd -b 2048 " + Q(image) + " 2000 >/dev/null 2>&1");
         },
         "-ru", [](const fs::path& image, const fs::path&) { return "udfinfo " + Q(image) + " >/dev/null"; }},
        {"HFS alone switched off",
         [](const fs::path& image, const fs::path& dir) {
             MakeForkedHFSVolume(image, dir, {{"Fork", "data", "resource"}});
         },
         "-rh",
         [](const fs::path& image, const fs::path& dir) {
             return HfsutilsEnvironment(dir) + "hmount " + Q(image) + " >/dev/null && " + HfsutilsEnvironment(dir) +
                    "hls | grep -q Fork";
         }},
        // Our own HFS+ volume alone stands in for one: no peer on the
        // machine makes one; 7-Zip reads it.
        {"HFS+ alone switched off",
         [](const fs::path& image, const fs::path& dir) {
             WriteWholeFile(dir / "plus.txt", "plus");
             const auto made = RunVrelOnImage(image, "-a " + Q(dir / "plus.txt") + " -au+ -ru -ah+");
             ASSERT_NE(made.output.find("ok"), std::string::npos) << made.output;
             ASSERT_TRUE(fs::exists(image));
         },
         "-rh+",
         [](const fs::path& image, const fs::path&) { return "7zz l " + Q(image) + " | grep -q plus.txt"; }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        const fs::path image = dir / "one.iso";
        way.make(image, dir.path());
        if (::testing::Test::HasFatalFailure())
            return;
        const std::vector<uint8_t> before = ReadWholeFile(image);
        const auto result = RunVrelOnImage(image, way.commands);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(kNoVolume), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("ok "), std::string::npos) << result.output;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(image), before), "");
        const auto judged = RunCommand(way.judge(image, dir.path()) + " 2>&1");
        EXPECT_EQ(judged.exit_code, 0) << judged.output;
        // Nothing of the save is left beside the image.
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            entries += entry.path().filename().string().rfind("one", 0) == 0 ? 1 : 0;
        EXPECT_EQ(entries, 1u);
    }
}

TEST(VrelNoVolumeSave, ANewImageWithEveryVolumeOffIsNeverCreated)
{
    TempDir dir;
    WriteWholeFile(dir / "a.txt", "alpha");
    for (const char* commands : {"-a a.txt -au+ -ru", "-a a.txt -au+ -ru -rj", "-c x -au+ -ru -ah -rh"}) {
        SCOPED_TRACE(commands);
        const fs::path image = dir / "new.iso";
        const auto result = RunVrelOnImage(image, commands);
        EXPECT_NE(result.output.find(kNoVolume), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(image));
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("new", 0), std::string::npos) << entry.path();
    }
}
