// A hybrid of ISO 9660 and HFS shows its Apple names over a tree of ISO 9660
// names alone; the resource forks of its Apple files go with the files that
// stand for them (by shared data, or for a file without data by the
// associated file of its name, or by its name beside a Joliet or Rock Ridge
// one), so every save writes them into the Apple volume again, and into ISO
// 9660 as associated files where the source had them.  Judged by hfsutils
// (hcopy -m gives both forks as MacBinary), isoinfo and xorriso.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ForkedFile;
using orvel::test::MacBinary;
using orvel::test::PatternBytes;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// "forked" with both forks, "Only Resource" (in sub) with an empty data
// fork, as genisoimage -hfs --macbin takes them.
const std::vector<ForkedFile>& Forked()
{
    static const std::vector<ForkedFile> files = {{"forked", PatternBytes(3000, 1), PatternBytes(5120, 2)},
                                                  {"Only Resource", "", PatternBytes(7000, 3)}};
    return files;
}

// The hybrid, made by genisoimage -hfs from MacBinary files (extra: more
// options, such as hiding a file from the ISO 9660 tree).
fs::path MakeHybrid(const TempDir& dir, const std::string& extra)
{
    fs::create_directories(dir / "src" / "sub");
    WriteWholeFile(dir / "src" / "forked.bin", MacBinary(Forked()[0].name, Forked()[0].data, Forked()[0].resource));
    WriteWholeFile(dir / "src" / "sub" / "onlyres.bin",
                   MacBinary(Forked()[1].name, Forked()[1].data, Forked()[1].resource));
    WriteWholeFile(dir / "src" / "plain.txt", "plain\n");
    const fs::path image = dir / "h.iso";
    const auto made = RunCommand("genisoimage -quiet -hfs --macbin " + extra + " -o " + Q(image) + " " + Q(dir / "src"));
    EXPECT_EQ(0, made.exit_code) << made.output;
    return image;
}

// Both forks (and type and creator) of every forked file, as hcopy -m reads
// them from the image's Apple volume.
void ExpectForks(const fs::path& image, const fs::path& home, const std::vector<std::string>& paths)
{
    const std::string env = orvel::test::HfsutilsEnvironment(home);
    ASSERT_EQ(0, RunCommand(env + "hmount " + Q(image)).exit_code);
    for (size_t i = 0; i < Forked().size(); ++i) {
        const ForkedFile& f = Forked()[i];
        const fs::path out = home / "out.bin";
        fs::remove(out);
        const auto copy = RunCommand(env + "hcopy -m " + ShellQuote(paths[i]) + " " + Q(out));
        EXPECT_EQ(0, copy.exit_code) << paths[i] << "\n" << copy.output;
        if (copy.exit_code)
            continue;
        const std::vector<uint8_t> got = ReadWholeFile(out);
        const std::string expected = MacBinary(f.name, f.data, f.resource);
        ASSERT_GE(got.size(), expected.size()) << paths[i];
        EXPECT_EQ(expected.substr(65, 8), std::string(got.begin() + 65, got.begin() + 73)) << paths[i];
        EXPECT_EQ(expected.substr(128), std::string(got.begin() + 128, got.begin() + static_cast<long>(expected.size())))
            << paths[i];
    }
    RunCommand(env + "humount");
}

std::string IsoNames(const fs::path& image) { return RunCommand("isoinfo -f -i " + Q(image)).output; }

OrvelISONodeObject* Child(OrvelISONodeTree* folder, const std::string& name)
{
    for (OrvelISONodeObject* child : folder->Children)
        if (child->Name == name)
            return child;
    return nullptr;
}

const std::vector<std::string> kApplePaths = {":forked", ":sub:Only Resource"};

