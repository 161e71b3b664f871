// Extracting and saving through the main window's windows against the
// direct calls on an image of 60,000 files, and against `7zz x` extracting
// the same image.  Each iteration runs the window's way, the direct call and
// (for extraction) 7zz side by side, in an order that turns from one
// iteration to the next, so a machine whose speed drifts moves all of them
// alike.  Counters are medians of the iterations' ratios: x_direct is the
// window's time divided by the direct call's (goals: extraction under 1.2,
// saving under 1.1); x_7zz the extraction's time divided by 7zz's (goal:
// under 0.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "../bench_folder.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_save_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 60;
constexpr int kFilesPerFolder = 1000;

class QuietPrompter : public OrvelPrompter {
public:
    int Message(QWidget*, const QString&, const QString&, OrvelButtons, OrvelIcon) override { return kResultOk; }
    QStringList OpenFiles(QWidget*, const OrvelFileDialogSettings&, bool) override { return {}; }
    QString SaveFile(QWidget*, const OrvelFileDialogSettings&) override { return {}; }
    QString Folder(QWidget*, const QString&) override { return {}; }
    bool Password(QWidget*, const QString&, QString*) override { return false; }
    int OverwriteQuery(QWidget*, const QString&) override { return kResultCancel; }
    bool OpenUrl(const QString&) override { return false; }
};

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the timed steps one after another, starting with the one at first,
// and gives each one's seconds in the steps' order.
std::vector<double> TimeInTurn(const std::vector<std::function<bool()>>& steps, size_t first, bool* ok)
{
    std::vector<double> seconds(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        const size_t step = (first + i) % steps.size();
        const auto start = std::chrono::steady_clock::now();
        if (!steps[step]())
            *ok = false;
        seconds[step] = Seconds(start);
    }
    return seconds;
}

struct ExtractImage {
    fs::path folder = MakeBenchFolder("orvel_image_commands_bench");
    fs::path image = folder / "many.iso";
    OrvelISOControl document;
    int run = 0;

    ExtractImage()
    {
        const fs::path source = folder / "src";
        for (int d = 0; d < kFolders; ++d) {
            const fs::path at = source / ("folder" + std::to_string(d));
            fs::create_directories(at);
            for (int f = 0; f < kFilesPerFolder; ++f)
                std::ofstream(at / ("file" + std::to_string(f) + ".txt")) << std::string(64 + f % 512, 'x');
        }
        const std::string make = "xorriso -as mkisofs -J -R -o '" + image.string() + "' '" + source.string() +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0 || document.OpenImage(image.c_str(), false, nullptr, nullptr) != 0)
            std::abort();
        fs::remove_all(source);
    }
    ~ExtractImage() { fs::remove_all(folder); }
    // A new empty folder; the ones of earlier runs go first (outside the
    // timed steps).
    std::string Fresh()
    {
        const fs::path out = folder / ("out" + std::to_string(run++));
        fs::create_directories(out);
        return out.string();
    }
    void DropOutputs()
    {
        for (int i = 0; i < run; ++i)
            fs::remove_all(folder / ("out" + std::to_string(i)));
    }
    std::string Target(int i) { return (folder / ("saved" + std::to_string(i) + ".iso")).string(); }
};

ExtractImage& Image()
{
    static ExtractImage image;
    return image;
}

void BM_ExtractThroughTheDialog(benchmark::State& state)
{
    ExtractImage& image = Image();
    std::vector<double> toDirect;
    std::vector<double> toPeer;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        image.DropOutputs();
        const std::string outDialog = image.Fresh();
        const std::string outDirect = image.Fresh();
        const std::string outPeer = image.Fresh();
        state.ResumeTiming();
        const std::vector<std::function<bool()>> steps = {
            [&] { return ExtractImageNodes(nullptr, {image.document.RootFolder}, true, outDialog) == 0; },
            [&] { return image.document.RootFolder->Extract(outDirect, 1, nullptr, nullptr) == 0; },
            [&] {
                const std::string peer = "7zz x -y -o'" + outPeer + "' '" + image.image.string() + "' >/dev/null 2>&1";
                return std::system(peer.c_str()) == 0;
            }};
        const std::vector<double> seconds = TimeInTurn(steps, toDirect.size() % steps.size(), &ok);
        toDirect.push_back(seconds[0] / seconds[1]);
        toPeer.push_back(seconds[0] / seconds[2]);
    }
    image.DropOutputs();
    if (!ok)
        state.SkipWithError("an extraction failed");
    state.counters["x_direct"] = Median(toDirect);
    state.counters["x_7zz"] = Median(toPeer);
}
BENCHMARK(BM_ExtractThroughTheDialog)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BM_SaveThroughTheDialog(benchmark::State& state)
{
    ExtractImage& image = Image();
    QuietPrompter prompter;
    std::vector<double> toDirect;
    bool ok = true;
    for (auto _ : state) {
        const std::vector<std::function<bool()>> steps = {
            [&] {
                image.document.SetModified(1);
                const std::string target = image.Target(0);
                TISOSaveForm form(nullptr, prompter, target.c_str(), &image.document);
                form.exec();
                return form.ImageResult == 0;
            },
            [&] {
                image.document.SetModified(1);
                return image.document.SaveToFile(image.Target(1).c_str(), nullptr, nullptr) == 0;
            }};
        const std::vector<double> seconds = TimeInTurn(steps, toDirect.size() % steps.size(), &ok);
        toDirect.push_back(seconds[0] / seconds[1]);
    }
    if (!ok)
        state.SkipWithError("a save failed");
    state.counters["x_direct"] = Median(toDirect);
}
BENCHMARK(BM_SaveThroughTheDialog)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

}  // namespace
