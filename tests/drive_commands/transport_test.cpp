// The command record's road to a drive: the SG_IO completion rules, the
// dispatcher, and the two legacy transports (ASPI and the control driver)
// run through their stand-ins over the simulated drive.
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <cstring>

#include "drive_commands/aspi_transport.h"
#include "drive_commands/cdc_request.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/driver_request.h"
#include "drive_commands/driver_transport.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/sg_transport.h"
#include "drives/sim/sim_aspi.h"
#include "drives/sim/sim_control_device.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

struct SgCase {
    const char* what;
    unsigned char status;
    unsigned short host;
    unsigned short driver;
    unsigned char senseWritten;
    bool completed;
};

class SgCompletion : public testing::TestWithParam<SgCase> {};

// Each row starts from a zeroed header and fills just four fields, so the verdict cannot depend on
// leftovers in the rest of the structure. The what text names the row when it fails.
TEST_P(SgCompletion, JudgesByScsiHostAndDriverStatus)
{
    const SgCase& c = GetParam();
    sg_io_hdr header{};
    header.status = c.status;
    header.host_status = c.host;
    header.driver_status = c.driver;
    header.sb_len_wr = c.senseWritten;
    EXPECT_EQ(SgCompleted(header), c.completed) << c.what;
}

// A zero SCSI status is not enough: host status 0x01 or driver status 0x06 still fails the
// command. A check condition, status 0x02, counts as completed when sense bytes came back, here 18
// of them with driver status 0x08; the same status without sense bytes does not.
INSTANTIATE_TEST_SUITE_P(Cases, SgCompletion,
                         testing::Values(SgCase{"good", 0x00, 0, 0, 0, true},
                                         SgCase{"check condition with sense", 0x02, 0, 0x08, 18, true},
                                         SgCase{"check condition without sense", 0x02, 0, 0, 0, false},
                                         SgCase{"host could not reach the target", 0x00, 0x01, 0, 0, false},
                                         SgCase{"driver timeout", 0x00, 0, 0x06, 0, false},
                                         SgCase{"busy", 0x08, 0, 0, 0, false},
                                         SgCase{"reservation conflict", 0x18, 0, 0, 0, false}));

TEST(SgDevice, RefusesAFileThatIsNoScsiDevice)
{
    TempDir dir;
    WriteWholeFile(dir / "plain", "not a drive");
    EXPECT_EQ(SgDevice::Open((dir / "plain").string()), nullptr);
    EXPECT_EQ(SgDevice::Open((dir / "missing").string()), nullptr);
}

// One request goes through all the calls. Its status starts at 0x55, so the check after the three
// refusals shows that none of them wrote to it. The last call, on a live simulated drive, returns
// 1 and sets the status to 1, which proves that the request was valid and the refusals came from
// the records.
TEST(ExecuteCommand, RefusesMissingUnknownAndLegacyRecordsWithoutTouchingTheRequest)
{
    SimHandle sim;
    const uint8_t cdb[6] = {0x00};
    _CDC_REQUEST request = CDC_MakeRequest(cdb, 6, kCdcDataOut, nullptr, 0, nullptr);
    request.status = 0x55;
    EXPECT_EQ(CDC_ExecuteCommand(nullptr, &request), 0);
    _CDC_HANDLE1 odd;
    odd.kind = 7;
    EXPECT_EQ(CDC_ExecuteCommand(&odd, &request), 0);
    _CDC_HANDLE1 driver;
    driver.kind = kCdcTransportDriver;
    driver.value = 1;
    EXPECT_EQ(CDC_ExecuteCommand(&driver, &request), 0);  // pass-through is in use
    EXPECT_EQ(request.status, 0x55u);
    EXPECT_EQ(CDC_ExecuteCommand(sim.get(), &request), 1);
    EXPECT_EQ(request.status, 1u);
}

