// El Torito: catalogs of images made by genisoimage and xorriso load as
// xorriso reports them, saved boot images equal what geteltorito extracts,
// and the boot state of a document follows set, remove and write.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/status_codes.h"
#include "generation/el_torito_catalog.h"
#include "generation/file_sink.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/output_control.h"
#include "tests/imagetree/iso_test_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;
using namespace orvel::iso9660;

namespace {

struct ReportedImage {
    std::string emulation;
    uint32_t loadSize = 0;
    uint32_t lba = 0;
};

struct ReportedCatalog {
    uint32_t catalogLba = 0;
    std::vector<ReportedImage> images;
};

// xorriso -report_el_torito plain: "El Torito catalog  : LBA count" and one
// "El Torito boot img :" line per image.
ReportedCatalog XorrisoReport(const fs::path& image)
{
    CommandResult result =
        RunCommand("xorriso -indev " + ShellQuote(image.string()) + " -report_el_torito plain 2>/dev/null");
    ReportedCatalog report;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("El Torito catalog  :", 0) == 0)
            report.catalogLba = static_cast<uint32_t>(std::stoul(line.substr(line.find(':') + 1)));
        if (line.rfind("El Torito boot img :", 0) != 0)
            continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        std::string n, platform, bootable, emulation, segment, hdpt, size, lba;
        fields >> n >> platform >> bootable >> emulation >> segment >> hdpt >> size >> lba;
        report.images.push_back({emulation, static_cast<uint32_t>(std::stoul(size)),
                                 static_cast<uint32_t>(std::stoul(lba))});
    }
    return report;
}

std::string Bytes(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
    return s;
}

class ElTorito : public ::testing::Test {
protected:
    TempDir dir;
    fs::path src() const { return dir.path() / "src"; }
    fs::path image() const { return dir.path() / "image.iso"; }

    // Opens the image, checks the catalog against xorriso's report and the
    // saved boot image against geteltorito's.  geteltorito extracts what the
    // entry loads; a loader that reads the rest of itself through its boot
    // information table is saved whole: loaderBytes of it, as the image
    // holds them from the entry's sector, in whole sectors.
    std::unique_ptr<OrvelISOControl> OpenAndCompare(size_t expectedEntries, size_t loaderBytes = 0)
    {
        int status = -1;
        auto document = OpenDocument(image(), status);
        EXPECT_EQ(status, 0);
        ReportedCatalog report = XorrisoReport(image());
        EXPECT_TRUE(document->HasBootImage());
        EXPECT_EQ(document->BootCatalogSector, report.catalogLba);
        EXPECT_EQ(report.images.size(), expectedEntries);
        EXPECT_EQ(document->BootEntrySectors.size() + 1, report.images.size());
        if (!report.images.empty()) {
            EXPECT_EQ(document->BootImageSector, report.images[0].lba);
        }
        for (size_t i = 1; i < report.images.size() && i - 1 < document->BootEntrySectors.size(); ++i) {
            EXPECT_EQ(document->BootEntrySectors[i - 1], report.images[i].lba);
        }
        fs::path ours = dir.path() / "ours.img", theirs = dir.path() / "theirs.img";
        EXPECT_EQ(document->SaveBootImage(ours.c_str()), 0);
        MustRun("geteltorito -o " + ShellQuote(theirs) + " " + ShellQuote(image()));
        std::vector<uint8_t> expected = ReadWholeFile(theirs);
        if (loaderBytes != 0 && !report.images.empty()) {
            const std::vector<uint8_t> all = ReadWholeFile(image());
            const size_t from = size_t{report.images[0].lba} * 2048;
            const size_t to = from + (loaderBytes + 2047) / 2048 * 2048;
            EXPECT_TRUE(to <= all.size() && expected.size() < to - from &&
                        std::equal(expected.begin(), expected.end(), all.begin() + static_cast<long>(from)))
                << "geteltorito's bytes begin the loader";
            const size_t end = std::min(to, all.size());
            expected.assign(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(end));
        }
        EXPECT_EQ(DescribeDifference(ReadWholeFile(ours), expected), "");
        return document;
    }
};

