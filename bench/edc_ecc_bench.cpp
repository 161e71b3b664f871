// Completing raw sectors (EDC, then P and Q parity) as the BIN writer and the
// converters do, over a batch of sectors so the figure is a steady rate.
#include "imagefiles/edc_ecc.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kBatch = 256;

// Fills the batch with repeatable random bytes, then sets only the fields that give a sector its
// type. The caller adds the EDC and parity. In a Mode 1 sector bytes 18 and 22 are plain user
// data, so setting them does no harm there.
std::vector<uint8_t> MakeBatch(uint8_t mode, uint8_t submode)
{
    std::vector<uint8_t> sectors(kBatch * 2352);
    std::mt19937 random(1);
    for (auto& b : sectors)
        b = uint8_t(random());
    for (size_t i = 0; i < kBatch; ++i) {
        uint8_t* s = sectors.data() + i * 2352;
        // The 12-byte sync pattern is 00, ten times FF, 00.
        std::memset(s + 1, 0xFF, 10);
        s[0] = s[11] = 0;
        s[15] = mode;
        // Mode 2 sectors carry their subheader twice, four bytes apart, so both copies get the
        // same submode.
        s[18] = s[22] = submode;
    }
    return sectors;
}

// Shifting stores the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22
// 11.
void StoreLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void BM_CompleteMode1(benchmark::State& state)
{
    std::vector<uint8_t> sectors = MakeBatch(1, 0);
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i) {
            uint8_t* s = sectors.data() + i * 2352;
            // The order matters: P parity covers the EDC and the eight zero bytes after it, and Q
            // covers P as well. Computing either one earlier would protect stale bytes. Both start
            // at byte 12, past the sync pattern.
            StoreLE32(s + kMode1EdcOffset, ComputeEdc(s, kMode1EdcOffset));
            std::memset(s + 2068, 0, 8);
            ComputeEccP(s + 12);
            ComputeEccQ(s + 12);
        }
        benchmark::DoNotOptimize(sectors.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sectors.size()));
}
BENCHMARK(BM_CompleteMode1);

void BM_CompleteMode2Form1(benchmark::State& state)
{
    std::vector<uint8_t> sectors = MakeBatch(2, 0x08);
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i) {
            uint8_t* s = sectors.data() + i * 2352;
            // In Mode 2 the EDC leaves out sync and header. It starts at the subheader, byte 16,
            // and covers 8 + 2048 = 2056 bytes.
            StoreLE32(s + kMode2Form1EdcOffset, ComputeEdc(s + 16, kMode2Form1EdcOffset - 16));
            uint8_t header[4];
            std::memcpy(header, s + 12, 4);
            // Form 1 parity is defined with the four header bytes taken as zero, so that it does
            // not depend on the sector's address. The real header is put back once Q is done.
            std::memset(s + 12, 0, 4);
            ComputeEccP(s + 12);
            ComputeEccQ(s + 12);
            std::memcpy(s + 12, header, 4);
        }
        benchmark::DoNotOptimize(sectors.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sectors.size()));
}
BENCHMARK(BM_CompleteMode2Form1);

void BM_CompleteMode2Form2(benchmark::State& state)
{
    std::vector<uint8_t> sectors = MakeBatch(2, 0x20);
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i) {
            uint8_t* s = sectors.data() + i * 2352;
            // Form 2 has no P or Q parity, so the EDC completes the sector.
            StoreLE32(s + kMode2Form2EdcOffset, ComputeEdc(s + 16, kMode2Form2EdcOffset - 16));
        }
        benchmark::DoNotOptimize(sectors.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sectors.size()));
}
BENCHMARK(BM_CompleteMode2Form2);

// The EDC of a Mode 1 sector alone, on the path the processor takes and on
// the portable tables.
void RunEdc(benchmark::State& state, uint32_t (*edc)(const uint8_t*, size_t))
{
    std::vector<uint8_t> sectors = MakeBatch(1, 0);
    // Folding each result into one sum makes every call count without a store for each sector.
    uint32_t sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i)
            sum ^= edc(sectors.data() + i * 2352, kMode1EdcOffset);
        benchmark::DoNotOptimize(sum);
    }
    // Only the bytes fed to the EDC count here, not whole sectors as in the benchmarks above.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBatch * kMode1EdcOffset));
}

void BM_EdcMode1(benchmark::State& state)
{
    // The label records which path this processor took, since the figure means little without it.
    state.SetLabel(EdcFoldsWithCarrylessMultiply() ? "carry-less multiply" : "tables");
    RunEdc(state, ComputeEdc);
}
BENCHMARK(BM_EdcMode1);

void BM_EdcMode1ByTables(benchmark::State& state)
{
    RunEdc(state, ComputeEdcByTables);
}
BENCHMARK(BM_EdcMode1ByTables);

// The P and Q parity of a Mode 1 sector alone, on the path the processor
// takes and by shifts.
void RunEcc(benchmark::State& state, void (*p)(uint8_t*), void (*q)(uint8_t*))
{
    // The EDC field keeps its random bytes, as parity takes the same work whatever the data.
    std::vector<uint8_t> sectors = MakeBatch(1, 0);
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i) {
            p(sectors.data() + i * 2352 + 12);
            q(sectors.data() + i * 2352 + 12);
        }
        benchmark::DoNotOptimize(sectors.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sectors.size()));
}

void BM_EccMode1(benchmark::State& state)
{
    state.SetLabel(EccMultipliesWithAffineInstruction() ? "affine instruction" : "shifts");
    RunEcc(state, ComputeEccP, ComputeEccQ);
}
BENCHMARK(BM_EccMode1);

void BM_EccMode1ByShifts(benchmark::State& state)
{
    RunEcc(state, ComputeEccPByShifts, ComputeEccQByShifts);
}
BENCHMARK(BM_EccMode1ByShifts);

}  // namespace
