// The reference-counted drive list over simulated drives named by
// ORVEL_SIM_DRIVES, as both programs find them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

class DriveList : public testing::Test {
protected:
    void SetUp() override
    {
        SimDisc blank;
        blank.MakeBlank(kCdR, 359849);
        std::string error;
        burner_ = (dir_ / "burner.simdrive").string();
        reader_ = (dir_ / "reader.simdrive").string();
        ASSERT_TRUE(CreateSimulatedDrive(burner_, blank, &error)) << error;
        SimDisc empty;
        ASSERT_TRUE(CreateSimulatedDrive(reader_, empty, &error)) << error;
        setenv(kSimDrivesVariable, (reader_ + ":" + burner_).c_str(), 1);
    }
    void TearDown() override
    {
        while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
        CDC_Shutdown();
        unsetenv(kSimDrivesVariable);
    }
    int InquiriesLogged(const std::string& state)
    {
        std::ifstream log(state + ".log");
        std::string line;
        int count = 0;
        while (std::getline(log, line)) count += line.rfind("12 ", 0) == 0;
        return count;
    }

    TempDir dir_;
    std::string burner_, reader_;
};

TEST_F(DriveList, StartUpReleasesAndUsersOpenInListOrder)
{
    CDC_Initialize();
    CDC_ReleaseDrives();  // as both programs do right after start-up
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 0);
    CDC_OpenDrives();
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list[0].name, "ORVELSIMSimulated Drive  (reader)");
    EXPECT_STREQ(list[1].name, "ORVELSIMSimulated Drive  (burner)");
    EXPECT_EQ(list[0].maxTransfer, 65536u);
    EXPECT_EQ(list[1].handle->kind, kCdcTransportPassThrough);
    EXPECT_EQ(list[1].handle->path, burner_);
    _CDC_CDROM_INFO found{};
    EXPECT_TRUE(CDC_FindDrive(burner_, &found));
    EXPECT_EQ(found.handle, list[1].handle);
    EXPECT_FALSE(CDC_FindDrive("/dev/sr9", &found));
    CDC_ReleaseDrives();
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(DriveList, NestedOpeningsEnumerateOnceAndCloseAtTheLastRelease)
{
    CDC_Initialize();
    CDC_ReleaseDrives();
    CDC_OpenDrives();
    CDC_OpenDrives();
    CDC_ReleaseDrives();
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 2);
    CDC_ReleaseDrives();
    CDC_ReleaseDrives();  // one release too many changes nothing
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 0);
    // Start-up enumerated once, the nested users once more.
    EXPECT_EQ(InquiriesLogged(burner_), 2);
}

// The console program's start: the layer is ready without a look at the
// drives, the first user lists them, and a second start while a user holds
// the list leaves the user's handles alone.
TEST_F(DriveList, StartReadiesTheLayerWithoutListingAndKeepsAHeldList)
{
    EXPECT_EQ(CDC_Start(), 256u);
    EXPECT_EQ(CDC_Layer().legacy, 0);
    EXPECT_EQ(InquiriesLogged(burner_), 0);
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    EXPECT_EQ(list.GetCount(), 0);
    CDC_OpenDrives();
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 2);
    _CDC_HANDLE1* held = list[1].handle;
    EXPECT_EQ(CDC_Start(), 256u);
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list[1].handle, held);
    CDC_ReleaseDrives();
    EXPECT_EQ(InquiriesLogged(burner_), 1);
}

TEST_F(DriveList, ADriveThatRefusesInquiryIsStillListed)
{
    std::ofstream(burner_ + ".faults") << "reject 0x12\n";
    CDC_Initialize();
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list[1].name, "Unknown CD-ROM Driver (burner)");
}

TEST_F(DriveList, AStateFileThatDoesNotLoadIsSkipped)
{
    std::ofstream(reader_) << "something else\n";
    CDC_Initialize();
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list[0].handle->path, burner_);
}

