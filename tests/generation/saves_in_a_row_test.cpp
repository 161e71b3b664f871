// Small saves in place one after another on one image.  The first deletes
// files deep in the tree, and the folder it writes anew lands in sectors
// near the image's end; a later save that leaves that folder where it lies
// (a new label, an empty new folder beside it) must still save an image
// that reaches past it, and a document saved once more must still find the
// records it reads again from the folders that save gave up.  Each row is saved as a user saves it, one vrel run
// a save, and as the graphical program does, one document saved again after
// each edit; xorriso (its listing and its extraction of every file), isoinfo
// (Rock Ridge and Joliet listings, the volume's size) and vrel's extraction
// judge the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/installer_checks.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

using Tree = std::map<std::string, std::string>;  // relative path: contents

// What the image holds after the saves: its files, its folders (by path
// from the root) and its label.
struct Expected {
    Tree Files;
    std::set<std::string> Folders;
    std::string Label;
};

OrvelISONodeTree* Folder(OrvelISOControl& doc, const std::string& path)
{
    OrvelISONodeTree* folder = doc.RootFolder;
    std::istringstream parts(path);
    for (std::string part; folder && std::getline(parts, part, '/');)
        folder = dynamic_cast<OrvelISONodeTree*>(folder->FindChild(part.c_str()));
    return folder;
}

// One save's edit, as vrel's commands and as the document's calls.
struct Step {
    const char* Name;
    std::string VrelArgs;
    std::function<void(OrvelISOControl& doc, const fs::path& files)> Apply;
    std::function<void(Expected&)> Change;
};

const std::string kAdded = orvel::test::PatternBytes(9000, 61);

// Deletes eleven files of deep/er.
const Step kDeleteDeep{"DeleteDeep", "-f deep/er -d 'f_2*'",
                       [](OrvelISOControl& doc, const fs::path&) {
                           OrvelISONodeTree* folder = Folder(doc, "deep/er");
                           ASSERT_NE(nullptr, folder);
                           std::vector<OrvelISONodeObject*> gone;
                           for (OrvelISONodeObject* child : folder->Children)
                               if (child->Name.rfind("f_2", 0) == 0)
                                   gone.push_back(child);
                           ASSERT_EQ(11u, gone.size());
                           ASSERT_EQ(0, folder->RemoveChildren(gone));
                       },
                       [](Expected& e) {
                           for (auto it = e.Files.begin(); it != e.Files.end();)
                               it = it->first.rfind("deep/er/f_2", 0) == 0 ? e.Files.erase(it) : std::next(it);
                       }};
const Step kLabel{"Label", "-l NEWLABEL",
                  [](OrvelISOControl& doc, const fs::path&) {
                      ASSERT_EQ(0, doc.RootFolder->SetName("NEWLABEL"));
                      doc.VolumeLabel = "NEWLABEL";
                  },
                  [](Expected& e) { e.Label = "NEWLABEL"; }};
const Step kNewFolder{"NewFolder", "-f deep -c newdir",
                      [](OrvelISOControl& doc, const fs::path&) {
                          OrvelISONodeObject* made = nullptr;
                          ASSERT_EQ(0, Folder(doc, "deep")->NewFolder(&made, "newdir"));
                      },
                      [](Expected& e) { e.Folders.insert("deep/newdir"); }};
const Step kAddFile{"AddFile", "-f deep -a added.bin",
                    [](OrvelISOControl& doc, const fs::path& files) {
                        OrvelISONodeObject* added = nullptr;
                        ASSERT_EQ(0, Folder(doc, "deep")->AddDiskItem((files / "added.bin").c_str(), &added));
                    },
                    [](Expected& e) { e.Files["deep/added.bin"] = kAdded; }};

const std::vector<std::vector<Step>>& Rows()
{
    static const std::vector<std::vector<Step>> rows = {
        {kDeleteDeep, kLabel},
        {kDeleteDeep, kNewFolder},
        {kDeleteDeep, kAddFile},
        {kDeleteDeep, kLabel, kNewFolder},
        {kDeleteDeep, kLabel, kAddFile},
    };
    return rows;
}

// VrelRuns: one vrel run a save.  OneDocument: one document saved after
// each edit, as the graphical program saves.  VrelThenOneDocument: the first
// save by vrel, the others by one document opened on what it left, whose
// folders lie where that save put them.
enum class Through { VrelRuns, OneDocument, VrelThenOneDocument };

// The paths of a listing, sorted, one a line; quotes around them go, and
// lines of another kind (xorriso's reports) are left out.
std::string SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'')
            lines.push_back(line.substr(1, line.size() - 2));
        else if (!line.empty() && line.front() == '/')
            lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
}

std::string Names(const Tree& tree)
{
    std::string text;
    for (const auto& [path, data] : tree) text += path + " (" + std::to_string(data.size()) + ")\n";
    return text;
}

