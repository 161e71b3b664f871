/*
 * Checks raw file access and the small disc-image helpers beside it by acting on real files in a
 * temporary folder and then looking at the disk. Most file tests write a known file, open it
 * through RawFileOpen, move or write through the handle, and compare positions, byte counts and
 * final contents. Handles are closed before the contents are read back, so the comparison sees
 * what reached the file. The later tests need no open handle: they check the volume serial against
 * a plain sum, option defaults, date conversion and file times.
 */
#include "imagefiles/raw_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using orvel::platform::FileTime;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// Returns the whole file as a string, so one comparison covers both length and contents. It reads
// from the disk and not through a handle, so callers close the file under test first.
std::string ReadText(const std::filesystem::path& path)
{
    auto bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(RawFile, OpenModes)
{
    TempDir dir;
    const std::string existing = (dir / "existing").string();
    const std::string missing = (dir / "missing").string();
    // Each row gives whether the mode opens a file that is there, whether it opens one that is
    // not, and whether the old contents survive. The refused modes at the end must keep the
    // contents too: refusing "w" after emptying the file would fail here.
    struct Case {
        const char* mode;
        bool onExisting, onMissing, keepsContents;
    } cases[] = {
        {"wb", true, true, false}, {"WB", true, true, false},  {"ww", true, true, false},
        {"rb", true, false, true}, {"rb+", true, false, true}, {"a+", true, false, true},
        {"r", false, false, true}, {"w", false, false, true},  {"", false, false, true},
    };
    for (const Case& c : cases) {
        // Both paths are reset on each pass, because "wb" and its like empty the first file and
        // create the second, which would spoil the next row.
        WriteWholeFile(existing, std::string("contents"));
        std::filesystem::remove(missing);
        OrvelRAWFile* file = RawFileOpen(existing.c_str(), c.mode);
        EXPECT_EQ(file != nullptr, c.onExisting) << c.mode;
        // Refused modes hand a null pointer to RawFileClose here, so the close has to accept null.
        RawFileClose(file);
        EXPECT_EQ(ReadText(existing) == "contents", c.keepsContents) << c.mode;
        file = RawFileOpen(missing.c_str(), c.mode);
        EXPECT_EQ(file != nullptr, c.onMissing) << c.mode;
        RawFileClose(file);
        // A failed open must not leave an empty file behind. For "a+" this differs from the C
        // library's mode, which creates the file.
        EXPECT_EQ(std::filesystem::exists(missing), c.onMissing) << c.mode;
    }
    EXPECT_EQ(RawFileOpen(dir.path().c_str(), "rb"), nullptr);  // a folder has no bytes
}

TEST(RawFile, AppendModeStartsAtZeroAndKeepsContents)
{
    TempDir dir;
    const std::string path = (dir / "f").string();
    WriteWholeFile(path, std::string("abcdef"));
    // The caller owns the object RawFileOpen returns and may release it with a plain delete, as
    // unique_ptr does here.
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path.c_str(), "a+"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Tell(), 0);
    char two[2];
    EXPECT_EQ(file->Read(two, 1, 2), 2u);
    EXPECT_EQ(std::memcmp(two, "ab", 2), 0);
    // The write goes to the current position, 2 after the read, and not to the end: "XY" replaces
    // "cd", giving "abXYef" and not "abcdefXY".
    EXPECT_EQ(file->Write("XY", 1, 2), 2u);
    // Destroying the object has to close the file, since no explicit close comes before the
    // contents are checked.
    file.reset();
    EXPECT_EQ(ReadText(path), "abXYef");
}

TEST(RawFile, LongPathCreates)
{
    TempDir dir;
    // Pads the name so that the full path is exactly 200 characters: with a folder path of 30, the
    // name gets 200 - 30 - 1 = 169, the 1 being the separator. The folder path must be shorter
    // than 199 characters, or the unsigned subtraction leaves no usable length.
    std::string name(200 - dir.path().string().size() - 1, 'n');
    std::string path = (dir / name).string();
    ASSERT_EQ(path.size(), 200u);
    for (const char* mode : {"ww", "wb"}) {
        OrvelRAWFile* file = RawFileOpen(path.c_str(), mode);
        ASSERT_NE(file, nullptr) << mode;
        EXPECT_EQ(RawFileWrite("x", 1, 1, file), 1u);
        RawFileClose(file);
        EXPECT_EQ(ReadText(path), "x");
    }
}

