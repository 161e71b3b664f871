// A loader that reads the rest of itself from the disc through its boot
// information table (isolinux) keeps booting after a save that moves it:
// the whole loader is carried, the table names its new place, and the file
// isolinux/isolinux.bin is the very copy the El Torito entry loads.  Images
// are made by genisoimage and xorriso from Debian's isolinux files; what a
// save made is judged by xorriso (the El Torito report, the file's place,
// the extracted file) and by QEMU booting it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/installer_images.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr uint32_t kSector = 2048;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The sum of the little-endian words of the loader from byte 64, its last
// word padded with zero bytes: what the table's checksum must be.
uint32_t WordSum(const std::vector<uint8_t>& loader)
{
    std::vector<uint8_t> padded = loader;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    uint32_t sum = 0;
    for (size_t at = 64; at < padded.size(); at += 4) sum += Le32At(padded, at);
    return sum;
}

// Where xorriso finds a file's data, in 2048-byte sectors.
uint32_t FileSector(const fs::path& image, const std::string& path)
{
    const std::string output =
        RunCommand("xorriso -indev " + Q(image) + " -find " + path + " -exec report_lba 2>/dev/null").output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("File data lba:", 0) != 0)
            continue;
        // "File data lba:  0 ,  LBA ,  blocks ,  size , 'path'"
        std::istringstream fields(line.substr(line.find(':') + 1));
        uint32_t extent = 0, sector = 0;
        char comma = 0;
        if (fields >> extent >> comma >> sector)
            return sector;
    }
    ADD_FAILURE() << "xorriso found no data of " << path << " in " << image << ":\n" << output;
    return 0;
}

std::vector<uint8_t> Extracted(const fs::path& image, const std::string& path, const fs::path& to)
{
    fs::remove(to);
    orvel::test::MustRunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract " + path + " " + Q(to) +
                                " 2>&1");
    return ReadWholeFile(to);
}

// The loader as xorriso sees the image: the BIOS El Torito entry and the
// file isolinux/isolinux.bin name one place, the file is the original
// loader but for its own sector at bytes 12-15, and its table names the
// primary descriptor, that place, its length and its checksum.
void ExpectLoaderTableNamesItsPlace(const fs::path& image, const std::vector<uint8_t>& original,
                                    const fs::path& scratch)
{
    SCOPED_TRACE(image.filename().string());
    const std::vector<uint64_t> boot = orvel::test::ElToritoImageSectors(image);
    ASSERT_FALSE(boot.empty()) << "no El Torito entry";
    const uint32_t sector = FileSector(image, "/isolinux/isolinux.bin");
    EXPECT_EQ(boot[0], sector) << "the El Torito entry and the file name other copies";
    const std::vector<uint8_t> loader = Extracted(image, "/isolinux/isolinux.bin", scratch);
    ASSERT_EQ(loader.size(), original.size());
    EXPECT_EQ(Le32At(loader, 8), 16u) << "primary descriptor";
    EXPECT_EQ(Le32At(loader, 12), boot[0]) << "own sector";
    EXPECT_EQ(Le32At(loader, 16), loader.size()) << "length";
    EXPECT_EQ(Le32At(loader, 20), WordSum(loader)) << "checksum";
    std::vector<uint8_t> expected = original;
    std::copy(loader.begin() + 12, loader.begin() + 16, expected.begin() + 12);
    EXPECT_EQ(orvel::test::DescribeDifference(loader, expected), "");
    // The bytes the BIOS loads and isolinux reads after them, straight
    // from the image at the entry's sector.
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    ASSERT_GE(bytes.size(), boot[0] * kSector + loader.size());
    const auto at = bytes.begin() + static_cast<long>(boot[0] * kSector);
    EXPECT_TRUE(std::equal(loader.begin(), loader.end(), at)) << "the image at the El Torito entry's sector";
}

struct Opened {
    OrvelISOControl doc;
    explicit Opened(const fs::path& image)
    {
        EXPECT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr)) << image;
    }
};

