// Installer images saved to a new file keep what they had for booting as a
// disk: the system area with its MBR and GPT, the partitions appended
// behind the volume, and every entry pointing where the boot images and
// partitions now lie, whether the volume shrank or grew.  Judged by
// sfdisk, sgdisk, xorriso, fsck.fat and QEMU.  What cannot be carried is
// left out, and the user told which ways of booting went.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/image_edit_commands.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/installer_checks.h"
#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

struct Layout {
    const char* name;
    std::function<void(const fs::path& src, const fs::path& image)> make;
};

const std::vector<Layout>& Layouts()
{
    static const std::vector<Layout> layouts = {
        {"DebianIsohybrid", [](const fs::path& src, const fs::path& image) { orvel::test::MakeDebianIsohybrid(src, image); }},
        {"AppendedEfiPartition",
         [](const fs::path& src, const fs::path& image) { orvel::test::MakeAppendedEfiPartitionImage(src, image); }},
        {"AppendedEfiPartitionBootingFromIt",
         [](const fs::path& src, const fs::path& image) {
             orvel::test::MakeAppendedEfiPartitionImage(src, image, true);
         }},
    };
    return layouts;
}

// One edit before the save, and what an independent reader must see of it
// ("-name" for a path that must be gone).
struct Change {
    const char* name;
    std::function<void(OrvelISOControl& doc, const fs::path& files)> apply;
    std::string seen;
    bool boot;  // booted in QEMU too (the ones that move everything)
};

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 11)) & 0xFF);
    return data;
}

const std::vector<Change>& Changes()
{
    static const std::vector<Change> changes = {
        // The volume shrinks: the appended partition moves towards it.
        {"DeleteDocFolder", [](OrvelISOControl& doc, const fs::path&) { DeleteFromImage("doc", doc.RootFolder); },
         "-/doc/faq.txt", true},
        // The volume grows past where the partition lay.
        {"AddLargeFile",
         [](OrvelISOControl& doc, const fs::path& files) {
             WriteWholeFile(files / "large.bin", Pattern(3 << 20, 1));
             AddToImage((files / "large.bin").c_str(), doc.RootFolder);
         },
         "/large.bin", true},
        {"LabelAndJolietOff",
         [](OrvelISOControl& doc, const fs::path&) {
             doc.VolumeLabel = "RELABELLED";
             doc.RootFolder->Name = "RELABELLED";
             doc.JolietEnabled = 0;
         },
         "/install.txt", false},
        {"UDFOnAndAdd",
         [](OrvelISOControl& doc, const fs::path& files) {
             doc.UDFEnabled = 1;
             WriteWholeFile(files / "notes.txt", Pattern(9000, 2));
             AddToImage((files / "notes.txt").c_str(), doc.RootFolder);
         },
         "/notes.txt", false},
    };
    return changes;
}

std::string RockRidgeListing(const fs::path& image)
{
    return RunCommand("isoinfo -R -f -i " + ShellQuote(image.string())).output;
}

