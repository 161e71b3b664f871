// Building an image from a disk tree, beside the peers on the same input in
// the same run:
//   - a tree of 60,000 files with Joliet and Rock Ridge, against
//     xorriso -as mkisofs and genisoimage (time and peak memory);
//   - 30,000 empty files with one long shared prefix in one folder at ISO
//     level 1 (short-name mangling), against xorriso.
// Every run happens in a child process so that its peak resident size is
// its own; the trees are made once per run and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

struct Trees {
    fs::path folder = MakeBenchFolder("orvel_bench_isosave");
    fs::path wide = folder / "wide";      // 60,000 files
    fs::path prefix = folder / "prefix";  // 30,000 empty files, one folder
    Trees()
    {
        std::mt19937 random(3);
        for (int d = 0; d < 600; ++d) {
            fs::path dir = wide / ("section " + std::to_string(d / 30)) / ("folder_" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f) {
                std::string data(random() % 4096, 'x');
                WriteFile(dir / ("file number " + std::to_string(f) + (f % 2 ? ".txt" : ".html")), data);
            }
        }
        fs::create_directories(prefix);
        const std::string shared = "a_very_long_shared_prefix_of_every_name_in_this_folder_";
        for (int i = 0; i < 30000; ++i) WriteFile(prefix / (shared + std::to_string(i) + ".dat"), "");
    }
    ~Trees() { fs::remove_all(folder); }
};

Trees& Shared()
{
    static Trees trees;
    return trees;
}

// Runs work in a child process; its exit status and peak resident size.
long RunChild(const std::function<int()>& work, int& status)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    struct rusage usage{};
    int raw = 0;
    wait4(pid, &raw, 0, &usage);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return usage.ru_maxrss;
}

int RunPeer(const std::vector<std::string>& args)
{
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return 127;
}

int SaveOurs(const fs::path& source, const fs::path& image, int level, bool rockRidge, bool joliet)
{
    OrvelISOControl doc;
    if (doc.NewImage())
        return 1;
    doc.ISOLevel = level;
    doc.RockRidgeEnabled = rockRidge;
    doc.JolietEnabled = joliet;
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        if (doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr))
            return 1;
    return doc.SaveToFile(image.c_str(), nullptr, nullptr) ? 1 : 0;
}

void Measure(benchmark::State& state, const std::function<int()>& work)
{
    long peak = 0;
    for (auto _ : state) {
        int status = 0;
        peak = std::max(peak, RunChild(work, status));
        if (status != 0)
            state.SkipWithError("the run failed");
    }
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_SaveTree60k_Orvel(benchmark::State& state)
{
    Trees& t = Shared();
    Measure(state, [&] { return SaveOurs(t.wide, t.folder / "ours.iso", 1, true, true); });
}
BENCHMARK(BM_SaveTree60k_Orvel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveTree60k_Xorriso(benchmark::State& state)
{
    Trees& t = Shared();
    Measure(state, [&] {
        return RunPeer({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", (t.folder / "xorriso.iso").string(),
                        t.wide.string()});
    });
}
BENCHMARK(BM_SaveTree60k_Xorriso)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveTree60k_Genisoimage(benchmark::State& state)
{
    Trees& t = Shared();
    Measure(state, [&] {
        return RunPeer({"genisoimage", "-quiet", "-J", "-R", "-o", (t.folder / "genisoimage.iso").string(),
                        t.wide.string()});
    });
}
BENCHMARK(BM_SaveTree60k_Genisoimage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SharedPrefix30kLevel1_Orvel(benchmark::State& state)
{
    Trees& t = Shared();
    Measure(state, [&] { return SaveOurs(t.prefix, t.folder / "prefix_ours.iso", 0, false, false); });
}
BENCHMARK(BM_SharedPrefix30kLevel1_Orvel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SharedPrefix30kLevel1_Xorriso(benchmark::State& state)
{
    Trees& t = Shared();
    Measure(state, [&] {
        return RunPeer({"xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "1", "-o",
                        (t.folder / "prefix_xorriso.iso").string(), t.prefix.string()});
    });
}
BENCHMARK(BM_SharedPrefix30kLevel1_Xorriso)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
