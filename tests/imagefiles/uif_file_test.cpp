// The UIF reader: passwords through the open callback, the checksum test,
// reading across runs, and refusing damaged files cleanly.
#include "imagefiles/uif_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imagefiles/image_file_factory.h"
#include "imagefiles/raw_file.h"
#include "tests/support/test_support.h"
#include "uif_test_support.h"

using namespace orvel::test;
using namespace orvel::uif;

namespace {

// Builds writer settings from the InitUIFWriteOptions defaults. Without a password the defaults
// stay as they are and the file is written unencrypted. The copy adds no terminator, so a password
// shorter than the field depends on what InitUIFWriteOptions left in the bytes after it.
UIFWriteOptions Options(const char* password = nullptr)
{
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    if (password) {
        options.Flags = kUIFWriteEncrypt;
        // A long password fills the whole field without a terminator: the
        // writer must stop at the field's end by itself.
        std::memcpy(options.Password, password, std::min(std::strlen(password), sizeof options.Password));
    }
    return options;
}

// Answers the password event from a script of passwords; "" cancels.
struct PasswordScript {
    std::vector<std::string> answers;
    std::vector<uintptr_t> arguments;
    // The size of arguments doubles as the call counter. The current argument is pushed first, so
    // size() - 1 is the index of the answer for this call. A script that has run out of answers
    // returns 1, the same as an empty answer, so an unexpected extra prompt ends the open instead
    // of indexing past the vector.
    static int Call(OrvelFile* file, int event, uintptr_t argument, int* value)
    {
        auto* self = static_cast<PasswordScript*>(file->CallbackUser);
        EXPECT_EQ(event, kUIFPasswordEvent);
        EXPECT_EQ(value, nullptr);
        self->arguments.push_back(argument);
        if (self->arguments.size() > self->answers.size() || self->answers[self->arguments.size() - 1].empty())
            return 1;
        // The downcast holds because OpenWith installs this callback on an OrvelUIFFile. The
        // password goes back through SetPassword, not through value, which is null for this event.
        static_cast<OrvelUIFFile*>(file)->SetPassword(self->answers[self->arguments.size() - 1].c_str());
        return 0;
    }
};

class UifReader : public ::testing::Test {
protected:
    // 50 full sectors of 2048 bytes plus 700 bytes make 103100 bytes, so the last sector, number
    // 50, is partly filled. googletest builds a new fixture for each test, so a test may change
    // image_ before calling Write.
    void SetUp() override { image_ = MixedData(2048 * 50 + 700, 11); }
    std::filesystem::path Write(const char* name, UIFWriteOptions options)
    {
        std::filesystem::path path;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a path.
        EXPECT_TRUE(WriteUif(dir_.path(), name, image_, options, &path));
        return path;
    }
    // The reader keeps a raw pointer to the script, so the script has to live at least until Open
    // returns.
    bool OpenWith(OrvelUIFFile& reader, const std::filesystem::path& path, PasswordScript& script)
    {
        reader.Callback = &PasswordScript::Call;
        reader.CallbackUser = &script;
        return reader.Open(path.c_str(), "rb");
    }
    std::vector<uint8_t> ReadAll(OrvelUIFFile& reader)
    {
        // The buffer is 100 bytes larger than the image, so Read has to stop at Size by itself.
        // Trimming to the returned count makes a read that is too long or too short show up as a
        // difference from image_.
        std::vector<uint8_t> out(reader.Size + 100);
        reader.Seek(0, 0);
        out.resize(reader.Read(out.data(), out.size()));
        return out;
    }
    TempDir dir_;
    std::vector<uint8_t> image_;
};

TEST_F(UifReader, PasswordTries)
{
    const auto path = Write("p", Options("open sesame"));
    {
        // Right on the second try: the argument says the first was wrong.
        OrvelUIFFile reader;
        PasswordScript script{{"wrong", "open sesame"}, {}};
        ASSERT_TRUE(OpenWith(reader, path, script));
        // The argument counts the wrong passwords so far: 0 on the first prompt, 1 after "wrong"
        // was refused.
        EXPECT_EQ(script.arguments, (std::vector<uintptr_t>{0, 1}));
        EXPECT_EQ(DescribeDifference(ReadAll(reader), image_), "");
        // After Close the key is gone: opening again asks again.
        reader.Close();
        PasswordScript again{{"open sesame"}, {}};
        ASSERT_TRUE(OpenWith(reader, path, again));
        EXPECT_EQ(again.arguments.size(), 1u);
    }
    {
        // Three wrong answers: a clean failure, not a cancel.
        OrvelUIFFile reader;
        // The fourth answer is correct but must not be asked for. Arguments 0, 1, 2 show that the
        // reader gives up after the third failure, and Cancelled staying 0 separates this from a
        // callback that returned 1.
        PasswordScript script{{"a", "b", "c", "open sesame"}, {}};
        EXPECT_FALSE(OpenWith(reader, path, script));
        EXPECT_EQ(script.arguments, (std::vector<uintptr_t>{0, 1, 2}));
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.Cancelled, 0);
        // A reader whose open failed returns 0 bytes from Read, so image_ serves as the buffer
        // without being changed.
        EXPECT_EQ(reader.Read(image_.data(), 10), 0u);
    }
    {
        // A cancelled prompt is reported as cancelled.
        OrvelUIFFile reader;
        PasswordScript script{{""}, {}};
        EXPECT_FALSE(OpenWith(reader, path, script));
        EXPECT_EQ(reader.Cancelled, 1);
    }
    {
        // A password set before Open is tried first; the callback stays silent.
        OrvelUIFFile reader;
        // With no answers scripted, one prompt would both record an argument and cancel the open,
        // so either check below would catch it.
        PasswordScript script{{}, {}};
        reader.SetPassword("open sesame");
        ASSERT_TRUE(OpenWith(reader, path, script));
        EXPECT_TRUE(script.arguments.empty());
    }
    {
        // No callback and no key: fails.
        OrvelUIFFile reader;
        EXPECT_FALSE(reader.Open(path.c_str(), "rb"));
    }
}

