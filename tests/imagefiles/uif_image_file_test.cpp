// Multi-track images through UIF: BIN/CUE, CCD, MDS and NRG images
// compressed from their description files and opened again through the
// factory give the same user data and the same track table.
#include "imagefiles/uif_image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "imagefiles/descriptor_image.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/uif_file.h"
#include "multitrack_fixtures.h"
#include "tests/support/test_support.h"
#include "uif_test_support.h"

using namespace orvel::test;

namespace {

std::vector<uint8_t> ReadAll(OrvelFile& file)
{
    std::vector<uint8_t> out(file.Size);
    file.Seek(0, 0);
    out.resize(file.Read(out.data(), out.size()));
    return out;
}

bool Compress(const std::filesystem::path& source, const std::filesystem::path& target, const char* password)
{
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    options.SourcePath = source.string();
    if (password) {
        options.Flags = kUIFWriteEncrypt;
        std::strcpy(options.Password, password);
    }
    OrvelFile out;
    if (!out.Create(target.c_str()))
        return false;
    const bool ok = WriteUIFImage(nullptr, &out, &options);
    EXPECT_EQ(options.Error, 0) << source;
    out.Close();
    return ok;
}

// The UIF image shows the original's tracks and data.  A stored descriptor
// starts a track of a cue sheet at its first INDEX line (INDEX 00 when the
// sheet gives one, where the cue reader starts it at INDEX 01): such sheets
// pass those starts.
void ExpectSameImage(const std::filesystem::path& original, const std::filesystem::path& uif,
                     const std::vector<uint32_t>& firstIndexStarts = {})
{
    std::unique_ptr<OrvelFile> a(CreateImageFile(original.c_str(), 0));
    std::unique_ptr<OrvelFile> b(CreateImageFile(uif.c_str(), 0));
    ASSERT_TRUE(a->Open(original.c_str(), "rb")) << original;
    auto* image = dynamic_cast<OrvelUIFImageFile*>(b.get());
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Open(uif.c_str(), "rb")) << image->OpenStatus;
    auto* cue = dynamic_cast<OrvelCUEFile*>(a.get());
    ASSERT_NE(cue, nullptr);
    ASSERT_EQ(cue->Tracks().size(), image->Tracks().size());
    for (size_t i = 0; i < cue->Tracks().size(); ++i) {
        const auto& x = cue->Tracks()[i];
        const auto& y = image->Tracks()[i];
        EXPECT_EQ(x.TrackNumber, y.TrackNumber);
        EXPECT_EQ(x.Session, y.Session);
        EXPECT_EQ(x.Mode, y.Mode);
        EXPECT_EQ(firstIndexStarts.empty() ? x.Start : firstIndexStarts[i], y.Start) << "track " << i + 1;
        EXPECT_EQ(x.IsoFound, y.IsoFound);
    }
    EXPECT_EQ(a->Size, b->Size);
    EXPECT_EQ(DescribeDifference(ReadAll(*a), ReadAll(*b)), "");
    // Every stored entry comes back with pregap 150.
    std::vector<uint8_t> descriptor(image->GetDescriptorSize());
    ASSERT_GE(descriptor.size(), 64u);
    uint32_t capacity = uint32_t(descriptor.size());
    std::memcpy(descriptor.data(), &capacity, 4);
    ASSERT_TRUE(image->GetDescriptor(descriptor.data()));
    DescriptorSummary summary;
    ASSERT_EQ(CheckDescriptor(descriptor.data(), descriptor.size(), summary), kImageOk);
    for (const auto& e : summary.Entries)
        EXPECT_EQ(e.Pregap, 150u);
}

// The "blss" chunk of a UIF file: its kind and the data after it.
std::pair<uint32_t, std::vector<uint8_t>> StoredFiles(const std::filesystem::path& uif)
{
    OrvelUIFFile file;
    _bufferPtr<char> block;
    if (!file.Open(uif.c_str(), "rb") || !file.ReadBlock(orvel::uif::kTagStoredFiles, block) || block.GetSize() < 4)
        return {0, {}};
    const auto* p = reinterpret_cast<const uint8_t*>(block.GetData());
    return {orvel::uif::Le32(p), std::vector<uint8_t>(p + 4, p + block.GetSize())};
}

class UifMultiTrack : public ::testing::Test {
protected:
    void SetUp() override
    {
        iso_ = MakeIsoImage(dir_.path(), "UIFMULTI", 4);
        disc_.Tracks.push_back(DataTrack(iso_, 0));
        disc_.Tracks.push_back(AudioTrack(100, 150, 3));
    }
    TempDir dir_;
    std::vector<uint8_t> iso_;
    Disc disc_;
};