// The ISO 9660 tree is the document, one entry per file (the associated
// files are the forks); saves in place, one after another, and to a new
// file keep both forks and the ISO 9660 names.
TEST(AppleHybridForks, EverySaveKeepsTheResourceForks)
{
    TempDir dir;
    const fs::path source = MakeHybrid(dir, "");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(1, doc.HFSFound);
    ASSERT_NE(nullptr, Child(doc.RootFolder, "forked")) << "the Apple names are not shown";
    // The Apple volume's desktop database is shown beside them, on that
    // volume alone.
    size_t onISO9660 = 0;
    for (const OrvelISONodeObject* child : doc.RootFolder->Children) onISO9660 += !(child->Flags & kNodeNotOnISO);
    ASSERT_EQ(3u, onISO9660) << "an associated file stayed in the tree";
    EXPECT_NE(nullptr, Child(doc.RootFolder, "Desktop DB"));

    // An edited document: an unchanged one is saved as a copy of its image.
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
    const fs::path copy = dir / "new.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    ExpectForks(copy, dir.path(), kApplePaths);
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE("save in place " + std::to_string(save));
        ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, ("new" + std::to_string(save)).c_str()));
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
        ExpectForks(source, dir.path(), kApplePaths);
    }
    for (const fs::path& image : {copy, source}) {
        const std::string names = IsoNames(image);
        for (const char* name : {"/FORKED.BIN", "/PLAIN.TXT", "/SUB/ONLYRES.BIN"})
            EXPECT_NE(std::string::npos, names.find(std::string(name) + "\n"))
                << image << " misses " << name << "\n" << names;
        EXPECT_EQ(std::string::npos, names.find('~')) << names;
    }
}

// A file moved to another folder (a copy, then the source removed) takes
// its fork along.
TEST(AppleHybridForks, AMovedFileKeepsItsResourceFork)
{
    TempDir dir;
    const fs::path source = MakeHybrid(dir, "");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    auto* sub = static_cast<OrvelISONodeTree*>(Child(doc.RootFolder, "sub"));
    ASSERT_NE(nullptr, sub);
    OrvelISONodeObject* forked = Child(doc.RootFolder, "forked");
    ASSERT_NE(nullptr, forked);
    ASSERT_EQ(0, sub->AddCopyOf(forked, nullptr));
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(forked));
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    ExpectForks(source, dir.path(), {":sub:forked", ":sub:Only Resource"});
}

// A file hidden from ISO 9660 is on the Apple volume alone: shown, and kept
// there with both forks by a save, while ISO 9660 still does not list it.
TEST(AppleHybridForks, AFileHiddenFromISO9660StaysOnTheAppleVolumeAlone)
{
    TempDir dir;
    const fs::path source = MakeHybrid(dir, "-hide forked.bin");
    ASSERT_EQ(std::string::npos, IsoNames(source).find("FORKED")) << "the case is not shown";
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    ASSERT_NE(nullptr, Child(doc.RootFolder, "forked")) << "the Apple volume's file is not in the document";
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    ExpectForks(source, dir.path(), kApplePaths);
    const std::string names = IsoNames(source);
    EXPECT_EQ(std::string::npos, names.find("FORKED")) << names;
    EXPECT_NE(std::string::npos, names.find("/PLAIN.TXT\n")) << names;
}

// Beside Joliet or Rock Ridge names, a file without data is matched to its
// Apple file by its name (or kept on the Apple volume alone): its fork,
// type and creator stay through every save.
TEST(AppleHybridForks, AFileWithoutDataKeepsItsForkBesideJolietOrRockRidge)
{
    for (const char* extra : {"-J", "-R", "-J -R"}) {
        SCOPED_TRACE(extra);
        TempDir dir;
        const fs::path source = MakeHybrid(dir, extra);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
        OrvelISONodeObject* made = nullptr;
        ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
        const fs::path copy = dir / "new.iso";
        ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
        ExpectForks(copy, dir.path(), kApplePaths);
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
        ExpectForks(source, dir.path(), kApplePaths);
    }
}