// Only 31 characters count, on the writer's side and in SetPassword alike, so
// a long password typed in full opens what it protected.
TEST_F(UifReader, LongPasswordOpensAgain)
{
    const std::string typed = "this password is well over thirty-one characters";
    const auto path = Write("long", Options(typed.c_str()));
    OrvelUIFFile reader;
    PasswordScript script{{typed}, {}};
    ASSERT_TRUE(OpenWith(reader, path, script));
    reader.Close();
    // The first 31 characters alone have to give the same key as the full 48. Close comes before
    // each new attempt because it drops the key; otherwise the old one could open the file without
    // a prompt.
    PasswordScript prefix{{typed.substr(0, 31)}, {}};
    ASSERT_TRUE(OpenWith(reader, path, prefix));
    reader.Close();
    // With 30 characters the key differs. The single answer is refused, the second prompt finds
    // the script used up and returns 1, and Open fails.
    PasswordScript shorter{{typed.substr(0, 30)}, {}};
    EXPECT_FALSE(OpenWith(reader, path, shorter));
}

TEST_F(UifReader, VerifyFindsAnyChangedByte)
{
    const auto path = Write("v", Options());
    EXPECT_TRUE(VerifyUIFImage(path.c_str(), nullptr, nullptr));
    uint16_t type = 0;
    EXPECT_TRUE(IsUIFImage(path.c_str(), &type));
    EXPECT_EQ(type, kImageTypeStream);
    const auto original = ReadWholeFile(path);
    // Decoded while the file is still intact, because the loop overwrites it and needs the
    // original chain offset.
    DecodedUif d = DecodeUif(path);
    // A data byte, a byte of the chain, and the first byte of the file.
    for (uint64_t at : {uint64_t(100), d.Trailer.ChainOffset + 9, uint64_t(0)}) {
        // Each round starts from the original bytes, so exactly one byte differs. Flipping a bit
        // with XOR changes the byte whatever its value was.
        auto damaged = original;
        damaged[at] ^= 0x40;
        WriteWholeFile(path, damaged.data(), damaged.size());
        EXPECT_FALSE(VerifyUIFImage(path.c_str(), nullptr, nullptr)) << at;
        // None of the three positions lies in the trailer, so the file is still recognised as UIF
        // even though its checksum no longer matches.
        EXPECT_TRUE(IsUIFImage(path.c_str(), nullptr));
    }
    EXPECT_FALSE(VerifyUIFImage((dir_ / "missing.uif").c_str(), nullptr, nullptr));
    EXPECT_FALSE(IsUIFImage((dir_ / "v.img").c_str(), nullptr));
}

