// The FAT engine beside mtools on the same input in the same run:
//   - a tree of 10,000 files added to a blank FAT16 volume and saved, then
//     extracted, against mcopy -s in and out of the same blank volume
//     (the engine should stay within 1.5 times mcopy's time);
//   - one folder of 1,000 to 5,000 entries added and saved, whose time
//     should grow linearly with the entries (the complexity fit says so).
// The blank volume is made by mkfs.fat once; each run works on a copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_folder.h"
#include "fat/fat_control.h"
#include "fat/fat_nodes.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, size_t bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    const std::string data(bytes, 'f');
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

int Shell(const std::string& command)
{
    return std::system(("env LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + command).c_str());
}

struct Inputs {
    fs::path folder = MakeBenchFolder("orvel_bench_fat");
    fs::path tree = folder / "tree";    // 10,000 files in 100 folders
    fs::path blank = folder / "blank.img";
    Inputs()
    {
        for (int d = 0; d < 100; ++d) {
            const fs::path dir = tree / ("section " + std::to_string(d / 10)) / ("Folder Number " + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f)
                WriteFile(dir / ("file with a long name " + std::to_string(f) + ".txt"), size_t((d * 131 + f * 17) % 3000));
        }
        // FAT16, 2 KiB clusters, 128 MiB.
        if (Shell("mkfs.fat -C -F 16 -S 512 -s 4 -r 512 '" + blank.string() + "' 131072 >/dev/null") != 0)
            std::abort();
    }
    ~Inputs() { fs::remove_all(folder); }
};

Inputs& TheInputs()
{
    static Inputs inputs;
    return inputs;
}

void Fresh(const fs::path& image, const fs::path& out)
{
    fs::remove_all(out);
    fs::copy_file(TheInputs().blank, image, fs::copy_options::overwrite_existing);
}

void BM_FatEngineAddSaveExtract(benchmark::State& state)
{
    Inputs& in = TheInputs();
    const fs::path image = in.folder / "ours.img", out = in.folder / "ours";
    for (auto _ : state) {
        state.PauseTiming();
        Fresh(image, out);
        state.ResumeTiming();
        {
            OrvelFATControl control;
            if (control.Open(image.c_str()) || control.Root->FolderCommand(3, in.tree.c_str(), nullptr) ||
                control.Save(nullptr, nullptr))
                state.SkipWithError("add or save failed");
        }
        OrvelFATControl control;
        fs::create_directories(out);
        if (control.Open(image.c_str()) || control.Root->ExtractTo(out.c_str(), true, nullptr, nullptr))
            state.SkipWithError("extract failed");
    }
}
BENCHMARK(BM_FatEngineAddSaveExtract)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FatMcopyAddExtract(benchmark::State& state)
{
    Inputs& in = TheInputs();
    const fs::path image = in.folder / "theirs.img", out = in.folder / "theirs";
    for (auto _ : state) {
        state.PauseTiming();
        Fresh(image, out);
        fs::create_directories(out);
        state.ResumeTiming();
        if (Shell("mcopy -s -i '" + image.string() + "' '" + in.tree.string() + "' ::/") ||
            Shell("mcopy -s -n -i '" + image.string() + "' ::/tree '" + out.string() + "/'"))
            state.SkipWithError("mcopy failed");
    }
}
BENCHMARK(BM_FatMcopyAddExtract)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FatWideFolderAddSave(benchmark::State& state)
{
    Inputs& in = TheInputs();
    const int entries = int(state.range(0));
    const fs::path wide = in.folder / ("wide" + std::to_string(entries));
    if (!fs::exists(wide)) {
        fs::create_directories(wide);
        for (int i = 0; i < entries; ++i)
            WriteFile(wide / ("a shared long prefix for every name " + std::to_string(i) + ".dat"), 10);
    }
    const fs::path image = in.folder / "wide.img";
    for (auto _ : state) {
        state.PauseTiming();
        Fresh(image, in.folder / "unused");
        state.ResumeTiming();
        OrvelFATControl control;
        if (control.Open(image.c_str()) || control.Root->FolderCommand(3, wide.c_str(), nullptr) ||
            control.Save(nullptr, nullptr))
            state.SkipWithError("add or save failed");
    }
    state.SetComplexityN(entries);
}
BENCHMARK(BM_FatWideFolderAddSave)
    ->Arg(1000)->Arg(2000)->Arg(3000)->Arg(4000)->Arg(5000)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Complexity(benchmark::oN);

}  // namespace
