#include "imagefiles/image_file_factory.h"

#include "core/status_codes.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/cif_file.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/udif_layout.h"
#include "tests/imagefiles/dmg_builder.h"
#include "tests/imagefiles/image_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace orvel::test;

namespace {

// A bare HFS+ volume: its header two blocks in.
std::vector<uint8_t> HfsPlusVolume()
{
    std::vector<uint8_t> bytes(8192, 0);
    bytes[1024] = 'H';
    bytes[1025] = '+';
    return bytes;
}

}  // namespace

TEST(ImageFileFactory, ChoosesTheClassInProbeOrder)
{
    TempDir dir;
    auto iso = MakeIsoStream(20);
    auto hfs = HfsPlusVolume();
    // This content satisfies two probes at once: the ISO descriptors stay at byte 32768 while "BD"
    // appears at byte 1024. The hybrid.iso row thus shows that the Apple probe comes before the
    // .iso extension.
    std::vector<uint8_t> isoWithHfs = iso;
    isoWithHfs[1024] = 'B';
    isoWithHfs[1025] = 'D';
    std::vector<uint8_t> hx = hfs;
    hx[1025] = 'X';
    // Its raw first chunk puts the volume's "H+" at byte 1024 of the file
    // too: the UDIF test must come before the Apple volume probe.
    const std::vector<uint8_t> udifImage =
        BuildDmg(hfs, PlanDmgChunks(hfs, 4, [](size_t, bool) -> uint32_t { return udif::kRaw; }));
    // A null content stands for a file of 1535 bytes, one short of the 1536 that hold the whole
    // 512-byte block at byte 1024.
    struct Case {
        const char* name;
        const std::vector<uint8_t>* content;
        bool force;
        ImageFileKind kind;
    } cases[] = {
        {"a.iso", &iso, false, ImageFileKind::ISO},
        {"A.ISO", &iso, false, ImageFileKind::ISO},
        {"A.ISO", &iso, true, ImageFileKind::Generic},
        {"hybrid.iso", &isoWithHfs, false, ImageFileKind::AppleDisk},
        {"hx.iso", &hx, false, ImageFileKind::AppleDisk},
        {"mac.img", &hfs, false, ImageFileKind::AppleDisk},
        {"mac.dmg", &hfs, false, ImageFileKind::AppleDisk},
        {"udif.dmg", &udifImage, false, ImageFileKind::UDIF},
        {"plain.dmg", &iso, false, ImageFileKind::PlainDMG},
        {"a.cif", &iso, false, ImageFileKind::Generic},
        {"a.bin", &iso, false, ImageFileKind::BIN},
        {"a.BIN", &iso, true, ImageFileKind::Generic},
        {"a.cue", &iso, false, ImageFileKind::CUE},
        {"a.ccd", &iso, false, ImageFileKind::CCD},
        {"a.mds", &iso, false, ImageFileKind::MDS},
        {"a.nrg", &iso, false, ImageFileKind::NRG},
        {"a.uif", &iso, false, ImageFileKind::Generic},  // no UIF trailer
        {"a.xyz", &iso, false, ImageFileKind::Generic},
        {"noextension", &iso, false, ImageFileKind::Generic},
        {"folder.iso/image", &iso, false, ImageFileKind::Generic},
        {"short.iso", nullptr, false, ImageFileKind::ISO},  // shorter than 1536 bytes: no Apple volume
    };
    // Many rows hold the same ISO bytes under different names, so a different kind there can come
    // from nothing but the name or the force flag.
    for (const Case& c : cases) {
        std::filesystem::path path = dir / c.name;
        // Needed for folder.iso/image, whose directory must exist first. That row shows that a dot
        // in a directory name does not count as an extension.
        std::filesystem::create_directories(path.parent_path());
        if (c.content)
            WriteWholeFile(path, c.content->data(), c.content->size());
        else
            WriteWholeFile(path, std::string(1535, 'x'));
        EXPECT_EQ(ChooseImageFileKind(path.c_str(), c.force), c.kind) << c.name << (c.force ? " forced" : "");
    }
    // A path that cannot be opened is judged by its extension alone.
    EXPECT_EQ(ChooseImageFileKind((dir / "gone.iso").c_str(), false), ImageFileKind::ISO);
}

