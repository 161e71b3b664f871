// The engine against the usual Linux FAT tools: it reads what they write,
// and they read what it writes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "fat/fat_control.h"
#include "tests/fat/fat_fixtures.h"
#include "tests/support/test_support.h"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& path)
{
    return ShellQuote(path.string());
}

struct Geometry {
    // Text, not a number, because it is pasted after mkfs.fat's -F; the test wraps it in
    // std::string to compare it by content rather than by pointer.
    const char* fat;
    int sectorBytes;
    // The product with sectorBytes is the cluster size: 512 and 64 give clusters of 32768 bytes.
    int sectorsPerCluster;
    // An entry takes 32 bytes, so 224 fill 14 sectors of 512 exactly, while 17 need 544 bytes and
    // spill into a second sector.
    int rootEntries;
    // Together with the cluster size this must suit the FAT type, which follows from the cluster
    // count (FAT12 stays below 4085): 1440 in clusters of 512 bytes is under 2880 clusters, 3000
    // is nearly 6000.
    int kilobytes;
};

class FatPeerRead : public ::testing::TestWithParam<Geometry> {};

// mkfs.fat makes the volume, mcopy fills it and mlabel names it; our
// extraction gives what mcopy's own does.
TEST_P(FatPeerRead, ExtractionEqualsThePeers)
{
    const Geometry& g = GetParam();
    TempDir dir;
    MakeSampleTree(dir / "src", 6);
    const fs::path image = dir / "peer.img";
    std::ostringstream mkfs;
    // With -C mkfs.fat creates the image file itself and takes the size in units of 1024 bytes; it
    // refuses a file that exists, so the image must not be made beforehand.
    mkfs << "mkfs.fat -C -F " << g.fat << " -S " << g.sectorBytes << " -s " << g.sectorsPerCluster << " -r "
         << g.rootEntries << " " << Q(image) << " " << g.kilobytes;
    PeerResult made = RunPeer(mkfs.str());
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // The wildcard puts the contents of src, not src itself, in the volume's root, so the
    // extracted tree compares directly with dir / "src".
    made = RunPeer("mcopy -s -m -i " + Q(image) + " " + Q(dir / "src") + "/* ::/");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    made = RunPeer("mlabel -i " + Q(image) + " ::Peer_Label");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    fs::create_directories(dir / "theirs");
    made = RunPeer("mcopy -s -n -m -i " + Q(image) + " ::/* " + Q(dir / "theirs") + "/");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const PeerResult ours = RunFatimage("extract " + Q(image) + " " + Q(dir / "ours"));
    ASSERT_EQ(ours.exit_code, 0) << ours.output;
    EXPECT_EQ(CompareTrees(dir / "ours", dir / "theirs", true), "");
    // The second comparison goes back to the source files, so a mistake that both extractions
    // share would still show.
    EXPECT_EQ(CompareTrees(dir / "ours", dir / "src", false), "");

    OrvelFATControl control;
    ASSERT_EQ(OpenFat(control, image), 0);
    // mlabel stores the label in upper case, hence the change from Peer_Label.
    EXPECT_EQ(control.VolumeLabel, "PEER_LABEL");
    EXPECT_EQ(control.FATBits, std::string(g.fat) == "12" ? 12u : 16u);
}

// Root sizes that leave a partial root sector are not among them: fsck.fat
// refuses such volumes and the tools disagree on where the data starts (we
// take the next whole sector).  mkfs.fat rounds -r 17 up on the 8 MB volume.
INSTANTIATE_TEST_SUITE_P(Geometries, FatPeerRead,
                         ::testing::Values(Geometry{"12", 512, 1, 224, 1440}, Geometry{"12", 512, 1, 112, 1440}, Geometry{"12", 512, 4, 17, 8000},
                                           Geometry{"12", 1024, 2, 64, 4000}, Geometry{"12", 2048, 4, 128, 8000},
                                           Geometry{"12", 4096, 1, 256, 8000}, Geometry{"12", 512, 64, 512, 20000},
                                           Geometry{"16", 512, 4, 512, 32768}, Geometry{"16", 2048, 1, 512, 12000},
                                           Geometry{"16", 4096, 2, 1024, 40000},
                                           Geometry{"16", 512, 1, 256, 3000}));

// Short names of each folder as mdir lists them; fails on a repeat.
std::string RepeatedShortNames(const std::string& listing)
{
    std::istringstream lines(listing);
    std::string line, folder;
    // Keyed by the folder's heading line, so the same short name in two folders is no repeat.
    std::map<std::string, std::set<std::string>> seen;
    std::ostringstream out;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory for ", 0) == 0) {
            folder = line;
            continue;
        }
        // A file line is known by its date, whose year starts with 20 after a space; a folder line
        // also by <DIR>.
        const bool entry = line.find("<DIR>") != std::string::npos || line.find(" 20") != std::string::npos;
        // The length test comes first: it guards line[0] on an empty line and the 12 characters
        // taken below. The dot test drops the "." and ".." entries.
        if (line.size() < 13 || line[0] == ' ' || line[0] == '.' || !entry)
            continue;
        // Eight columns of name, a space and three of extension, as in "RENAME~0 TXT".
        const std::string shortName = line.substr(0, 12);
        if (!seen[folder].insert(shortName).second)
            out << folder << ": " << shortName << "\n";
    }
    // Empty means no repeat, but also that no entry was recognised; the caller's search for a
    // known short name shows that the listing had entries.
    return out.str();
}

