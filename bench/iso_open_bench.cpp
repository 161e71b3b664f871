// Opening an image of 60,000 entries and loading its whole tree, beside
// isoinfo -l and xorriso -find on the same image in the same run.  The image
// (60 folders of 1,000 small files, Rock Ridge and Joliet, made by xorriso)
// is built once per run in the temporary folder and removed at exit.  The
// bytes-per-node counter is the heap growth of one open divided by its
// nodes (the node pool's slabs and the sector map's record chunks not
// counted).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "imagetree/iso_control.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_tree.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 60;
constexpr int kFilesPerFolder = 1000;

struct BenchImage {
    fs::path folder;
    fs::path image;
    BenchImage()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvel-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        fs::path source = folder / "src";
        for (int d = 0; d < kFolders; ++d) {
            fs::path dir = source / ("Folder_" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerFolder; ++f)
                std::ofstream(dir / ("Some file name " + std::to_string(f) + ".txt")) << f;
        }
        image = folder / "big.iso";
        std::string command = "xorriso -as mkisofs -quiet -R -J -o '" + image.string() + "' '" + source.string() +
                              "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            std::abort();
        fs::remove_all(source);
    }
    ~BenchImage()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const BenchImage& Image()
{
    static BenchImage image;
    return image;
}

size_t CountNodes(OrvelISONodeTree* folder)
{
    size_t n = folder->Children.size();
    for (OrvelISONodeObject* child : folder->Children)
        if (child->IsFolder())
            n += CountNodes(static_cast<OrvelISONodeTree*>(child));
    return n;
}

void BM_OpenImage60000(benchmark::State& state)
{
    const BenchImage& image = Image();
    size_t nodes = 0;
    double bytesPerNode = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto* document = new OrvelISOControl;
        const int status = document->OpenImage(image.image.c_str(), false, nullptr, nullptr);
        // Closing the image is not part of opening it.
        state.PauseTiming();
        if (status == 0) {
            nodes = CountNodes(document->RootFolder);
            bytesPerNode = double(mallinfo2().uordblks - before) / double(nodes);
        }
        delete document;
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
    state.counters["nodes"] = double(nodes);
    state.counters["bytes_per_node"] = bytesPerNode;
}
BENCHMARK(BM_OpenImage60000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same with a second document held open, so the node pool keeps its
// slabs and the heap its pages: the work of opening without the cost of
// touching fresh memory, which on virtual machines is most of the time
// above.
void BM_OpenImage60000ReusedMemory(benchmark::State& state)
{
    const BenchImage& image = Image();
    OrvelISOControl held;
    if (held.OpenImage(image.image.c_str(), false, nullptr, nullptr) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        auto* document = new OrvelISOControl;
        const int status = document->OpenImage(image.image.c_str(), false, nullptr, nullptr);
        state.PauseTiming();
        delete document;
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
}
BENCHMARK(BM_OpenImage60000ReusedMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

// Opening leaves the children's ISO level 1 short names to be made when
// something first asks (a level 1 save, a rename): this is that first ask,
// every folder of the opened image at once.
size_t AskShortNames(OrvelISONodeTree* folder)
{
    size_t bytes = 0;
    for (OrvelISONodeObject* child : folder->Children) {
        bytes += child->GetShortName().size();
        if (child->IsFolder())
            bytes += AskShortNames(static_cast<OrvelISONodeTree*>(child));
    }
    return bytes;
}

void BM_ShortNamesOfOpenedImage60000(benchmark::State& state)
{
    const BenchImage& image = Image();
    for (auto _ : state) {
        state.PauseTiming();
        auto* document = new OrvelISOControl;
        const int status = document->OpenImage(image.image.c_str(), false, nullptr, nullptr);
        state.ResumeTiming();
        if (status == 0)
            benchmark::DoNotOptimize(AskShortNames(document->RootFolder));
        state.PauseTiming();
        delete document;
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
}
BENCHMARK(BM_ShortNamesOfOpenedImage60000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The sector map's part of opening: 60,000 files' data held where their
// records put them, folder by folder (each folder's files in a run of their
// own, the folders' directories in between), then the first allocation by
// size, which builds the index of free extents.
void BM_SectorMapHold60000(benchmark::State& state)
{
    constexpr uint32_t kFiles = 60000;
    constexpr uint32_t kPerFolder = 1000;
    for (auto _ : state) {
        OrvelISOMemMgr map(nullptr, OrvelISOMemMgr::kImageCapacity);
        map.ReserveAt(nullptr, 0, 16, false);
        _ISO_MEM_EXTENT* extent = nullptr;
        uint32_t next = 1000;
        for (uint32_t file = 0; file < kFiles; ++file) {
            if (file % kPerFolder == 0)
                next += 3;  // the folder's directory, released once read
            const uint32_t sectors = 1 + file % 5;
            if (map.ReserveRange(&extent, next, sectors, false) != 0) {
                state.SkipWithError("reserve failed");
                return;
            }
            next += sectors;
        }
        uint32_t first = 0;
        if (map.Allocate(nullptr, &first, 2) != 0) {
            state.SkipWithError("allocation failed");
            return;
        }
        benchmark::DoNotOptimize(first);
    }
}
BENCHMARK(BM_SectorMapHold60000)->Unit(benchmark::kMillisecond);

void RunPeer(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("peer failed");
            return;
        }
    }
}

void BM_IsoinfoList60000(benchmark::State& state)
{
    RunPeer(state, "isoinfo -l -R -i '" + Image().image.string() + "' >/dev/null 2>&1");
}
BENCHMARK(BM_IsoinfoList60000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_XorrisoFind60000(benchmark::State& state)
{
    RunPeer(state, "xorriso -indev '" + Image().image.string() + "' -find / >/dev/null 2>&1");
}
BENCHMARK(BM_XorrisoFind60000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