TEST(ImageFileFactory, CreatesObjectsOfTheChosenClass)
{
    TempDir dir;
    auto iso = MakeIsoStream(20);
    WriteWholeFile(dir / "a.iso", iso.data(), iso.size());
    WriteWholeFile(dir / "a.bin", iso.data(), iso.size());
    auto hfs = HfsPlusVolume();
    WriteWholeFile(dir / "mac.img", hfs.data(), hfs.size());

    std::unique_ptr<OrvelFile> file(CreateImageFile((dir / "a.iso").c_str(), 0));
    EXPECT_NE(dynamic_cast<OrvelISOFile*>(file.get()), nullptr);
    EXPECT_FALSE(file->IsOpen()) << "handed over unopened";
    EXPECT_TRUE(file->Open((dir / "a.iso").c_str(), "rb"));
    // With 1 as the second argument the .iso extension is passed over and the generic reader is
    // made, in line with the forced rows of the table above.
    file.reset(CreateImageFile((dir / "a.iso").c_str(), 1));
    EXPECT_NE(dynamic_cast<OrvelCIFFile*>(file.get()), nullptr);
    file.reset(CreateImageFile((dir / "a.bin").c_str(), 0));
    EXPECT_NE(dynamic_cast<OrvelBINFile*>(file.get()), nullptr);
    file.reset(CreateImageFile((dir / "mac.img").c_str(), 0));
    // A dynamic_cast to the base would succeed for derived readers too; comparing typeid proves
    // that the object is a plain OrvelFile.
    EXPECT_EQ(typeid(*file), typeid(OrvelFile));
    ASSERT_TRUE(file->Open((dir / "mac.img").c_str(), "rb"));
    EXPECT_EQ(file->Size, hfs.size());
}

TEST(ImageFileFactory, TheDiscReaderTakesOnlyDrivePaths)
{
    TempDir dir;
    auto iso = MakeIsoStream(20);
    // The disc reader made directly still refuses a path that names a file.
    WriteWholeFile(dir / "a.iso", iso.data(), iso.size());
    // Asking for the kind directly bypasses the choice by path, so the reader's own Open has to
    // refuse the name.
    std::unique_ptr<OrvelFile> file(CreateImageFileOfKind(ImageFileKind::DiscInDrive));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->Open((dir / "a.iso").c_str(), "rb"));
    EXPECT_EQ(file->OpenStatus, kImageBadDrivePath);
    EXPECT_FALSE(file->IsOpen());
    EXPECT_STRNE(ErrorText(kImageBadDrivePath), "Unknown Error");
}

TEST(ImageFileFactory, DrivePathsNameADevice)
{
    struct Case {
        const char* path;
        int status;
        const char* device;
    } cases[] = {
        {"?*\\/dev/sr0", 0, "/dev/sr0"},
        {"?*\\/dev/disk/by-id/usb-drive", 0, "/dev/disk/by-id/usb-drive"},
        {"?*\\", kImageBadDrivePath, ""},
        {"?*\\CD/DVD Disc", kImageBadDrivePath, ""},  // the old record form: never read as memory
        {"?*\\sr0", kImageBadDrivePath, ""},
        {"?*\\/dev/../etc/passwd", kImageBadDrivePath, ""},
        {"?*\\/dev//sr0", kImageBadDrivePath, ""},
        {"?*\\/dev/sr0/", kImageBadDrivePath, ""},
        {"?*\\/dev/sr\t0", kImageBadDrivePath, ""},
        {"?*/dev/sr0", kImageBadDrivePath, ""},
    };
    for (const Case& c : cases) {
        // Starting from "stale" shows that a refused path clears the output instead of leaving an
        // earlier value in place.
        std::string device = "stale";
        EXPECT_EQ(ParseDrivePath(c.path, device), c.status) << c.path;
        EXPECT_EQ(device, c.device) << c.path;
    }
    EXPECT_EQ(ChooseImageFileKind("?*\\/dev/sr0", true), ImageFileKind::DiscInDrive) << "even when forced";
    EXPECT_EQ(ChooseImageFileKind("?*/dev/sr0", false), ImageFileKind::Generic);

    // Creation still hands back an object for a malformed drive path; the error appears at Open.
    std::unique_ptr<OrvelFile> bad(CreateImageFile("?*\\garbage", 1));
    EXPECT_FALSE(bad->Open("?*\\garbage", "rb"));
    EXPECT_EQ(bad->OpenStatus, kImageBadDrivePath);
    // A well-formed path reaches the disc reader, which finds no such drive.
    std::unique_ptr<OrvelFile> good(CreateImageFile("?*\\/dev/orvel-no-such-drive", 0));
    EXPECT_FALSE(good->Open("?*\\/dev/orvel-no-such-drive", "rb"));
    EXPECT_EQ(good->OpenStatus, kImageNotFound);
    std::string longPath = "?*\\/" + std::string(5000, 'a');
    std::string device;
    EXPECT_EQ(ParseDrivePath(longPath.c_str(), device), kImageBadDrivePath);
}
