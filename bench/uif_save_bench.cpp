// Saving a document as UIF through the block store beside compressing the
// same document's saved ISO with WriteUIFImage (the goal: at most 1.2x), and
// decompressing the UIF image (verify, then copy out) beside md5sum of the
// UIF file plus pigz -d of the same data (the goal: no longer).  The files
// are copies of files under /usr/lib; their total in MiB comes from
// ORVEL_UIF_SAVE_BENCH_MB (default 256; 2048 for the 2 GiB comparison).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_folder.h"
#include "generation/uif_save.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_decompress.h"
#include "imagefiles/uif_writer.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

namespace fs = std::filesystem;

// Times two ways of getting from a set of files to a UIF image and two ways of getting the data
// back. Prepare copies the files once into a fresh folder, and the benchmarks hand results on
// through files there: BM_UIFSaveDocument leaves the UIF that both restoring benchmarks read, and
// BM_UIFCompressSavedIso leaves the ISO that BM_Md5sumPlusPigzD compresses first. The registration
// order at the end therefore matters, and a restoring benchmark whose inputs do not exist is
// skipped with an error.
uint64_t BenchBytes()
{
    const char* mb = std::getenv("ORVEL_UIF_SAVE_BENCH_MB");
    const uint64_t size = mb ? std::strtoull(mb, nullptr, 10) : 256;
    return (size ? size : 256) << 20;
}

// The files, the saved ISO, its UIF image and a gzip of the ISO, made once
// per run.
struct Inputs {
    // Has to be spelled out, since declaring the copy constructor below suppresses the implicit
    // default one.
    Inputs() = default;
    // A copy's destructor would remove the folder while the original still used it.
    Inputs(const Inputs&) = delete;
    ~Inputs()
    {
        std::error_code ec;
        // Dir stays empty until Fill sets it, so an unfilled object removes nothing. The
        // error_code overload reports failure without throwing from the destructor.
        if (!Dir.empty())
            fs::remove_all(Dir, ec);
    }
    fs::path Dir, Files, Iso, Uif, Gz;
};

void Fill(Inputs& in)
{
    in.Dir = MakeBenchFolder("orvel_uif_save_bench");
    in.Files = in.Dir / "files";
    in.Iso = in.Dir / "saved.iso";
    in.Uif = in.Dir / "saved.uif";
    in.Gz = in.Dir / "saved.iso.gz";
    fs::create_directories(in.Files);
    uint64_t total = 0;
    int count = 0;
    const uint64_t want = BenchBytes();
    // Starting from the largest value lets the first pass run. Later passes copy the same files
    // again under new numbers until the total is reached, and a pass that adds nothing ends the
    // loop.
    for (uint64_t before = ~uint64_t(0); total < want && total != before;) {
        before = total;
        for (const auto& entry :
             fs::recursive_directory_iterator("/usr/lib", fs::directory_options::skip_permission_denied)) {
            std::error_code ec;
            if (total >= want)
                break;
            if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || entry.file_size(ec) == 0)
                continue;
            // Numbered names keep files of the same name apart, with 500 to a folder: file 1234
            // goes to files/2/1234.
            const fs::path copy = in.Files / std::to_string(count / 500) / std::to_string(count);
            fs::create_directories(copy.parent_path());
            // A file that cannot be copied is passed over and its number goes to the next one.
            // Files are copied whole, so the total may exceed the wanted size by part of the last
            // file.
            if (fs::copy_file(entry.path(), copy, ec)) {
                total += fs::file_size(copy);
                ++count;
            }
        }
    }
}

const Inputs& Prepare()
{
    static Inputs inputs;
    // A local static is initialised once, so Fill runs on the first call only; the comma
    // expression turns its void result into a bool.
    static const bool filled = (Fill(inputs), true);
    (void)filled;
    return inputs;
}

// Both saving benchmarks build their document here, before their timed loops, so they cover the
// same tree and the time leaves out adding the files.
void AddFiles(OrvelISOControl& doc, const fs::path& folder)
{
    doc.NewImage();
    doc.JolietEnabled = 1;
    for (const auto& entry : fs::directory_iterator(folder)) doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr);
}

void BM_UIFSaveDocument(benchmark::State& state)
{
    const Inputs& in = Prepare();
    OrvelISOControl doc;
    AddFiles(doc, in.Files);
    for (auto _ : state) {
        UIFSaveRequest request;
        request.TargetPath = in.Uif.string();
        request.TempFolder = in.Dir.string();
        if (SaveDocumentAsUIF(&doc, request) != 0)
            state.SkipWithError("SaveDocumentAsUIF failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(in.Uif)));
}

void BM_UIFCompressSavedIso(benchmark::State& state)
{
    const Inputs& in = Prepare();
    OrvelISOControl doc;
    AddFiles(doc, in.Files);
    // Saved before the timed loop, so only the compression is measured.
    if (doc.SaveToFile(in.Iso.c_str(), nullptr, nullptr) != 0)
        state.SkipWithError("SaveToFile failed");
    // A name of its own, so that the UIF written by BM_UIFSaveDocument stays as the input of the
    // restoring benchmarks.
    const fs::path target = in.Dir / "compressed.uif";
    for (auto _ : state) {
        OrvelFile source, out;
        source.Open(in.Iso.c_str(), "rb");
        out.Create(target.c_str());
        UIFWriteOptions options;
        InitUIFWriteOptions(&options);
        if (!WriteUIFImage(&source, &out, &options))
            state.SkipWithError("WriteUIFImage failed");
        out.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(in.Iso)));
}

void BM_UIFDecompress(benchmark::State& state)
{
    const Inputs& in = Prepare();
    if (!fs::exists(in.Uif)) {
        state.SkipWithError("run BM_UIFSaveDocument first");
        return;
    }
    for (auto _ : state)
        if (DecompressUIFImage(in.Uif.string(), (in.Dir / "back").string(), UIFDecompressHooks()) != 0)
            state.SkipWithError("DecompressUIFImage failed");
    // The output was named without an extension above; the size is read from back.iso.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(in.Dir / "back.iso")));
}

void BM_Md5sumPlusPigzD(benchmark::State& state)
{
    const Inputs& in = Prepare();
    if (!fs::exists(in.Iso) || !fs::exists(in.Uif)) {
        state.SkipWithError("run BM_UIFSaveDocument and BM_UIFCompressSavedIso first");
        return;
    }
    const std::string q = "'";
    // The gzip file is prepared outside the timed loop; only the checksum and the decompression
    // count.
    if (std::system(("pigz -6 -c " + q + in.Iso.string() + q + " > " + q + in.Gz.string() + q).c_str()) != 0)
        state.SkipWithError("pigz failed");
    // The two commands run one after the other, so their times add up, and && makes a failure of
    // either one reach the exit status.
    const std::string command = "md5sum " + q + in.Uif.string() + q + " > /dev/null && pigz -d -c " + q +
                                in.Gz.string() + q + " > " + q + (in.Dir / "pigz.iso").string() + q;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("md5sum or pigz failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(in.Iso)));
}

// Keep this order: benchmarks run as registered, and the last two need the files the first two
// leave behind.
BENCHMARK(BM_UIFSaveDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UIFCompressSavedIso)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UIFDecompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Md5sumPlusPigzD)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
