// The read side of the drive layer through real SG_IO against QEMU's
// emulated CD/DVD-ROM drive (an MMC implementation we did not write), booted
// with the project's cdrom-vm tool, compared with the image file and with the
// simulated drive's answers for the same image.
//
// The test runs twice: on this machine it makes an image, boots the virtual
// machine with it and runs this same test program inside; inside (where
// ORVEL_CDROM_VM_GUEST is set) it talks to /dev/sr0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "imagefiles/raw_cd.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

constexpr const char* kGuestVariable = "ORVEL_CDROM_VM_GUEST";
constexpr const char* kImageVariable = "ORVEL_CDROM_VM_IMAGE";

// The tool sits beside the checkout (../shared/tools/cdrom-vm); a worktree
// one level deeper finds it one level further up.  ORVEL_CDROM_VM names it
// elsewhere.
std::string CdromVm()
{
    if (const char* named = std::getenv("ORVEL_CDROM_VM")) return named;
    for (const char* up : {"/..", "/../.."}) {
        std::string path = std::string(ORVEL_SOURCE_DIR) + up + "/shared/tools/cdrom-vm/run";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string(ORVEL_SOURCE_DIR) + "/../shared/tools/cdrom-vm/run";
}

std::string SelfPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// A freshly booted drive first reports the medium change; wait it out.
bool WaitReady(_CDC_HANDLE1* drive)
{
    for (int i = 0; i < 50; ++i) {
        uint8_t ready = 0;
        if (CDC_TestUnitReady(drive, &ready) && ready == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void GuestChecks(const std::string& imagePath)
{
    std::vector<uint8_t> image = ReadWholeFile(imagePath);
    uint32_t blocks = static_cast<uint32_t>(image.size() / 2048);
    ASSERT_GT(blocks, 32u);

    CDC_Initialize();
    _CDC_CDROM_INFO qemu{};
    ASSERT_TRUE(CDC_FindDrive("/dev/sr0", &qemu)) << "no /dev/sr0 in the drive list";
    std::string name = qemu.name;
    EXPECT_NE(name.find("QEMU"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 6), " (sr0)") << name;
    EXPECT_EQ(qemu.maxTransfer, 65536u);
    _CDC_HANDLE1* drive = qemu.handle;
    ASSERT_TRUE(WaitReady(drive)) << "the emulated drive never became ready";

    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(imagePath, kCdRom, &error)) << error;

    uint32_t last = 0, length = 0, simLast = 0, simLength = 0;
    ASSERT_EQ(CDC_ReadCapacity(drive, &last, &length), 1);
    ASSERT_EQ(CDC_ReadCapacity(sim.get(), &simLast, &simLength), 1);
    EXPECT_EQ(last + 1, blocks);
    EXPECT_EQ(length, 2048u);
    EXPECT_EQ(last, simLast);

    int8_t first = 1, lastTrack = 0, simFirst = 1, simLastTrack = 0;
    _Array<_CDC_TOC_DESC> toc, simToc;
    ASSERT_EQ(CDC_ReadToc(drive, &first, &lastTrack, toc), 1);
    ASSERT_EQ(CDC_ReadToc(sim.get(), &simFirst, &simLastTrack, simToc), 1);
    ASSERT_EQ(toc.GetCount(), 1);
    ASSERT_EQ(simToc.GetCount(), 1);
    EXPECT_EQ(toc[0].start, simToc[0].start);
    EXPECT_EQ(toc[0].control & 4, simToc[0].control & 4);
    EXPECT_EQ(0, std::memcmp(toc[0].msf, simToc[0].msf, 4));

    _Array<_CDC_DEVICE_PROFILE> profiles, simProfiles;
    uint16_t current = 0, simCurrent = 0;
    ASSERT_EQ(CDC_GetProfiles(drive, profiles, &current), 1);
    ASSERT_EQ(CDC_GetProfiles(sim.get(), simProfiles, &simCurrent), 1);
    EXPECT_EQ(current, simCurrent);  // CD-ROM for a CD-sized image

    _CDC_CAPABILITIES caps{};
    EXPECT_EQ(CDC_ReadCapabilities(drive, &caps), 1);
    _CDC_DISC_INFO info{}, simInfo{};
    ASSERT_EQ(CDC_ReadDiscInformation(drive, &info), 1);
    ASSERT_EQ(CDC_ReadDiscInformation(sim.get(), &simInfo), 1);
    EXPECT_EQ(info.discStatus, simInfo.discStatus);
    EXPECT_EQ(info.lastTrackLastSession, simInfo.lastTrackLastSession);

    std::vector<uint8_t> sectors(65536), simSectors(65536);
    ASSERT_EQ(CDC_Read10(drive, 16, 32, sectors.data(), 65536), 1);
    EXPECT_EQ(DescribeDifference(sectors.data(), 65536, &image[16 * 2048], 65536), "");
    ASSERT_EQ(CDC_ReadCD(drive, 16, 27, sectors.data(), 65536), 1);
    ASSERT_EQ(CDC_ReadCD(sim.get(), 16, 27, simSectors.data(), 65536), 1);
    for (int i = 0; i < 27; ++i) {
        // Sync, mode and user data agree.  The emulated drive leaves EDC and
        // ECC out, and writes the header time in binary where ECMA-130 (and
        // we) use BCD, so those bytes are not compared.
        const uint8_t* a = &sectors[size_t(i) * 2352];
        const uint8_t* b = &simSectors[size_t(i) * 2352];
        EXPECT_EQ(DescribeDifference(a, 12, b, 12), "") << "sector " << 16 + i;
        EXPECT_EQ(DescribeDifference(a + 15, 2049, b + 15, 2049), "") << "sector " << 16 + i;
        EXPECT_EQ((a[12] * 60 + a[13]) * 75 + a[14], 16 + i + 150) << "sector " << 16 + i;
    }

    OrvelRAWCD file;
    ASSERT_TRUE(file.Attach(drive, qemu.maxTransfer));
    EXPECT_EQ(file.Size(), uint64_t{blocks} * 2352);
    std::vector<uint8_t> raw(file.Size());
    ASSERT_EQ(file.Read(raw.data(), 1, raw.size()), raw.size()) << "failed at block " << file.FailedBlock();
    for (uint32_t lba = 0; lba < blocks; ++lba)
        ASSERT_EQ(0, std::memcmp(&raw[size_t{lba} * 2352 + 16], &image[size_t{lba} * 2048], 2048)) << lba;
    file.Close();
    CDC_ReleaseDrives();
}

TEST(QemuDrive, ReadSideAgreesWithTheImageAndTheSimulatedDrive)
{
    if (const char* image = std::getenv(kImageVariable); std::getenv(kGuestVariable) != nullptr && image != nullptr) {
        GuestChecks(image);
        return;
    }
    ASSERT_EQ(access(CdromVm().c_str(), X_OK), 0) << "the cdrom-vm tool is missing at " << CdromVm();
    TempDir dir;
    std::string iso = MakeIso(dir, "qemu.iso", 1200000);
    std::string command = ShellQuote(CdromVm()) + " --media " + ShellQuote(iso) + " --rw " +
                          ShellQuote(dir.path().string()) + " -- env " + kGuestVariable + "=1 " + kImageVariable +
                          "=" + ShellQuote(iso) + " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 " + ShellQuote(SelfPath()) +
                          " --gtest_filter=QemuDrive.ReadSideAgreesWithTheImageAndTheSimulatedDrive";
    CommandResult result = RunCommand(command);
    ASSERT_NE(result.exit_code, 125) << "the cdrom-vm guest did not finish (boot failure or timeout); its console:\n"
                                     << result.output;
    EXPECT_EQ(result.exit_code, 0) << "the read-side checks inside the cdrom-vm guest failed; their output:\n"
                                   << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