TEST_F(UifReader, ReadsAcrossZeroAndDataRunsAndSeeks)
{
    // Clearing sectors 10 to 14 splits the image into three runs: data in 0 to 9, zeros in 10 to
    // 14 and data in 15 to 50. FindRun therefore gives 1 for sector 10 and 2 for sector 15, and -1
    // for sector 51, one past the last.
    std::memset(image_.data() + 2048 * 10, 0, 2048 * 5);
    const auto path = Write("z", Options());
    OrvelUIFFile reader;
    ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
    EXPECT_EQ(reader.NoSaveInPlace, 1);
    EXPECT_EQ(reader.Size, image_.size());
    EXPECT_EQ(reader.FindRun(10), 1);
    EXPECT_EQ(reader.FindRun(15), 2);
    EXPECT_EQ(reader.FindRun(51), -1);

    // Zero run into data run.
    std::vector<uint8_t> buffer(4096);
    // Starts at sector 14, the last of the zero run, and reads two sectors, so the second half has
    // to come from run 2. The position ends at 16 * 2048 = 32768.
    ASSERT_EQ(reader.Seek(2048 * 15 - 2048, 0), 0);
    ASSERT_EQ(reader.Read(buffer.data(), buffer.size()), buffer.size());
    EXPECT_EQ(std::memcmp(buffer.data(), image_.data() + 2048 * 14, 4096), 0);
    EXPECT_EQ(reader.Tell(), 2048u * 16);

    // Backwards, odd sizes, and the end cut to the image size.
    ASSERT_EQ(reader.Seek(-5000, 1), 0);
    ASSERT_EQ(reader.Read(buffer.data(), 3), 3u);
    EXPECT_EQ(std::memcmp(buffer.data(), image_.data() + 2048 * 16 - 5000, 3), 0);
    // Seek clamps to the range 0 to Size: past the end lands on Size, where Read gives 0, and a
    // negative target lands on 0. From the end, going back 10 leaves 10 bytes, so a request for
    // 100 returns 10.
    reader.Seek(12345, 2);
    EXPECT_EQ(reader.Tell(), image_.size());
    EXPECT_EQ(reader.Read(buffer.data(), 10), 0u);
    reader.Seek(-1, 0);
    EXPECT_EQ(reader.Tell(), 0u);
    reader.Seek(int64_t(image_.size()) + 10, 0);
    EXPECT_EQ(reader.Tell(), image_.size());
    reader.Seek(-10, 1);
    EXPECT_EQ(reader.Read(buffer.data(), 100), 10u);
    // Writing through the reader stores nothing and returns 0; the full read that follows confirms
    // that the content is unchanged.
    EXPECT_EQ(reader.Write(buffer.data(), 10), 0u);
    EXPECT_EQ(DescribeDifference(ReadAll(reader), image_), "");

    // A file written from a plain stream image has neither of these chunks, and ReadBlock reports
    // that by returning false.
    _bufferPtr<char> block;
    EXPECT_FALSE(reader.ReadBlock(kTagDescriptor, block));
    EXPECT_FALSE(reader.ReadBlock(kTagStoredFiles, block));
}