TEST_F(UifMultiTrack, CcdRoundTrip)
{
    WriteCcdImage(dir_ / "disc.ccd", disc_);
    WriteWholeFile(dir_ / "disc.sub", std::string(96 * 10, 's'));
    ASSERT_TRUE(Compress(dir_ / "disc.ccd", dir_ / "ccd.uif", nullptr));
    ExpectSameImage(dir_ / "disc.ccd", dir_ / "ccd.uif");
    // The control file and its SUB file are kept for decompressing: their
    // sizes, the control text, the SUB bytes.
    auto [kind, data] = StoredFiles(dir_ / "ccd.uif");
    EXPECT_EQ(kind, orvel::uif::kStoredCcdAndSub);
    const auto ccd = ReadWholeFile(dir_ / "disc.ccd");
    std::vector<uint8_t> expected(8);
    orvel::uif::PutLe32(expected.data(), uint32_t(ccd.size()));
    orvel::uif::PutLe32(expected.data() + 4, 960u);
    expected.insert(expected.end(), ccd.begin(), ccd.end());
    expected.insert(expected.end(), 960, 's');
    EXPECT_EQ(DescribeDifference(expected, data), "");
}

TEST_F(UifMultiTrack, MdsRoundTrip)
{
    WriteMdsImage(dir_ / "disc.mds", disc_, 2352);
    ASSERT_TRUE(Compress(dir_ / "disc.mds", dir_ / "mds.uif", nullptr));
    ExpectSameImage(dir_ / "disc.mds", dir_ / "mds.uif");
    auto [kind, data] = StoredFiles(dir_ / "mds.uif");
    EXPECT_EQ(kind, orvel::uif::kStoredMds);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir_ / "disc.mds"), data), "");
}

TEST_F(UifMultiTrack, NrgRoundTrip)
{
    WriteNrgImage(dir_ / "disc.nrg", disc_);
    ASSERT_TRUE(Compress(dir_ / "disc.nrg", dir_ / "nrg.uif", nullptr));
    ExpectSameImage(dir_ / "disc.nrg", dir_ / "nrg.uif");
    // An NRG image keeps no describing file, only its kind.
    auto [kind, data] = StoredFiles(dir_ / "nrg.uif");
    EXPECT_EQ(kind, orvel::uif::kStoredNrg);
    EXPECT_TRUE(data.empty());
}

TEST_F(UifMultiTrack, BinCueRoundTrip)
{
    std::vector<uint8_t> bin;
    for (uint32_t lba = 0; lba < disc_.LeadOut(); ++lba) {
        auto sector = disc_.SectorAt(lba);
        bin.insert(bin.end(), sector.begin(), sector.end());
    }
    WriteWholeFile(dir_ / "disc.bin", bin.data(), bin.size());
    char sheet[256];
    std::snprintf(sheet, sizeof sheet,
                  "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                  "  TRACK 02 AUDIO\r\n    INDEX 00 %02u:%02u:%02u\r\n    INDEX 01 %02u:%02u:%02u\r\n",
                  (disc_.Start(1) - 150) / 4500, (disc_.Start(1) - 150) / 75 % 60, (disc_.Start(1) - 150) % 75,
                  disc_.Start(1) / 4500, disc_.Start(1) / 75 % 60, disc_.Start(1) % 75);
    WriteWholeFile(dir_ / "disc.cue", sheet);
    ASSERT_TRUE(Compress(dir_ / "disc.cue", dir_ / "cue.uif", nullptr));
    ExpectSameImage(dir_ / "disc.cue", dir_ / "cue.uif", {0, disc_.Start(1) - 150});
}

