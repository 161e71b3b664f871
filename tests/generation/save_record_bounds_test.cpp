// A record beside an image is bounded by what a save of that image could
// have written, checked against the file as it is before anything is
// written: a forged or damaged record makes no open allocate, write or grow
// without bound.  A record applies through any reader that puts its bytes
// at the same file offsets.  Each case runs the built vrel as a user does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles/save_record.h"
#include "tests/support/apple_volume.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::SaveRecordOf;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Crc(const void* data, size_t length, uint32_t crc = 0)
{
    return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

// A sealed record made by hand, of the current form or of the one before
// (no checksums of parts, no stamp), with one piece whose bytes are data;
// every checksum right.
struct ForgedRecord {
    bool current = true;
    uint64_t oldLength = 0;
    orvel::save_record::StreamLayout layout;
    uint64_t pieceOffset = 0;
    uint64_t pieceLength = 0;  // its bytes lie at the start of the data area
    uint32_t before = 0;
    uint32_t after = 0;
    std::vector<uint32_t> oldParts;
    uint64_t finalLength = 0;
    uint64_t writtenEnd = 0;

    // Written sparse: the data area is a hole but for data at its start.
    void WriteBeside(const fs::path& image, const std::vector<uint8_t>& data) const
    {
        struct stat info{};
        ASSERT_EQ(0, ::stat(image.c_str(), &info));
        std::vector<uint8_t> header(4096, 0);
        std::memcpy(header.data(), current ? "ORVSAVE4" : "ORVSAVE3", 8);
        Put(header, 8, static_cast<uint64_t>(info.st_dev), 8);
        Put(header, 16, static_cast<uint64_t>(info.st_ino), 8);
        Put(header, 24, oldLength, 8);
        Put(header, 32, 2048, 4);
        header[36] = layout.Completion;
        header[37] = layout.KeepsSystemArea ? 1 : 0;
        Put(header, 40, static_cast<uint64_t>(layout.SectorSixteenAt), 8);
        Put(header, 48, layout.Stride, 4);
        Put(header, 56, Crc(header.data(), 56), 4);
        std::vector<uint8_t> lists(28, 0);
        Put(lists, 0, pieceOffset, 8);
        Put(lists, 8, pieceLength, 4);
        Put(lists, 12, 0, 8);
        Put(lists, 20, before, 4);
        Put(lists, 24, after, 4);
        if (current)
            for (const uint32_t crc : oldParts) {
                lists.resize(lists.size() + 4);
                Put(lists, lists.size() - 4, crc, 4);
            }
        std::vector<uint8_t> trailer(64, 0);
        std::memcpy(trailer.data(), current ? "ORVSEAL4" : "ORVSEAL3", 8);
        Put(trailer, 8, pieceLength, 8);
        Put(trailer, 16, 1, 8);
        Put(trailer, 24, finalLength, 8);
        Put(trailer, 32, writtenEnd, 8);
        Put(trailer, 48, current ? oldParts.size() : 0, 8);
        std::memcpy(trailer.data() + 56, trailer.data(), 8);
        uint32_t crc = Crc(header.data(), 2048);
        crc = Crc(lists.data(), lists.size(), crc);
        Put(trailer, 44, Crc(trailer.data(), 44, crc), 4);
        if (current)
            std::memcpy(header.data() + 2048, trailer.data(), 64);
        const fs::path record = SaveRecordOf(image);
        const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const off_t index = static_cast<off_t>(4096 + pieceLength);
        EXPECT_EQ(4096, ::pwrite(fd, header.data(), header.size(), 0));
        EXPECT_EQ(static_cast<ssize_t>(data.size()), ::pwrite(fd, data.data(), data.size(), 4096));
        EXPECT_EQ(static_cast<ssize_t>(lists.size()), ::pwrite(fd, lists.data(), lists.size(), index));
        EXPECT_EQ(64, ::pwrite(fd, trailer.data(), 64, index + static_cast<off_t>(lists.size())));
        ::close(fd);
    }
};

std::vector<uint32_t> OldPartsOf(const orvel::save_record::StreamLayout& layout, uint64_t offset,
                                 const std::vector<uint8_t>& old)
{
    std::vector<std::pair<uint32_t, uint32_t>> parts;
    orvel::save_record::PartsOf(layout, offset, old.size(), parts);
    std::vector<uint32_t> crcs;
    for (const auto& [start, length] : parts) crcs.push_back(Crc(old.data() + start, length));
    return crcs;
}

// A small Rock Ridge image by genisoimage.
fs::path SmallImage(const TempDir& dir, const std::string& name)
{
    fs::create_directories(dir / "tree" / "docs");
    WriteWholeFile(dir / "tree" / "docs" / "notes.txt", PatternBytes(3000, 1));
    WriteWholeFile(dir / "tree" / "readme.txt", PatternBytes(700, 2));
    const fs::path image = dir / name;
    MustRunCommand("genisoimage -quiet -R -o " + Q(image) + " " + Q(dir / "tree"));
    return image;
}

// vrel opening image, its peak resident memory in KiB with it.  GNU time
// starts vrel and reads its peak through wait4: a child spawned straight
// from this test process would count this process's own resident memory
// (the kernel keeps the peak of the memory a process had before its exec),
// which after other tests of a shard can pass the bound on its own.
CommandResult VrelMeasured(const fs::path& image, const fs::path& out, long& peakKiB)
{
    const std::string output = (out.parent_path() / "vrel-output.txt").string();
    const std::string peakFile = (out.parent_path() / "vrel-peak.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string time = "/usr/bin/time";
    std::vector<std::string> args = {time, "--quiet", "-f", "%M", "-o", peakFile, ORVEL_VREL_PATH,
                                     image.string(), "-x", out.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    CommandResult result{-1, {}};
    peakKiB = -1;
    if (posix_spawn(&pid, time.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    const std::vector<uint8_t> told = ReadWholeFile(output);
    result.output.assign(told.begin(), told.end());
    const std::vector<uint8_t> peak = ReadWholeFile(peakFile);
    const std::string peakText(peak.begin(), peak.end());
    // The last line is the figure; a line before it would tell a signal.
    const size_t last = peakText.find_last_not_of("\n");
    if (last != std::string::npos) {
        const size_t start = peakText.find_last_of('\n', last);
        peakKiB = std::strtol(peakText.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
    }
    return result;
}

}  // namespace

// A record of the form before, whose one piece claims 512 MiB, beside a
// sparse image of 1 GiB it could name: the open refuses it as damaged,
// reading no more of it than a save writes at once.  The program stays far
// below the piece's size, under a memory limit of 1 GiB for the image and
// everything the open holds.
TEST(SaveRecordBounds, AHugePieceIsNeverReadWhole)
{
    TempDir dir;
    const fs::path image = SmallImage(dir, "img.iso");
    constexpr uint64_t kImage = uint64_t{1} << 30, kPiece = uint64_t{512} << 20;
    ASSERT_EQ(0, ::truncate(image.c_str(), static_cast<off_t>(kImage)));
    const fs::path was = dir / "was.iso";
    MustRunCommand("cp --sparse=always " + Q(image) + " " + Q(was));
    ForgedRecord record;
    record.current = false;
    record.oldLength = kImage;
    record.layout = {true, 32768, 2048, 0, true};
    record.pieceOffset = 64 << 20;
    record.pieceLength = kPiece;
    record.before = 0x01234567;
    record.after = 0x89abcdef;
    record.finalLength = orvel::save_record::kKeepLength;
    record.writtenEnd = kImage;
    record.WriteBeside(image, {});

    long peakKiB = 0;
    const CommandResult opened = VrelMeasured(image, dir / "out", peakKiB);
    EXPECT_EQ(0, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, "is damaged")) << opened.output;
    EXPECT_GT(peakKiB, 0) << "GNU time told no peak";
    EXPECT_LT(peakKiB, 256 * 1024) << "the open held the piece in memory";
    EXPECT_EQ(0, orvel::test::RunCommand("cmp -s " + Q(image) + " " + Q(was)).exit_code) << "the image changed";
    EXPECT_TRUE(fs::exists(SaveRecordOf(image)));
}

// A forged sealed record, every checksum right, claiming an old length of
// 2^40 and one piece at stream offset 2^32, beside an 89 KB raw track and
// beside a plain image: the file could never have held such a piece, so
// the record is damaged, and the open neither lays out sectors up to it
// nor grows the file.  Run under a file-size limit of 64 MiB, so that a
// build that would write there stops at once.
TEST(SaveRecordBounds, AForgedRecordNeverGrowsTheImage)
{
    TempDir dir;
    const fs::path plain = SmallImage(dir, "plain.iso");
    const std::vector<uint8_t> user = ReadWholeFile(plain);
    const fs::path raw = dir / "track.bin";
    const std::vector<uint8_t> track = orvel::test::Ecma130Track(
        std::vector<uint8_t>(user.begin(), user.begin() + static_cast<long>(std::min<size_t>(user.size(), 38 * 2048))),
        1);
    WriteWholeFile(raw, track.data(), track.size());
    ASSERT_LT(fs::file_size(raw), 90000u);
    struct Case {
        fs::path image;
        orvel::save_record::StreamLayout layout;
    };
    const std::vector<Case> cases = {
        {raw, {true, 16 * 2352 + 16, 2352, 1, false}},
        {plain, {true, 32768, 2048, 0, true}},
    };
    const std::vector<uint8_t> zeros(2048, 0);
    const std::vector<uint8_t> data(2048, 0x5a);
    for (const Case& c : cases) {
        for (const bool current : {true, false}) {
            SCOPED_TRACE(c.image.filename().string() + (current ? " current form" : " form before"));
            const std::vector<uint8_t> was = ReadWholeFile(c.image);
            ForgedRecord record;
            record.current = current;
            record.oldLength = uint64_t{1} << 40;
            record.layout = c.layout;
            record.pieceOffset = uint64_t{1} << 32;
            record.pieceLength = data.size();
            record.before = Crc(zeros.data(), zeros.size());
            record.after = Crc(data.data(), data.size());
            record.oldParts = OldPartsOf(c.layout, record.pieceOffset, zeros);
            record.finalLength = was.size();
            record.writtenEnd = uint64_t{1} << 40;
            record.WriteBeside(c.image, data);
            const CommandResult opened = orvel::test::RunCommand(
                "ulimit -f 65536; " + Q(ORVEL_VREL_PATH) + " " + Q(c.image) + " -x " + Q(dir / "out") +
                " </dev/null 2>&1");
            EXPECT_EQ(0, opened.exit_code) << opened.output;
            EXPECT_TRUE(Has(opened.output, "is damaged")) << opened.output;
            EXPECT_TRUE(ReadWholeFile(c.image) == was) << "the image was written or grown";
            EXPECT_TRUE(fs::exists(SaveRecordOf(c.image)));
            fs::remove(SaveRecordOf(c.image));
        }
    }
}

// A plain image saved as ".img" (the generic reader) and stopped at its
// seal, then renamed ".iso" with its record: the ISO reader puts every byte
// the record touches at the same file offset, so the record is applied.
TEST(SaveRecordBounds, ARecordAppliesThroughAReaderThatPlacesItsBytesAlike)
{
    TempDir dir;
    const fs::path source = SmallImage(dir, "source.iso");
    WriteWholeFile(dir / "added.bin", PatternBytes(40000, 9));
    const std::string save = "-a added.bin -c newdir";
    const fs::path probe = dir / "probe.img";
    fs::copy_file(source, probe);
    ASSERT_EQ(1, orvel::test::RunVrelStopped(probe, save, 0).exit_code);
    const std::string after = ReadersSee(probe, dir.path());
    const fs::path image = dir / "img.img";
    ASSERT_TRUE(orvel::test::StopAtTheSeal(source, image, save));
    const fs::path renamed = dir / "img.iso";
    fs::rename(image, renamed);
    fs::rename(SaveRecordOf(image), SaveRecordOf(renamed));
    ASSERT_NE(after, ReadersSee(renamed, dir.path()));

    const CommandResult opened = orvel::test::RunVrelStopped(renamed, "-x " + Q(dir / "out"), 0);
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(renamed))) << opened.output;
    EXPECT_EQ(after, ReadersSee(renamed, dir.path()));
}