TEST_F(ElTorito, NoEmulationWithBootInfoTable)
{
    fs::create_directories(src());
    WriteWholeFile(src() / "boot.img", Bytes(6000, 1));
    MustRun("genisoimage -quiet -R -o " + ShellQuote(image()) +
            " -b boot.img -no-emul-boot -boot-load-size 4 -boot-info-table " + ShellQuote(src()));
    auto document = OpenAndCompare(1, 6000);
    EXPECT_EQ(document->BootImageBytes, 6144u);
}

TEST_F(ElTorito, FloppyEmulation)
{
    fs::create_directories(src());
    WriteWholeFile(src() / "floppy.img", Bytes(1474560, 2));
    MustRun("genisoimage -quiet -R -o " + ShellQuote(image()) + " -b floppy.img " + ShellQuote(src()));
    auto document = OpenAndCompare(1);
    EXPECT_EQ(document->BootImageBytes, 1474560u);
}

TEST_F(ElTorito, ExtraEfiEntryInASecondSection)
{
    fs::create_directories(src());
    WriteWholeFile(src() / "bios.img", Bytes(2048, 3));
    WriteWholeFile(src() / "efi.img", Bytes(20480, 4));
    MustRun("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(image()) +
            " -b bios.img -no-emul-boot -boot-load-size 4 -eltorito-alt-boot -e efi.img -no-emul-boot " +
            ShellQuote(src()));
    auto document = OpenAndCompare(2);
    ASSERT_EQ(document->BootEntryBytes.size(), 1u);
    EXPECT_GE(document->BootEntryBytes[0], 2048u);
}

TEST_F(ElTorito, SetAndRemoveCountSectorsAndReleaseTheSourceCatalog)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    const uint32_t before = document.UsedSectors;
    fs::path floppy = dir.path() / "floppy.img";
    WriteWholeFile(floppy, std::string(1474560, 'f'));
    EXPECT_FALSE(document.HasBootImage());
    document.RemoveBootImage();
    EXPECT_EQ(document.Modified, 0) << "removing nothing changes nothing";
    EXPECT_EQ(document.SetBootImage((dir.path() / "missing.img").c_str(), 2, 0, 1), 13);
    ASSERT_EQ(document.SetBootImage(floppy.c_str(), 2, 0, 1), 0);
    EXPECT_TRUE(document.HasBootImage());
    EXPECT_EQ(document.UsedSectors, before + 722);
    document.RemoveBootImage();
    EXPECT_EQ(document.UsedSectors, before);
    EXPECT_FALSE(document.HasBootImage());

    // On a document opened from a bootable image, setting a file releases
    // the source catalog first.
    fs::create_directories(src());
    WriteWholeFile(src() / "boot.img", Bytes(2048, 5));
    MustRun("genisoimage -quiet -o " + ShellQuote(image()) + " -b boot.img -no-emul-boot " + ShellQuote(src()));
    int status = -1;
    auto opened = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(opened->BootCatalogExtent, nullptr);
    ASSERT_EQ(opened->SetBootImage(floppy.c_str(), 2, 0, 1), 0);
    EXPECT_EQ(opened->BootCatalogExtent, nullptr);
    EXPECT_TRUE(opened->HasBootImage());
}

// A no-emulation image above 32 MiB asks for more 512-byte sectors than the
// catalog's 16-bit field holds: the count stops at 65,535 rather than wrap.
TEST_F(ElTorito, SectorCountStopsAtTheWidthOfTheCatalogField)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    fs::path boot = dir.path() / "boot.bin";
    WriteWholeFile(boot, Bytes(2048, 1));
    const struct {
        int32_t asked, stored;
    } cases[] = {{4, 4}, {65535, 65535}, {65536, 65535}, {67585, 65535}};
    for (const auto& c : cases) {
        ASSERT_EQ(document.SetBootImage(boot.c_str(), 0, 0, c.asked), 0);
        EXPECT_EQ(document.BootSectorCount, c.stored) << c.asked;
    }
}

