// The main window over an image of 100,000 files, one folder holding 50,000
// of them, offscreen: opening until the root is shown, showing the big folder
// with its first screen painted, and each header sort, beside `isoinfo -l`
// listing the same image.  The counter x_isoinfo is a run's time divided by
// isoinfo's (goals: opening under 1.5, showing and sorting under 0.3);
// bytes_per_row is the heap growth of showing the big folder divided by its
// rows (goal: under 64).  Deleting 20,000 selected rows of the big folder
// and importing a drop of 10,000 files into it: goal under 0.5 each.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../bench_folder.h"
#include "core/background_work.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/huge_pages.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBigFolderFiles = 50000;
constexpr int kOtherFolders = 50;
constexpr int kFilesPerOtherFolder = 1000;

// Answers as a user who throws the last run's changes away: the save
// question of reopening the image gets No.  Any other message is unexpected
// and counted, so a run that stopped on one reports it.
class SilentPrompter : public OrvelPrompter {
public:
    int Unexpected = 0;
    int Message(QWidget*, const QString&, const QString&, OrvelButtons buttons, OrvelIcon icon) override
    {
        if (buttons == OrvelButtons::YesNoCancel && icon == OrvelIcon::Question)
            return kResultNo;
        ++Unexpected;
        return kResultCancel;
    }
    QStringList OpenFiles(QWidget*, const OrvelFileDialogSettings&, bool) override { return {}; }
    QString SaveFile(QWidget*, const OrvelFileDialogSettings&) override { return {}; }
    QString Folder(QWidget*, const QString&) override { return {}; }
    bool Password(QWidget*, const QString&, QString*) override { return false; }
    int OverwriteQuery(QWidget*, const QString&) override
    {
        ++Unexpected;
        return kResultCancel;
    }
    bool OpenUrl(const QString&) override { return false; }
};

struct BenchImage {
    fs::path folder = MakeBenchFolder("orvel_gui_bench");
    fs::path image = folder / "big.iso";
    double isoinfoSeconds = 0;

