// The three-stage pipeline of the converters: whatever the number of worker
// threads and however the batches are cut, the output is what one loop
// would write; a failed write stops the stream.
#include "imagefiles/batch_pipeline.h"

#include <gtest/gtest.h>

#include "core/status_codes.h"
#include "imagefiles/convert_output.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Unit u of the stream becomes three bytes that depend on its stream index
// and on its input byte, so a unit laid at the wrong place or from the wrong
// batch shows.
void Spread(PipelineBatch& batch, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const uint64_t unit = batch.First + i;
        batch.Out[3 * i] = uint8_t(unit);
        batch.Out[3 * i + 1] = uint8_t(unit >> 8);
        batch.Out[3 * i + 2] = uint8_t(batch.In[i] ^ 0x5A);
    }
}

// Runs batches of the given unit counts through a pipeline into path: unit
// u's input byte is u * 7.
int Pump(const std::string& path, const std::vector<size_t>& cuts, unsigned threads, bool transform)
{
    ConvertOutput out;
    EXPECT_EQ(out.Create(path), kImageOk);
    BatchPipeline pipeline(out, 300, 900, transform ? BatchPipeline::Transform(Spread) : nullptr, threads);
    uint64_t unit = 0;
    for (size_t count : cuts) {
        PipelineBatch* batch = pipeline.Next();
        if (batch == nullptr)
            break;
        for (size_t i = 0; i < count; ++i) batch->In[i] = uint8_t((unit + i) * 7);
        batch->Units = count;
        batch->Bytes = count * (transform ? 3 : 1);
        pipeline.Submit(batch);
        unit += count;
    }
    const int finished = pipeline.Finish();
    const int closed = out.Close();
    return finished != kImageOk ? finished : closed;
}

}  // namespace

TEST(BatchPipeline, WritesWhatOneLoopWouldWhateverTheThreads)
{
    TempDir dir;
    // More batches than slots, parts cut unevenly, an empty batch between.
    const std::vector<size_t> cuts{300, 64, 1, 0, 299, 130, 300, 300, 17, 250, 300};
    std::vector<uint8_t> spread, plain;
    uint64_t unit = 0;
    for (size_t count : cuts)
        for (size_t i = 0; i < count; ++i, ++unit) {
            const uint8_t in = uint8_t(unit * 7);
            spread.insert(spread.end(), {uint8_t(unit), uint8_t(unit >> 8), uint8_t(in ^ 0x5A)});
            plain.push_back(in);
        }
    for (unsigned threads : {1u, 3u, 0u}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(Pump((dir / "spread").string(), cuts, threads, true), kImageOk);
        EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "spread"), spread), "");
        ASSERT_EQ(Pump((dir / "plain").string(), cuts, threads, false), kImageOk);
        EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "plain"), plain), "");
    }
}

TEST(BatchPipeline, AFailedWriteEndsTheStream)
{
    // /dev/full takes nothing: the first write fails, Next then refuses and
    // Finish reports the disk full.
    ConvertOutput out;
    ASSERT_EQ(out.Create("/dev/full"), kImageOk);
    BatchPipeline pipeline(out, 300, 900, Spread, 2);
    int handedOut = 0;
    for (; handedOut < 1000; ++handedOut) {
        PipelineBatch* batch = pipeline.Next();
        if (batch == nullptr)
            break;
        batch->Units = 300;
        batch->Bytes = 900;
        pipeline.Submit(batch);
    }
    EXPECT_LT(handedOut, 1000);
    EXPECT_EQ(pipeline.Finish(), kImageDiskFull);
    EXPECT_EQ(out.Written(), 0u);
}
