// An image holding a file of 4 GiB or more, made by xorriso at ISO level 3
// (the file recorded in two extents), edited by vrel in place and saved to a
// new file through the document: the file comes out whole to xorriso and
// 7-Zip, and a save that a file system cannot take is refused before the
// image changes.  The 4 GiB file is sparse, the image is made sparse and
// every save keeps it so: nothing here writes or reads 4 GiB of real data.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;
using orvel::test::RunVrelOnImage;

namespace {

constexpr uint64_t kBigSize = 4ull * 1024 * 1024 * 1024 + 1000;  // two extents: 0xFFFFF800 + 3048 bytes
constexpr size_t kMarkBytes = 5000;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string Mark(unsigned seed)
{
    std::string bytes(kMarkBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37 + seed * 11 + (i >> 7)) & 0xFF);
    return bytes;
}

void MustRun(const std::string& command)
{
    auto result = RunCommand(command);
    ASSERT_EQ(0, result.exit_code) << command << "\n" << result.output;
}

// The sparse source tree and xorriso's image of it, written sparse through
// a pipe.
void MakeBigImage(const fs::path& dir, const fs::path& image)
{
    fs::create_directories(dir / "src");
    const fs::path big = dir / "src" / "big.bin";
    WriteWholeFile(big, Mark(1));
    fs::resize_file(big, kBigSize);
    {
        const int fd = ::open(big.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string tail = Mark(2);
        ASSERT_EQ(static_cast<ssize_t>(tail.size()),
                  ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kBigSize - tail.size())));
        ::close(fd);
    }
    WriteWholeFile(dir / "src" / "small.txt", std::string("small file\n"));
    MustRun("xorriso -as mkisofs -quiet -R -J -iso-level 3 -V BIG -o - " + Q(dir / "src") +
            " 2>/dev/null | dd of=" + Q(image) + " bs=1M iflag=fullblock conv=sparse status=none");
    ASSERT_GT(fs::file_size(image), kBigSize);
}

// The data regions of a sparse file (their bytes while small) and its
// length: what a refused save must leave exactly as it was, read without
// the holes.
struct DataRegion {
    off_t At = 0;
    uint64_t Length = 0;
    std::vector<uint8_t> Bytes;
    bool operator==(const DataRegion&) const = default;
};
struct SparseFile {
    uint64_t Length = 0;
    std::vector<DataRegion> Regions;
    bool operator==(const SparseFile&) const = default;
};
// Bytes that are not holes: a save that wrote the big file's zeros out
// would show here.
constexpr uint64_t kMostDataBytes = 64ull << 20;

SparseFile DataRegions(const fs::path& path)
{
    SparseFile file;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return file;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    file.Length = static_cast<uint64_t>(end);
    for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0 && at < end;) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        DataRegion region{at, static_cast<uint64_t>(hole - at), {}};
        if (region.Length <= kMostDataBytes) {
            region.Bytes.resize(region.Length);
            if (::pread(fd, region.Bytes.data(), region.Bytes.size(), at) != static_cast<ssize_t>(region.Length))
                region.Bytes.clear();
        }
        file.Regions.push_back(std::move(region));
        at = ::lseek(fd, hole, SEEK_DATA);
    }
    ::close(fd);
    return file;
}

uint64_t DataBytes(const SparseFile& file)
{
    uint64_t total = 0;
    for (const DataRegion& region : file.Regions) total += region.Length;
    return total;
}

// What xorriso sees of the big file in one tree: its size (ls -l form) and
// the extents its records name, whose first and last bytes are read from
// the image where xorriso says they lie (a slice extracted through xorriso
// would read the whole file up to it).
void ExpectBigFileWhole(const fs::path& image, const std::string& tree)
{
    const bool joliet = tree == "joliet";
    const std::string indev = "xorriso -indev " + Q(image) + " -rockridge " + (joliet ? "off" : "on") + " -joliet " +
                              (joliet ? "on" : "off");
    auto listing = RunCommand(indev + " -lsl /big.bin 2>/dev/null");
    EXPECT_NE(std::string::npos, listing.output.find(" " + std::to_string(kBigSize) + " "))
        << tree << "\n" << listing.output;
    auto sections = RunCommand(indev + " -find /big.bin -exec report_sections -- 2>/dev/null");
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // first byte in the image, bytes
    std::istringstream lines(sections.output);
    const std::regex section(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,.*)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, section))
            extents.emplace_back(std::stoull(m[1]) * 2048, std::stoull(m[2]));
    }
    ASSERT_GE(extents.size(), 2u) << tree << "\n" << sections.output;
    uint64_t total = 0;
    for (const auto& extent : extents) total += extent.second;
    EXPECT_EQ(kBigSize, total) << tree;
    const auto bytesAt = [&](uint64_t at) {
        std::string bytes(kMarkBytes, '\0');
        const int fd = ::open(image.c_str(), O_RDONLY);
        const bool read = fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                                         static_cast<ssize_t>(bytes.size());
        if (fd >= 0)
            ::close(fd);
        return read ? bytes : std::string();
    };
    EXPECT_TRUE(Mark(1) == bytesAt(extents.front().first)) << tree;
    EXPECT_TRUE(Mark(2) == bytesAt(extents.back().first + extents.back().second - kMarkBytes)) << tree;
}

