#include "imagetree/output_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "imagetree/iso_control.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

struct Event {
    int event;
    uint64_t a, b;
};

int Record(OrvelOuputControl*, void* user, int event, uint64_t a, uint64_t b)
{
    static_cast<std::vector<Event>*>(user)->push_back({event, a, b});
    return 0;
}

TEST(OutputControl, ProgressStopsAtTheImageSizeAndStackIsSafeWhenEmpty)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    std::vector<Event> events;
    OrvelOuputControl output(&document, Record, &events);
    const uint32_t total = document.UsedSectors;
    output.AdvanceProgress(total - 1);
    output.AdvanceProgress(1000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event, kOutputProgress);
    EXPECT_EQ(events[1].a, total);
    EXPECT_EQ(events[1].b, total);
    EXPECT_EQ(output.PopNode(), nullptr);
    EXPECT_EQ(output.TopNode(), nullptr);
    _PARENT_DIR_CONTROL a, b;
    output.PushNode(&a);
    output.PushNode(&b);
    EXPECT_EQ(output.TopNode(), &b);
    EXPECT_EQ(output.PopNode(), &b);
    EXPECT_EQ(output.PopNode(), &a);
    // No target and no source file: nothing is written.
    const char byte = 1;
    EXPECT_EQ(output.WriteAt(&byte, 0, 1), 1);
}

TEST(OutputControl, WriteAtPutsBytesAtAbsoluteOffsets)
{
    TempDir dir;
    OrvelISOControl document;
    OrvelFile file;
    ASSERT_TRUE(file.Create((dir / "out.bin").c_str()));
    OrvelOuputControl output(&document, nullptr, nullptr);
    output.Target = &file;
    EXPECT_EQ(output.WriteAt("BB", 4, 2), 0);
    EXPECT_EQ(output.WriteAt("AA", 0, 2), 0);
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir / "out.bin"), (std::vector<uint8_t>{'A', 'A', 0, 0, 'B', 'B'}));
}

TEST(OutputControl, SourceFileTable)
{
    TempDir dir;
    const std::string small(100, 's');
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    std::string bigOther = big;
    bigOther.back() ^= 1;
    WriteWholeFile(dir / "a.txt", small);
    WriteWholeFile(dir / "b.txt", small);
    WriteWholeFile(dir / "A.TXT", std::string(100, 'S'));
    WriteWholeFile(dir / "big1", big);
    WriteWholeFile(dir / "big2", big);
    WriteWholeFile(dir / "big3", bigOther);
    const std::string a = (dir / "a.txt").string(), upper = (dir / "A.TXT").string();
    OrvelISOControl document;
    OrvelOuputControl output(&document, nullptr, nullptr);
    output.AddSourceFile({a.c_str(), 40, 0, nullptr});
    ASSERT_EQ(output.SourceFiles.size(), 1u);
    EXPECT_EQ(output.SourceFiles[0].Size, 100u);
    EXPECT_NE(output.FindSourceFile(a.c_str()), nullptr);
    // Another name with the same bytes shares; a name that differs only in
    // case is another file on this system and its bytes differ.
    EXPECT_NE(output.FindSourceFile((dir / "b.txt").c_str()), nullptr);
    EXPECT_EQ(output.FindSourceFile(upper.c_str()), nullptr);

    const std::string big1 = (dir / "big1").string();
    output.AddSourceFile({big1.c_str(), 50, 0, nullptr});
    EXPECT_EQ(output.FindSourceFile((dir / "big2").c_str())->FirstSector, 50u);
    EXPECT_EQ(output.FindSourceFile((dir / "big3").c_str()), nullptr) << "differs only in its last byte";

    // An entry whose file is gone never matches.
    std::filesystem::remove(dir / "a.txt");
    EXPECT_EQ(output.FindSourceFile((dir / "b.txt").c_str()), nullptr);
    // Neither path nor node: nothing is added.
    output.AddSourceFile({nullptr, 1, 1, nullptr});
    EXPECT_EQ(output.SourceFiles.size(), 2u);
}