// A writer's view of a new image: its own sector map over a target file.
struct NewImageTarget {
    OrvelISOControl& document;
    OrvelISOMemMgr map;
    OrvelFile file;
    FileImageSink sink;
    OrvelOuputControl output;
    NewImageTarget(OrvelISOControl& d, const fs::path& path)
        : document(d), map(&d, OrvelISOMemMgr::kImageCapacity), sink(map, &file, &d), output(&d, nullptr, nullptr)
    {
        map.Reset();
        map.ReserveAt(nullptr, 0, 20, true);
        EXPECT_TRUE(file.Create(path.c_str()));
        output.Target = &file;
        output.SectorMap = &map;
        output.Sink = &sink;
        output.WriteAllData = 1;
    }
};

TEST_F(ElTorito, WriteFromABootImageFile)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    fs::path boot = dir.path() / "boot.bin";
    WriteWholeFile(boot, Bytes(2049, 6));
    ASSERT_EQ(document.SetBootImage(boot.c_str(), 0, 0x7C0, 4), 0);
    fs::path out = dir.path() / "out.iso";
    std::vector<uint8_t> descriptor(2048);
    {
        NewImageTarget target(document, out);
        ASSERT_EQ(document.WriteBootCatalog(&target.output, descriptor.data()), 0);
        target.file.Close();
    }
    uint32_t catalogSector = 0;
    ASSERT_EQ(orvel::eltorito::ParseBootRecord(descriptor.data(), catalogSector), 0);
    std::vector<uint8_t> bytes = ReadWholeFile(out);
    ASSERT_GE(bytes.size(), (catalogSector + 1) * 2048u);
    const uint8_t* catalog = bytes.data() + catalogSector * 2048;
    uint16_t sum = 0;
    for (int i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + Le16(catalog + i));
    EXPECT_EQ(sum, 0);
    orvel::eltorito::BootCatalog parsed;
    ASSERT_EQ(orvel::eltorito::ParseBootCatalog(catalog, parsed), 0);
    EXPECT_EQ(parsed.defaultEntry.loadSegment, 0x7C0);
    EXPECT_EQ(parsed.defaultEntry.sectorCount, 4);
    const uint32_t at = parsed.defaultEntry.loadSector;
    ASSERT_EQ(bytes.size(), (at + 2) * 2048u) << "2,049 bytes take two sectors";
    std::string expected = Bytes(2049, 6) + std::string(2047, '\0');
    EXPECT_EQ(DescribeDifference(bytes.data() + at * 2048, 4096, reinterpret_cast<const uint8_t*>(expected.data()), 4096), "");
}

TEST_F(ElTorito, WriteCarriesTheSourceCatalogToNewSectors)
{
    fs::create_directories(src());
    WriteWholeFile(src() / "bios.img", Bytes(2048, 7));
    WriteWholeFile(src() / "efi.img", Bytes(10000, 8));
    MustRun("xorriso -as mkisofs -quiet -o " + ShellQuote(image()) +
            " -b bios.img -no-emul-boot -boot-load-size 4 -eltorito-alt-boot -e efi.img -no-emul-boot " +
            ShellQuote(src()));
    int status = -1;
    auto document = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> source(2048);
    ASSERT_EQ(document->ReadSectors(document->BootCatalogSector, 1, source.data()), 0);
    fs::path out = dir.path() / "out.iso";
    std::vector<uint8_t> descriptor(2048);
    {
        NewImageTarget target(*document, out);
        target.map.ReserveAt(nullptr, 20, 2000, true);  // keep the new places apart from the old ones
        ASSERT_EQ(document->WriteBootCatalog(&target.output, descriptor.data()), 0);
        target.file.Close();
    }
    uint32_t catalogSector = 0;
    ASSERT_EQ(orvel::eltorito::ParseBootRecord(descriptor.data(), catalogSector), 0);
    std::vector<uint8_t> bytes = ReadWholeFile(out);
    const uint8_t* catalog = bytes.data() + catalogSector * 2048;
    orvel::eltorito::BootCatalog parsed;
    ASSERT_EQ(orvel::eltorito::ParseBootCatalog(catalog, parsed), 0);
    ASSERT_EQ(parsed.sectionEntries.size(), 1u);
    EXPECT_NE(parsed.defaultEntry.loadSector, document->BootImageSector);
    EXPECT_NE(parsed.sectionEntries[0].loadSector, document->BootEntrySectors[0]);
    // Every byte but the validation entry and the two load sectors is kept.
    for (size_t i = 32; i < 2048; ++i) {
        bool loadField = (i >= 40 && i < 44) ||
                         (i >= parsed.sectionEntries[0].fieldOffset && i < parsed.sectionEntries[0].fieldOffset + 4);
        if (!loadField) {
            ASSERT_EQ(catalog[i], source[i]) << i;
        }
    }
    std::vector<uint8_t> efi(10240);
    ASSERT_EQ(document->ReadSectors(document->BootEntrySectors[0], 5, efi.data()), 0);
    EXPECT_EQ(DescribeDifference(bytes.data() + parsed.sectionEntries[0].loadSector * 2048, 10000, efi.data(), 10000),
              "");
}

}  // namespace

