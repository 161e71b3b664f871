// The two volumes of an ISO 9660 + HFS/HFS+ hybrid need not hold the same
// files: a classic Mac/PC disc hides its Mac-only files from ISO 9660 and
// its PC-only files from the Apple volume.  Every save keeps each volume's
// own files, bytes and names, judged by readers we did not write: isoinfo
// for ISO 9660, the hfsutils for HFS, sleuthkit for HFS+.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::HfsPartition;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteTestFiles;

namespace {

using Names = std::set<std::string>;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// One file on both volumes, one whose ISO 9660 name is cut to 8.3, one on
// each volume alone, and a folder.
const std::map<std::string, std::string>& Files()
{
    static const std::map<std::string, std::string> files = {
        {"both.txt", PatternBytes(1000, 1)},
        {"Long File Name.text", PatternBytes(2000, 2)},
        {"onlyhfs.txt", PatternBytes(700, 3)},
        {"onlyiso.txt", PatternBytes(800, 4)},
        {"sub/inner.txt", PatternBytes(300, 5)},
    };
    return files;
}

struct HiddenCase {
    const char* name;
    bool plus;
    const char* command;  // the writer, with its options to hide one file from each volume
};

const HiddenCase kHiddenCases[] = {
    {"GenisoimageHFS", false, "genisoimage -quiet -hfs -hide onlyhfs.txt -hide-hfs onlyiso.txt"},
    {"XorrisoHFSPlus", true,
     "xorriso -as mkisofs -quiet --norock -hfsplus -hide onlyhfs.txt -hide-hfsplus onlyiso.txt"},
};

// Every path of the ISO 9660 tree, as isoinfo lists it.
Names IsoNames(const fs::path& image)
{
    Names names;
    std::istringstream lines(MustRunCommand("isoinfo -f -i " + Q(image)));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.insert(line.size() > 2 && line.compare(line.size() - 2, 2, ";1") == 0 ? line.substr(0, line.size() - 2)
                                                                                         : line);
    return names;
}

// The file's bytes, under its name with or without the version.
std::string IsoFile(const fs::path& image, const std::string& path)
{
    const std::string bytes = RunCommand("isoinfo -i " + Q(image) + " -x " + ShellQuote(path) + " 2>/dev/null").output;
    return bytes.empty() ? RunCommand("isoinfo -i " + Q(image) + " -x " + ShellQuote(path + ";1") + " 2>/dev/null").output
                         : bytes;
}

// Every path of the Apple volume ("/"-separated), as hls (HFS) or fls (HFS+)
// lists it; fls's own metadata files are left out.
Names AppleNames(const fs::path& image, bool plus, const fs::path& home)
{
    Names names;
    if (plus) {
        const auto [offset, length] = HfsPartition(image);
        std::istringstream lines(
            MustRunCommand("fls -f hfs -r -p -o " + std::to_string(offset / 512) + " " + Q(image)));
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && line[tab + 1] != '$')
                names.insert("/" + line.substr(tab + 1));
        }
        return names;
    }
    const std::string env = orvel::test::HfsutilsEnvironment(home);
    MustRunCommand(env + "hmount " + Q(image));
    // hls -R names each folder (":sub:") before its entries; -F marks folders with ':'.
    std::istringstream lines(MustRunCommand(env + "hls -R -1 -F"));
    std::string folder = "/";
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        if (line.front() == ':' && line.back() == ':') {
            folder = "/";
            const std::string inner = line.substr(1, line.size() - 2);
            if (!inner.empty()) {
                std::string path = inner;
                for (char& c : path)
                    if (c == ':')
                        c = '/';
                folder = "/" + path.substr(path.find('/') == std::string::npos ? path.size() : path.find('/') + 1);
                if (folder.back() != '/')
                    folder += '/';
            }
            continue;
        }
        names.insert(folder + (line.back() == ':' ? line.substr(0, line.size() - 1) : line));
    }
    RunCommand(env + "humount");
    return names;
}

std::string AppleFile(const fs::path& image, bool plus, const std::string& name, const fs::path& home)
{
    if (plus) {
        const auto [offset, length] = HfsPartition(image);
        const std::string at = " -f hfs -o " + std::to_string(offset / 512) + " " + Q(image);
        const std::string inode = MustRunCommand("ifind -n " + ShellQuote(name) + at);
        return MustRunCommand("icat" + at + " " + inode.substr(0, inode.find('\n')));
    }
    const std::string env = orvel::test::HfsutilsEnvironment(home);
    MustRunCommand(env + "hmount " + Q(image));
    const fs::path out = home / "apple.out";
    fs::remove(out);
    MustRunCommand(env + "hcopy -r " + ShellQuote(":" + name) + " " + Q(out));
    RunCommand(env + "humount");
    const std::vector<uint8_t> bytes = ReadWholeFile(out);
    return std::string(bytes.begin(), bytes.end());
}