// Files that push the loader to other sectors in a new image: the doc
// folder that lay before it goes, a large file comes in.
void MoveTheLoader(OrvelISOControl& doc, const fs::path& dir)
{
    ASSERT_NE(doc.RootFolder, nullptr);
    OrvelISONodeObject* docs = doc.RootFolder->FindChild("doc");
    ASSERT_NE(docs, nullptr);
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(docs));
    WriteWholeFile(dir / "aaa_first.bin", std::string(3 * 1024 * 1024 + 5, 'a'));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "aaa_first.bin").c_str(), nullptr));
    doc.SetModified(1);
}

// A plain isolinux CD, and an installer image as Debian's, saved to a new
// file after an edit that moves the loader: each boots as a CD.  (The
// isohybrid as a disk needs its MBR carried to the new layout, which this
// does not judge.)
TEST(BootInfoTable, AnIsolinuxImageSavedToANewFileBootsWithItsTableAtTheNewPlace)
{
    struct Case {
        const char* what;
        void (*make)(const fs::path& src, const fs::path& image);
    } cases[] = {
        {"genisoimage CD", orvel::test::MakeIsolinuxCd},
        {"Debian isohybrid", orvel::test::MakeDebianIsohybrid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path source = dir / "source.iso", saved = dir / "saved.iso";
        c.make(dir / "src", source);
        const std::vector<uint8_t> original = ReadWholeFile(dir / "src" / "isolinux" / "isolinux.bin");
        const uint64_t before = orvel::test::ElToritoImageSectors(source).at(0);
        {
            Opened opened(source);
            MoveTheLoader(opened.doc, dir.path());
            ASSERT_EQ(0, opened.doc.SaveToFile(saved.c_str(), nullptr, nullptr));
        }
        ASSERT_NE(orvel::test::ElToritoImageSectors(saved).at(0), before) << "the save did not move the loader";
        ExpectLoaderTableNamesItsPlace(saved, original, dir / "extracted.bin");
        orvel::test::ExpectBootsAsCd(saved);
    }
}

// The block store for burning lays the loader out as the saved file does:
// one copy shared with its file, its table naming its place.
TEST(BootInfoTable, TheBlockStoreHoldsTheLoaderAsTheSavedFileDoes)
{
    TempDir dir;
    const fs::path source = dir / "cd.iso", saved = dir / "saved.iso", generated = dir / "generated.iso";
    orvel::test::MakeIsolinuxCd(dir / "src", source);
    const std::vector<uint8_t> original = ReadWholeFile(dir / "src" / "isolinux" / "isolinux.bin");
    {
        Opened opened(source);
        MoveTheLoader(opened.doc, dir.path());
        ASSERT_EQ(0, opened.doc.SaveToFile(saved.c_str(), nullptr, nullptr));
        OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        ASSERT_EQ(0, opened.doc.GenerateToStore(&store, nullptr, nullptr));
        const std::vector<uint8_t> image = orvel::test::ReadStore(store);
        WriteWholeFile(generated, image.data(), image.size());
    }
    ExpectLoaderTableNamesItsPlace(generated, original, dir / "extracted.bin");
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::WithoutGenerationTimes(ReadWholeFile(generated)),
                                              orvel::test::WithoutGenerationTimes(ReadWholeFile(saved))),
              "");
}

