// "Allocate same files once": finding, for every disk file of a write, an
// earlier file of the same contents.  The case is a folder of many icons of
// one size (4 KiB each, one in ten a duplicate of an earlier one), looked up
// and added as the save does for each file.  The time per file should stay
// flat as the folder grows (files are grouped by size and digest; a digest
// match is confirmed byte for byte), where comparing every pair of the same
// size grew with the square of the count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "imagetree/iso_control.h"
#include "imagetree/output_control.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kIconBytes = 4096;

void WriteFile(const fs::path& path, const std::string& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size())
        std::abort();
    std::fclose(f);
}

// Folders of icons, made once per size of folder and removed at exit.
struct Icons {
    fs::path folder = MakeBenchFolder("orvel_bench_samefiles");
    std::map<int, std::vector<std::string>> sets;
    ~Icons() { fs::remove_all(folder); }

    const std::vector<std::string>& Of(int count)
    {
        auto& paths = sets[count];
        if (!paths.empty())
            return paths;
        const fs::path dir = folder / std::to_string(count);
        fs::create_directories(dir);
        std::mt19937 random(static_cast<unsigned>(count));
        std::vector<std::string> contents;
        for (int i = 0; i < count; ++i) {
            std::string data(kIconBytes, '\0');
            if (i % 10 == 9) {
                data = contents[random() % contents.size()];
            } else {
                // One header for all, as icons of one format share it.
                for (size_t k = 64; k < data.size(); ++k) data[k] = static_cast<char>(random());
            }
            contents.push_back(data);
            paths.push_back((dir / ("icon" + std::to_string(i) + ".ico")).string());
            WriteFile(paths.back(), data);
        }
        return paths;
    }
};

Icons& Shared()
{
    static Icons icons;
    return icons;
}

void BM_SameFilesOfOneSize(benchmark::State& state)
{
    const std::vector<std::string>& paths = Shared().Of(static_cast<int>(state.range(0)));
    size_t shared = 0;
    for (auto _ : state) {
        OrvelISOControl document;
        OrvelOuputControl output(&document, nullptr, nullptr);
        shared = 0;
        uint32_t sector = 100;
        for (const std::string& path : paths) {
            if (output.FindSourceFile(path.c_str())) {
                ++shared;
                continue;
            }
            output.AddSourceFile({path.c_str(), sector, 0, nullptr});
            sector += kIconBytes / 2048;
        }
        benchmark::DoNotOptimize(shared);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["shared"] = static_cast<double>(shared);
}
BENCHMARK(BM_SameFilesOfOneSize)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