Names With(Names names, const std::string& added)
{
    names.insert(added);
    return names;
}

bool ListsCaseless(const Names& names, const std::string& wanted)
{
    for (std::string name : names) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == wanted)
            return true;
    }
    return false;
}

class HiddenFromOneVolume : public ::testing::TestWithParam<HiddenCase> {};

// The source shows its Apple names; after a save to a new file and two
// saves in place each volume lists what it listed (and the new folder), no
// more: the file hidden from it stays hidden, the one only it held stays
// there with its bytes, and the ISO 9660 names are the source's own.
TEST_P(HiddenFromOneVolume, EverySaveKeepsEachVolumesOwnFiles)
{
    const HiddenCase& c = GetParam();
    TempDir dir;
    WriteTestFiles(dir / "src", Files());
    const fs::path source = dir / "h.iso";
    MustRunCommand(std::string(c.command) + " -o " + Q(source) + " " + Q(dir / "src"));
    const Names iso = IsoNames(source), apple = AppleNames(source, c.plus, dir.path());
    ASSERT_FALSE(ListsCaseless(iso, "/onlyhfs.txt")) << "the case is not shown";
    ASSERT_TRUE(ListsCaseless(apple, "/onlyhfs.txt"));
    ASSERT_FALSE(ListsCaseless(apple, "/onlyiso.txt")) << "the case is not shown";

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    for (const char* name : {"both.txt", "Long File Name.text", "onlyhfs.txt", "sub"})
        EXPECT_NE(nullptr, doc.RootFolder->FindChild(name)) << "the Apple name " << name << " is not shown";
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
    const fs::path copy = dir / "new.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    std::vector<std::pair<fs::path, std::string>> saved = {{copy, "newdir"}};
    for (const char* folder : {"second", "third"}) {
        ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, folder));
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    }
    saved.push_back({source, ""});
    for (const auto& [image, only] : saved) {
        SCOPED_TRACE(image.filename().string());
        Names isoWanted = With(iso, "/NEWDIR"), appleWanted = With(apple, "/newdir");
        if (only.empty()) {
            for (const char* folder : {"second", "third"}) {
                isoWanted.insert("/" + AsciiUpper(folder));
                appleWanted.insert(std::string("/") + folder);
            }
        }
        EXPECT_EQ(isoWanted, IsoNames(image));
        EXPECT_EQ(appleWanted, AppleNames(image, c.plus, dir.path()));
        EXPECT_TRUE(Files().at("onlyhfs.txt") == AppleFile(image, c.plus, "onlyhfs.txt", dir.path()));
        EXPECT_TRUE(Files().at("onlyiso.txt") == IsoFile(image, "/ONLYISO.TXT"));
        EXPECT_TRUE(Files().at("Long File Name.text") == AppleFile(image, c.plus, "Long File Name.text", dir.path()));
    }
}

// The files of a UDF volume, as 7-Zip reads them (its UDF reader alone).
std::map<std::string, std::string> UDFFiles(const fs::path& image, const fs::path& out)
{
    fs::remove_all(out);
    MustRunCommand("7zz x -tudf -y -o" + Q(out) + " " + Q(image));
    return orvel::test::ReadTree(out);
}