// Damaged files: each is refused at open or reads short, never crashes or
// allocates by a size it read.
struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture. They edit a copy of
    // the file's bytes and take offsets from the decoding of the undamaged file.
    void (*apply)(std::vector<uint8_t>& file, const DecodedUif& d);
    bool opens;  // false: Open fails; true: Open works and reading stops short
};

// Names the case in test output instead of dumping the record's bytes.
void PrintTo(const Damage& damage, std::ostream* out)
{
    *out << damage.name;
}

// The trailer is the last kTrailerSize bytes of the file, so field counts from its start. The
// vector must hold at least a whole trailer, or the subtraction wraps around.
void PutTrailer32(std::vector<uint8_t>& f, size_t field, uint32_t v)
{
    PutLe32(f.data() + f.size() - kTrailerSize + field, v);
}

// Every entry but the last breaks a size, offset or type that Open checks. The chain length
// includes the 64-byte trailer, so a length of 64 leaves no room for a run table. The chain begins
// with the run table chunk, whose length is at offset 4 and whose run count is at offset 12. The
// last entry changes packed data instead, which Open does not unpack, so the damage shows up on
// reading.
const Damage kDamages[] = {
    {"sector size 0", [](auto& f, auto&) { PutTrailer32(f, trailer::kSectorSize, 0); }, false},
    {"sector size huge", [](auto& f, auto&) { PutTrailer32(f, trailer::kSectorSize, 0x40000000); }, false},
    {"last bytes above sector size", [](auto& f, auto&) { PutTrailer32(f, trailer::kLastSectorBytes, 4096); }, false},
    {"version 2", [](auto& f, auto&) { f[f.size() - kTrailerSize + trailer::kVersion] = 2; }, false},
    {"image type 7", [](auto& f, auto&) { f[f.size() - kTrailerSize + trailer::kImageType] = 7; }, false},
    {"chain offset past the file", [](auto& f, auto&) { PutLe64(f.data() + f.size() - 64 + trailer::kChainOffset, 1ull << 40); }, false},
    {"chain length beyond the file", [](auto& f, auto&) { PutTrailer32(f, trailer::kChainLength, 0xFFFFFFF0); }, false},
    {"chain length only the trailer", [](auto& f, auto&) { PutTrailer32(f, trailer::kChainLength, 64); }, false},
    {"run count huge",
     [](auto& f, const DecodedUif& d) { PutLe32(f.data() + d.Trailer.ChainOffset + 12, 0x7FFFFFFF); }, false},
    {"run table chunk length into the trailer",
     [](auto& f, const DecodedUif& d) { PutLe32(f.data() + d.Trailer.ChainOffset + 4, 0xFFFFFF00); }, false},
    {"truncated to the trailer only",
     [](auto& f, const DecodedUif&) { f.erase(f.begin(), f.end() - 64); }, false},
    {"compressed run damaged", [](auto& f, auto&) { f[20] ^= 0xFF; }, true},
};

class UifDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(UifDamage, RefusedCleanly)
{
    TempDir dir;
    auto image = MixedData(2048 * 40, 12);
    auto options = Options();
    options.SectorsPerBlock = 8;
    std::filesystem::path path;
    ASSERT_TRUE(WriteUif(dir.path(), "d", image, options, &path));
    DecodedUif d = DecodeUif(path);
    // A copy is edited so that d keeps describing the original file while apply uses its offsets.
    auto bytes = d.File;
    GetParam().apply(bytes, d);
    WriteWholeFile(path, bytes.data(), bytes.size());
    OrvelUIFFile reader;
    const bool opened = reader.Open(path.c_str(), "rb");
    EXPECT_EQ(opened, GetParam().opens);
    if (opened) {
        std::vector<uint8_t> all(image.size());
        // Read reports a run it cannot unpack by returning fewer bytes than asked.
        EXPECT_LT(reader.Read(all.data(), all.size()), image.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UifDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                             // googletest accepts only letters, digits and underscores here, so
                             // "sector size 0" becomes "sector_size_0". Names must stay unique
                             // after this replacement, so two cases may not differ in punctuation
                             // alone.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(uint8_t(c)))
                                     c = '_';
                             return name;
                         });

// A compressed run that inflates to fewer bytes than its sectors is refused
// rather than read with a stale tail.
TEST(UifRunLength, InflatedLengthMustMatch)
{
    TempDir dir;
    auto image = MixedData(2048 * 4, 13);
    auto options = Options();
    std::filesystem::path path;
    ASSERT_TRUE(WriteUif(dir.path(), "l", image, options, &path));
    DecodedUif d = DecodeUif(path);
    // The rebuild below writes a table with one item, so the image has to fit in a single run.
    ASSERT_EQ(d.Runs.size(), 1u);
    // Rebuild the file with the same data run claiming 5 sectors.
    std::vector<uint8_t> table(kRunItemSize);
    auto run = d.Runs[0];
    // The packed data inflates to 4 * 2048 = 8192 bytes, while 5 sectors call for 10240.
    run.SectorCount = 5;
    WriteRunItem(table.data(), run);
    // Keeps the packed data and drops the old chain and trailer, so the run's offset into the file
    // stays valid.
    std::vector<uint8_t> file(d.File.begin(), d.File.begin() + long(d.Trailer.ChainOffset));
    uint8_t head[16];
    PutLe32(head, kTagRunTable);
    // The chunk length leaves out the tag and the length word itself: it covers the two words that
    // follow and the one table item.
    PutLe32(head + 4, 8 + kRunItemSize);
    PutLe32(head + 8, 0);
    PutLe32(head + 12, 1);
    file.insert(file.end(), head, head + 16);
    file.insert(file.end(), table.begin(), table.end());
    UIFTrailer t = d.Trailer;
    // The trailer's sector count has to agree with the altered run, so that Open accepts the file
    // and the mismatch is left for LoadRun to find.
    t.SectorCount = 5;
    // The trailer is not appended yet, so its 64 bytes are added by hand. The result is the
    // 16-byte head, one run item and the trailer.
    t.ChainLength = uint32_t(file.size() + 64 - t.ChainOffset);
    uint8_t tb[64];
    WriteTrailer(tb, t);
    file.insert(file.end(), tb, tb + 64);
    WriteWholeFile(path, file.data(), file.size());
    OrvelUIFFile reader;
    ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
    std::vector<uint8_t> out;
    EXPECT_FALSE(reader.LoadRun(0, out));
    std::vector<uint8_t> all(2048 * 5);
    EXPECT_EQ(reader.Read(all.data(), all.size()), 0u);
}

// A "blms" chunk whose descriptor does not hold together is not handed out.
TEST(UifStoredDescriptor, BadDescriptorRefused)
{
    // Stands in for a source file: WriteUIFImage is given a null source and fetches the size, the
    // data and the descriptor through Call. The type behind record depends on the event, and an
    // event that is not handled returns 0.
    struct Source {
        std::vector<uint8_t> image = MixedData(2352 * 4, 14);
        std::vector<uint8_t> descriptor;
        static uint8_t Call(uintptr_t user, int event, void* record, uint32_t)
        {
            auto* s = reinterpret_cast<Source*>(user);
            if (event == kUIFSourceSize)
                *static_cast<uint64_t*>(record) = s->image.size();
            else if (event == kUIFSourceRead) {
                auto* r = static_cast<UIFSourceReadRecord*>(record);
                std::memcpy(r->Buffer, s->image.data() + r->Position, r->Length);
            } else if (event == kUIFSourceDescriptor)
                std::memcpy(record, s->descriptor.data(), s->descriptor.size());
            else
                return 0;
            return 1;
        }
    };
    TempDir dir;
    struct Case {
        const char* name;
        uint32_t entryCount, entriesOffset, dataPath;
    };
    // The descriptor is a 64-byte header plus one 68-byte entry, 132 bytes in all. Three entries
    // would need 64 + 3 * 68 = 268. In the overflow case 0x40000000 * 68 is a multiple of 2^32, so
    // a 32-bit product would be 0 and appear to fit. The unterminated path starts at byte 131, the
    // last one, which is filled with 'a'. The good case shows that the refusals come from these
    // fields and not from the setup.
    const Case cases[] = {
        {"entries past the end", 3, 64, 0},
        {"entries inside the header", 1, 8, 0},
        {"count overflows", 0x40000000, 64, 0},
        {"data path unterminated", 1, 64, 64 + 68 - 1},
        {"good", 1, 64, 0},
    };
    for (const Case& c : cases) {
        Source source;
        source.descriptor.assign(64 + 68, 0);
        PutLe32(source.descriptor.data(), 64 + 68);
        PutLe32(source.descriptor.data() + 4, c.dataPath);
        PutLe32(source.descriptor.data() + 8, c.entryCount);
        PutLe32(source.descriptor.data() + 12, c.entriesOffset);
        if (c.dataPath)
            std::memset(source.descriptor.data() + c.dataPath, 'a', source.descriptor.size() - c.dataPath);
        UIFWriteOptions options;
        InitUIFWriteOptions(&options);
        options.SourceCallback = &Source::Call;
        options.SourceUser = reinterpret_cast<uintptr_t>(&source);
        OrvelFile target;
        const auto path = dir / "b.uif";
        ASSERT_TRUE(target.Create(path.c_str()));
        // The writer stores the descriptor without judging it, so the bad ones do reach the
        // reader.
        ASSERT_TRUE(WriteUIFImage(nullptr, &target, &options));
        target.Close();
        OrvelUIFFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
        _bufferPtr<char> block;
        // Open succeeds in every case; a bad descriptor makes only the request for that chunk
        // fail. The name is compared as a std::string because == on two char pointers would
        // compare addresses.
        EXPECT_EQ(reader.ReadBlock(kTagDescriptor, block), std::string(c.name) == "good") << c.name;
    }
}

}  // namespace

