// Every way of reading an image file finishes a save in place that a crash
// stopped after sealing its record, before it reads: the ISO and BIN tools,
// the any-format and image conversions, the UIF compressor, and our document
// opening a cue sheet whose data file was the one saved by its own name.
// Each reads the torn image exactly as it reads the image the same save left
// when it ran through, and the record beside the saved file is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/image_conversion.h"
#include "imagefiles/image_converters.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_compress.h"
#include "imagetree/iso_control.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/apple_volume.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::SaveRecordOf;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

const char kOneTrackCue[] = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";

// The image a save in place writes: a plain ISO file; the same volume as a
// raw Mode 1 track named by a one-track cue sheet beside it; a plain ISO
// file that an MDS descriptor file of another name names as its data file.
enum class Saved { Iso, RawTrack, MdsData };

struct SavedKind {
    const char* name;      // of the file the save writes, by its own name
    const char* commands;  // the save
};

// An MDS descriptor holds its track's length: the save there makes a
// folder in the volume's free room and adds nothing past its end.
const SavedKind kSavedKinds[] = {
    {"img.iso", "-a added.bin -c newdir"},
    {"disc.bin", "-a added.bin -c newdir"},
    {"data.iso", "-d docs -c newdir"},
};

const SavedKind& KindOf(Saved saved) { return kSavedKinds[static_cast<int>(saved)]; }

// The source image ("source", to be copied under the saved name), its
// describing file and the file the save adds, laid out in folder.
void LayOut(const fs::path& folder, Saved saved, const std::vector<uint8_t>& iso)
{
    fs::create_directories(folder);
    WriteWholeFile(folder / "added.bin", orvel::test::PatternBytes(70 * 1024, 9));
    const std::vector<uint8_t> bytes = saved == Saved::RawTrack ? orvel::test::Ecma130Track(iso, 1) : iso;
    if (saved == Saved::RawTrack)
        WriteWholeFile(folder / "disc.cue", std::string(kOneTrackCue));
    if (saved == Saved::MdsData) {
        orvel::test::Disc disc;
        disc.Tracks.push_back(orvel::test::DataTrack(iso, 0));
        orvel::test::WriteMdsImage(folder / "disc.mds", disc, 2048, KindOf(saved).name);
        fs::remove(folder / KindOf(saved).name);
    }
    WriteWholeFile(folder / "source", bytes.data(), bytes.size());
}

// A file of 2048-byte sectors that independent readers can take.
fs::path PlainImage(const fs::path& folder, const std::vector<uint8_t>& sectors)
{
    const fs::path path = folder / "read.iso";
    WriteWholeFile(path, sectors.data(), sectors.size());
    return path;
}

// The whole stream of a reader opened for reading.
std::vector<uint8_t> StreamOf(OrvelFile& file)
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(1 << 16);
    EXPECT_EQ(file.Seek(0, 0), 0);
    for (size_t got; (got = file.Read(chunk.data(), chunk.size())) > 0;)
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    return bytes;
}

// What a reader made of the image at input, as a plain image file in folder.
using Reading = std::function<fs::path(const fs::path& input, const fs::path& folder)>;

Reading Converter(int (*convert)(const std::string&, const std::string&, const ConvertObserver&), const char* out)
{
    return [convert, out](const fs::path& input, const fs::path& folder) {
        EXPECT_EQ(convert(input.string(), (folder / out).string(), ConvertObserver{}), kImageOk);
        if (fs::path(out).extension() == ".iso")
            return folder / out;
        return PlainImage(folder, orvel::test::Ecma130UserData(ReadWholeFile(folder / out)));
    };
}

Reading Conversion(int format)
{
    return [format](const fs::path& input, const fs::path& folder) {
        ImageConversionJob job;
        job.SourcePath = input.string();
        job.TargetPath = (folder / "converted.out").string();
        job.OutputFormat = format;
        EXPECT_EQ(RunImageConversion(job, ConvertObserver{}), kImageOk);
        const std::vector<uint8_t> out = ReadWholeFile(folder / "converted.out");
        return PlainImage(folder, format == kOutputBinCue ? orvel::test::Ecma130UserData(out) : out);
    };
}

// The stream the UIF image gives back is what the compressor read.
fs::path Compression(const fs::path& input, const fs::path& folder)
{
    UIFCompressRequest request;
    request.SourcePath = input.string();
    request.TargetPath = (folder / "packed.uif").string();
    EXPECT_EQ(CompressImageToUIF(request), kUIFCompressOk);
    const fs::path packed = folder / "packed.uif";
    std::unique_ptr<OrvelFile> file(CreateImageFile(packed.c_str(), 0));
    EXPECT_TRUE(file->Open(packed.c_str(), "rb"));
    return PlainImage(folder, StreamOf(*file));
}

fs::path Document(const fs::path& input, const fs::path& folder)
{
    OrvelISOControl document;
    EXPECT_EQ(document.OpenImage(input.c_str(), false, nullptr, nullptr), 0);
    std::vector<uint8_t> bytes;
    if (document.SourceFile)
        bytes = StreamOf(*document.SourceFile);
    document.CloseImage();
    return PlainImage(folder, bytes);
}

