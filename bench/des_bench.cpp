// DES throughput in ECB over 8-byte units, as a UIF run is encrypted, and
// the cost of a key set-up.
#include "imagefiles/des.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

const uint8_t kKey[8] = {0xA1, 0x3C, 0x5E, 0x70, 0x92, 0xB4, 0xD6, 0xF8};

void BM_DESEncrypt(benchmark::State& state)
{
    DESKeySchedule schedule;
    DESKeySetup(&schedule, kKey);
    std::vector<uint8_t> data(size_t(state.range(0)));
    // A fixed seed gives the same input bytes in every run, so figures from different runs
    // compare.
    std::mt19937 random(3);
    for (auto& b : data)
        b = uint8_t(random());
    for (auto _ : state) {
        // Encryption is in place, so each pass takes the previous pass's output as its input and
        // needs no refill. With the 64 KiB argument a pass covers 65536 / 8 = 8192 units.
        DESEncryptUnits(&schedule, data.data(), data.size() / kDESUnitSize);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DESEncrypt)->Arg(64 * 1024);

void BM_DESDecrypt(benchmark::State& state)
{
    DESKeySchedule schedule;
    DESKeySetup(&schedule, kKey);
    std::vector<uint8_t> data(size_t(state.range(0)));
    for (auto _ : state) {
        DESDecryptUnits(&schedule, data.data(), data.size() / kDESUnitSize);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DESDecrypt)->Arg(64 * 1024);

void BM_DESKeySetup(benchmark::State& state)
{
    DESKeySchedule schedule;
    for (auto _ : state) {
        DESKeySetup(&schedule, kKey);
        // Passing the address makes the schedule count as used; otherwise the compiler could drop
        // a set-up whose result is never read.
        benchmark::DoNotOptimize(&schedule);
    }
}
BENCHMARK(BM_DESKeySetup);

}  // namespace