TEST(RawFile, ReadReturnsBytesNotElements)
{
    TempDir dir;
    const std::string path = (dir / "sectors").string();
    // Three whole 2352-byte sectors and a tail of 100 bytes, 7156 in all, so the fourth sector
    // read is a partial one.
    std::vector<uint8_t> data(2352 * 3 + 100, 0x5a);
    WriteWholeFile(path, data.data(), data.size());
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path.c_str(), "rb"));
    std::vector<uint8_t> buffer(2352 * 4);
    // The result is 3 * 2352 = 7056 bytes, where fread would return 3. Callers must not multiply
    // it by the element size again.
    EXPECT_EQ(file->Read(buffer.data(), 2352, 3), 7056u);
    EXPECT_EQ(file->Read(buffer.data(), 2352, 1), 100u);  // a short read at the end
    EXPECT_EQ(file->Read(buffer.data(), 2352, 1), 0u);
    EXPECT_EQ(file->Read(buffer.data(), SIZE_MAX, 2), 0u);  // a size that overflows moves nothing
    // The refused oversized read must not shift the position either; it stays at 7156, the end.
    EXPECT_EQ(file->Tell(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(file->Write("x", 1, 1), 0u);  // read-only
}

TEST(RawFile, SeekFailuresAreReported)
{
    TempDir dir;
    const std::string path = (dir / "f").string();
    WriteWholeFile(path, std::string("0123456789"));
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path.c_str(), "rb"));
    // Seek returns 0 for success and 1 for failure, not the new position. Whence 0 counts from the
    // start, 1 from the current position and 2 from the end.
    EXPECT_EQ(file->Seek(4, 0), 0);
    EXPECT_EQ(file->Seek(1, 3), 1);  // unknown whence: no move
    EXPECT_EQ(file->Tell(), 4);
    EXPECT_EQ(file->Seek(-5, 1), 1);  // before the start: refused, no move
    EXPECT_EQ(file->Tell(), 4);
    // From the end, 10 - 3 = 7.
    EXPECT_EQ(file->Seek(-3, 2), 0);
    EXPECT_EQ(file->Tell(), 7);
    // 7 + INT64_MAX does not fit a signed 64-bit offset, so the sum has to be checked before it is
    // used.
    EXPECT_EQ(file->Seek(INT64_MAX, 1), 1);  // overflow: refused
    EXPECT_EQ(file->Tell(), 7);
    // An object that was never opened reports failure from both calls. Tell uses -1, because 0 is
    // a valid position.
    OrvelRAWFile closed;
    EXPECT_EQ(closed.Seek(0, 0), 1);
    EXPECT_EQ(closed.Tell(), -1);
}

// Images pass 4 GiB; offsets must not wrap at 32 bits anywhere on the way.
TEST(RawFile, ReadWriteBeyondFourGiB)
{
    TempDir dir;
    const std::string path = (dir / "big.iso").string();
    // 4831838208 bytes. Cut to 32 bits it would become 536870912, so a wrapped offset would land
    // at 512 MiB and show up in the size check below.
    const int64_t offset = 4LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024;  // 4.5 GiB
    std::vector<uint8_t> sector(2048);
    // The first byte is 1, not 0, which lets the last check tell the sector from the hole in front
    // of it.
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<uint8_t>(i * 7 + 1);
    {
        // The inner scope closes the writer before stat looks at the size and the file is opened
        // again for reading.
        std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path.c_str(), "wb"));
        ASSERT_EQ(file->Seek(offset, 0), 0);
        ASSERT_EQ(file->Write(sector.data(), 1, sector.size()), sector.size());
        EXPECT_EQ(file->Tell(), offset + 2048);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, offset + 2048);
    // st_blocks counts units of 512 bytes, so this compares the space really allocated. Filling
    // the gap with written zeros would take 4.5 GiB and fail.
    EXPECT_LT(st.st_blocks * 512, 64 * 1024 * 1024) << "the file should stay sparse";

    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path.c_str(), "rb"));
    ASSERT_EQ(file->Seek(0, 2), 0);
    EXPECT_EQ(file->Tell(), offset + 2048);
    ASSERT_EQ(file->Seek(-2048, 2), 0);
    EXPECT_EQ(file->Tell(), offset);
    std::vector<uint8_t> back(2048);
    ASSERT_EQ(file->Read(back.data(), 2048, 1), 2048u);
    EXPECT_EQ(orvel::test::DescribeDifference(sector, back), "");
    // Starts four bytes before the sector, so the eight bytes are four from the hole and then the
    // sector's first four.
    ASSERT_EQ(file->Seek(offset - 4, 0), 0);
    uint8_t edge[8];
    ASSERT_EQ(file->Read(edge, 1, 8), 8u);
    EXPECT_EQ(edge[3], 0);  // the hole reads as zeros
    EXPECT_EQ(edge[4], sector[0]);
}