// The records isoinfo lists with the associated flag, by name, each with
// the name of the record that follows it ("" when that is another name).
std::vector<std::pair<std::string, std::string>> AssociatedRecords(const fs::path& image)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream lines(RunCommand("isoinfo -l -i " + Q(image)).output);
    std::string pending;
    for (std::string line; std::getline(lines, line);) {
        const size_t flags = line.find(" 04]");
        const size_t close = line.find("] ");
        const std::string name = close == std::string::npos ? std::string() : line.substr(close + 2);
        if (!pending.empty()) {
            found.back().second = name == pending ? name : "";
            pending.clear();
        }
        if (flags != std::string::npos && flags < close) {
            found.emplace_back(name, "");
            pending = name;
        }
    }
    return found;
}

size_t ExtractedFiles(const fs::path& image, const fs::path& out)
{
    fs::remove_all(out);
    RunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(out) + " 2>&1");
    return orvel::test::ReadTree(out).size();
}

// Every save writes each resource fork again as the associated file of its
// file, right before the file's own record, as the source had it; the
// independent readers see as many files as before.
TEST(AppleHybridForks, EverySaveWritesTheAssociatedFilesAgain)
{
    for (const char* extra : {"", "-R"}) {
        SCOPED_TRACE(extra);
        TempDir dir;
        const fs::path source = MakeHybrid(dir, extra);
        const auto associated = AssociatedRecords(source);
        ASSERT_EQ(2u, associated.size()) << "the case is not shown";
        const size_t files = ExtractedFiles(source, dir / "before");
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
        OrvelISONodeObject* made = nullptr;
        ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
        const fs::path copy = dir / "new.iso";
        ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
        for (int save = 1; save <= 2; ++save) {
            ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, ("new" + std::to_string(save)).c_str()));
            ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
        }
        for (const fs::path& image : {copy, source}) {
            SCOPED_TRACE(image.filename().string());
            const auto now = AssociatedRecords(image);
            EXPECT_EQ(associated.size(), now.size());
            for (const auto& [name, next] : now) EXPECT_EQ(name, next) << "not right before its file";
            EXPECT_EQ(files, ExtractedFiles(image, dir / "after"));
            ExpectForks(image, dir.path(), kApplePaths);
        }
    }
}

// Beside Joliet without Rock Ridge the document shows the Joliet tree,
// which lists no associated files: the primary tree's are found all the
// same, so a save to a new file and vrel's save in place write each of them
// again (the one of a file without data too), right before its file.
TEST(AppleHybridForks, BesideJolietTheAssociatedFilesAreKept)
{
    TempDir dir;
    const fs::path source = MakeHybrid(dir, "-J");
    const auto associated = AssociatedRecords(source);
    ASSERT_EQ(2u, associated.size()) << "the case is not shown";
    const size_t files = ExtractedFiles(source, dir / "before");
    {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
        ASSERT_EQ(1, doc.JolietInUse);
        OrvelISONodeObject* made = nullptr;
        ASSERT_EQ(0, doc.RootFolder->NewFolder(&made, "newdir"));
        ASSERT_EQ(0, doc.SaveToFile((dir / "new.iso").c_str(), nullptr, nullptr));
    }
    const auto run = orvel::test::RunVrelOnImage(source, "-c newdir");
    ASSERT_EQ(1, run.exit_code) << run.output;
    for (const fs::path& image : {dir / "new.iso", source}) {
        SCOPED_TRACE(image.filename().string());
        // The names as written (a version or none), matched without it.
        auto plain = [](std::vector<std::pair<std::string, std::string>> records) {
            for (auto& [name, next] : records)
                for (std::string* text : {&name, &next})
                    if (const size_t at = text->find(";1"); at != std::string::npos)
                        text->erase(at, 2);
            return records;
        };
        EXPECT_EQ(plain(associated), plain(AssociatedRecords(image)));
        EXPECT_EQ(files, ExtractedFiles(image, dir / "after"));
        ExpectForks(image, dir.path(), kApplePaths);
    }
}

}  // namespace