// Saving the boot image replaces the target only when the whole boot image
// is there: a call that fails, before or during the copy, leaves a file
// already at the target byte for byte as it was, and never writes over the
// boot image file or the opened image.
TEST_F(ElTorito, FailedSaveBootImageLeavesTheTargetAsItWas)
{
    fs::create_directories(src());
    const std::string floppy = Bytes(1474560, 7);
    WriteWholeFile(src() / "floppy.img", floppy);
    MustRun("genisoimage -quiet -R -o " + ShellQuote(image()) + " -b floppy.img " + ShellQuote(src()));
    const fs::path target = dir.path() / "keep.bif";
    const std::string kept = "what the user had before\n";
    auto expectKept = [&](const char* what) {
        EXPECT_EQ(DescribeDifference(ReadWholeFile(target), std::vector<uint8_t>(kept.begin(), kept.end())), "")
            << what;
    };

    // No boot image at all.
    WriteWholeFile(target, kept);
    OrvelISOControl empty;
    ASSERT_EQ(empty.NewImage(), 0);
    EXPECT_EQ(empty.SaveBootImage(target.c_str()), kImageNoBootVolume);
    expectKept("no boot image");

    // A boot image file that is gone by the time of the save.
    WriteWholeFile(dir.path() / "gone.img", Bytes(4096, 8));
    ASSERT_EQ(empty.SetBootImage((dir.path() / "gone.img").c_str(), 0, 0, 8), 0);
    fs::remove(dir.path() / "gone.img");
    EXPECT_EQ(empty.SaveBootImage(target.c_str()), kImageBootImageWriteFailed);
    expectKept("boot image file gone");

    // The boot image file named as its own target.
    const std::string loader = Bytes(4096, 9);
    WriteWholeFile(dir.path() / "loader.img", loader);
    ASSERT_EQ(empty.SetBootImage((dir.path() / "loader.img").c_str(), 0, 0, 8), 0);
    EXPECT_EQ(empty.SaveBootImage((dir.path() / "loader.img").c_str()), kImageBootImageWriteFailed);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "loader.img"),
                                 std::vector<uint8_t>(loader.begin(), loader.end())),
              "");
    // ... and saved over an existing file, which it replaces whole.
    EXPECT_EQ(empty.SaveBootImage(target.c_str()), 0);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(target), std::vector<uint8_t>(loader.begin(), loader.end())), "");

    // The opened image as the target, and an image cut short under the
    // document so that its boot image stops reading half way.
    int status = -1;
    auto document = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> whole = ReadWholeFile(image());
    EXPECT_EQ(document->SaveBootImage(image().c_str()), kImageBootImageWriteFailed);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(image()), whole), "");
    WriteWholeFile(target, kept);
    fs::resize_file(image(), (uint64_t{document->BootImageSector} + 300) * 2048);
    EXPECT_EQ(document->SaveBootImage(target.c_str()), kImageReadFailed);
    expectKept("image cut short");
    // Nothing is left beside the target either.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files += entry.path().filename().string().rfind("keep.bif", 0) == 0;
    EXPECT_EQ(files, 1u);
}