// Sheet times count sectors: with a MODE1/2048 track before an AUDIO track
// in one file, the audio track (and its INDEX 00 pregap) lies after 2048
// bytes per data sector, not 2352.  The image read back through UIF gives the
// ISO's user data and the audio track's raw sectors; the audio track starts
// at its pregap, its first INDEX line.
TEST_F(UifMultiTrack, MixedSectorSizesInOneFile)
{
    const uint32_t dataSectors = uint32_t(iso_.size() / 2048);
    const DiscTrack& audio = disc_.Tracks[1];
    std::vector<uint8_t> bin(iso_);
    bin.resize(bin.size() + size_t(audio.Pregap) * 2352, 0);
    std::vector<uint8_t> audioBytes;
    for (const auto& sector : audio.Raw)
        audioBytes.insert(audioBytes.end(), sector.begin(), sector.end());
    bin.insert(bin.end(), audioBytes.begin(), audioBytes.end());
    WriteWholeFile(dir_ / "mixed.bin", bin.data(), bin.size());
    const uint32_t pregap = dataSectors, start = dataSectors + audio.Pregap;
    ASSERT_EQ(start, disc_.Start(1));
    char sheet[256];
    std::snprintf(sheet, sizeof sheet,
                  "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    INDEX 00 %02u:%02u:%02u\n    INDEX 01 %02u:%02u:%02u\n",
                  pregap / 4500, pregap / 75 % 60, pregap % 75, start / 4500, start / 75 % 60, start % 75);
    WriteWholeFile(dir_ / "mixed.cue", sheet);
    ASSERT_TRUE(Compress(dir_ / "mixed.cue", dir_ / "mixed.uif", nullptr));

    std::unique_ptr<OrvelFile> file(CreateImageFile((dir_ / "mixed.uif").c_str(), 0));
    auto* image = dynamic_cast<OrvelUIFImageFile*>(file.get());
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Open((dir_ / "mixed.uif").c_str(), "rb")) << image->OpenStatus;
    ASSERT_EQ(image->Tracks().size(), 2u);
    EXPECT_EQ(image->Tracks()[1].Start, pregap);
    auto user = ReadAll(*image);
    ASSERT_GE(user.size(), iso_.size());
    user.resize(iso_.size());
    EXPECT_EQ(DescribeDifference(iso_, user), "");
    OrvelRAWImage* raw = image->RawImage();
    ASSERT_NE(raw, nullptr);
    std::vector<uint8_t> got(audioBytes.size());
    ASSERT_EQ(raw->Seek(int64_t(start) * 2352, 0), 0);
    ASSERT_EQ(raw->Read(got.data(), 1, got.size()), got.size());
    EXPECT_EQ(DescribeDifference(audioBytes, got), "");
}

// A plain ISO made by xorriso, compressed as one stream (with and without a
// password), comes back through the factory byte for byte.
TEST_F(UifMultiTrack, IsoRoundTrip)
{
    for (const char* password : {"", "iso password"}) {
        UIFWriteOptions options;
        InitUIFWriteOptions(&options);
        if (*password) {
            options.Flags = kUIFWriteEncrypt;
            std::strcpy(options.Password, password);
        }
        std::filesystem::path path;
        ASSERT_TRUE(WriteUif(dir_.path(), *password ? "enc" : "plain", iso_, options, &path));
        EXPECT_TRUE(VerifyUIFImage(path.c_str(), nullptr, nullptr));
        std::unique_ptr<OrvelFile> file(CreateImageFile(path.c_str(), 0));
        ASSERT_NE(dynamic_cast<OrvelUIFFile*>(file.get()), nullptr);
        if (*password)
            static_cast<OrvelUIFFile*>(file.get())->SetPassword(password);
        ASSERT_TRUE(file->Open(path.c_str(), "rb")) << password;
        EXPECT_EQ(file->Size, iso_.size());
        EXPECT_EQ(DescribeDifference(iso_, ReadAll(*file)), "") << password;
    }
}

// The stored form of a CCD image does not depend on its INDEX 0 lines, and
// the stored form of an NRG image keeps the start time of an LBA (LBA 0 is
// 00:02:00) with no start frame.
TEST_F(UifMultiTrack, StoredEntriesOfCcdAndNrg)
{
    auto stored = [](const std::vector<uint8_t>& record) {
        return std::vector<uint8_t>(record.begin() + kSourceRecordHeader, record.end() - kSourceRecordTail);
    };
    WriteCcdImage(dir_ / "disc.ccd", disc_, true);
    auto withIndex0 = ParseCcdDescriptor((dir_ / "disc.ccd").c_str());
    ASSERT_FALSE(withIndex0.empty());
    WriteCcdImage(dir_ / "disc.ccd", disc_, false);
    auto without = ParseCcdDescriptor((dir_ / "disc.ccd").c_str());
    EXPECT_EQ(DescribeDifference(withIndex0, without), "");
    StoredDescriptorView view;
    auto ccd = stored(without);
    ASSERT_TRUE(CheckStoredDescriptor(ccd, &view));
    const uint8_t* entries = ccd.data() + view.EntriesOffset;
    int at = FindMcdTrackEntry(entries, view.EntryCount, 2, 0);
    ASSERT_GE(at, 0);
    // Without pregaps track 1 runs up to track 2's start.
    at = FindMcdTrackEntry(entries, view.EntryCount, 1, 0);
    ASSERT_GE(at, 0);
    EXPECT_EQ(orvel::uif::Le32(entries + at * kMcdTrackEntrySize + 12), disc_.Start(1));
    EXPECT_EQ(orvel::uif::Le32(entries + at * kMcdTrackEntrySize + 64), 150u);

    WriteNrgImage(dir_ / "disc.nrg", disc_);
    auto nrg = stored(ParseNrgDescriptor((dir_ / "disc.nrg").c_str()));
    ASSERT_TRUE(CheckStoredDescriptor(nrg, &view));
    entries = nrg.data() + view.EntriesOffset;
    at = FindMcdTrackEntry(entries, view.EntryCount, 1, 0);
    ASSERT_GE(at, 0);
    const uint8_t* track1 = entries + at * kMcdTrackEntrySize;
    EXPECT_EQ(track1[8], 0);
    EXPECT_EQ(track1[9], 2);
    EXPECT_EQ(track1[10], 0);
    EXPECT_EQ(orvel::uif::Le32(track1 + 64), 0u);
}

