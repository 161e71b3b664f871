// MD5 throughput over the 4096-byte pieces the UIF file checksum reads.
#include "imagefiles/md5.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Hashes sixteen pieces as one message per iteration, fed one after another through a single
// context, so the cost of setup and of the final digest is spread over sixteen pieces.
void BM_MD5(benchmark::State& state)
{
    const size_t piece = size_t(state.range(0));
    // Sixteen whole pieces, 65536 bytes for the 4096 case, so the stepping below ends exactly at
    // the buffer's end.
    std::vector<uint8_t> data(16 * piece);
    std::mt19937 random(2);
    for (auto& b : data)
        b = uint8_t(random());
    for (auto _ : state) {
        MD5Context context;
        MD5Init(&context);
        for (size_t at = 0; at < data.size(); at += piece)
            MD5HashBlocks(data.data() + at, piece, &context);
        uint8_t digest[kMD5DigestSize];
        MD5Final(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_MD5)->Arg(4096)->Arg(1 << 20);

}  // namespace