TEST(DriverRequest, LaysOutHeaderSenseAndDataAndRoundTrips)
{
    uint8_t data[4] = {1, 2, 3, 4};
    uint8_t sense[18] = {};
    sense[2] = 0x09;  // the caller's sense bytes travel in the request
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 16, 0, 0, 2, 0};
    _CDC_REQUEST request = CDC_MakeRequest(cdb, 10, kCdcDataIn, data, 4, nullptr);
    request.sense = sense;
    request.senseLength = 18;
    // The parts lie back to back: a 56-byte header, 18 sense bytes from offset 56 and 4 data bytes
    // from 56 + 18 = 74, which makes 78 bytes in total.
    std::vector<uint8_t> wire = CDC_BuildDriverRequest(77, request);
    ASSERT_EQ(wire.size(), 56u + 18 + 4);
    CdcDriverRequestFields f = CDC_ReadDriverRequest(wire.data());
    EXPECT_EQ(f.deviceId, 77u);
    EXPECT_EQ(f.totalSize, 78u);
    EXPECT_EQ(f.timeout, 7200u);
    EXPECT_EQ(f.dataLength, 4u);
    EXPECT_EQ(f.dataOffset, 74u);
    EXPECT_EQ(f.senseLength, 18u);
    EXPECT_EQ(f.senseOffset, 56u);
    EXPECT_EQ(f.cdbLength, 10u);
    EXPECT_EQ(0, std::memcmp(f.cdb, cdb, 10));
    EXPECT_EQ(wire[56 + 2], 0x09);
    EXPECT_EQ(0, std::memcmp(&wire[74], data, 4));
    // The two 78s are the input length and the room for the answer. The room exactly meets the
    // request's total, a boundary that the next test crosses with a room of 63 for a total of 64.
    CdcDriverRequestFields checked;
    EXPECT_TRUE(CDC_CheckDriverRequest(wire.data(), 78, 78, &checked));

    // Without data the data offset is 0; without sense the data sits at 56.
    _CDC_REQUEST bare = CDC_MakeRequest(cdb, 10, kCdcDataIn, nullptr, 0, nullptr);
    f = CDC_ReadDriverRequest(CDC_BuildDriverRequest(1, bare).data());
    EXPECT_EQ(f.dataOffset, 0u);
    EXPECT_EQ(f.senseOffset, 0u);
    _CDC_REQUEST noSense = CDC_MakeRequest(cdb, 10, kCdcDataIn, data, 4, nullptr);
    f = CDC_ReadDriverRequest(CDC_BuildDriverRequest(1, noSense).data());
    EXPECT_EQ(f.dataOffset, 56u);
}

TEST(DriverRequest, DriverChecksRefuseBadRequests)
{
    uint8_t data[8] = {};
    const uint8_t cdb[10] = {0x28};
    _CDC_REQUEST request = CDC_MakeRequest(cdb, 10, kCdcDataIn, data, 8, nullptr);
    std::vector<uint8_t> good = CDC_BuildDriverRequest(1, request);
    CdcDriverRequestFields f;
    // The field is the byte offset of a 32-bit header value to overwrite; 0 leaves the request
    // intact, so the first two rows vary just the lengths passed in. The valid request is 56 + 8 =
    // 64 bytes long. A data length of 9 would end at 65, and the data offset 0xFFFFFFF8 plus 8
    // wraps to 0 in 32 bits, so a check on the bare sum would let it pass.
    struct Case {
        const char* what;
        size_t field;
        uint32_t value;
        uint32_t input, room;
    } cases[] = {
        {"input shorter than the header", 0, 0, 40, 64},
        {"room below the total", 0, 0, 64, 63},
        {"data past the total", 20, 9, 64, 64},
        {"data offset near 4 GiB wraps", 24, 0xFFFFFFF8u, 64, 64},
        {"sense past the total", 28, 18, 64, 64},
        {"CDB longer than 16", 36, 17, 64, 64},
    };
    for (const Case& c : cases) {
        // Each row damages its own copy. The value goes in little-endian, so 17 at offset 36 is
        // stored as the bytes 11 00 00 00 in hexadecimal.
        std::vector<uint8_t> bad = good;
        if (c.field != 0)
            for (int i = 0; i < 4; ++i) bad[c.field + i] = static_cast<uint8_t>(c.value >> (8 * i));
        EXPECT_FALSE(CDC_CheckDriverRequest(bad.data(), c.input, c.room, &f)) << c.what;
    }
}

