// Reading a 600 MB image from the simulated drive through the command
// layer: READ(10) in runs of the drive's maximum transfer, and the raw drive
// file's READ CD runs.  The image is a sparse file, so the figures measure
// the layer and the simulator rather than the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drives/sim/sim_device.h"
#include "imagefiles/raw_cd.h"
#include "platform/temp_path.h"

namespace {

constexpr uint64_t kImageBytes = 600ull * 1024 * 1024;

class SimulatedDisc {
public:
    SimulatedDisc()
    {
        // The process id keeps two runs at the same time from writing, and later unlinking, each
        // other's image.
        path_ = orvel::platform::TempPath() + "orvel_drive_bench_" + std::to_string(getpid()) + ".iso";
        int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        // Growing an empty file with ftruncate writes no data, and the holes read back as zeros. A
        // failure only clears ok_, so construction continues and the benchmarks report it.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0) ok_ = false;
        if (fd >= 0) ::close(fd);
        // Touch the file once so that neither benchmark pays for filling the
        // page cache.
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> chunk(1 << 20);
        // A read of 0 at the end of the file or -1 on an error ends the loop, and a failed open
        // skips it.
        while (fd >= 0 && ::read(fd, chunk.data(), chunk.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
        handle_.kind = kCdcTransportPassThrough;
        auto device = std::make_unique<orvel::sim::SimDevice>();
        std::string error;
        // The && skips the load when the file could not be made, and a failed load clears ok_ too.
        ok_ = ok_ && device->drive.disc.LoadIso(path_, orvel::sim::kCdRom, &error);
        handle_.device = std::move(device);
        CDC_Layer().ready = 256;
        CDC_Layer().legacy = 0;
    }
    ~SimulatedDisc() { ::unlink(path_.c_str()); }
    bool ok() const { return ok_; }
    _CDC_HANDLE1* handle() { return &handle_; }

private:
    std::string path_;
    bool ok_ = true;
    _CDC_HANDLE1 handle_;
};

// The disc is built on the first call, which both benchmarks make in their ok() check before the
// timed loop, so its set-up is never measured. They share one image, which is unlinked at exit.
SimulatedDisc& Disc()
{
    static SimulatedDisc disc;
    return disc;
}

void BM_SimulatedDriveRead10(benchmark::State& state)
{
    if (!Disc().ok()) {
        state.SkipWithError("cannot make the image");
        return;
    }
    std::vector<uint8_t> buffer(kCdcDefaultMaxTransfer);
    // 629,145,600 / 2048 = 307,200 blocks.
    const uint32_t blocks = static_cast<uint32_t>(kImageBytes / 2048);
    // The division rounds down to whole blocks, so a command never asks for more than the buffer
    // holds.
    const uint32_t perCommand = kCdcDefaultMaxTransfer / 2048;
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < blocks; lba += perCommand) {
            if (!CDC_Read10(Disc().handle(), lba, perCommand, buffer.data(), kCdcDefaultMaxTransfer)) {
                state.SkipWithError("READ(10) failed");
                return;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_SimulatedDriveRead10)->Unit(benchmark::kMillisecond);

void BM_SimulatedDriveRawFile(benchmark::State& state)
{
    if (!Disc().ok()) {
        state.SkipWithError("cannot make the image");
        return;
    }
    OrvelRAWCD file;
    if (!file.Attach(Disc().handle(), kCdcDefaultMaxTransfer)) {
        state.SkipWithError("attach failed");
        return;
    }
    // Four runs of 27 raw sectors, 254,016 bytes for each Read.
    std::vector<uint8_t> buffer(27 * 2352 * 4);
    for (auto _ : state) {
        // The previous pass left the file at its end; without the rewind, later passes would read
        // nothing and look instant.
        file.Seek(0, 0);
        while (file.Read(buffer.data(), 1, buffer.size()) != 0) benchmark::DoNotOptimize(buffer.data());
    }
    // The rate counts the raw file's own size rather than kImageBytes, and takes it while the file
    // is still attached.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
    file.Close();
    // The count belongs to the command layer, not to this file object, so it would outlast this
    // function.
    CDC_Layer().openCount = 0;
}
BENCHMARK(BM_SimulatedDriveRawFile)->Unit(benchmark::kMillisecond);

}  // namespace