// With the Apple volume switched off (by vrel's -rh or -rh+ and a save in
// place, or the properties dialog and a save to a new file), the files it
// alone held, which the document showed, go into the volumes written: ISO
// 9660 and UDF list them with their bytes, beside what they listed before.
// Written without ISO 9660 (-au+), UDF takes them as well; the Apple volume
// written alone takes the files ISO 9660 alone held.
TEST_P(HiddenFromOneVolume, SwitchingTheAppleVolumeOffKeepsItsOwnFiles)
{
    const HiddenCase& c = GetParam();
    TempDir dir;
    WriteTestFiles(dir / "src", Files());
    const fs::path inPlace = dir / "h.iso";
    MustRunCommand(std::string(c.command) + " -o " + Q(inPlace) + " " + Q(dir / "src"));
    ASSERT_FALSE(ListsCaseless(IsoNames(inPlace), "/onlyhfs.txt")) << "the case is not shown";

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(inPlace.c_str(), false, nullptr, nullptr));
    ASSERT_NE(nullptr, doc.RootFolder->FindChild("onlyhfs.txt")) << "the document does not show the file";
    doc.HFSEnabled = doc.HFSPlusEnabled = 0;
    doc.UDFEnabled = 1;
    doc.SetModified(1);
    const fs::path copy = dir / "new.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    ASSERT_EQ(0, doc.CloseImage());

    // UDF alone (-au+) is all the other side has: it takes them too, while
    // the Apple volume keeps them.
    // The Apple volume written alone (-au+ -ru) takes what ISO 9660 alone
    // held.
    const fs::path udfOnly = dir / "udfonly.iso", appleOnly = dir / "appleonly.iso";
    fs::copy_file(inPlace, udfOnly);
    fs::copy_file(inPlace, appleOnly);
    for (const auto& [image, commands] :
         {std::pair{inPlace, c.plus ? "-rh+ -au" : "-rh -au"}, {udfOnly, "-au+"}, {appleOnly, "-au+ -ru"}}) {
        const auto run = orvel::test::RunVrelOnImage(image, commands);
        ASSERT_EQ(1, run.exit_code) << run.output;
        ASSERT_NE(std::string::npos, run.output.find("ok")) << run.output;
    }
    EXPECT_TRUE(ListsCaseless(AppleNames(udfOnly, c.plus, dir.path()), "/onlyhfs.txt"));
    const Names apple = AppleNames(appleOnly, c.plus, dir.path());
    const auto onlyISO = std::find_if(apple.begin(), apple.end(), [](const std::string& name) {
        return ListsCaseless({name}, "/onlyiso.txt");
    });
    ASSERT_NE(apple.end(), onlyISO) << ::testing::PrintToString(apple);
    EXPECT_TRUE(Files().at("onlyiso.txt") == AppleFile(appleOnly, c.plus, onlyISO->substr(1), dir.path()));
    EXPECT_TRUE(Files().at("onlyhfs.txt") == AppleFile(appleOnly, c.plus, "onlyhfs.txt", dir.path()));
    for (const fs::path& image : {copy, inPlace, udfOnly}) {
        SCOPED_TRACE(image.filename().string());
        if (image != udfOnly) {
            const Names iso = IsoNames(image);
            for (const char* name : {"/onlyhfs.txt", "/onlyiso.txt", "/both.txt", "/sub/inner.txt"})
                EXPECT_TRUE(ListsCaseless(iso, name)) << name << " missing from " << ::testing::PrintToString(iso);
            EXPECT_TRUE(Files().at("onlyhfs.txt") == IsoFile(image, "/ONLYHFS.TXT"));
            EXPECT_TRUE(Files().at("onlyiso.txt") == IsoFile(image, "/ONLYISO.TXT"));
        }
        // UDF takes the names the document shows: the Apple volume's, or
        // the ISO 9660 names of the files it did not hold.
        std::map<std::string, std::string> udf;
        for (const auto& [path, bytes] : UDFFiles(image, dir / "udf")) {
            std::string name = path;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            udf.emplace(name, bytes);
        }
        for (const char* name : {"onlyhfs.txt", "onlyiso.txt", "both.txt"}) {
            const auto it = udf.find(name);
            ASSERT_NE(udf.end(), it) << name << " missing from UDF " << ::testing::PrintToString(udf.size());
            EXPECT_TRUE(Files().at(name) == it->second) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, HiddenFromOneVolume, ::testing::ValuesIn(kHiddenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file hidden in ISO 9660 (the record's existence bit) that the Apple
// volume shows: a save keeps each volume's flag its own.  genisoimage
// hides such a file from both, so its record's bit is set by hand.
TEST(HybridVolumes, EachVolumeKeepsItsOwnHiddenFlag)
{
    TempDir dir;
    WriteTestFiles(dir / "src", {{"shy.txt", PatternBytes(100, 8)}, {"open.txt", PatternBytes(100, 9)}});
    const fs::path source = dir / "h.iso";
    MustRunCommand("genisoimage -quiet -hfs -o " + Q(source) + " " + Q(dir / "src"));
    {
        std::vector<uint8_t> bytes = ReadWholeFile(source);
        const std::string id = "SHY.TXT;1";
        const auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
        ASSERT_NE(bytes.end(), at);
        const size_t identifier = static_cast<size_t>(at - bytes.begin());
        ASSERT_EQ(id.size(), bytes[identifier - 1]) << "not a directory record";
        bytes[identifier - 33 + 25] |= 1;  // the record's flags: existence (hidden)
        orvel::test::WriteWholeFile(source, bytes.data(), bytes.size());
    }
    auto isoHidden = [](const fs::path& image) {
        const std::string listing = MustRunCommand("isoinfo -l -i " + Q(image));
        const size_t at = listing.find("SHY.TXT");
        return at != std::string::npos && listing.rfind(" 01]", at) > listing.rfind('\n', at);
    };
    const std::string env = orvel::test::HfsutilsEnvironment(dir.path());
    auto appleInvisible = [&env](const fs::path& image) {
        const std::string listing =
            MustRunCommand(env + "hmount " + Q(image) + " >/dev/null && " + env + "hls -la; " + env + "humount");
        const size_t at = listing.find("shy.txt");
        return at != std::string::npos && listing[listing.rfind('\n', at) + 2] == 'i';
    };
    ASSERT_TRUE(isoHidden(source)) << "the case is not shown";
    ASSERT_FALSE(appleInvisible(source));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
    const fs::path copy = dir / "new.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    for (const fs::path& image : {copy, source}) {
        SCOPED_TRACE(image.filename().string());
        EXPECT_TRUE(isoHidden(image));
        EXPECT_FALSE(appleInvisible(image));
    }
}

// An HFS+ volume written beside an HFS one takes the whole names the Rock
// Ridge and Joliet trees hold, not the HFS volume's cut ones.
TEST(HybridVolumes, HFSPlusFromAnHFSHybridTakesTheWholeNames)
{
    TempDir dir;
    const std::string longName = "a name longer than HFS takes, with its end.txt";
    WriteTestFiles(dir / "src", {{longName, PatternBytes(1500, 6)}, {"Caf\xc3\xa9.txt", PatternBytes(10, 7)}});
    const fs::path source = dir / "h.iso";
    MustRunCommand("genisoimage -quiet -R -J -joliet-long -hfs -o " + Q(source) + " " + Q(dir / "src"));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(1, doc.HFSFound);
    doc.HFSPlusEnabled = 1;
    doc.SetModified(1);
    const fs::path copy = dir / "plus.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    const Names names = AppleNames(copy, true, dir.path());
    EXPECT_TRUE(names.count("/" + longName)) << ::testing::PrintToString(names);
    EXPECT_TRUE(names.count("/" + orvel::test::Decomposed("Caf\xc3\xa9.txt"))) << ::testing::PrintToString(names);
    EXPECT_TRUE(PatternBytes(1500, 6) == AppleFile(copy, true, longName, dir.path()));
}

// HFS+ keeps names decomposed, ISO 9660 and Joliet precomposed: a folder
// with a non-ASCII name that one save made is the same folder to the next,
// which puts a file added into it on HFS+ too (vrel in place, and a save to
// a new file).  Judged by the Sleuth Kit's fls and icat.
TEST(HybridVolumes, AFolderWithANonASCIINameTakesNewFilesOnHFSPlus)
{
    const std::string folder = "Caf\xc3\xa9 \xc3\x9c" "bung";
    for (const char* writer :
         {"xorriso -as mkisofs -quiet -hfsplus", "xorriso -as mkisofs -quiet --norock -J -hfsplus"}) {
        SCOPED_TRACE(writer);
        TempDir dir;
        WriteTestFiles(dir / "src", {{"plain.txt", PatternBytes(100, 1)}});
        WriteTestFiles(dir.path(), {{"added.txt", PatternBytes(3000, 2)}, {"second.txt", PatternBytes(500, 3)}});
        const fs::path image = dir / "h.iso";
        MustRunCommand(std::string(writer) + " -o " + Q(image) + " " + Q(dir / "src"));
        auto run = orvel::test::RunVrelOnImage(image, "-c " + ShellQuote(folder));
        ASSERT_EQ(1, run.exit_code) << run.output;
        run = orvel::test::RunVrelOnImage(image, "-f " + ShellQuote(folder) + " -a added.txt");
        ASSERT_EQ(1, run.exit_code) << run.output;
        ASSERT_NE(std::string::npos, run.output.find("Adding 'added.txt': ok")) << run.output;
        const fs::path copy = dir / "new.iso";
        {
            OrvelISOControl doc;
            ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
            auto* into = dynamic_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild(folder.c_str()));
            ASSERT_NE(nullptr, into);
            ASSERT_EQ(0, into->AddDiskItem((dir / "second.txt").c_str(), nullptr));
            ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
        }
        const std::string stored = "/" + orvel::test::Decomposed(folder);
        for (const auto& [saved, files] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
                 {image, {"added.txt"}}, {copy, {"added.txt", "second.txt"}}}) {
            SCOPED_TRACE(saved.filename().string());
            const Names names = AppleNames(saved, true, dir.path());
            for (const std::string& file : files)
                EXPECT_TRUE(names.count(stored + "/" + file)) << file << " " << ::testing::PrintToString(names);
            EXPECT_TRUE(PatternBytes(3000, 2) == AppleFile(saved, true, stored.substr(1) + "/added.txt", dir.path()));
        }
    }
}

}  // namespace
