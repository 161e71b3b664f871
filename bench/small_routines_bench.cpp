// Wildcard matching runs once per node when the search window or vrel's
// -d/-x/-h walk a tree; BCD increments once per raw sector written.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imagefiles/small_routines.h"

static void BM_MatchWildcardNames(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back("folder_" + std::to_string(i) + (i % 3 ? ".txt" : ".TXT.bak"));
    for (auto _ : state) {
        int hits = 0;
        for (const std::string& name : names)
            hits += MatchWildcard("*.txt", name.c_str());
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_MatchWildcardNames);

// Many stars against a name that almost matches: the backtracking must stay
// far from exponential.
static void BM_MatchWildcardManyStars(benchmark::State& state)
{
    const std::string name(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchWildcard("*a*a*a*a*a*a*a*b", name.c_str()));
}
BENCHMARK(BM_MatchWildcardManyStars)->Arg(64)->Arg(1024);

static void BM_BcdIncrement(benchmark::State& state)
{
    uint8_t frame = 0;
    for (auto _ : state) {
        frame = BcdIncrement(frame);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_BcdIncrement);