// The paths of the image's Rock Ridge tree, as isoinfo lists them.
std::set<std::string> RockRidgePaths(const fs::path& image)
{
    const std::string listing = RunCommand("isoinfo -R -f -i " + ShellQuote(image.string())).output;
    std::set<std::string> paths;
    size_t at = 0;
    for (size_t end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
        paths.insert(listing.substr(at, end - at));
    return paths;
}

class InstallerSaveAs : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(InstallerSaveAs, TablesFollowTheVolume)
{
    const auto [layoutIndex, changeIndex] = GetParam();
    const Change& change = Changes()[changeIndex];
    TempDir dir;
    const fs::path source = dir / "source.iso", saved = dir / "saved.iso";
    fs::create_directories(dir / "src");
    Layouts()[layoutIndex].make(dir / "src", source);
    const std::vector<uint8_t> before = ReadWholeFile(source);

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    change.apply(doc, dir.path());
    doc.SetModified(1);
    ASSERT_EQ(0, doc.SaveToFile(saved.c_str(), nullptr, nullptr));
    doc.CloseImage();
    EXPECT_TRUE(ReadWholeFile(source) == before) << "the source changed";

    const std::set<std::string> paths = RockRidgePaths(saved);
    if (change.seen[0] == '-')
        EXPECT_EQ(0u, paths.count(change.seen.substr(1))) << change.seen;
    else
        EXPECT_EQ(1u, paths.count(change.seen)) << change.seen;
    orvel::test::ExpectInstallerTablesAgree(saved, source, false, change.boot);
}

std::string CaseName(const ::testing::TestParamInfo<InstallerSaveAs::ParamType>& info)
{
    return std::string(Layouts()[std::get<0>(info.param)].name) + "_" + Changes()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, InstallerSaveAs,
                         ::testing::Combine(::testing::Range<size_t>(0, 3), ::testing::Range<size_t>(0, 4)), CaseName);

// The windows' Save As onto a file that is already there: the new image
// takes its place whole, system area and appended partition included.
TEST(InstallerSaveAsOntoAFile, KeepsTheSystemArea)
{
    TempDir dir;
    const fs::path source = dir / "source.iso", target = dir / "existing.iso";
    fs::create_directories(dir / "src");
    orvel::test::MakeAppendedEfiPartitionImage(dir / "src", source, true);
    WriteWholeFile(target, Pattern(100000, 3));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    DeleteFromImage("doc", doc.RootFolder);
    doc.SetModified(1);
    ASSERT_EQ(0, doc.SaveToFile(target.c_str(), nullptr, nullptr));
    doc.CloseImage();
    orvel::test::ExpectInstallerTablesAgree(target, source, false, false);
}

// An isohybrid with an MBR alone, its one entry covering the whole file
// (xorriso -isohybrid-mbr without a GPT): the entry ends at the new file's
// end, and the image still boots as a CD and as a disk.
TEST(InstallerSaveAsMbrOnly, TheEntryCoversTheNewFile)
{
    TempDir dir;
    const fs::path scratch = dir / "scratch.iso", source = dir / "source.iso", saved = dir / "saved.iso";
    orvel::test::MakeDebianIsohybrid(dir / "src", scratch);
    const auto made = RunCommand("SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -r -J -o " +
                                 ShellQuote(source.string()) + " -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin"
                                 " -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4"
                                 " -boot-info-table " + ShellQuote((dir / "src").string()) + " 2>&1");
    ASSERT_EQ(0, made.exit_code) << made.output;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    DeleteFromImage("doc", doc.RootFolder);
    doc.SetModified(1);
    ASSERT_EQ(0, doc.SaveToFile(saved.c_str(), nullptr, nullptr));
    doc.CloseImage();
    const orvel::test::SfdiskTable mbr = orvel::test::SfdiskPartitions(saved);
    ASSERT_EQ(1u, mbr.partitions.size()) << mbr.output;
    EXPECT_EQ(fs::file_size(saved) / 512, mbr.partitions[0].start + mbr.partitions[0].size) << mbr.output;
    EXPECT_LT(fs::file_size(saved), fs::file_size(source)) << "the doc folder went";
    orvel::test::ExpectSystemAreaFollows(source, saved);
    orvel::test::ExpectInstallerBoots(saved);
}

// What cannot be carried faithfully: the save still writes the volume with
// its El Torito boot into a file whose first sectors are a new image's (no
// MBR, no GPT), and the user is told which ways of booting went.  A file at
// the target takes the new image's place; the source stays as it was.
struct Fallback {
    const char* name;
    size_t layout;
    // Damages the copy of the image before it is opened.
    std::function<void(const fs::path& image)> damage;
    std::function<void(OrvelISOControl& doc, const fs::path& files)> edit;
};

const std::vector<Fallback>& Fallbacks()
{
    static const std::vector<Fallback> fallbacks = {
        // The Apple partition map would be written over the MBR and GPT.
        {"HFSPlusOverTheTables", 0, nullptr, [](OrvelISOControl& doc, const fs::path&) { doc.HFSPlusEnabled = 1; }},
        // A GPT entry array whose checksum does not match.
        {"DamagedGptEntries", 0,
         [](const fs::path& image) {
             std::vector<uint8_t> bytes = ReadWholeFile(image);
             bytes[1024 + 56] ^= 0xFF;  // first entry's name
             WriteWholeFile(image, std::string(bytes.begin(), bytes.end()));
         },
         nullptr},
        // The backup GPT no longer at the end of the file.
        {"BackupGptNotAtTheEnd", 1,
         [](const fs::path& image) {
             std::vector<uint8_t> bytes = ReadWholeFile(image);
             bytes.resize(bytes.size() + 65536, 0);
             WriteWholeFile(image, std::string(bytes.begin(), bytes.end()));
         },
         nullptr},
        // The GPT and the MBR's boot code name isolinux.bin, which is
        // neither the boot image nor a file of the new image any more.
        {"LoaderGone", 1, nullptr,
         [](OrvelISOControl& doc, const fs::path& files) {
             WriteWholeFile(files / "other.img", Pattern(4096, 4));
             ASSERT_EQ(0, doc.SetBootImage((files / "other.img").c_str(), 0, 0, 4));
             DeleteFromImage("isolinux.bin", FindImageFolder(&doc, "isolinux"));
         }},
    };
    return fallbacks;
}

TEST(InstallerSaveAsWithoutTheTables, SavedAndTheUserTold)
{
    for (const Fallback& fallback : Fallbacks()) {
        SCOPED_TRACE(fallback.name);
        TempDir dir;
        const fs::path source = dir / "source.iso", out = dir / "out", target = out / "existing.iso";
        fs::create_directories(dir / "src");
        fs::create_directories(out);
        Layouts()[fallback.layout].make(dir / "src", source);
        if (fallback.damage)
            fallback.damage(source);
        const std::vector<uint8_t> before = ReadWholeFile(source);
        WriteWholeFile(target, Pattern(50000, 5));

        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
        doc.Notices.clear();
        if (fallback.edit)
            fallback.edit(doc, dir.path());
        doc.SetModified(1);
        for (const fs::path& saved : {target, out / "new.iso"}) {
            ASSERT_EQ(0, doc.SaveToFile(saved.c_str(), nullptr, nullptr));
            ASSERT_EQ(1u, doc.Notices.size());
            const std::string notice = doc.Notices.front();
            doc.Notices.clear();
            EXPECT_NE(std::string::npos, notice.find(saved.string())) << notice;
            EXPECT_NE(std::string::npos, notice.find("booting as a disk by BIOS")) << notice;
            EXPECT_NE(std::string::npos, notice.find("booting as a disk by UEFI")) << notice;
            // Sectors 0-15 as a new image has them: no MBR, no GPT.
            const std::vector<uint8_t> bytes = ReadWholeFile(saved);
            ASSERT_GE(bytes.size(), 32768u);
            EXPECT_FALSE(bytes[510] == 0x55 && bytes[511] == 0xAA) << "an MBR in the new file";
            EXPECT_NE(0, std::memcmp(&bytes[512], "EFI PART", 8)) << "a GPT in the new file";
            EXPECT_TRUE(orvel::test::SfdiskPartitions(saved).partitions.empty() ||
                        std::string(fallback.name) == "HFSPlusOverTheTables")
                << orvel::test::SfdiskPartitions(saved).output;
            EXPECT_FALSE(orvel::test::ElToritoImageSectors(saved).empty()) << "the El Torito boot stays";
            EXPECT_NE(std::string::npos, RockRidgeListing(saved).find("/install.txt"));
        }
        doc.CloseImage();
        EXPECT_TRUE(ReadWholeFile(source) == before) << "the source changed";
    }
}

}  // namespace