TEST(OutputControl, SizesPastFourGiBAreCompared)
{
    TempDir dir;
    WriteWholeFile(dir / "one", std::string(1, 'x'));
    ASSERT_EQ(truncate((dir / "one").c_str(), 1), 0);
    WriteWholeFile(dir / "huge", std::string(1, 'x'));
    ASSERT_EQ(truncate((dir / "huge").c_str(), (4ll << 30) + 1), 0);  // same low 32 bits
    EXPECT_FALSE(FilesHaveSameContent((dir / "one").c_str(), (dir / "huge").c_str(), nullptr));
    OrvelISOControl document;
    OrvelOuputControl output(&document, nullptr, nullptr);
    const std::string one = (dir / "one").string();
    output.AddSourceFile({one.c_str(), 5, 0, nullptr});
    EXPECT_EQ(output.FindSourceFile((dir / "huge").c_str()), nullptr);
}

// Files are grouped by size and content digest before any byte-for-byte
// compare: sizes met once are never read, each file is digested once, and a
// digest match alone never merges two files.
TEST(OutputControl, SameFilesAreFoundByDigestAndConfirmedByteForByte)
{
    TempDir dir;
    const size_t kFiles = 40;
    std::vector<std::string> paths;
    for (size_t i = 0; i < kFiles; ++i) {
        // Pairs of identical files (i and i + 20); every file has the size
        // of all others, and the same first 4 KiB.
        std::string data(8192, 'p');
        data[5000] = static_cast<char>(i % 20);
        paths.push_back((dir / ("f" + std::to_string(i))).string());
        WriteWholeFile(paths.back(), data);
    }
    for (size_t i = 0; i < 5; ++i) {
        paths.push_back((dir / ("size" + std::to_string(i))).string());
        WriteWholeFile(paths.back(), std::string(100 + i, 's'));
    }
    struct Case {
        const char* what;
        bool collide;  // every digest the same: only the byte compare tells
    } cases[] = {{"real digests", false}, {"colliding digests", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvelISOControl document;
        OrvelOuputControl output(&document, nullptr, nullptr);
        if (c.collide)
            output.SourceFilesByContent.SetDigester([](const char*, uint64_t, ContentDigest& d) {
                d.fill(7);
                return true;
            });
        std::vector<uint32_t> placedAt;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (_SYMBOL_BLOCK* same = output.FindSourceFile(paths[i].c_str())) {
                placedAt.push_back(same->FirstSector);
                continue;
            }
            placedAt.push_back(static_cast<uint32_t>(1000 + i));
            output.AddSourceFile({paths[i].c_str(), placedAt.back(), 0, nullptr});
        }
        for (size_t i = 0; i < kFiles; ++i)
            EXPECT_EQ(placedAt[i], 1000 + i % 20) << paths[i];
        for (size_t i = kFiles; i < paths.size(); ++i)
            EXPECT_EQ(placedAt[i], 1000 + i) << paths[i];
        // The files of sizes met once were never read for a digest; the
        // others each once.
        if (!c.collide) {
            EXPECT_EQ(output.SourceFilesByContent.DigestsComputed(), kFiles);
        }
    }
}

TEST(SameContentIndex, DigestsOnlySizesMetTwiceAndSkipsUnreadableFiles)
{
    TempDir dir;
    WriteWholeFile(dir / "a", std::string(10, 'a'));
    WriteWholeFile(dir / "b", std::string(10, 'a'));
    WriteWholeFile(dir / "c", std::string(11, 'c'));
    SameContentIndex index;
    EXPECT_TRUE(index.Candidates((dir / "a").c_str(), 10).empty());
    index.Add(0, (dir / "a").string(), 10);
    index.Add(1, (dir / "c").string(), 11);
    EXPECT_EQ(index.DigestsComputed(), 0u);
    EXPECT_EQ(index.Candidates((dir / "b").c_str(), 10), std::vector<size_t>{0});
    EXPECT_EQ(index.DigestsComputed(), 2u);
    index.Add(2, (dir / "b").string(), 10);  // its digest is the one just made
    EXPECT_EQ(index.Candidates((dir / "a").c_str(), 10), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(index.DigestsComputed(), 3u);
    // A file gone before its digest was needed is no candidate.
    WriteWholeFile(dir / "d", std::string(11, 'c'));
    std::filesystem::remove(dir / "c");
    EXPECT_TRUE(index.Candidates((dir / "d").c_str(), 11).empty());
    EXPECT_TRUE(index.Candidates((dir / "missing").c_str(), 10).empty());
}

}  // namespace
