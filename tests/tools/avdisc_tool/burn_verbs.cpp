// The burning verbs of avdisc_tool, on the first drive of ORVEL_SIM_DRIVES:
//   sim-blank STATE cd-r|cd-rw    a simulated drive holding a blank disc
//   sim-export STATE BIN CUE      the disc of a simulated drive as BIN/CUE
//   burn-vcd TYPE FILE...         a Video CD (1 VCD 1.1, 2 VCD 2.0, 3 SVCD)
//                                 of the MPEG files
//   burn-audio FILE...            an audio CD of the WAV and MP3 files
//   erase                         minimal blanking of the CD-RW
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "avdiscs/audio_control.h"
#include "avdiscs/disc_burn.h"
#include "avdiscs/vcd_control.h"
#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "platform/work_folder.h"
#include "tests/tools/avdisc_tool/avdisc_verbs.h"

namespace {

constexpr uint32_t kCdCapacity = 359849;  // 79:59:74, an 80-minute CD-R

// The dialog's part, without a dialog: the first drive, burning allowed,
// no speed chosen, progress printed.
class ConsoleLink : public DiscBurnLink {
public:
    explicit ConsoleLink(const _CDC_CDROM_INFO& drive)
    {
        settings_.Drive = drive.handle;
        settings_.Allowed = 1;
        settings_.BurnProof = 1;
        settings_.MaxTransfer = drive.maxTransfer;
    }
    DiscBurnSettings BeginBurn() override { return settings_; }
    DiscBurnSettings BeginErase() override { return settings_; }
    bool CancelRequested() override { return false; }
    void SetRange(int32_t, int32_t) override {}
    void SetStatus(const std::string&, int32_t) override {}

private:
    DiscBurnSettings settings_;
};

// Runs work on the first listed drive; 3 when there is none.
template <typename Work>
int OnFirstDrive(const char* verb, Work work)
{
    CDC_Initialize();
    CDC_OpenDrives();
    _Array<_CDC_CDROM_INFO> drives(28);
    CDC_GetDriveList(drives);
    int status = 3;
    if (drives.GetCount() == 0)
        std::fprintf(stderr, "%s: no drive (set ORVEL_SIM_DRIVES)\n", verb);
    else
        status = work(drives[0]);
    CDC_ReleaseDrives();
    return status;
}

int RunSimBlank(const std::vector<std::string>& args)
{
    if (args.size() != 2 || (args[1] != "cd-r" && args[1] != "cd-rw")) {
        std::fprintf(stderr, "sim-blank: STATE cd-r|cd-rw wanted\n");
        return 2;
    }
    orvel::sim::SimDisc disc;
    disc.MakeBlank(args[1] == "cd-r" ? orvel::sim::kCdR : orvel::sim::kCdRw, kCdCapacity);
    std::string error;
    if (!orvel::sim::CreateSimulatedDrive(args[0], disc, &error)) {
        std::fprintf(stderr, "sim-blank: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int RunSimExport(const std::vector<std::string>& args)
{
    if (args.size() != 3) {
        std::fprintf(stderr, "sim-export: STATE BIN CUE wanted\n");
        return 2;
    }
    orvel::sim::SimDisc disc;
    std::string error;
    if (!disc.Load(args[0], &error) || !disc.ExportBinCue(args[1], args[2], &error)) {
        std::fprintf(stderr, "sim-export: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int RunBurnAudio(const std::vector<std::string>& args)
{
    if (args.empty()) {
        std::fprintf(stderr, "burn-audio: at least one FILE wanted\n");
        return 2;
    }
    TOrvelAudioControl document;
    for (const std::string& file : args)
        if (int status = document.AppendFile(file.c_str())) {
            std::fprintf(stderr, "burn-audio: %s refused (%d)\n", file.c_str(), status);
            return status;
        }
    return OnFirstDrive("burn-audio", [&document](const _CDC_CDROM_INFO& drive) {
        ConsoleLink link(drive);
        return BurnAudioDisc(&document, link);
    });
}

int RunBurnVcd(const std::vector<std::string>& args)
{
    const int type = args.empty() ? 0 : std::atoi(args[0].c_str());
    if (args.size() < 2 || type < 1 || type > 3) {
        std::fprintf(stderr, "burn-vcd: TYPE (1-3) and at least one FILE wanted\n");
        return 2;
    }
    TOrvelVCDControl document(static_cast<uint8_t>(type));
    if (int status = AddVcdTrackFiles(document, args, 1, "burn-vcd"))
        return status;
    return OnFirstDrive("burn-vcd", [&document](const _CDC_CDROM_INFO& drive) {
        ConsoleLink link(drive);
        const std::string folder = orvel::platform::CreateWorkFolder("OrvelISO_");
        if (folder.empty())
            return 1;
        const int status = BurnVideoCdDisc(&document, folder, link);
        orvel::platform::RemoveWorkFolder(folder);
        return status;
    });
}

int RunErase(const std::vector<std::string>& args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "erase: no arguments wanted\n");
        return 2;
    }
    return OnFirstDrive("erase", [](const _CDC_CDROM_INFO& drive) {
        ConsoleLink link(drive);
        return EraseCdDisc(link);
    });
}

const AvdiscVerbRegistration kSimBlank({"sim-blank", "STATE cd-r|cd-rw", RunSimBlank});
const AvdiscVerbRegistration kSimExport({"sim-export", "STATE BIN CUE", RunSimExport});
const AvdiscVerbRegistration kBurnVcd({"burn-vcd", "TYPE FILE...", RunBurnVcd});
const AvdiscVerbRegistration kBurnAudio({"burn-audio", "FILE...", RunBurnAudio});
const AvdiscVerbRegistration kErase({"erase", "", RunErase});

}  // namespace