namespace {

// A view that changes what is written, as the block views over images do.
class UpperCaseFile : public OrvelRAWFile {
public:
    // Passes the changed text on as single bytes, so the result stays a byte count as in the base
    // class. The cast to unsigned char is needed because toupper is undefined for negative char
    // values.
    size_t Write(const void* buffer, size_t elementSize, size_t count) override
    {
        std::string text(static_cast<const char*>(buffer), elementSize * count);
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return OrvelRAWFile::Write(text.data(), 1, text.size());
    }
};

}  // namespace

TEST(RawFile, FormattedWrites)
{
    TempDir dir;
    const std::string path = (dir / "cue").string();
    UpperCaseFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "wb"));
    // The lower case survives in the file, which shows that the member Printf does not pass
    // through the overridden Write.
    EXPECT_EQ(file.Printf("FILE \"%s\" %s\n", "a.bin", "binary"), 20);  // straight to the file
    // The free function does reach the override: this line arrives in the file as "TRACK 01".
    EXPECT_EQ(RawFilePrintf(&file, "track %02d\n", 1), 9);                // through the override
    // A text past the 256 KiB buffer is cut there, and the result says so.
    std::string huge(300000, 'z');
    EXPECT_EQ(file.Printf("%s", huge.c_str()), static_cast<int>(kRawFilePrintfBuffer - 1));
    file.Close();
    std::string text = ReadText(path);
    EXPECT_EQ(text.substr(0, 29), "FILE \"a.bin\" binary\nTRACK 01\n");
    // 20 + 9 = 29 bytes from the two short lines, then the cut text, which is one byte less than
    // the buffer.
    EXPECT_EQ(text.size(), 29 + kRawFilePrintfBuffer - 1);
    // Printing to a closed file or to a null one gives -1, which no byte count can be mistaken
    // for.
    EXPECT_EQ(file.Printf("closed"), -1);
    EXPECT_EQ(RawFilePrintf(nullptr, "x"), -1);
}

TEST(VolumeSerial, ComputeAndPatchRoundTrip)
{
    EXPECT_EQ(ComputeVolumeSerial(nullptr, 0), 0u);
    // The last byte is the lowest: 0x63 + (0x62 << 8) + (0x61 << 16) = 6382179.
    EXPECT_EQ(ComputeVolumeSerial(reinterpret_cast<const uint8_t*>("abc"), 3), 6382179u);
    std::vector<uint8_t> descriptor(2048);
    for (size_t i = 0; i < descriptor.size(); ++i)
        descriptor[i] = static_cast<uint8_t>(i * 31 + 3);
    // The descriptor keeps the patch of the previous pass, so each new patch must also undo the
    // effect of the four bytes already there.
    for (uint32_t wanted : {0u, 1u, 0x12345678u, 0xffffffffu, 0x80000000u, 6382179u}) {
        uint32_t written = PatchVolumeSerial(descriptor.data(), descriptor.size(), wanted);
        EXPECT_EQ(ComputeVolumeSerial(descriptor.data(), descriptor.size()), wanted);
        // The return value is the four bytes now at the end, read with the highest first. It
        // differs from the wanted serial, which is the sum over the whole descriptor.
        EXPECT_EQ(written, static_cast<uint32_t>(descriptor[2047] | descriptor[2046] << 8 | descriptor[2045] << 16 |
                                                 descriptor[2044] << 24));
    }
    // Three bytes cannot hold a four-byte patch, so the result is 0 and the buffer keeps its sum
    // of 6.
    uint8_t shortBuffer[3] = {1, 2, 3};
    EXPECT_EQ(PatchVolumeSerial(shortBuffer, 3, 0xabcdef01u), 0u);
    EXPECT_EQ(shortBuffer[0] + shortBuffer[1] + shortBuffer[2], 6);
}

