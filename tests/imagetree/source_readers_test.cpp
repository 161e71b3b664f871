// Several threads reading one document's image at once: a search reading
// one file's data while extractions copy another.  Every container reader
// keeps one position (and a UIF, a cue sheet or a BIN keeps caches besides),
// so each must come out byte for byte as it is stored.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/image_converters.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/document_source_stream.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/tree_extract.h"
#include "tests/imagetree/iso_test_images.h"
#include "tests/support/test_support.h"
#include "tests/support/uif_from_image.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;

namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// An ISO made by xorriso holding a.bin and z.bin, as ISO, UIF, BIN and cue
// sheet with BIN.
struct RaceImages {
    explicit RaceImages(const fs::path& dir)
    {
        fs::create_directories(dir / "tree");
        a = RandomBytes(3 * 1024 * 1024 + 1234, 1);
        z = RandomBytes(2 * 1024 * 1024 + 77, 2);
        orvel::test::WriteWholeFile(dir / "tree" / "a.bin", a.data(), a.size());
        orvel::test::WriteWholeFile(dir / "tree" / "z.bin", z.data(), z.size());
        iso = dir / "race.iso";
        orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -V RACE -o " + orvel::test::ShellQuote(iso.string()) +
                                    " " + orvel::test::ShellQuote((dir / "tree").string()));

        uif = dir / "race.uif";
        EXPECT_TRUE(orvel::test::CompressToUif(iso, uif, 16));

        bin = dir / "race.bin";
        EXPECT_EQ(IsoToBin(iso.string(), bin.string(), ConvertObserver{}), 0);
        cue = dir / "race.cue";
        EXPECT_TRUE(fs::exists(cue));
    }

    std::vector<uint8_t> a;
    std::vector<uint8_t> z;
    fs::path iso;
    fs::path uif;
    fs::path bin;
    fs::path cue;
};

// Reads z.bin through the document, piece by piece as the search window
// does, over and over until told to stop; says when its first piece came.
class Searcher {
public:
    Searcher(OrvelISONodeObject* node, const std::vector<uint8_t>& expected)
        : thread_([this, node, &expected] { Run(node, expected); })
    {
    }
    ~Searcher() { Stop(); }

    void WaitUntilReading()
    {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return reading_; });
    }
    // Stops and joins; the rounds read whole and the first wrong piece.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int Rounds() const { return rounds_; }
    const std::string& Fault() const { return fault_; }

private:
    void Run(OrvelISONodeObject* node, const std::vector<uint8_t>& expected)
    {
        constexpr uint32_t kPiece = 64 * 2048;
        std::vector<uint8_t> buffer(kPiece);
        while (!stop_ && fault_.empty()) {
            for (uint64_t offset = 0; offset < node->Size && fault_.empty(); offset += kPiece) {
                const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, node->Size - offset));
                const int status = OrvelISONodeFile::ReadData(node, buffer.data(), offset, count);
                if (status != 0) {
                    fault_ = "status " + std::to_string(status) + " at " + std::to_string(offset);
                } else if (std::memcmp(buffer.data(), expected.data() + offset, count) != 0) {
                    fault_ = "other bytes at " + std::to_string(offset);
                }
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    reading_ = true;
                }
                ready_.notify_all();
            }
            if (fault_.empty())
                ++rounds_;
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    bool reading_ = false;
    std::atomic<bool> stop_{false};
    int rounds_ = 0;
    std::string fault_;
    std::thread thread_;
};

TEST(DocumentSourceReaders, ExtractionWhileASearchReadsComesOutWhole)
{
    orvel::test::TempDir dir;
    RaceImages images(dir.path());
    for (const fs::path& image : {images.uif, images.bin, images.cue, images.iso}) {
        SCOPED_TRACE(image.filename().string());
        int status = -1;
        auto document = orvel::test::OpenDocument(image, status);
        ASSERT_EQ(status, 0);
        auto nodes = orvel::test::NodesByPath(document->RootFolder);
        OrvelISONodeObject* a = nodes["a.bin"];
        OrvelISONodeObject* z = nodes["z.bin"];
        ASSERT_TRUE(a && z);

        const fs::path out = dir.path() / ("out_" + image.extension().string().substr(1));
        fs::create_directory(out);
        Searcher search(z, images.z);
        search.WaitUntilReading();
        // The windows' extraction: on worker threads, with progress.
        ExtractRequest request;
        request.Overwrite = true;
        request.Progress = [](void*, OrvelISONodeObject*, const ExtractTotals&) {};
        EXPECT_EQ(ExtractNodeList({a}, out.string(), request), 0);
        // A view or a drag-out of one file: the node's own Extract.
        fs::create_directory(out / "one");
        EXPECT_EQ(a->Extract((out / "one").string(), 1, nullptr, nullptr), 0);
        search.Stop();

        EXPECT_EQ(search.Fault(), "");
        EXPECT_EQ(DescribeDifference(ReadWholeFile(out / "a.bin"), images.a), "");
        EXPECT_EQ(DescribeDifference(ReadWholeFile(out / "one" / "a.bin"), images.a), "");
    }
}

// A burn of the unmodified image reads the document's source as a stream
// of its own while a search reads a file of it: both get what is stored.
TEST(DocumentSourceReaders, TheSourceAsAStreamWhileASearchReads)
{
    orvel::test::TempDir dir;
    RaceImages images(dir.path());
    const std::vector<uint8_t> iso = ReadWholeFile(images.iso);
    for (const fs::path& image : {images.uif, images.bin}) {
        SCOPED_TRACE(image.filename().string());
        int status = -1;
        auto document = orvel::test::OpenDocument(image, status);
        ASSERT_EQ(status, 0);
        OrvelISONodeObject* z = orvel::test::NodesByPath(document->RootFolder)["z.bin"];
        ASSERT_NE(z, nullptr);
        DocumentSourceStream stream(document.get());
        EXPECT_EQ(stream.Size, iso.size());
        ASSERT_EQ(stream.Seek(0, 2), 0);
        EXPECT_EQ(stream.Tell(), iso.size());
        ASSERT_EQ(stream.Seek(0, 0), 0);

        Searcher search(z, images.z);
        search.WaitUntilReading();
        std::vector<uint8_t> read(iso.size() + 100);
        size_t got = 0;
        // In odd pieces, as a burner's ring buffer asks.
        for (size_t n; (n = stream.Read(read.data() + got, std::min<size_t>(99999, read.size() - got))) > 0;)
            got += n;
        search.Stop();
        EXPECT_EQ(search.Fault(), "");
        read.resize(got);
        EXPECT_EQ(DescribeDifference(read, iso), "");
    }
}

}  // namespace