// Without the file in the tree the loader is carried on its own, whole,
// its table naming where it now lies.
TEST(BootInfoTable, ALoaderThatIsNoLongerAFileIsCarriedWhole)
{
    TempDir dir;
    const fs::path source = dir / "cd.iso", saved = dir / "saved.iso";
    orvel::test::MakeIsolinuxCd(dir / "src", source);
    const std::vector<uint8_t> original = ReadWholeFile(dir / "src" / "isolinux" / "isolinux.bin");
    {
        Opened opened(source);
        auto* isolinux = static_cast<OrvelISONodeTree*>(opened.doc.RootFolder->FindChild("isolinux"));
        ASSERT_NE(isolinux, nullptr);
        ASSERT_EQ(0, isolinux->RemoveChild(isolinux->FindChild("isolinux.bin")));
        MoveTheLoader(opened.doc, dir.path());
        ASSERT_EQ(0, opened.doc.SaveToFile(saved.c_str(), nullptr, nullptr));
    }
    const uint64_t sector = orvel::test::ElToritoImageSectors(saved).at(0);
    const std::vector<uint8_t> bytes = ReadWholeFile(saved);
    ASSERT_GE(bytes.size(), sector * kSector + original.size());
    const std::vector<uint8_t> loader(bytes.begin() + static_cast<long>(sector * kSector),
                                      bytes.begin() + static_cast<long>(sector * kSector + original.size()));
    EXPECT_EQ(Le32At(loader, 12), sector);
    std::vector<uint8_t> expected = original;
    std::copy(loader.begin() + 12, loader.begin() + 16, expected.begin() + 12);
    EXPECT_EQ(orvel::test::DescribeDifference(loader, expected), "");
    EXPECT_EQ(Le32At(loader, 20), WordSum(loader));
}

// Saved in place the loader stays where it is, and so does every byte of
// it; the edit itself is there.
TEST(BootInfoTable, SavedInPlaceTheLoaderThatStaysIsUntouched)
{
    TempDir dir;
    const fs::path image = dir / "cd.iso";
    orvel::test::MakeIsolinuxCd(dir / "src", image);
    const std::vector<uint8_t> original = ReadWholeFile(dir / "src" / "isolinux" / "isolinux.bin");
    const uint64_t before = orvel::test::ElToritoImageSectors(image).at(0);
    {
        Opened opened(image);
        MoveTheLoader(opened.doc, dir.path());
        ASSERT_EQ(0, opened.doc.SaveInPlace(nullptr, nullptr));
    }
    EXPECT_EQ(orvel::test::ElToritoImageSectors(image).at(0), before);
    ExpectLoaderTableNamesItsPlace(image, original, dir / "extracted.bin");
    EXPECT_NE(FileSector(image, "/aaa_first.bin"), 0u);
}

// UDF's anchor at sector 256 falls inside the loader (xorriso puts it
// first, behind 105 folders): saved in place with UDF on, the loader moves
// out of the way with its file and its table follows it.
TEST(BootInfoTable, SavedInPlaceTheLoaderMovedOutOfAFixedSectorTakesItsTableAlong)
{
    TempDir dir;
    const fs::path src = dir / "src", image = dir / "cd.iso";
    orvel::test::LayOutIsolinux(src);
    for (int i = 0; i < 105; ++i) fs::create_directories(src / ("d" + std::to_string(i)));
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -r -J -b isolinux/isolinux.bin -c isolinux/boot.cat "
                                "-no-emul-boot -boot-load-size 4 -boot-info-table -o " +
                                Q(image) + " " + Q(src) + " 2>&1");
    const std::vector<uint8_t> original = Extracted(image, "/isolinux/isolinux.bin", dir / "original.bin");
    const uint64_t before = orvel::test::ElToritoImageSectors(image).at(0);
    const uint64_t sectors = (original.size() + kSector - 1) / kSector;
    ASSERT_TRUE(before <= 256 && 256 < before + sectors) << "isolinux.bin lies at " << before;
    {
        Opened opened(image);
        opened.doc.UDFEnabled = 1;
        opened.doc.SetModified(1);
        ASSERT_EQ(0, opened.doc.SaveInPlace(nullptr, nullptr));
    }
    EXPECT_NE(orvel::test::ElToritoImageSectors(image).at(0), before) << "the loader did not move";
    ExpectLoaderTableNamesItsPlace(image, original, dir / "extracted.bin");
    const auto udf = RunCommand("udfinfo " + Q(image));
    EXPECT_EQ(udf.exit_code, 0) << udf.output;
    orvel::test::ExpectBootsAsCd(image);
}

}  // namespace