// The serial is four byte lanes, lane k summing the bytes k places (mod 4)
// before the end: every length (remainders 0 to 3, and past the point where
// a byte sum wraps) against that plain sum.
TEST(VolumeSerial, LanesMatchThePlainSumAtEveryLength)
{
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xff - (i * 7) % 13);
    for (size_t length : {size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{6}, size_t{7}, size_t{8}, size_t{2047},
                          size_t{2048}, size_t{4999}, size_t{5000}}) {
        // Lanes are single bytes, so a carry is dropped and never reaches the next lane. With
        // length 5, bytes 0 and 4 share lane 0: 0xff + 0xfd = 0x1fc, kept as 0xfc.
        uint8_t lanes[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < length; ++i)
            lanes[(length - 1 - i) % 4] = static_cast<uint8_t>(lanes[(length - 1 - i) % 4] + data[i]);
        const uint32_t expected = lanes[0] | lanes[1] << 8 | lanes[2] << 16 | static_cast<uint32_t>(lanes[3]) << 24;
        EXPECT_EQ(ComputeVolumeSerial(data.data(), length), expected) << length;
    }
}

TEST(SerialOptions, Defaults)
{
    _SERIAL_NUMBER_OPTIONS options;
    // Filling the structure first makes a field that the initialiser skips show up as 0xee bytes
    // and not as a lucky zero.
    std::memset(&options, 0xee, sizeof options);
    InitSerialNumberOptions(&options);
    EXPECT_EQ(options.SameTextForJoliet, 1);
    EXPECT_EQ(options.Reserved, 0);
    EXPECT_EQ(options.CorrectPrimarySerial, 0);
    EXPECT_EQ(options.CorrectSupplementarySerial, 0);
    EXPECT_EQ(options.KeepPrimarySerial, 1);
    EXPECT_EQ(options.KeepSupplementarySerial, 1);
    EXPECT_EQ(options.PrimarySerial, 0u);
    EXPECT_EQ(options.SupplementarySerial, 0u);
}

TEST(IsoDate, ToFileTime)
{
    orvel::platform::SystemTime expected;
    expected.year = 2030;
    expected.month = 2;
    expected.day = 28;
    expected.hour = 13;
    expected.minute = 14;
    expected.second = 15;
    FileTime wanted;
    ASSERT_TRUE(orvel::platform::SystemTimeToFileTime(expected, wanted));
    // The first byte counts years from 1900, so 130 is 2030.
    const uint8_t date[7] = {130, 2, 28, 13, 14, 15, 0x20};  // the offset byte is ignored
    FileTime out{42};
    EXPECT_EQ(IsoDateToFileTime(date, &out), 0);
    EXPECT_EQ(out, wanted);
    // 30 February fits the byte ranges but is no real date. The result is 0 here just as for a
    // good date, so a caller can detect failure only by presetting the output, as with 42 here.
    const uint8_t invalid[7] = {130, 2, 30, 0, 0, 0, 0};
    out = FileTime{42};
    EXPECT_EQ(IsoDateToFileTime(invalid, &out), 0);
    EXPECT_EQ(out.value, 42u);  // left untouched
}

TEST(FileTimes, SetOnFileAndMissing)
{
    TempDir dir;
    const std::string path = (dir / "f").string();
    WriteWholeFile(path, std::string("x"));
    orvel::platform::SystemTime when;
    when.year = 1999;
    when.month = 12;
    when.day = 31;
    when.hour = 23;
    when.minute = 59;
    when.second = 58;
    FileTime write;
    ASSERT_TRUE(orvel::platform::SystemTimeToFileTime(when, write));
    // Only the year changes, which keeps the two times far apart, so mixing up access and write
    // would fail the checks below.
    when.year = 1980;
    FileTime access;
    ASSERT_TRUE(orvel::platform::SystemTimeToFileTime(when, access));
    EXPECT_NE(SetFileTimes(path.c_str(), &write, &access, &write), 0);
    auto status = orvel::platform::StatPath(path);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lastWrite, write);
    EXPECT_EQ(status->lastAccess, access);
    // Null pointers mean leave that time alone, and a call with three of them still counts as
    // success.
    EXPECT_NE(SetFileTimes(path.c_str(), nullptr, nullptr, nullptr), 0);  // nothing changes
    EXPECT_EQ(orvel::platform::StatPath(path)->lastWrite, write);

    const std::string missing = (dir / "missing").string();
    // A missing path gives 0, the failure value here, and must not be created by the attempt.
    EXPECT_EQ(SetFileTimes(missing.c_str(), nullptr, &access, &write), 0);
    EXPECT_FALSE(std::filesystem::exists(missing));
}