TEST_F(DriveList, TheDiscAndRemainingFaultsAreSavedWhenTheListCloses)
{
    std::ofstream(burner_ + ".faults") << "not-ready 3\n";
    CDC_Initialize();
    _Array<_CDC_CDROM_INFO> list;
    CDC_GetDriveList(list);
    uint8_t ready = 9;
    EXPECT_EQ(CDC_TestUnitReady(list[1].handle, &ready), 1);
    EXPECT_EQ(ready, 0);
    CDC_ReleaseDrives();
    std::ifstream faults(burner_ + ".faults");
    std::string line;
    std::getline(faults, line);
    EXPECT_EQ(line, "not-ready 2");
}

// The main window's menus, the reading and burning threads and the
// background release of a replaced disc document open and release the list
// on threads of their own.  Churners open, check and release it over and
// over, first alone (so the list is filled and emptied again and again under
// them), then beside holders that keep it open for the whole run and use
// their handles meanwhile.  An opener must always see the whole list, and no
// handle may close while anyone holds the list: without the layer's lock
// openers find half-filled or emptied lists, the count loses steps, and
// AddressSanitizer reports handles closed under their holders.
TEST_F(DriveList, ConcurrentOpeningsAndReleasesKeepHandlesOfHoldersOpen)
{
    CDC_Initialize();
    CDC_ReleaseDrives();
    constexpr int kChurners = 6, kRounds = 150;
    // The handle's own fields, read as a command would read them.
    auto handleIsSound = [this](const _CDC_CDROM_INFO& entry) {
        const _CDC_HANDLE1* handle = entry.handle;
        if (handle == nullptr || handle->device == nullptr) return false;
        if (handle->path != reader_ && handle->path != burner_) return false;
        return handle->device->MaxTransfer() == 65536u;
    };
    for (const int holders : {0, 2}) {
        SCOPED_TRACE(holders);
        std::atomic<int> churnersLeft{kChurners};
        std::atomic<int> wrongLists{0}, wrongHandles{0};
        auto openAndCheck = [&](_Array<_CDC_CDROM_INFO>& list) {
            CDC_OpenDrives();
            CDC_GetDriveList(list);
            if (list.GetCount() != 2) ++wrongLists;
            for (int i = 0; i < list.GetCount(); ++i)
                if (!handleIsSound(list[i])) ++wrongHandles;
        };
        // All threads start together, so their openings overlap from the first.
        std::atomic<int> waiting{0};
        std::atomic<bool> go{false};
        auto startTogether = [&] {
            ++waiting;
            while (!go.load()) std::this_thread::yield();
        };
        std::vector<std::thread> threads;
        for (int h = 0; h < holders; ++h)
            threads.emplace_back([&] {
                startTogether();
                _Array<_CDC_CDROM_INFO> held;
                openAndCheck(held);
                while (churnersLeft.load() > 0) {
                    for (int i = 0; i < held.GetCount(); ++i)
                        if (!handleIsSound(held[i])) ++wrongHandles;
                    std::this_thread::yield();
                }
                CDC_ReleaseDrives();
            });
        for (int c = 0; c < kChurners; ++c)
            threads.emplace_back([&] {
                startTogether();
                _Array<_CDC_CDROM_INFO> list;
                for (int round = 0; round < kRounds; ++round) {
                    openAndCheck(list);
                    CDC_ReleaseDrives();
                }
                --churnersLeft;
            });
        while (waiting.load() < holders + kChurners) std::this_thread::yield();
        go = true;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(wrongLists.load(), 0);
        EXPECT_EQ(wrongHandles.load(), 0);
        // Every opening was paired with its release: the list is closed.
        EXPECT_EQ(CDC_Layer().openCount, 0);
        _Array<_CDC_CDROM_INFO> list;
        CDC_GetDriveList(list);
        EXPECT_EQ(list.GetCount(), 0);
        // A drifted count must not carry over into the next run.
        while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
    }
}

}  // namespace
