// Saving a fixed tree with a pinned clock gives exactly the bytes it gave when
// these checksums were taken.  The copying, the directory writers and the
// short names are tuned for speed; none of that may change a byte of the
// image.  A checksum that moves here means the output changed: find out why
// before taking the new value.
//
// The tree is made by the test (fixed contents, modes and times), so the
// checksums do not depend on the machine.  They were taken from the writer
// as it stood before the copy pipeline, the batched writes and the one-stat
// adding went in.  The three with a Joliet tree were taken again when
// Joliet names stopped being cut at 64 units (the long name of docs/ and
// the case twins' numbered name changed; with the old names the bytes were
// still the old ones).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "imagefiles/md5.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file_time.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// 2021-03-04 05:06:07 UTC.
constexpr uint64_t kPinnedSeconds = 1614834367;

orvel::platform::FileTime PinnedClock()
{
    return {orvel::platform::kUnixEpochFileTime + kPinnedSeconds * orvel::platform::kFileTimeTicksPerSecond};
}

struct PinClock {
    PinClock() { orvel::platform::SetClockForTests(PinnedClock); }
    ~PinClock() { orvel::platform::SetClockForTests(nullptr); }
};

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
    return data;
}

void SetTimes(const fs::path& path, long seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

void File(const fs::path& path, size_t size, unsigned seed)
{
    WriteWholeFile(path, Pattern(size, seed));
    fs::permissions(path, fs::perms(0644));
    SetTimes(path, 1500000000 + seed * 3607);
}

// Sizes around sector and copy-piece edges, names that need short forms
// (one shared long prefix, 8.3 names that collide with made ones, case
// twins), non-ASCII and long names, and a few levels of folders.
void MakeTree(const fs::path& root)
{
    fs::create_directories(root / "docs" / "deep" / "er" / "and" / "deeper");
    fs::create_directories(root / "Same Prefix");
    fs::create_directories(root / "empty");
    const size_t sizes[] = {0, 1, 2047, 2048, 2049, 131072, 131073, 262144 + 5, 1048576 + 999, 3 * 1048576 + 17};
    unsigned seed = 1;
    for (size_t size : sizes)
        File(root / ("size_" + std::to_string(size) + ".bin"), size, seed++);
    for (int i = 0; i < 40; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "averylongsharedprefix_%03d.txt", i);
        File(root / "Same Prefix" / name, static_cast<size_t>(i * 100), seed++);
    }
    File(root / "Same Prefix" / "AVERYL~1.TXT", 10, seed++);
    File(root / "Same Prefix" / "averyl~2.txt", 11, seed++);
    File(root / "Same Prefix" / "Readme.txt", 12, seed++);
    File(root / "Same Prefix" / "README.TXT", 13, seed++);
    File(root / "Same Prefix" / "no_extension_but_long", 14, seed++);
    File(root / "Same Prefix" / "many.dots.in.this.name.tar.gz", 15, seed++);
    File(root / "docs" / "Gr\xC3\xBC\xC3\x9F" "e-\xC3\xB1-\xE6\x97\xA5\xE6\x9C\xAC.txt", 5000, seed++);
    File(root / "docs" / std::string(150, 'L').append(".long"), 70000, seed++);
    File(root / "docs" / "deep" / "er" / "and" / "deeper" / "bottom.dat", 9000, seed++);
    File(root / "docs" / "deep" / "er" / "middle file with spaces.txt", 300, seed++);
    const char* folders[] = {"docs/deep/er/and/deeper", "docs/deep/er/and", "docs/deep/er", "docs/deep", "docs",
                             "Same Prefix", "empty", ""};
    long when = 1400000000;
    for (const char* folder : folders) {
        fs::permissions(root / folder, fs::perms(0755));
        SetTimes(root / folder, when += 86401);
    }
}

std::string Md5Hex(const std::vector<uint8_t>& data)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(data.data(), data.size(), &context);
    uint8_t digest[kMD5DigestSize];
    MD5Final(&context, digest);
    std::string hex;
    char two[3];
    for (uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

struct Reference {
    const char* name;
    void (*configure)(OrvelISOControl&);
    const char* md5;
};

class SaveReference : public ::testing::TestWithParam<Reference> {};

TEST_P(SaveReference, SavedImageKeepsItsBytes)
{
    PinClock pin;
    TempDir dir;
    MakeTree(dir / "src");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    GetParam().configure(doc);
    doc.SetModified(1);
    OrvelISONodeObject* added = nullptr;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src").c_str(), &added));
    ASSERT_EQ(0, doc.SaveToFile((dir / "out.iso").c_str(), nullptr, nullptr));
    EXPECT_EQ(GetParam().md5, Md5Hex(ReadWholeFile(dir / "out.iso")));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SaveReference,
    ::testing::Values(
        Reference{"JolietRockRidge",
                  [](OrvelISOControl& d) {
                      d.JolietEnabled = 1;
                      d.RockRidgeEnabled = 1;
                  },
                  "73f5aa4531453df8facc412829f4e095"},
        Reference{"Level1Joliet",
                  [](OrvelISOControl& d) {
                      d.JolietEnabled = 1;
                      d.ISOLevel = 0;
                  },
                  "01d10159e55651fd107167b88954da8c"},
        Reference{"Level1Only",
                  [](OrvelISOControl& d) {
                      d.JolietEnabled = 0;
                      d.ISOLevel = 0;
                  },
                  "990644b51eccb77630c8762f6191f8a7"},
        Reference{"EveryFileSystem",
                  [](OrvelISOControl& d) {
                      d.JolietEnabled = 1;
                      d.RockRidgeEnabled = 1;
                      d.UDFEnabled = 1;
                      d.HFSPlusEnabled = 1;
                  },
                  "cb36560f93bee03322246aae5113ca5f"},
        Reference{"UdfOnlyAndHfs",
                  [](OrvelISOControl& d) {
                      d.ISO9660Enabled = 0;
                      d.UDFEnabled = 1;
                      d.HFSEnabled = 1;
                  },
                  "656d5d949ebd9267e36e615e0d0cdada"}),
    [](const ::testing::TestParamInfo<Reference>& info) { return std::string(info.param.name); });

}  // namespace