    BenchImage()
    {
        const fs::path source = folder / "src";
        fs::create_directories(source / "big");
        for (int f = 0; f < kBigFolderFiles; ++f)
            std::ofstream(source / "big" / ("file number " + std::to_string(f) + ".dat")) << f;
        for (int d = 0; d < kOtherFolders; ++d) {
            const fs::path dir = source / ("Folder " + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerOtherFolder; ++f)
                std::ofstream(dir / ("Some file " + std::to_string(f) + ".txt")) << f;
        }
        const std::string make = "xorriso -as mkisofs -quiet -R -J -o '" + image.string() + "' '" + source.string() +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            std::abort();
        fs::remove_all(source);
        // The best of three runs of the peer's listing.
        const std::string list = "isoinfo -l -i '" + image.string() + "' >/dev/null 2>&1";
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            if (std::system(list.c_str()) != 0)
                std::abort();
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            isoinfoSeconds = run == 0 ? seconds : std::min(isoinfoSeconds, seconds);
        }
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

struct Window {
    SilentPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
    Window()
    {
        settings = std::make_unique<OrvelSettings>(QString::fromStdString((Image().folder / "bench.ini").string()));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        form->FormCreate();
        form->resize(1000, 700);
        form->show();
    }
    QTreeView* List() const { return form->findChild<QTreeView*>(QStringLiteral("ISOListView")); }
    OrvelISONodeTree* BigFolder() const
    {
        return static_cast<OrvelISONodeTree*>(form->ImageControl->RootFolder->FindChild("big"));
    }
    // The list's first screen, painted.
    void Paint() const { benchmark::DoNotOptimize(List()->viewport()->grab()); }
};

// The replaced document is freed before a measure, and so is the heap's
// merging of the blocks it gave back: the allocator does that lazily, at the
// next large request, which would otherwise be timed as part of the edit.
void FreeReplacedDocument()
{
    JoinBackgroundThreads();
    malloc_trim(0);
}

void Ratio(benchmark::State& state, double seconds)
{
    state.counters["x_isoinfo"] = seconds / static_cast<double>(state.iterations()) / Image().isoinfoSeconds;
}

void BM_IsoinfoListing(benchmark::State& state)
{
    const std::string list = "isoinfo -l -i '" + Image().image.string() + "' >/dev/null 2>&1";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(list.c_str()));
}
BENCHMARK(BM_IsoinfoListing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The document alone, for telling the window's share from the engine's.
void BM_DocumentOpenOnly(benchmark::State& state)
{
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto document = std::make_unique<OrvelISOControl>();
        if (document->OpenImage(Image().image.string().c_str(), false, nullptr, nullptr) != 0)
            state.SkipWithError("the image did not open");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    Ratio(state, seconds);
}
BENCHMARK(BM_DocumentOpenOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenToRootShown(benchmark::State& state)
{
    Window window;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!window.form->OpenImage(Image().image.string()))
            state.SkipWithError("the image did not open");
        window.Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        JoinBackgroundThreads();  // the replaced document goes outside the measure
        state.ResumeTiming();
    }
    Ratio(state, seconds);
}
BENCHMARK(BM_OpenToRootShown)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ShowBigFolder(benchmark::State& state)
{
    Window window;
    window.form->OpenImage(Image().image.string());
    OrvelISONodeTree* big = window.BigFolder();
    double seconds = 0;
    double bytesPerRow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.form->ShowFolder(window.form->ImageControl->RootFolder);
        // Large blocks come from mmap and are counted apart.
        const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        window.form->ShowFolder(big);
        window.Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first showing is the one that grows the heap; later ones reuse.
        const double grown = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd - before);
        bytesPerRow = std::max(bytesPerRow, grown / kBigFolderFiles);
    }
    Ratio(state, seconds);
    state.counters["bytes_per_row"] = bytesPerRow;
}
BENCHMARK(BM_ShowBigFolder)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SortBigFolder(benchmark::State& state)
{
    Window window;
    window.form->OpenImage(Image().image.string());
    window.form->ShowFolder(window.BigFolder());
    const int column = static_cast<int>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        window.form->ISOListViewColumnClick(column);
        window.Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Ratio(state, seconds);
}
BENCHMARK(BM_SortBigFolder)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// Deleting 20,000 selected rows of the big folder (goal: under 0.5).
void BM_DeleteTwentyThousandRows(benchmark::State& state)
{
    Window window;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!window.form->OpenImage(Image().image.string())) {
            state.SkipWithError("the image was not opened again");
            break;
        }
        FreeReplacedDocument();
        window.form->ShowFolder(window.BigFolder());
        OrvelImageListModel* rows = window.form->ListModel();
        window.List()->selectionModel()->select(QItemSelection(rows->index(0, 0), rows->index(19999, 0)),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        window.form->DeleteSelectedListItems();
        window.Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (window.BigFolder()->Children.size() != kBigFolderFiles - 20000 || window.prompter.Unexpected) {
            state.SkipWithError("the rows were not deleted");
            break;  // no timing calls after an error
        }
    }
    Ratio(state, seconds);
}
BENCHMARK(BM_DeleteTwentyThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Importing a drop of 10,000 files into the big folder (goal: under 0.5).
void BM_DropTenThousandFiles(benchmark::State& state)
{
    const fs::path source = Image().folder / "dropped";
    QStringList paths;
    fs::create_directories(source);
    for (int f = 0; f < 10000; ++f) {
        const fs::path path = source / ("dropped file " + std::to_string(f) + ".bin");
        std::ofstream(path) << f;
        paths.append(QString::fromStdString(path.string()));
    }
    Window window;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!window.form->OpenImage(Image().image.string())) {
            state.SkipWithError("the image was not opened again");
            break;
        }
        FreeReplacedDocument();
        window.form->ShowFolder(window.BigFolder());
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        window.form->ImportPaths(window.BigFolder(), paths);
        window.Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (window.BigFolder()->Children.size() != kBigFolderFiles + 10000 || window.prompter.Unexpected) {
            state.SkipWithError("the files were not added");
            break;  // no timing calls after an error
        }
    }
    Ratio(state, seconds);
}
BENCHMARK(BM_DropTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The heap as the program sets it up (gui/mainwindow/orveliso_main.cpp).
    orvel::platform::GrowHeapInHugeSteps(size_t{64} << 20);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
