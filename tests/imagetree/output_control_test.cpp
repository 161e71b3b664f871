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

}  // namespace