struct Script {
    std::vector<std::string> answers;
    int calls = 0;
    static int Call(OrvelFile* file, int event, uintptr_t, int*)
    {
        auto* self = static_cast<Script*>(file->CallbackUser);
        EXPECT_EQ(event, kUIFPasswordEvent);
        if (size_t(self->calls) >= self->answers.size() || self->answers[size_t(self->calls)].empty()) {
            ++self->calls;
            return 1;
        }
        static_cast<OrvelUIFFile*>(file)->SetPassword(self->answers[size_t(self->calls++)].c_str());
        return 0;
    }
};

// The password request of a protected multi-track image reaches the
// opener's callback; a cancel fails the open as cancelled, a wrong password
// three times fails it cleanly.
TEST_F(UifMultiTrack, ProtectedImageAsksThroughTheOpenersCallback)
{
    WriteNrgImage(dir_ / "disc.nrg", disc_);
    ASSERT_TRUE(Compress(dir_ / "disc.nrg", dir_ / "p.uif", "multi"));
    const auto path = dir_ / "p.uif";
    std::unique_ptr<OrvelFile> original(CreateImageFile((dir_ / "disc.nrg").c_str(), 0));
    ASSERT_TRUE(original->Open((dir_ / "disc.nrg").c_str(), "rb"));
    {
        OrvelUIFImageFile image;
        Script script{{"multi"}};
        image.Callback = &Script::Call;
        image.CallbackUser = &script;
        ASSERT_TRUE(image.Open(path.c_str(), "rb"));
        EXPECT_EQ(DescribeDifference(ReadAll(*original), ReadAll(image)), "");
    }
    {
        OrvelUIFImageFile image;
        Script script{{""}};
        image.Callback = &Script::Call;
        image.CallbackUser = &script;
        EXPECT_FALSE(image.Open(path.c_str(), "rb"));
        EXPECT_EQ(image.Cancelled, 1);
        EXPECT_FALSE(image.IsOpen());
    }
    {
        OrvelUIFImageFile image;
        Script script{{"a", "b", "c"}};
        image.Callback = &Script::Call;
        image.CallbackUser = &script;
        EXPECT_FALSE(image.Open(path.c_str(), "rb"));
        EXPECT_EQ(image.Cancelled, 0);
        EXPECT_EQ(image.OpenStatus, kImageInvalidDiskFormat);
        EXPECT_EQ(script.calls, 3);
    }
}

// A type-9 trailer over a file without "blms" does not open.
TEST(UifMultiTrackDamage, MissingStoredDescriptor)
{
    TempDir dir;
    auto image = MixedData(2352 * 10, 41);
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    std::filesystem::path path;
    ASSERT_TRUE(WriteUif(dir.path(), "t8", image, options, &path));
    auto bytes = ReadWholeFile(path);
    bytes[bytes.size() - 64 + orvel::uif::trailer::kImageType] = 9;
    WriteWholeFile(path, bytes.data(), bytes.size());
    OrvelUIFImageFile file;
    EXPECT_FALSE(file.Open(path.c_str(), "rb"));
    EXPECT_EQ(file.OpenStatus, kImageInvalidDiskFormat);
}

// The factory's multi-track UIF reader tells a file that is no UIF image
// from a missing one, and opens nothing in either case.
TEST(UifMultiTrackDamage, NotAUifImageOrNoFile)
{
    TempDir dir;
    auto bytes = MixedData(2048 * 20, 7);
    WriteWholeFile(dir / "plain.uif", bytes.data(), bytes.size());
    const struct {
        std::filesystem::path path;
        int status;
    } cases[] = {
        {dir / "plain.uif", kImageInvalidDiskFormat},
        {dir / "missing.uif", kImageNotFound},
    };
    for (const auto& c : cases) {
        std::unique_ptr<OrvelFile> file(CreateImageFileOfKind(ImageFileKind::UIFMultiTrack));
        ASSERT_NE(dynamic_cast<OrvelUIFImageFile*>(file.get()), nullptr);
        EXPECT_FALSE(file->Open(c.path.c_str(), "rb")) << c.path;
        EXPECT_EQ(file->OpenStatus, c.status) << c.path;
        EXPECT_FALSE(file->IsOpen());
    }
}

}  // namespace
