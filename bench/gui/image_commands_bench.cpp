// Extracting and saving through the main window's windows against the
// direct calls on an image of 60,000 files, and against `7zz x` extracting
// the same image.  Counters: x_direct is a run's time divided by the direct
// call's (goals: extraction under 1.2, saving under 1.1); x_7zz is the
// extraction's time divided by 7zz's (goal: under 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../bench_folder.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_save_form.h"
#include "gui/mainwindow/prompter.h"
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

struct ExtractImage {
    fs::path folder = MakeBenchFolder("orvel_image_commands_bench");
    fs::path image = folder / "many.iso";
    OrvelISOControl document;
    double directExtract = 0;
    double directSave = 0;
    double peerExtract = 0;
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
        for (int i = 0; i < 2; ++i) {
            auto start = std::chrono::steady_clock::now();
            document.RootFolder->Extract(Fresh(), 1, nullptr, nullptr);
            const double seconds = Seconds(start);
            directExtract = i == 0 ? seconds : std::min(directExtract, seconds);
            start = std::chrono::steady_clock::now();
            document.SetModified(1);
            document.SaveToFile(Target().c_str(), nullptr, nullptr);
            const double save = Seconds(start);
            directSave = i == 0 ? save : std::min(directSave, save);
            start = std::chrono::steady_clock::now();
            const std::string peer = "7zz x -y -o'" + Fresh() + "' '" + image.string() + "' >/dev/null 2>&1";
            if (std::system(peer.c_str()) != 0)
                std::abort();
            const double other = Seconds(start);
            peerExtract = i == 0 ? other : std::min(peerExtract, other);
        }
    }
    ~ExtractImage() { fs::remove_all(folder); }
    std::string Fresh()
    {
        const fs::path out = folder / ("out" + std::to_string(run++));
        fs::remove_all(folder / ("out" + std::to_string(run - 3)));
        fs::create_directories(out);
        return out.string();
    }
    std::string Target() { return (folder / "saved.iso").string(); }
};

ExtractImage& Image()
{
    static ExtractImage image;
    return image;
}

void BM_ExtractThroughTheDialog(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state) {
        const std::string out = Image().Fresh();
        const auto start = std::chrono::steady_clock::now();
        if (ExtractImageNodes(nullptr, {Image().document.RootFolder}, true, out) != 0)
            state.SkipWithError("extraction failed");
        total += Seconds(start);
    }
    const double each = total / static_cast<double>(state.iterations());
    state.counters["x_direct"] = each / Image().directExtract;
    state.counters["x_7zz"] = each / Image().peerExtract;
}
BENCHMARK(BM_ExtractThroughTheDialog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SaveThroughTheDialog(benchmark::State& state)
{
    QuietPrompter prompter;
    double total = 0;
    const std::string target = Image().Target();
    for (auto _ : state) {
        Image().document.SetModified(1);
        const auto start = std::chrono::steady_clock::now();
        TISOSaveForm form(nullptr, prompter, target.c_str(), &Image().document);
        form.exec();
        if (form.ImageResult != 0)
            state.SkipWithError("save failed");
        total += Seconds(start);
    }
    state.counters["x_direct"] = total / static_cast<double>(state.iterations()) / Image().directSave;
}
BENCHMARK(BM_SaveThroughTheDialog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
