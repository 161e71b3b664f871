// Burning a generated document through the read-ahead ring buffer into the
// in-memory simulated drive (a DVD+RW, so every block is kept): the image of
// a 60,000-file tree, generated once, then written with the burn routine
// the burn dialog uses.  Reports MB/s and how full the ring stayed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drive_commands/cdc_request.h"
#include "drive_commands/drive_list.h"
#include "drives/burn_settings.h"
#include "drives/data_image_burner.h"
#include "drives/iso_file_cache.h"
#include "drives/sim/sim_device.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/temp_path.h"

namespace fs = std::filesystem;

namespace {

// The generated document: a tree of 60,000 files of up to 8 KiB laid out as
// an image.  The block store is where a document is generated for burning;
// until it is in this build the same writers lay the image out into a file,
// which the burn reads back the same way.
struct Document {
    fs::path folder;
    fs::path image;
    Document()
    {
        std::string pattern = orvel::platform::TempPath() + "orvel_bench_burn_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) std::abort();
        folder = name.data();
        std::mt19937 random(5);
        std::string bytes(8192, 'b');
        for (int d = 0; d < 600; ++d) {
            fs::path dir = folder / "tree" / ("folder_" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f) {
                FILE* out = std::fopen((dir / ("file_" + std::to_string(f) + ".dat")).c_str(), "wb");
                if (!out) std::abort();
                std::fwrite(bytes.data(), 1, random() % bytes.size(), out);
                std::fclose(out);
            }
        }
        image = folder / "document.iso";
        OrvelISOControl doc;
        if (doc.NewImage() || doc.RootFolder->AddDiskItem((folder / "tree").c_str(), nullptr) ||
            doc.SaveToFile(image.c_str(), nullptr, nullptr))
            std::abort();
    }
    ~Document() { fs::remove_all(folder); }
};

Document& Shared()
{
    static Document document;
    return document;
}

// Samples the ring's fill level at every progress report.
class FillSampler : public BurnObserver {
public:
    void Progress(uint32_t, uint32_t, ISOFileCache* ring) override
    {
        if (ring == nullptr) return;
        sum += double(ring->Buffered()) / ring->Size;
        ++samples;
    }
    double sum = 0;
    uint64_t samples = 0;
};

void BM_BurnDocumentThroughRing(benchmark::State& state)
{
    Document& document = Shared();
    CDC_Layer().ready = 256;
    CDC_Layer().legacy = 0;
    double bytes = 0, fill = 0;
    uint64_t samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        _CDC_HANDLE1 drive;
        auto device = std::make_unique<orvel::sim::SimDevice>();
        orvel::sim::SimDevice* sim = device.get();
        drive.device = std::move(device);
        sim->drive.disc.MakeBlank(orvel::sim::kDvdPlusRw, 2295104);
        OrvelFile source;
        if (!source.Open(document.image.c_str(), "rb")) std::abort();
        BurnSettings settings;
        FillSampler sampler;
        state.ResumeTiming();
        DataImageBurner burner(&drive, settings, sampler, &source);
        if (burner.Burn() != kBurnOk) state.SkipWithError("burn failed");
        state.PauseTiming();
        bytes += double(burner.Blocks()) * 2048;
        fill += sampler.sum;
        samples += sampler.samples;
        state.ResumeTiming();
    }
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["ring_fill_%"] = samples ? 100.0 * fill / double(samples) : 0.0;
}
BENCHMARK(BM_BurnDocumentThroughRing)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
