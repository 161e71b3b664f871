// UIF compression of one image file beside gzip -6 and pigz -6 on the same
// file, and reading the UIF back.  The image is built from the files under
// /usr/lib laid out sector-aligned with zero gaps, the way an ISO holds them.
// Its size in MiB comes from ORVEL_UIF_BENCH_MB (default 256; 1024 for the
// 1 GB comparison).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_writer.h"

namespace {

namespace fs = std::filesystem;

// Times compressing one disk image to UIF, the same job done by gzip and pigz, and a sequential
// read of the UIF. ImagePath builds the input in the work folder on its first call, and the
// benchmarks write their outputs beside it. Throughput is counted in bytes of the uncompressed
// image throughout, so the rates compare directly. The ratio is output size over image size, so
// smaller means better compression.
uint64_t BenchBytes()
{
    const char* mb = std::getenv("ORVEL_UIF_BENCH_MB");
    uint64_t size = mb ? std::strtoull(mb, nullptr, 10) : 256;
    // Zero, which strtoull also returns for text without a number, falls back to 256. The shift
    // turns MiB into bytes: 256 becomes 268435456.
    return (size ? size : 256) << 20;
}

fs::path WorkDir()
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp ? tmp : "/tmp") / "orvel_uif_bench";
    fs::create_directories(dir);
    return dir;
}

// Built once per run, reused by every benchmark.
const fs::path& ImagePath()
{
    static fs::path path = [] {
        const uint64_t want = BenchBytes();
        fs::path out = WorkDir() / ("image_" + std::to_string(want >> 20) + ".iso");
        // The size is part of the name and must match exactly, so an image left by an earlier run
        // is reused, while one cut short is built again.
        if (fs::exists(out) && fs::file_size(out) == want)
            return out;
        std::ofstream image(out, std::ios::binary | std::ios::trunc);
        std::vector<char> zeros(2048 * 16, 0);
        image.write(zeros.data(), zeros.size());  // system area and descriptors
        uint64_t written = zeros.size();
        std::vector<char> buffer;
        // One walk may yield less than the wanted size; the folder is then walked again and its
        // files are repeated.
        while (written < want) {
            for (const auto& entry : fs::recursive_directory_iterator(
                     "/usr/lib", fs::directory_options::skip_permission_denied)) {
                std::error_code ec;
                if (written >= want)
                    break;
                // Links are passed over because they would repeat the contents of their targets,
                // and empty files because they add nothing.
                if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || entry.file_size(ec) == 0)
                    continue;
                std::ifstream in(entry.path(), std::ios::binary);
                buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                // Clipped so that the image ends at exactly the wanted size, which the reuse check
                // above depends on.
                uint64_t length = std::min<uint64_t>(buffer.size(), want - written);
                image.write(buffer.data(), std::streamsize(length));
                written += length;
                // Pad the file's last sector, as an ISO does.
                uint64_t pad = std::min<uint64_t>((2048 - written % 2048) % 2048, want - written);
                // A 5000-byte file written at 32768 ends at 37768, 904 bytes into a sector, so
                // 1144 zeros follow and the next file starts at 38912. The outer remainder gives
                // 0, not 2048, when the end is already aligned. At most 2047 bytes are needed,
                // well within the zeros buffer.
                image.write(zeros.data(), std::streamsize(pad));
                written += pad;
            }
        }
        return out;
    }();
    return path;
}

void WriteUif(benchmark::State& state, uint32_t threads)
{
    const fs::path& image = ImagePath();
    const fs::path target = WorkDir() / "out.uif";
    for (auto _ : state) {
        OrvelFile source, out;
        source.Open(image.c_str(), "rb");
        out.Create(target.c_str());
        UIFWriteOptions options;
        InitUIFWriteOptions(&options);
        // Set after InitUIFWriteOptions, so that the call cannot overwrite it.
        options.Threads = threads;
        if (!WriteUIFImage(&source, &out, &options))
            state.SkipWithError("WriteUIFImage failed");
        // Closed inside the loop, so the time includes it and the ratio below is taken from a
        // closed file.
        out.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(image)));
    state.counters["ratio"] = double(fs::file_size(target)) / double(fs::file_size(image));
}

void BM_UIFWriteAllCores(benchmark::State& state) { WriteUif(state, 0); }
void BM_UIFWriteOneThread(benchmark::State& state) { WriteUif(state, 1); }

void RunTool(benchmark::State& state, const std::string& tool)
{
    const fs::path& image = ImagePath();
    const fs::path target = WorkDir() / "out.gz";
    // The -c option sends the result to standard output, so the tool leaves the image in place.
    // Both tools write the same target, so the ratio has to be read before the next one runs.
    const std::string command = tool + " -6 -c '" + image.string() + "' > '" + target.string() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError((tool + " failed").c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(image)));
    state.counters["ratio"] = double(fs::file_size(target)) / double(fs::file_size(image));
}

void BM_Gzip6(benchmark::State& state) { RunTool(state, "gzip"); }
void BM_Pigz6(benchmark::State& state) { RunTool(state, "pigz"); }

// Reading the UIF back sequentially in 2048-byte pieces, as the image
// document does.
void BM_UIFReadSequential(benchmark::State& state)
{
    const fs::path& image = ImagePath();
    const fs::path target = WorkDir() / "read.uif";
    {
        // The UIF is made here, outside the timed loop, so this benchmark does not need the write
        // benchmarks to have run. The inner block ends the life of both file objects before a
        // reader opens the target.
        OrvelFile source, out;
        source.Open(image.c_str(), "rb");
        out.Create(target.c_str());
        UIFWriteOptions options;
        InitUIFWriteOptions(&options);
        WriteUIFImage(&source, &out, &options);
    }
    std::vector<uint8_t> sector(2048);
    for (auto _ : state) {
        OrvelUIFFile reader;
        reader.Open(target.c_str(), "rb");
        // Stops at the first read that returns less than a full sector. The image is a whole
        // number of MiB, so its last sector is a full one.
        while (reader.Read(sector.data(), sector.size()) == sector.size()) {
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(image)));
}

// Real time is used because work done in other threads or child processes does not show in the
// main thread's CPU time.
BENCHMARK(BM_UIFWriteAllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Pigz6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Gzip6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UIFWriteOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UIFReadSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