// 300 files in three levels added, then renamed, moved, deleted, a folder
// made and the volume labelled: the peers check and read the result.
TEST(FatPeerWrite, EditedImageIsSoundForThePeers)
{
    TempDir dir;
    MakeSampleTree(dir / "src", 60);
    const fs::path image = dir / "disk.ima";
    ASSERT_EQ(RunFatimage("new 1 " + Q(image)).exit_code, 0);
    PeerResult r = RunFatimage("add " + Q(image) + " / " + Q(dir / "src"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The source tree doubles as the expected result: once it has been added, each edit of the
    // image is repeated on it with the host's own file calls. An edit added to one side needs its
    // twin on the other.
    const fs::path expected = dir / "src";
    r = RunFatimage("rename " + Q(image) + " '/src/UPPER/UPPER.TXT' 'renamed with a long name.txt'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    fs::rename(expected / "UPPER/UPPER.TXT", expected / "UPPER/renamed with a long name.txt");
    r = RunFatimage("rename " + Q(image) + " '/src/UPPER/readme.txt' moved-readme.txt");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = RunFatimage("move " + Q(image) + " '/src/UPPER/moved-readme.txt' '/src/Mixed Case Folder/level two'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // One host rename stands for two image edits, the rename to moved-readme.txt and the move to
    // the other folder.
    fs::rename(expected / "UPPER/readme.txt", expected / "Mixed Case Folder/level two/moved-readme.txt");
    r = RunFatimage("delete " + Q(image) + " '/src/MiXeD.CaSe'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    fs::remove(expected / "MiXeD.CaSe");
    r = RunFatimage("mkdir " + Q(image) + " /src 'Brand New'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    fs::create_directory(expected / "Brand New");
    r = RunFatimage("label " + Q(image) + " 'Orvel Test'");
    ASSERT_EQ(r.exit_code, 0) << r.output;

    // -n only checks and never repairs, so the later steps read the image as the engine left it.
    const PeerResult fsck = RunPeer("fsck.fat -n -V " + Q(image));
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    // -/ descends into the folders and -a includes hidden files, so the search for repeats covers
    // the whole volume.
    const PeerResult mdir = RunPeer("mdir -/ -a -i " + Q(image) + " ::/");
    ASSERT_EQ(mdir.exit_code, 0) << mdir.output;
    EXPECT_EQ(RepeatedShortNames(mdir.output), "");
    // The short name made for "renamed with a long name.txt": six characters, a tail that counts
    // from ~0, and the extension.
    EXPECT_NE(mdir.output.find("RENAME~0 TXT"), std::string::npos) << mdir.output;
    const PeerResult label = RunPeer("mlabel -s -i " + Q(image) + " ::");
    EXPECT_NE(label.output.find("ORVEL TEST"), std::string::npos) << label.output;

    fs::create_directories(dir / "mcopy");
    r = RunPeer("mcopy -s -n -i " + Q(image) + " ::/src " + Q(dir / "mcopy") + "/");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Adding the folder src put it in the image as /src, so both peers' output is compared one
    // level down.
    EXPECT_EQ(CompareTrees(dir / "mcopy" / "src", expected, false), "");
    r = RunPeer("7zz x -y -o" + Q(dir / "7z") + " " + Q(image));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(CompareTrees(dir / "7z" / "src", expected, false), "");

    // Taken after the checks and just before saveas, to show that saving a copy leaves the source
    // image unchanged byte for byte.
    const auto before = ReadWholeFile(image);
    r = RunFatimage("saveas " + Q(image) + " " + Q(dir / "copy.ima"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(ReadWholeFile(image), before);
    EXPECT_EQ(RunPeer("fsck.fat -n " + Q(dir / "copy.ima")).exit_code, 0);
}

TEST(FatPeerWrite, DriverReportsFailuresWithTheirCode)
{
    TempDir dir;
    const fs::path image = dir / "disk.ima";
    ASSERT_EQ(RunFatimage("new 4 " + Q(image)).exit_code, 0);
    PeerResult r = RunFatimage("add " + Q(image) + " / " + Q(dir / "missing"));
    EXPECT_NE(r.exit_code, 0);
    // Matched word for word, so rewording the engine's message breaks this test; the checks below
    // look for the code alone.
    EXPECT_NE(r.output.find("0x4000C: Can't found the specified file."), std::string::npos) << r.output;
    // Here the image itself is absent, which has a code of its own, apart from that of a missing
    // file to add.
    r = RunFatimage("ls " + Q(dir / "nothing.ima"));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("0x40002"), std::string::npos) << r.output;
    WriteWholeFile(dir / "big.bin", std::string(400000, 'b'));
    // This file does exist, so the refusal must carry a different code from the missing one above.
    r = RunFatimage("add " + Q(image) + " / " + Q(dir / "big.bin"));
    EXPECT_NE(r.output.find("0x40009"), std::string::npos) << r.output;
    // An image kind that new does not accept must end in a failing exit code; the message is not
    // checked.
    EXPECT_EQ(RunFatimage("new 9 " + Q(dir / "x.ima")).exit_code != 0, true);
}

}  // namespace
}  // namespace orvel::test