TEST(DriverDeviceList, WritesWhatFitsAndCountsAll)
{
    std::vector<CdcDriverDeviceEntry> devices(3);
    for (uint32_t i = 0; i < 3; ++i) devices[i].deviceId = i + 1;
    uint8_t out[80] = {};
    // The list takes 8 bytes plus 72 for each entry, so 80 bytes hold exactly one, while three
    // devices would need 8 + 3 * 72 = 224. The total still says 3, from which a caller can size a
    // second attempt.
    EXPECT_EQ(CDC_WriteDeviceList(devices, out, 80), 80u);
    uint32_t written = 0, total = 0;
    std::vector<CdcDriverDeviceEntry> read;
    ASSERT_TRUE(CDC_ReadDeviceList(out, 80, &written, &total, &read));
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(total, 3u);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].deviceId, 1u);
    EXPECT_EQ(CDC_WriteDeviceList(devices, out, 79), 0u);  // below 80 bytes: refused
}

class LegacyTransport : public testing::Test {
protected:
    void SetUp() override
    {
        TempDir dir;
        std::string error;
        ASSERT_TRUE(drive.disc.LoadIso(MakeIso(dir_, "disc.iso", 100000), kCdRom, &error)) << error;
    }
    // The state behind CDC_Layer() outlives the fixture, so a legacy transport chosen by one test
    // has to be dropped here. Tests such as ExecuteCommand expect the pass-through to be in use.
    void TearDown() override
    {
        CDC_Shutdown();
        CDC_Layer().legacy = 0;
    }
    TempDir dir_;
    SimDrive drive;
};

TEST_F(LegacyTransport, AspiListsDrivesAndRunsCommands)
{
    SimAspiLayer aspi;
    aspi.Attach(0, 3, &drive);
    std::string message;
    EXPECT_EQ(CDC_InitializeLegacy(CdcLegacyTransport{&aspi, nullptr}, &message), 256u);
    EXPECT_EQ(aspi.timeoutSet, 14400u);
    EXPECT_EQ(CDC_Layer().platform, 0);
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list[0].handle->kind, kCdcTransportAspi);
    EXPECT_EQ(list[0].handle->value, 3u);
    EXPECT_STREQ(list[0].name, "ORVELSIMSimulated Drive ");
    uint32_t last = 0, length = 0;
    EXPECT_EQ(CDC_ReadCapacity(list[0].handle, &last, &length), 1);
    EXPECT_EQ(length, 2048u);
    // Open and release do nothing under a legacy transport.
    CDC_ReleaseDrives();
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 1);
}

TEST_F(LegacyTransport, AspiRetriesARejectedCommandTwelveTimesButUnitAttentionOnce)
{
    SimAspiLayer aspi;
    aspi.Attach(0, 0, &drive);
    aspi.completeLater = true;  // completion arrives through the SRB's event
    CDC_InitializeLegacy(CdcLegacyTransport{&aspi, nullptr}, nullptr);
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 1);
    // Clearing the log drops what the drive has seen so far, so the entries count one command's
    // attempts. The fault is set to 100, far above the limit, so 12 entries show the transport
    // giving up, not the drive becoming ready. The 7 in ready must survive, as a failed command
    // gives no answer.
    drive.log.clear();
    drive.faults.notReady = 100;
    uint8_t ready = 7;
    EXPECT_EQ(CDC_TestUnitReady(list[0].handle, &ready), 0);  // ASPI gives no sense back
    EXPECT_EQ(ready, 7);
    EXPECT_EQ(drive.log.size(), 12u);
    drive.faults.notReady = 0;
    // Five pending unit attentions would feed further attempts, yet a single log entry is
    // expected: the transport does not repeat a command that fails this way.
    drive.faults.unitAttention = 5;
    drive.log.clear();
    EXPECT_EQ(CDC_TestUnitReady(list[0].handle, &ready), 0);
    EXPECT_EQ(drive.log.size(), 1u);
}

