/*
 * Checks floppy access in 512-byte sectors, through a fake drive that keeps its disk in an image
 * file and through the Linux side opened on a plain file. MediaBytes tells the size of the disk
 * and answers only for formats it knows, while sector reads and writes report a status of their
 * own. Faults are set on a fake before the calls they are meant to spoil.
 */
#include "platform/floppy_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"

using namespace orvel::platform;

namespace {

// i * 7 repeats every 256 bytes and would make all sectors alike; i / 512 adds the sector number,
// so sector 1 starts with 1 and sector 3 with 3. Sectors 256 apart are equal again.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    return bytes;
}

}  // namespace

TEST(FloppyDevice, KnownFormatsBySectorCount)
{
    // 2400 sectors of 512 bytes make 1228800. A count that is not known gives 0, which callers can
    // tell from any real size.
    EXPECT_EQ(KnownFloppyBytes(2400), 1228800u);
    EXPECT_EQ(KnownFloppyBytes(2880), 1474560u);
    EXPECT_EQ(KnownFloppyBytes(5760), 2949120u);
    EXPECT_EQ(KnownFloppyBytes(1440), 0u);  // 720 KB is not a format the copies take
    EXPECT_EQ(KnownFloppyBytes(0), 0u);
}

TEST(FakeFloppyDevice, ReadsAndWritesSectorsOfTheImage)
{
    orvel::test::TempDir dir;
    auto image = Pattern(1474560);
    orvel::test::WriteWholeFile(dir / "a.img", image.data(), image.size());
    FakeFloppyDevice floppy((dir / "a.img").string());
    uint64_t bytes = 0;
    ASSERT_EQ(floppy.MediaBytes(&bytes), kFloppyOk);
    EXPECT_EQ(bytes, 1474560u);

    uint8_t sector[512];
    // Sectors count from 0, so 2879 is the last of the 2880 in this image.
    ASSERT_EQ(floppy.ReadSector(2879, sector), kFloppyOk);
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + 512),
              std::vector<uint8_t>(image.end() - 512, image.end()));
    std::fill(sector, sector + 512, 0xA5);
    ASSERT_EQ(floppy.WriteSector(3, sector), kFloppyOk);
    EXPECT_EQ(floppy.Flush(), kFloppyOk);
    EXPECT_EQ(floppy.SectorsWritten(), 1u);
    std::fill(image.begin() + 3 * 512, image.begin() + 4 * 512, 0xA5);
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "a.img"), image), "");

    // Past the end of the disk nothing is read and the image does not grow.
    EXPECT_EQ(floppy.ReadSector(2880, sector), kFloppySectorFailed);
    EXPECT_EQ(floppy.WriteSector(2880, sector), kFloppySectorFailed);
    EXPECT_EQ(std::filesystem::file_size(dir / "a.img"), 1474560u);
}

TEST(FakeFloppyDevice, InjectedFaults)
{
    orvel::test::TempDir dir;
    auto image = Pattern(1228800);
    orvel::test::WriteWholeFile(dir / "b.img", image.data(), image.size());
    uint8_t sector[512] = {};
    uint64_t bytes = 0;
    {
        // Each block opens a fresh fake on the same image, because faults belong to the object and
        // would otherwise carry over into the next check.
        FakeFloppyDevice floppy((dir / "b.img").string());
        floppy.SetNoMedium(true);
        EXPECT_EQ(floppy.MediaBytes(&bytes), kFloppyNoMedium);
        EXPECT_EQ(floppy.ReadSector(0, sector), kFloppySectorFailed);
    }
    {
        FakeFloppyDevice floppy((dir / "b.img").string());
        floppy.SetUnknownSize(true);
        EXPECT_EQ(floppy.MediaBytes(&bytes), kFloppyUnknownType);
    }
    {
        FakeFloppyDevice floppy((dir / "b.img").string());
        floppy.AddBadSector(7);
        EXPECT_EQ(floppy.ReadSector(6, sector), kFloppyOk);
        EXPECT_EQ(floppy.ReadSector(7, sector), kFloppySectorFailed);
        EXPECT_EQ(floppy.WriteSector(7, sector), kFloppySectorFailed);
        // The refused write is not counted, so the counter stands for sectors that were really
        // written.
        EXPECT_EQ(floppy.SectorsWritten(), 0u);
    }
    // An image of no floppy format is a disk of unknown type.
    orvel::test::WriteWholeFile(dir / "odd.img", image.data(), 1000 * 512);
    // 512000 bytes are 1000 whole sectors, so it is the sector count that matches no format, not a
    // broken sector.
    FakeFloppyDevice odd((dir / "odd.img").string());
    EXPECT_EQ(odd.MediaBytes(&bytes), kFloppyUnknownType);
    // A missing image is an empty drive.
    FakeFloppyDevice missing((dir / "none.img").string());
    EXPECT_EQ(missing.MediaBytes(&bytes), kFloppyNoMedium);
}

TEST(FloppyDevice, LinuxSideOpensOnlyWhatExistsAndAsksTheDriveForItsFormat)
{
    orvel::test::TempDir dir;
    std::unique_ptr<FloppyDevice> device;
    EXPECT_EQ(OpenFloppyDevice((dir / "no-such-drive").string(), &device), kFloppyCannotOpen);
    // A failed open must leave the pointer empty.
    EXPECT_FALSE(device);
    // A plain file answers neither the floppy nor the block-device query:
    // there is no geometry, as with an empty drive.
    auto image = Pattern(1474560);
    orvel::test::WriteWholeFile(dir / "plain.img", image.data(), image.size());
    ASSERT_EQ(OpenFloppyDevice((dir / "plain.img").string(), &device), kFloppyOk);
    uint64_t bytes = 0;
    EXPECT_EQ(device->MediaBytes(&bytes), kFloppyNoMedium);
    uint8_t sector[512];
    // Sectors can be read even though MediaBytes found no medium. The first byte is 1 here and 0
    // in sector 0, so a read from the wrong offset would show.
    ASSERT_EQ(device->ReadSector(1, sector), kFloppyOk);
    EXPECT_EQ(sector[0], image[512]);
}
