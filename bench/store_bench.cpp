// Generating a 60,000-file tree into the block store and reading the image
// back in order, as a burner does, beside cat of the same files in the same
// run.  Reported: read-back MB/s, and the heap the store holds per extent
// with a data source (it must grow with the extents, not the image size:
// file data stays in the files, structures in the spill file).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "generation/cd_mem_mgr.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
    fs::path folder = MakeBenchFolder("orvel_bench_store");
    fs::path files = folder / "tree";
    uint64_t bytes = 0;
    Tree()
    {
        std::mt19937 random(5);
        for (int d = 0; d < 600; ++d) {
            fs::path dir = files / ("section " + std::to_string(d / 30)) / ("folder_" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f) {
                // Mostly small files, every 50th one of a few MiB.
                const size_t size = f % 50 == 0 ? (1u << 21) + random() % (1u << 20) : random() % 16384;
                std::string data(size, static_cast<char>('a' + f % 26));
                FILE* out = std::fopen((dir / ("file number " + std::to_string(f) + ".dat")).c_str(), "wb");
                if (!out)
                    std::abort();
                std::fwrite(data.data(), 1, data.size(), out);
                std::fclose(out);
                bytes += size;
            }
        }
    }
    ~Tree() { fs::remove_all(folder); }
};

Tree& Shared()
{
    static Tree tree;
    return tree;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_StoreGenerateAndReadBack60k(benchmark::State& state)
{
    Tree& t = Shared();
    OrvelISOControl doc;
    if (doc.NewImage())
        std::abort();
    doc.RockRidgeEnabled = 1;
    doc.JolietEnabled = 1;
    for (const fs::directory_entry& entry : fs::directory_iterator(t.files))
        if (doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr))
            std::abort();
    std::vector<char> piece(1 << 20);
    double generateSeconds = 0, readSeconds = 0, perExtent = 0;
    uint64_t imageBytes = 0;
    size_t runs = 0;
    for (auto _ : state) {
        const size_t heapBefore = HeapInUse();
        auto start = std::chrono::steady_clock::now();
        OrvelCDMemMgr store(2048, t.folder.c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        if (doc.GenerateToStore(&store, nullptr, nullptr)) {
            state.SkipWithError("generation failed");
            return;
        }
        auto generated = std::chrono::steady_clock::now();
        runs = store.SourceRunCount();
        perExtent = static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(runs);
        store.Seek(0, 2);
        imageBytes = store.Tell();
        store.Seek(0, 0);
        uint64_t done = 0;
        for (size_t got; (got = store.Read(piece.data(), piece.size())) > 0;) done += got;
        if (done != imageBytes) {
            state.SkipWithError("short read");
            return;
        }
        auto read = std::chrono::steady_clock::now();
        generateSeconds += std::chrono::duration<double>(generated - start).count();
        readSeconds += std::chrono::duration<double>(read - generated).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["generate_s"] = generateSeconds / iterations;
    state.counters["read_MBps"] = static_cast<double>(imageBytes) * iterations / readSeconds / 1e6;
    state.counters["image_MB"] = static_cast<double>(imageBytes) / 1e6;
    state.counters["extents"] = static_cast<double>(runs);
    state.counters["heap_bytes_per_extent"] = perExtent;
}
BENCHMARK(BM_StoreGenerateAndReadBack60k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: cat of every file of the tree, in one run.
void BM_CatTree60k(benchmark::State& state)
{
    Tree& t = Shared();
    const std::string command = "find '" + t.files.string() + "' -type f -print0 | xargs -0 cat > /dev/null";
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["read_MBps"] = static_cast<double>(t.bytes) * static_cast<double>(state.iterations()) / seconds / 1e6;
}
BENCHMARK(BM_CatTree60k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
