// Adding many files to one folder: the name index and the short-name groups
// must keep each addition at constant cost, for plain names and for
// thousands of names with one long shared prefix (ISO level 1 short names).
#include <benchmark/benchmark.h>

#include <string>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

void AddFiles(benchmark::State& state, const std::string& prefix)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        names.push_back(prefix + std::to_string(i) + ".dat");
    for (auto _ : state) {
        state.PauseTiming();
        auto* doc = new OrvelISOControl;
        doc->NewImage();
        OrvelISONodeTree* root = doc->RootFolder;
        state.ResumeTiming();
        for (const std::string& name : names) {
            auto* file = new OrvelISONodeFile(doc, root, name.c_str());
            if (root->AddChild(file) != 0) {
                delete file;
                state.SkipWithError("AddChild failed");
                break;
            }
            benchmark::DoNotOptimize(root->HasChildNamed(name.c_str()));
        }
        // Short names are made when first asked for: asking once makes all.
        if (!root->Children.empty())
            benchmark::DoNotOptimize(root->Children.back()->GetShortName().size());
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_AddFilesToOneFolder(benchmark::State& state)
{
    AddFiles(state, "file");
}

void BM_AddFilesWithLongSharedPrefix(benchmark::State& state)
{
    AddFiles(state, "A_very_long_shared_prefix_of_many_generated_names_");
}

}  // namespace

BENCHMARK(BM_AddFilesToOneFolder)->Arg(10000)->Arg(30000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFilesWithLongSharedPrefix)->Arg(3000)->Arg(10000)->Arg(30000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