TEST_F(LegacyTransport, AspiWithoutAdaptersShowsTheStatusAndListsNothing)
{
    SimAspiLayer aspi;
    aspi.supportStatus = SS_NO_ADAPTERS;
    aspi.adapters = 0;
    std::string message;
    CDC_InitializeLegacy(CdcLegacyTransport{&aspi, nullptr}, &message);
    EXPECT_EQ(message, "Occur error when initializing aspi \n232(E8)");
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(LegacyTransport, ControlDriverListsDrivesAndRunsCommands)
{
    SimControlDevice control;
    control.Attach(&drive, "QEMU    QEMU DVD-ROM    ", 131072);
    CDC_InitializeLegacy(CdcLegacyTransport{nullptr, &control}, nullptr);
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list[0].handle->kind, kCdcTransportDriver);
    EXPECT_EQ(list[0].maxTransfer, 131072u);
    EXPECT_STREQ(list[0].name, "QEMU    QEMU DVD-ROM    ");
    std::vector<uint8_t> sector(2048);
    // Block 16 of an ISO 9660 disc begins with a type byte followed by "CD001", so finding the
    // identifier at offset 1 proves that real sector data came back through the driver.
    EXPECT_EQ(CDC_Read10(list[0].handle, 16, 1, sector.data(), 2048), 1);
    EXPECT_EQ(0, std::memcmp(sector.data() + 1, "CD001", 5));
    // A rejected command comes back with the request block status and sense.
    uint32_t last, length;
    drive.faults.rejected.push_back(0x25);
    EXPECT_EQ(CDC_ReadCapacity(list[0].handle, &last, &length), 0);
    drive.faults.transportErrors = 1;
    EXPECT_EQ(CDC_Read10(list[0].handle, 16, 1, sector.data(), 2048), 0);
}

TEST_F(LegacyTransport, ControlDriverDeviceListGrowsToTheReportedSizeOnce)
{
    SimControlDevice control;
    control.Attach(&drive, "FIRST");
    control.AddPhantoms(149);  // 150 entries do not fit into 10240 bytes
    CDC_InitializeLegacy(CdcLegacyTransport{nullptr, &control}, nullptr);
    // The first try offers 10240 bytes, room for (10240 - 8) / 72 = 142 whole entries. With 150
    // devices, the reported total leads to a second try with exactly 150 * 72 + 8 = 10808 bytes.
    ASSERT_EQ(control.deviceListRooms.size(), 2u);
    EXPECT_EQ(control.deviceListRooms[0], 10240u);
    EXPECT_EQ(control.deviceListRooms[1], 150u * 72 + 8);
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 150);
}

TEST_F(LegacyTransport, ControlDriverRefusesAnOldVersionAndUnknownDevices)
{
    SimControlDevice control;
    control.Attach(&drive, "ONE");
    control.version = 255;
    CDC_InitializeLegacy(CdcLegacyTransport{nullptr, &control}, nullptr);
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 0);

    // A request for a device id that is not listed never reaches a drive.
    const uint8_t cdb[6] = {0};
    _CDC_REQUEST request = CDC_MakeRequest(cdb, 6, kCdcDataOut, nullptr, 0, nullptr);
    std::vector<uint8_t> wire = CDC_BuildDriverRequest(9, request);
    uint32_t returned = 0;
    EXPECT_FALSE(control.IoControl(IOCTL_CDC_EXECUTE, wire.data(), static_cast<uint32_t>(wire.size()), wire.data(),
                                   static_cast<uint32_t>(wire.size()), &returned));
    EXPECT_EQ(control.executed, 0);
}

}  // namespace