void ExpectFiles(const Tree& expected, const Tree& found, const std::string& judge)
{
    EXPECT_EQ(Names(expected), Names(found)) << judge;
    for (const auto& [path, data] : expected) {
        auto it = found.find(path);
        if (it != found.end()) {
            EXPECT_TRUE(it->second == data) << judge << ": contents of " << path;
        }
    }
}

// A reader that wrote nothing leaves no folder.
Tree FilesUnder(const fs::path& root) { return fs::exists(root) ? orvel::test::ReadTree(root) : Tree{}; }

void Judge(const fs::path& image, const Expected& expected, const fs::path& work)
{
    std::string paths;
    for (const std::string& folder : expected.Folders) paths += "/" + folder + "\n";
    for (const auto& [path, data] : expected.Files) paths += "/" + path + "\n";
    paths = SortedLines(paths);
    const auto found = RunCommand("xorriso -indev " + Q(image) + " -find / 2>/dev/null");
    EXPECT_EQ(SortedLines("/\n" + paths), SortedLines(found.output)) << "xorriso -find";

    fs::remove_all(work / "xorriso");
    const auto extracted = RunCommand("xorriso -abort_on NEVER -return_with FAILURE 32 -osirrox on -indev " +
                                      Q(image) + " -extract / " + Q(work / "xorriso") + " 2>&1");
    EXPECT_EQ(0, extracted.exit_code) << extracted.output;
    ExpectFiles(expected.Files, FilesUnder(work / "xorriso"), "xorriso's extraction");

    for (const char* tree : {"-R", "-J"}) {
        const auto listing = RunCommand(std::string("isoinfo ") + tree + " -f -i " + Q(image) + " 2>&1");
        EXPECT_EQ(paths, SortedLines(listing.output)) << "isoinfo " << tree << " -f";
        const auto detailed = RunCommand(std::string("isoinfo ") + tree + " -l -i " + Q(image) + " 2>&1");
        EXPECT_EQ(std::string::npos, detailed.output.find("Short read")) << detailed.output;
        EXPECT_EQ(std::string::npos, detailed.output.find("rror")) << detailed.output;
    }
    // The file holds the whole volume its descriptor counts.
    const std::string info = RunCommand("isoinfo -d -i " + Q(image)).output;
    const size_t size = info.find("Volume size is: ");
    ASSERT_NE(std::string::npos, size) << info;
    EXPECT_LE(std::stoull(info.substr(size + 16)) * 2048, fs::file_size(image)) << info;
    const size_t id = info.find("Volume id: ");
    ASSERT_NE(std::string::npos, id) << info;
    std::string label = info.substr(id + 11, info.find('\n', id) - id - 11);
    label.erase(label.find_last_not_of(' ') + 1);
    EXPECT_EQ(expected.Label, label);

    fs::remove_all(work / "vrel");
    orvel::test::RunVrelOnImage(image, "-x " + Q(work / "vrel"));
    ExpectFiles(expected.Files, FilesUnder(work / "vrel"), "vrel's extraction");
}

class SavesInARow : public testing::TestWithParam<std::tuple<size_t, Through>> {};

TEST_P(SavesInARow, TheImageReachesPastEveryFolderItKeeps)
{
    const auto [row, through] = GetParam();
    TempDir dir;
    Expected expected{{}, {"deep", "deep/er"}, "ISOIMAGE"};
    for (int i = 0; i < 40; ++i)
        expected.Files["deep/er/f_" + std::to_string(i)] = "file " + std::to_string(i) + "\n";
    orvel::test::WriteTestFiles(dir / "tree", expected.Files);
    WriteWholeFile(dir / "added.bin", kAdded);
    const fs::path image = dir / "image.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -R -J -V ISOIMAGE -o " + Q(image) + " " +
                                Q(dir / "tree"));
    const std::vector<Step>& steps = Rows()[row];
    const size_t byVrel = through == Through::VrelRuns ? steps.size() : through == Through::OneDocument ? 0 : 1;
    for (size_t i = 0; i < byVrel; ++i) {
        const auto run = orvel::test::RunVrelOnImage(image, "-py " + steps[i].VrelArgs);
        ASSERT_EQ(1, run.exit_code) << steps[i].Name << "\n" << run.output;  // vrel's code for a saved image
        steps[i].Change(expected);
    }
    if (byVrel < steps.size()) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        for (size_t i = byVrel; i < steps.size(); ++i) {
            steps[i].Apply(doc, dir.path());
            doc.SetModified(1);
            ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr)) << steps[i].Name;
            steps[i].Change(expected);
        }
    }
    Judge(image, expected, dir.path());
}