struct Case {
    const char* what;
    Saved saved;
    const char* input;  // the path the reader is given
    Reading read;
};

// The readers are taken in ranges of the table below, each a test of its
// own, so that ctest runs them side by side; the ranges meet end to end
// over however many readers the table holds.
class InterruptedSaveReaders : public testing::TestWithParam<int> {
public:
    static constexpr int kRanges = 2;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Readers, InterruptedSaveReaders, testing::Range(0, InterruptedSaveReaders::kRanges),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Range" + std::to_string(info.param + 1) + "of" +
                                    std::to_string(InterruptedSaveReaders::kRanges);
                         });

TEST_P(InterruptedSaveReaders, EveryReaderFinishesASealedSaveBeforeItReads)
{
    TempDir dir;
    fs::create_directories(dir / "tree" / "docs");
    WriteWholeFile(dir / "tree" / "readme.txt", std::string("read me\n"));
    WriteWholeFile(dir / "tree" / "docs" / "notes.dat", orvel::test::PatternBytes(30000, 1));
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + orvel::test::ShellQuote((dir / "small.iso").string()) +
                                " " + orvel::test::ShellQuote((dir / "tree").string()));
    const std::vector<uint8_t> iso = ReadWholeFile(dir / "small.iso");

    const std::vector<Case> cases = {
        {"the ISO to BIN tool", Saved::Iso, "img.iso", Converter(IsoToBin, "out.bin")},
        {"the any format to ISO converter", Saved::Iso, "img.iso", Converter(AnyToIso, "out.iso")},
        {"the image conversion to BIN/CUE", Saved::Iso, "img.iso", Conversion(kOutputBinCue)},
        {"the UIF compressor", Saved::Iso, "img.iso", Compression},
        {"the BIN to ISO tool", Saved::RawTrack, "disc.bin", Converter(BinToIso, "out.iso")},
        {"our document opening the cue sheet", Saved::RawTrack, "disc.cue", Document},
        {"the any format to ISO converter on the cue sheet", Saved::RawTrack, "disc.cue",
         Converter(AnyToIso, "out.iso")},
        {"the image conversion of the BIN through its cue sheet", Saved::RawTrack, "disc.bin",
         Conversion(kOutputIso)},
        {"the UIF compressor on the cue sheet", Saved::RawTrack, "disc.cue", Compression},
        {"our document opening an MDS image whose data file was saved", Saved::MdsData, "disc.mds", Document},
    };

    const size_t first = cases.size() * static_cast<size_t>(GetParam()) / InterruptedSaveReaders::kRanges;
    const size_t end = cases.size() * static_cast<size_t>(GetParam() + 1) / InterruptedSaveReaders::kRanges;
    const std::vector<Case> readers(cases.begin() + static_cast<long>(first), cases.begin() + static_cast<long>(end));

    // The write that seals the record, once for each kind of image the
    // range's readers are given.
    long seal[std::size(kSavedKinds)] = {};
    for (Saved saved : {Saved::Iso, Saved::RawTrack, Saved::MdsData}) {
        if (std::none_of(readers.begin(), readers.end(), [saved](const Case& c) { return c.saved == saved; }))
            continue;
        const fs::path probe = dir / ("probe" + std::to_string(static_cast<int>(saved)));
        LayOut(probe, saved, iso);
        seal[static_cast<int>(saved)] =
            orvel::test::TearSaveAtItsSeal(probe / "source", probe / KindOf(saved).name, KindOf(saved).commands);
        ASSERT_GT(seal[static_cast<int>(saved)], 0) << "no stop of the save left a sealed record";
    }

    int n = 0;
    for (const Case& c : readers) {
        SCOPED_TRACE(c.what);
        const SavedKind& kind = KindOf(c.saved);
        const fs::path after = dir / ("after" + std::to_string(n));
        const fs::path torn = dir / ("torn" + std::to_string(n++));
        for (const fs::path& folder : {after, torn}) LayOut(folder, c.saved, iso);
        fs::copy_file(after / "source", after / kind.name);
        ASSERT_FALSE(orvel::test::RunVrelStoppedAfter(after / kind.name, kind.commands, 0));
        fs::copy_file(torn / "source", torn / kind.name);
        ASSERT_TRUE(orvel::test::RunVrelStoppedAfter(torn / kind.name, kind.commands, seal[static_cast<int>(c.saved)]));
        ASSERT_TRUE(orvel::test::SealedRecordBeside(torn / kind.name));
        // As it lies, the torn image still reads as before the save.
        std::vector<uint8_t> lying = ReadWholeFile(torn / kind.name);
        if (c.saved == Saved::RawTrack)
            lying = orvel::test::Ecma130UserData(lying);
        ASSERT_EQ(ReadersSee(PlainImage(torn, lying), torn).find("newdir"), std::string::npos);

        const std::string expected = ReadersSee(c.read(after / c.input, after), after);
        ASSERT_NE(expected.find("newdir"), std::string::npos) << expected;
        const std::string seen = ReadersSee(c.read(torn / c.input, torn), torn);
        EXPECT_EQ(seen, expected);
        EXPECT_FALSE(fs::exists(SaveRecordOf(torn / kind.name)));
    }
}