namespace {

// The factory reads a ".uif" by its trailer: a stream image through
// OrvelUIFFile, a multi-track one through the multi-track class.
TEST(UifFactory, ChoosesByTrailer)
{
    TempDir dir;
    auto image = MixedData(2048 * 20, 15);
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    std::filesystem::path path;
    ASSERT_TRUE(WriteUif(dir.path(), "s", image, options, &path));
    EXPECT_EQ(ChooseImageFileKind(path.c_str(), false), ImageFileKind::UIF);
    // With true as the second argument the same valid file gives Generic, so the trailer does not
    // decide in that mode.
    EXPECT_EQ(ChooseImageFileKind(path.c_str(), true), ImageFileKind::Generic);
    std::unique_ptr<OrvelFile> file(CreateImageFile(path.c_str(), 0));
    ASSERT_NE(dynamic_cast<OrvelUIFFile*>(file.get()), nullptr);
    ASSERT_TRUE(file->Open(path.c_str(), "rb"));
    EXPECT_EQ(file->Size, image.size());

    auto bytes = ReadWholeFile(path);
    bytes[bytes.size() - kTrailerSize + trailer::kImageType] = uint8_t(kImageTypeMultiTrack);
    WriteWholeFile(path, bytes.data(), bytes.size());
    EXPECT_EQ(ChooseImageFileKind(path.c_str(), false), ImageFileKind::UIFMultiTrack);
    // The sector size is stored little-endian and 2048 is 0x0800, so clearing the two low bytes
    // makes it 0. The image type still says multi-track, so the bad sector size alone turns the
    // answer to Generic.
    bytes[bytes.size() - kTrailerSize + trailer::kSectorSize] = 0;
    bytes[bytes.size() - kTrailerSize + trailer::kSectorSize + 1] = 0;
    WriteWholeFile(path, bytes.data(), bytes.size());
    EXPECT_EQ(ChooseImageFileKind(path.c_str(), false), ImageFileKind::Generic);
}

}  // namespace