// 7-Zip's listing: the file with its whole size.
void ExpectSevenZipSize(const fs::path& image, const std::string& type)
{
    auto listing = RunCommand("7zz l " + type + " " + Q(image));
    EXPECT_EQ(0, listing.exit_code) << listing.output;
    const std::regex line(" " + std::to_string(kBigSize) + R"( +\d+  (\w+/)?big\.bin\n)");
    EXPECT_TRUE(std::regex_search(listing.output, line)) << listing.output;
}

TEST(MultiExtentImage, SavedInPlaceAndToANewFileWholeAndRefusedBeforeWritingWhereItCannotGo)
{
    TempDir dir;
    const fs::path image = dir / "big.iso";
    ASSERT_NO_FATAL_FAILURE(MakeBigImage(dir.path(), image));

    // In place: a new label, then a folder and a file in a second save.
    auto result = RunVrelOnImage(image, "-l NEW");
    ASSERT_EQ(1, result.exit_code) << result.output;
    WriteWholeFile(dir / "added.txt", std::string("added\n"));
    result = RunVrelOnImage(image, "-c newdir -a added.txt");
    ASSERT_EQ(1, result.exit_code) << result.output;
    for (const char* tree : {"rockridge", "joliet"}) ExpectBigFileWhole(image, tree);
    auto plain = RunCommand("isoinfo -l -i " + Q(image));
    EXPECT_NE(std::string::npos, plain.output.find(" BIG.BIN \n")) << plain.output;
    EXPECT_NE(std::string::npos, plain.output.find("NEWDIR")) << plain.output;
    EXPECT_NE(std::string::npos, RunCommand("isoinfo -d -i " + Q(image)).output.find("Volume id: NEW"));
    ExpectSevenZipSize(image, "");
    auto kept = DataRegions(image);
    EXPECT_LT(DataBytes(kept), kMostDataBytes);

    // Saves that a file system cannot take leave the image as it was.
    result = RunVrelOnImage(image, "-ah");
    EXPECT_EQ(0, result.exit_code) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("HFS")) << result.output;
    EXPECT_TRUE(kept == DataRegions(image));
    struct Refusal {
        const char* what;
        int expected;
    };
    for (const Refusal& refusal : {Refusal{"xbox", kImageFileTooLarge}, Refusal{"grown disk file", kImageFileTooLarge}}) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        if (std::string(refusal.what) == "xbox") {
            doc.XboxEnabled = 1;
        } else {
            WriteWholeFile(dir / "grows.bin", std::string("small when added"));
            ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "grows.bin").c_str(), nullptr));
            fs::resize_file(dir / "grows.bin", 1ull << 32);
        }
        doc.SetModified(1);
        EXPECT_EQ(refusal.expected, doc.SaveInPlace(nullptr, nullptr)) << refusal.what;
        EXPECT_TRUE(kept == DataRegions(image)) << refusal.what;
    }

    // HFS+ beside ISO 9660 holds it: one fork of the whole size, read by
    // 7-Zip, on a sparse copy.
    MustRun("cp --sparse=always " + Q(image) + " " + Q(dir / "hfsplus.iso"));
    result = RunVrelOnImage(dir / "hfsplus.iso", "-ah+");
    ASSERT_EQ(1, result.exit_code) << result.output;
    ExpectSevenZipSize(dir / "hfsplus.iso", "-thfs");
    ExpectBigFileWhole(dir / "hfsplus.iso", "rockridge");
    fs::remove(dir / "hfsplus.iso");

    // To a new file, with UDF as well: sparse again, the file whole in the
    // ISO 9660, Joliet and UDF trees.
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    doc.UDFEnabled = 1;
    doc.SetModified(1);
    const fs::path copy = dir / "copy.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    for (const char* tree : {"rockridge", "joliet"}) ExpectBigFileWhole(copy, tree);
    ExpectSevenZipSize(copy, "-tudf");
    ExpectSevenZipSize(copy, "-tiso");
    EXPECT_LT(DataBytes(DataRegions(copy)), kMostDataBytes);
}

}  // namespace