std::string RowName(const testing::TestParamInfo<SavesInARow::ParamType>& info)
{
    const auto [row, through] = info.param;
    std::string name;
    for (const Step& step : Rows()[row]) name += std::string(name.empty() ? "" : "Then") + step.Name;
    static const char* const kThrough[] = {"_VrelRuns", "_OneDocument", "_VrelThenOneDocument"};
    return name + kThrough[static_cast<int>(through)];
}

INSTANTIATE_TEST_SUITE_P(Rows, SavesInARow,
                         testing::Combine(testing::Range<size_t>(0, Rows().size()),
                                          testing::Values(Through::VrelRuns, Through::OneDocument,
                                                          Through::VrelThenOneDocument)),
                         RowName);

// --- the padding behind the last used sector ---------------------------------

// How one image maker pads its volume; %TREE% and %IMAGE% are filled in.
struct PaddedLayout {
    const char* Name;
    const char* Command;
};

const PaddedLayout kPaddedLayouts[] = {
    {"XorrisoAsMkisofs", "xorriso -as mkisofs -quiet -R -J -V ISOIMAGE -o %IMAGE% %TREE%"},
    {"Genisoimage", "genisoimage -quiet -R -J -V ISOIMAGE -o %IMAGE% %TREE%"},
    // Padding inside the volume, as -as mkisofs writes it; xorriso appends
    // more zeros behind the volume to a whole 64 KiB.
    {"XorrisoPaddingIncluded",
     "xorriso -outdev %IMAGE% -volid ISOIMAGE -joliet on -padding 128k -padding included -map %TREE% / "
     ">/dev/null 2>&1"},
};

std::string Filled(std::string command, const fs::path& tree, const fs::path& image)
{
    for (const auto& [key, value] : {std::pair<std::string, fs::path>{"%TREE%", tree}, {"%IMAGE%", image}})
        command.replace(command.find(key), key.size(), Q(value));
    return command;
}

// One save's edit as vrel's commands, and what it changes.
struct PaddedEdit {
    std::string VrelArgs;
    std::function<void(Expected&)> Change;
};

// The i-th of ten saves: a new label, a new folder, a deleted file and a
// file added to the folder made two saves before, in turn, each moving the
// folders it writes anew.
PaddedEdit PaddedSave(int i)
{
    const std::string n = std::to_string(i), made = std::to_string(i - 2);
    switch (i % 4) {
    case 0: return {"-l LABEL" + n, [n](Expected& e) { e.Label = "LABEL" + n; }};
    case 1: return {"-f deep -c new" + n, [n](Expected& e) { e.Folders.insert("deep/new" + n); }};
    case 2: return {"-f deep/er -d f_" + n, [n](Expected& e) { e.Files.erase("deep/er/f_" + n); }};
    default:
        return {"-f deep/new" + made + " -a added.bin",
                [made](Expected& e) { e.Files["deep/new" + made + "/added.bin"] = kAdded; }};
    }
}

// Ten saves in place in a row of an image its maker padded, one vrel run a
// save: each writes the folders it changes anew where the image before it
// left room, and after every one the volume ends in at least the zeros the
// source had behind its last used sector (what an earlier save gave up
// there is no padding).  After the last the readers find every edit.
class PaddedSavesInARow : public testing::TestWithParam<size_t> {};

TEST_P(PaddedSavesInARow, EverySaveKeepsTheZeroPadding)
{
    TempDir dir;
    Expected expected{{}, {"deep", "deep/er"}, "ISOIMAGE"};
    for (int i = 0; i < 40; ++i)
        expected.Files["deep/er/f_" + std::to_string(i)] = "file " + std::to_string(i) + "\n";
    orvel::test::WriteTestFiles(dir / "tree", expected.Files);
    WriteWholeFile(dir / "added.bin", kAdded);
    const fs::path source = dir / "source.iso", image = dir / "image.iso";
    orvel::test::MustRunCommand(Filled(kPaddedLayouts[GetParam()].Command, dir / "tree", source));
    ASSERT_GE(orvel::test::ZeroPaddingBehindLastUsed(source), 16u) << "the maker was meant to pad the volume";
    fs::copy_file(source, image);
    for (int i = 1; i <= 10; ++i) {
        const PaddedEdit step = PaddedSave(i);
        SCOPED_TRACE("save " + std::to_string(i) + ": " + step.VrelArgs);
        const auto run = orvel::test::RunVrelOnImage(image, "-py " + step.VrelArgs);
        ASSERT_EQ(1, run.exit_code) << run.output;  // vrel's code for a saved image
        step.Change(expected);
        orvel::test::ExpectPaddingKept(source, image);
    }
    Judge(image, expected, dir.path());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PaddedSavesInARow, testing::Range<size_t>(0, std::size(kPaddedLayouts)),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(kPaddedLayouts[info.param].Name);
                         });

}  // namespace
