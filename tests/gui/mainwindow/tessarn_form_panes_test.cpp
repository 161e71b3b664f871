// The image panes over real images: rows against the peers' listings,
// sorting, keyboard find, the totals, capacity and viewing a file.
#include <QAbstractItemModel>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "gui/common/pane_icons.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

namespace {

// One row as an outside tool reports it. The size is filled in for folders too, but the comparison
// below checks only a folder's lba, because a folder's size cell is empty.
struct PeerEntry {
    bool folder = false;
    uint64_t size = 0;
    uint32_t lba = 0;
};
// folder path ("/" or "/a/b/") → name → entry
using PeerListing = std::map<std::string, std::map<std::string, PeerEntry>>;

// `isoinfo -l -J` in Latin-1, which the test's names stay within, or with
// Rock Ridge names (UTF-8) over the ISO 9660 tree, whose folder extents the
// LBA column shows (the Joliet tree's folders lie elsewhere).
PeerListing IsoinfoListing(const std::string& image, bool joliet)
{
    // The two modes differ in both names and extents: Joliet names arrive as Latin-1 bytes, Rock
    // Ridge names as UTF-8, so the flag also picks the decoding further down.
    auto listed = RunCommand("isoinfo -l " + std::string(joliet ? "-J -j iso8859-1" : "-R") + " -i " +
                             ShellQuote(image));
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    PeerListing out;
    std::string folder;
    std::istringstream lines(listed.output);
    std::string line;
    // Groups: 1 is d for a folder or - for a file, 2 the size, 3 the first number in the brackets
    // (the start sector), 4 the name. A row ending in "2048 Jan 1 2024 [ 30 02]  inner " gives
    // size 2048, lba 30 and "inner". The lazy name group leaves one trailing blank to the optional
    // blank after it, so the padding doesn't become part of the name.
    const std::regex row(R"(^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\w+\s+\d+\s+\d+\s+\[\s*(\d+)\s+\d+\]\s\s(.*?) ?$)");
    while (std::getline(lines, line)) {
        // Decode before matching, so that the stored names are UTF-8 in both modes and compare
        // equal to the UTF-8 text the test takes from the cells.
        QString utf8 = joliet ? QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()))
                              : QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        std::string text = utf8.toStdString();
        const std::string head = "Directory listing of ";
        std::smatch m;
        // A heading applies to all rows up to the next heading, and its path becomes the map key
        // unchanged.
        if (text.compare(0, head.size(), head) == 0) {
            folder = text.substr(head.size());
        } else if (std::regex_match(text, m, row) && m[4] != "." && m[4] != "..") {
            // This is the only place where a folder gets its entry, and "." and ".." are left out,
            // so an empty folder would be absent from the result rather than present with no rows.
            out[folder][m[4]] = {m[1] == "d", std::stoull(m[2]), static_cast<uint32_t>(std::stoul(m[3]))};
        }
    }
    return out;
}

// `xorriso -find / -exec report_lba`: path → (lba, size) of every file.
std::map<std::string, std::pair<uint32_t, uint64_t>> ReportLba(const std::string& image)
{
    // The error stream is dropped here, so the output holds only the report and the exit code is
    // what reveals a failed run.
    auto listed = RunCommand("xorriso -indev " + ShellQuote(image) + " -find / -exec report_lba 2>/dev/null");
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    std::map<std::string, std::pair<uint32_t, uint64_t>> out;
    // The numbers are the extent index, start sector, block count and byte size, followed by the
    // quoted path. Only the start, the size and the path without its quotes are kept. The map
    // holds one value per path, so a second line for the same path would replace the first.
    const std::regex row(R"(^File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,\s*'(.*)'$)");
    std::istringstream lines(listed.output);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, row))
            out[m[3]] = {static_cast<uint32_t>(std::stoul(m[1])), std::stoull(m[2])};
    return out;
}

// Gives the path in the form used as key by the isoinfo listing, with a slash at both ends, so
// that the two can be looked up against each other.
std::string FolderPath(const OrvelISONodeTree* folder)
{
    std::string path = "/";
    // Walks upwards and stops at the node without a parent, so the root's own name never enters
    // the path. For b inside a: "/" becomes "/b/", then "/a/b/".
    for (const OrvelISONodeTree* at = folder; at && at->Parent; at = at->Parent)
        path = "/" + at->Name + path;
    return path;
}

// Reads a cell with thousands separators: "4,000,000,000" gives 4000000000. Empty or non-numeric
// text gives 0, so a caller that must tell an empty cell from a zero has to check the text itself.
uint64_t Number(const QString& text) { return QString(text).remove(QLatin1Char(',')).toULongLong(); }

// Only the length matters to the tests that use this; the content is a run of the same letter.
void WriteFile(const fs::path& path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// A file node under folder with the values the sorting looks at.
OrvelISONodeFile* AddFile(OrvelISOControl* control, OrvelISONodeTree* folder, const char* name, uint64_t size,
                          int year, uint32_t lba)
{
    // Passing the folder to the constructor doesn't replace the AddChild call below, which is
    // checked for its 0 result.
    auto* file = new OrvelISONodeFile(control, folder, name);
    file->Size = size;
    file->Flags = 0;
    file->StartSector = lba;
    // Year 0 leaves the date as the constructor set it, which the sorting tests use as the undated
    // file. Otherwise the first byte counts from 1900, so 2020 is stored as 120, and dated files
    // differ in the year alone.
    if (year)
        file->Date = {static_cast<uint8_t>(year - 1900), 5, 6, 7, 8, 9};
    EXPECT_EQ(folder->AddChild(file), 0);
    return file;
}

// The new folder comes back through a base class pointer. The static cast does no check at run
// time and relies on NewFolder making a tree node.
OrvelISONodeTree* AddFolder(OrvelISONodeTree* parent, const char* name)
{
    OrvelISONodeObject* made = nullptr;
    EXPECT_EQ(parent->NewFolder(&made, name), 0);
    return static_cast<OrvelISONodeTree*>(made);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TTessarnFormPanes : public MainWindowFixture {};

// Builds an image of 1,000 files, has isoinfo and xorriso read it, then selects each folder in the
// tree and compares the list's rows with what both tools report.
TEST_F(TTessarnFormPanes, EveryFolderShowsTheRowsThePeersList)
{
    const fs::path source = files.path() / "src";
    int made = 0;
    for (int d = 0; d < 10; ++d) {
        fs::path folder = source / ("Dossier " + std::to_string(d) + " déjà vu");
        // The fourth folder gets its files one level deeper, so the walk also meets a folder that
        // holds nothing but another folder.
        if (d == 3)
            folder /= "Ünterordner mit Größe";
        fs::create_directories(folder);
        for (int i = 0; i < 100; ++i, ++made) {
            char name[96];
            // The accented letters all exist in Latin-1, as the Joliet listing requires. The name
            // is 48 characters long, within Joliet's usual limit of 64, and its 52 UTF-8 bytes fit
            // the buffer.
            std::snprintf(name, sizeof name, "Fichier numéro %03d façade très longue Straße.dat", i);
            // Sizes run from 1 to 5000, so no file is empty: file 0 gets 1 byte, file 1 gets 38,
            // file 136 gets 5032 % 5000 + 1 = 33. As 37 and 5000 share no factor, all 1,000 sizes
            // differ and a size shown in the wrong row is noticed.
            WriteFile(folder / name, static_cast<size_t>(made * 37 % 5000 + 1));
        }
    }
    ASSERT_EQ(made, 1000);
    const std::string image = MakeIso(source, "thousand.iso");
    Make();
    ASSERT_TRUE(form->OpenImage(image));
    // File rows are checked against the Joliet listing. The Rock Ridge one is needed for folder
    // sectors only, because the pane shows the extents of the ISO 9660 tree.
    const PeerListing isoinfo = IsoinfoListing(image, true);
    const PeerListing rockRidge = IsoinfoListing(image, false);
    const auto lbas = ReportLba(image);
    ASSERT_EQ(lbas.size(), 1000u);
    int folders = 0, rows = 0;
    // A stack of folders still to visit, starting at the root; the order of visits doesn't matter
    // to the checks.
    std::vector<QModelIndex> pending{form->TreeModel()->index(0, 0)};
    while (!pending.empty()) {
        // Copied rather than referenced, since pop_back destroys the element.
        QModelIndex at = pending.back();
        pending.pop_back();
        for (int i = 0; i < form->TreeModel()->rowCount(at); ++i)
            pending.push_back(form->TreeModel()->index(i, 0, at));
        // Selecting the folder is what fills the list, so every check on rows below depends on
        // this line having taken effect at once.
        Tree()->setCurrentIndex(at);
        OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(at);
        ASSERT_EQ(form->CurrentFolder, folder);
        const std::string path = FolderPath(folder);
        auto expected = isoinfo.find(path);
        ASSERT_NE(expected, isoinfo.end()) << path;
        // Equal counts, together with finding each shown name in the peer's folder below, are what
        // rule out missing rows.
        ASSERT_EQ(Rows()->rowCount(), static_cast<int>(expected->second.size())) << path;
        ++folders;
        for (int row = 0; row < Rows()->rowCount(); ++row, ++rows) {
            const std::string name = Cell(row, 0).toStdString();
            auto peer = expected->second.find(name);
            ASSERT_NE(peer, expected->second.end()) << path << name;
            // A folder shows no size, and its sector comes from the other listing. A name missing
            // there makes at() throw, which fails the test.
            if (peer->second.folder) {
                EXPECT_TRUE(Cell(row, 1).isEmpty());
                EXPECT_EQ(Number(Cell(row, 4)), rockRidge.at(path).at(name).lba) << name;
                continue;
            }
            EXPECT_EQ(Number(Cell(row, 4)), peer->second.lba) << name;
            EXPECT_EQ(Number(Cell(row, 1)), peer->second.size) << name;
            auto reported = lbas.find(path + name);
            ASSERT_NE(reported, lbas.end()) << path + name;
            // Ties the two tools to each other as well, so a file row passes only when the pane,
            // isoinfo and xorriso agree.
            EXPECT_EQ(reported->second, std::make_pair(peer->second.lba, peer->second.size)) << name;
        }
    }
    // The root, ten folders below it and the one nested folder. Without this count a walk that
    // missed a branch would still pass.
    EXPECT_EQ(folders, 12);
    // Each folder except the root is also a row in its parent, hence 11 rows on top of the files.
    EXPECT_EQ(rows, 1000 + 11);
    EXPECT_TRUE(prompter.Messages.empty());
}

// 3 folders and 5 files whose every column differs, one file without a date.
class TTessarnFormSorting : public MainWindowFixture {
protected:
    // The nodes go straight into the control's tree, so RebuildImageTree has to come last for the
    // panes to show them.
    void SetUp() override
    {
        Make();
        OrvelISOControl* control = form->ImageControl;
        OrvelISONodeTree* root = control->RootFolder;
        AddFolder(root, "mid");
        AddFolder(root, "Alpha");
        AddFolder(root, "zulu");
        AddFile(control, root, "notes.txt", 300, 2001, 90);
        AddFile(control, root, "Movie.mpg", 5000, 0, 40);
        AddFile(control, root, "archive.zip", 20, 1999, 700);
        // Too large for a signed 32-bit number, so a size narrowed to one on the way to the
        // comparison would sort wrongly.
        AddFile(control, root, "song.mp3", 4000000000ull, 2020, 12);
        AddFile(control, root, "page.html", 1, 2010, 300);
        form->RebuildImageTree();
    }
};

TEST_F(TTessarnFormSorting, FoldersFirstAscendingAndLastDescendingInEveryColumn)
{
    ASSERT_EQ(Rows()->rowCount(), 8);
    for (int column = 0; column < 5; ++column) {
        for (bool ascending : {true, false}) {
            // Runs all five columns in both directions on the same rows, so each sort starts from
            // the order the previous one left.
            Rows()->SortRows(column, ascending);
            std::vector<QString> folderNames, fileKeys;
            for (int row = 0; row < 8; ++row) {
                const bool folder = Cell(row, 2) == "Directory";
                // With three folders among eight rows, ascending puts them in rows 0 to 2 and
                // descending in rows 5 to 7.
                EXPECT_EQ(folder, ascending ? row < 3 : row >= 5) << column << " " << row;
                if (!folder) {
                    QString key = Cell(row, column);
                    // Size and sector cells are padded to 12 digits so that comparing text gives
                    // the numeric order. Unpadded, "700" would come before "90"; padded,
                    // 000000000090 comes first.
                    if (column == 1 || column == 4)
                        key = QString::number(Number(key)).rightJustified(12, QLatin1Char('0'));
                    fileKeys.push_back(key);
                }
            }
            // The expected order is made from the shown cells themselves, so the check needs no
            // list of names for each column.
            std::vector<QString> sorted = fileKeys;
            std::sort(sorted.begin(), sorted.end());
            if (!ascending)
                std::reverse(sorted.begin(), sorted.end());
            EXPECT_EQ(fileKeys, sorted) << "column " << column << (ascending ? " up" : " down");
        }
    }
    // Unset dates first, ascending.
    Rows()->SortRows(3, true);
    // Row 3 is the first file, right after the three folders.
    EXPECT_EQ(Cell(3, 0), "Movie.mpg");
    EXPECT_TRUE(Cell(3, 3).isEmpty());
    // Names compare with letter case: capitals first.
    Rows()->SortRows(0, true);
    EXPECT_EQ(Cell(0, 0), "Alpha");
    EXPECT_EQ(Cell(3, 0), "Movie.mpg");
}

TEST_F(TTessarnFormSorting, HeaderClicksSortAndFlip)
{
    QHeaderView* header = List()->header();
    // Emits the header's signal directly, which takes the path of a mouse click without depending
    // on where the section lies on screen.
    header->sectionClicked(1);
    EXPECT_EQ(Rows()->SortColumn(), 1);
    EXPECT_TRUE(Rows()->Ascending());
    // The first click on a new column sorts upwards, so the 1-byte file is the first one after the
    // folders.
    EXPECT_EQ(Cell(3, 0), "page.html");
    header->sectionClicked(1);
    EXPECT_FALSE(Rows()->Ascending());
    // The second click on the same column flips the order. Folders are now last, so row 0 is the
    // largest file.
    EXPECT_EQ(Cell(0, 0), "song.mp3");
    EXPECT_EQ(Cell(0, 1), "4,000,000,000");
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The list keeps its own order when the tree's children are reordered.
    std::reverse(form->CurrentFolder->Children.begin(), form->CurrentFolder->Children.end());
    EXPECT_EQ(Cell(0, 0), "song.mp3");
}

TEST(OrvelImageListModel, FindsByNamePrefixWithAndWithoutWrap)
{
    // The model is tested without a window here; NewImage provides the root folder that the files
    // are added to.
    OrvelISOControl control;
    control.NewImage();
    OrvelPaneIcons icons;
    for (const char* name : {"alpha", "Readme.txt", "beta", "report.doc", "zeta", "RECENT"})
        AddFile(&control, control.RootFolder, name, 1, 0, 0);
    OrvelImageListModel model(icons);
    model.ShowFolder(control.RootFolder);
    // By name, capitals first: RECENT Readme.txt alpha beta report.doc zeta
    ASSERT_EQ(model.NodeAt(0)->Name, "RECENT");
    // The search ignores letter case and includes the starting row itself: starting at 1 finds row
    // 1, starting at 2 skips ahead to row 4.
    EXPECT_EQ(model.FindRow("re", 0, false), 0);
    EXPECT_EQ(model.FindRow("RE", 1, false), 1);
    EXPECT_EQ(model.FindRow("re", 2, false), 4);
    // Row 5 is the last one and doesn't match, so the result is -1 unless wrapping is allowed,
    // which then finds row 0.
    EXPECT_EQ(model.FindRow("re", 5, false), -1);
    EXPECT_EQ(model.FindRow("re", 5, true), 0);
    // A starting row outside the list, before or after it, means a search from the top and not a
    // failure, even without wrapping.
    EXPECT_EQ(model.FindRow("re", -1, false), 0);
    EXPECT_EQ(model.FindRow("re", 99, false), 0);
    EXPECT_EQ(model.FindRow("x", 0, true), -1);
}

// Rows added to a folder on show go where the order in force puts them,
// each after the rows equal to it: before all, between, in a run, after all.
TEST(OrvelImageListModel, AddedRowsMergeIntoTheOrderInForce)
{
    // Names are all different, while sizes repeat, so the second column exercises rows that share
    // a value.
    for (int column : {OrvelImageListModel::kName, OrvelImageListModel::kSize}) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::to_string(column) + (ascending ? " ascending" : " descending"));
            OrvelISOControl control;
            control.NewImage();
            OrvelPaneIcons icons;
            OrvelISONodeTree* root = control.RootFolder;
            AddFolder(root, "folder");
            // Twenty files m100 to m138 with even numbers and sizes 0 to 4, each size occurring
            // four times.
            for (int i = 0; i < 40; i += 2)
                AddFile(&control, root, ("m" + std::to_string(100 + i)).c_str(), i % 5, 0, 0);
            OrvelImageListModel model(icons);
            model.ShowFolder(root);
            model.SortRows(column, ascending);
            std::vector<OrvelISONodeObject*> added;
            // Seven files with odd numbers from m101 to m137, whose names fall between those
            // already shown and whose sizes repeat the existing ones.
            for (int i = 1; i < 40; i += 6)
                added.push_back(AddFile(&control, root, ("m" + std::to_string(100 + i)).c_str(), i % 5, 0, 0));
            // By name these go before and after every m file. By size, the ones ending in 1 join
            // the files of size 0 and the others, at 9, lie beyond all the rest.
            for (const char* name : {"a1", "a2", "z1", "z2", "z3"})
                added.push_back(AddFile(&control, root, name, name[1] == '1' ? 0 : 9, 0, 0));
            // The nodes are already children of the folder at this point; the call tells the model
            // which of them it has not yet shown.
            model.InsertNodes(added);
            ASSERT_EQ(model.rowCount(), static_cast<int>(root->Children.size()));
            std::set<OrvelISONodeObject*> shown;
            for (int row = 0; row < model.rowCount(); ++row)
                shown.insert(model.NodeAt(row));
            // With the row count checked above, as many distinct nodes as rows means that no row
            // appears twice.
            EXPECT_EQ(shown.size(), root->Children.size());
            const std::set<OrvelISONodeObject*> isNew(added.begin(), added.end());
            for (int row = 0; row + 1 < model.rowCount(); ++row) {
                OrvelISONodeObject* here = model.NodeAt(row);
                OrvelISONodeObject* next = model.NodeAt(row + 1);
                const int order = CompareImageRows(here, next, column, ascending);
                EXPECT_LE(order, 0) << here->Name << " before " << next->Name;
                if (order == 0) {
                    // Looking at neighbours is enough: if a new row stood anywhere before an old
                    // one within a run of equal rows, some adjacent pair in that run would be new
                    // then old.
                    EXPECT_FALSE(isNew.count(here) && !isNew.count(next)) << here->Name << " before " << next->Name;
                }
            }
        }
    }
}

// Sorting by name keys rows by the bytes after the beginning all names
// share; the order must still be the one the row comparison gives, for
// names shorter than that key, names that differ only past it, bytes above
// 0x7F and folders among files.
TEST(OrvelImageListModel, NameSortKeepsTheRowOrder)
{
    // In the third set the order is by bytes and not by number: the dot sorts before the digits,
    // so 1.dat, 10.dat and 100000.dat come before 9.dat. A hex escape takes in every hex digit
    // after it, so a letter from a to f can't directly follow one in the same literal.
    const std::vector<std::vector<std::string>> sets = {
        {"prefix10", "prefix", "prefix2", "prefix1", "pre", "prefix\xc3\xa9", "prefixZ", "prefix~"},
        {"shared part abcdefgh-2", "shared part abcdefgh-10", "shared part abcdefgh-1", "shared part abcdefgh",
         "shared part abcdefgi"},
        {"file number 9.dat", "file number 10.dat", "file number 100000.dat", "file number 1.dat"},
        {"\xff", "a", "\xc3\xa9t\xc3\xa9", "Z", "zz", "0"},
        {"only"},
    };
    for (size_t set = 0; set < sets.size(); ++set) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE("set " + std::to_string(set) + (ascending ? " ascending" : " descending"));
            OrvelISOControl control;
            control.NewImage();
            OrvelISONodeTree* root = control.RootFolder;
            for (size_t i = 0; i < sets[set].size(); ++i) {
                const std::string& name = sets[set][i];
                // The entries at positions 1, 4 and 7 become folders, so in the first set
                // "prefix", "pre" and "prefix~" must group apart from the files.
                if (i % 3 == 1)
                    AddFolder(root, name.c_str());
                else
                    AddFile(&control, root, name.c_str(), 1, 0, 0);
            }
            // A copy is sorted, so the folder's own children keep their order and can serve as the
            // reference below.
            std::vector<OrvelISONodeObject*> rows = root->Children;
            std::reverse(rows.begin(), rows.end());
            SortImageRows(rows, OrvelImageListModel::kName, ascending);
            ASSERT_EQ(std::set<OrvelISONodeObject*>(rows.begin(), rows.end()),
                      std::set<OrvelISONodeObject*>(root->Children.begin(), root->Children.end()));
            // Names within a set are unique, so neighbours must compare strictly less, not merely
            // equal. The set with one name has no pairs and checks only that the sort copes with a
            // single row.
            for (size_t i = 0; i + 1 < rows.size(); ++i)
                EXPECT_LT(CompareImageRows(rows[i], rows[i + 1], OrvelImageListModel::kName, ascending), 0)
                    << rows[i]->Name << " before " << rows[i + 1]->Name;
        }
    }
}

TEST_F(TTessarnFormPanes, TypingInTheListJumpsToTheName)
{
    Make();
    for (const char* name : {"alpha", "report.doc", "zeta"})
        AddFile(form->ImageControl, form->ImageControl->RootFolder, name, 1, 0, 0);
    form->RebuildImageTree();
    // Calls the view's search directly with both letters, so the result doesn't depend on typing
    // speed. The rows are alpha, report.doc, zeta.
    List()->keyboardSearch("re");
    EXPECT_EQ(List()->currentIndex().row(), 1);
}

TEST_F(TTessarnFormPanes, SelectAllOfAThousandRowsUpdatesTheTotalOnce)
{
    Make();
    for (int i = 0; i < 1000; ++i)
        AddFile(form->ImageControl, form->ImageControl->RootFolder, ("f" + std::to_string(i)).c_str(), 1000, 0, 0);
    form->RebuildImageTree();
    // Panel 2 totals the folder on show and panel 1 the selection, which is still empty.
    EXPECT_EQ(Panel(2), "1,000 files  1,000,000 bytes");
    EXPECT_TRUE(Panel(1).isEmpty());
    int changes = 0;
    // Connected after the rebuild, so that only signals caused by selecting are counted.
    QObject::connect(List()->selectionModel(), &QItemSelectionModel::selectionChanged, [&changes] { ++changes; });
    List()->selectAll();
    // One signal for the whole range; a signal for each row would recompute the total a thousand
    // times.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Panel(1), "1,000 files  1,000,000 bytes");
}

TEST_F(TTessarnFormPanes, CapacityGaugeSwitchesToDvdAt360000Sectors)
{
    Make();
    auto* limit = Find<QLabel>("fcLabel1");
    auto* size = Find<QLabel>("CapabilityLabel");
    auto* gauge = Find<QProgressBar>("CapabilityProgressBar");
    // One sector below the switch. 359,999 sectors of 2,048 bytes are 703.1 MiB, shown cut to
    // 703M.
    form->ImageControl->UsedSectors = 359999;
    form->UpdateCapacity();
    EXPECT_EQ(limit->text(), "Max. 700M (10G for DVD)");
    EXPECT_EQ(size->text(), "Total Size: 703M");
    EXPECT_EQ(gauge->maximum(), 360000);
    EXPECT_EQ(gauge->value(), 359999);
    // The switch happens at exactly 360,000, the value that was the gauge's maximum a moment ago.
    form->ImageControl->UsedSectors = 360000;
    form->UpdateCapacity();
    EXPECT_EQ(limit->text(), "Max. 10G (DVD image)");
    EXPECT_EQ(gauge->maximum(), 5247000);
    // 64-bit: 3,000,000 sectors of 2,048 bytes are 5,859 MiB, not a wrapped
    // 32-bit product.
    form->ImageControl->UsedSectors = 3000000;
    form->UpdateCapacity();
    // The product is 6,144,000,000 bytes; wrapped at 32 bits it would be 1,849,032,704 and show as
    // 1763M.
    EXPECT_EQ(size->text(), "Total Size: 5859M");
    EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - New image file");
    form->ImageControl->SetModified(1);
    // Updating twice shows that the title is built anew each time and doesn't collect a second
    // star.
    form->UpdateCapacity();
    form->UpdateCapacity();
    EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - New image file*");
}

TEST_F(TTessarnFormPanes, DoubleClickViewsAFileFromAFreshFolderAndEntersAFolder)
{
    const fs::path source = files.path() / "src";
    fs::create_directories(source / "inner");
    std::ofstream(source / "read me.txt") << "first";
    std::ofstream(source / "inner" / "deep.txt") << "deep";
    const std::string image = MakeIso(source, "view.iso");
    Make();
    ASSERT_TRUE(form->OpenImage(image));
    // Folders come first, so "inner" is row 0 and the file row 1.
    ASSERT_EQ(Cell(1, 0), "read me.txt");
    // A file of that name already stands in the work folder: never touched.
    std::ofstream(fs::path(form->TempFolder) / "read me.txt") << "old";
    // The same file is viewed twice, and each view must produce its own copy.
    for (int time = 0; time < 2; ++time) {
        List()->setCurrentIndex(Rows()->index(1, 0));
        form->ISOListViewDblClick();
    }
    ASSERT_EQ(prompter.OpenedUrls.size(), 2u);
    std::vector<std::string> paths;
    for (const QString& url : prompter.OpenedUrls) {
        std::string path = QUrl(url).toLocalFile().toStdString();
        EXPECT_EQ(fs::path(path).filename(), "read me.txt");
        // The copy lies in a folder of its own directly below the work folder, which lets it keep
        // the file's name without meeting the old one.
        EXPECT_EQ(fs::path(path).parent_path().parent_path(), fs::path(form->TempFolder));
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "first");
        paths.push_back(path);
    }
    EXPECT_NE(paths[0], paths[1]);
    // The same command on a folder row opens nothing outside; it makes that folder the current
    // one.
    List()->setCurrentIndex(Rows()->index(0, 0));
    form->ISOListViewDblClick();
    EXPECT_EQ(form->CurrentFolder->Name, "inner");
    EXPECT_EQ(Cell(0, 0), "deep.txt");
    // Without a work folder the command says so.
    const std::string work = form->TempFolder;
    // An empty path stands for having no work folder. The selected row is now deep.txt, so the
    // command does reach the viewing of a file.
    form->TempFolder.clear();
    List()->setCurrentIndex(Rows()->index(0, 0));
    form->ISOListViewDblClick();
    form->TempFolder = work;  // so that the window removes it
    // One message and still two opened files: the third attempt stopped before anything was
    // launched.
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.OpenedUrls.size(), 2u);
}

// The pop-up menus enable what the chosen item allows: search in a folder,
// Notepad for a file, and rename or delete unless it is a system object
// (or, in the tree, the root).
TEST_F(TTessarnFormPanes, PopupsEnableWhatTheChosenItemAllows)
{
    Make();
    OrvelISONodeTree* root = form->ImageControl->RootFolder;
    AddFile(form->ImageControl, root, "a.txt", 1, 0, 0);
    // AddFile returns the node, so the flag can be set before the panes are rebuilt.
    AddFile(form->ImageControl, root, "locked.txt", 1, 0, 0)->Flags |= kNodeSystemObject;
    OrvelISONodeTree* sub = AddFolder(root, "sub");
    OrvelISONodeTree* system = AddFolder(root, "system");
    system->Flags |= kNodeSystemObject;
    form->RebuildImageTree();
    // The order here fixes the digits in the expected strings: view, Notepad, rename, delete,
    // search.
    const char* const listItems[] = {"View3", "ViewwithNotepadexe1", "Rename1", "Delete1", "Search2"};
    auto listEnabled = [&] {
        std::string shown;
        for (const char* name : listItems)
            shown += Find<QAction>(name)->isEnabled() ? '1' : '0';
        return shown;
    };
    form->ISOViewPopupMenuPopup();
    EXPECT_EQ(listEnabled(), "00001");  // no row: only the search of the folder
    // "sub" as 10111 reads: view, rename, delete and search are on, Notepad is off. The system
    // flag takes away rename and delete and leaves the rest as it was.
    const std::pair<const char*, const char*> rows[] = {
        {"a.txt", "11110"}, {"locked.txt", "11000"}, {"sub", "10111"}, {"system", "10001"}};
    for (const auto& [name, expected] : rows) {
        // Finds the row by name, so the table above doesn't depend on the sort order.
        int row = 0;
        while (row < Rows()->rowCount() && Cell(row, 0) != name)
            ++row;
        ASSERT_LT(row, Rows()->rowCount()) << name;
        List()->setCurrentIndex(Rows()->index(row, 0));
        form->ISOViewPopupMenuPopup();
        EXPECT_EQ(listEnabled(), expected) << name;
    }

    auto treeEnabled = [&](OrvelISONodeTree* folder) {
        // The pop-up handler works from the current tree item, so the selection has to come first.
        Tree()->setCurrentIndex(form->TreeModel()->IndexOf(folder));
        form->ISOTreePopupMenuPopup();
        return std::string(Find<QAction>("Rename2")->isEnabled() ? "1" : "0") +
               (Find<QAction>("Delete2")->isEnabled() ? "1" : "0");
    };
    // The root can be renamed but not deleted.
    EXPECT_EQ(treeEnabled(root), "10");
    EXPECT_EQ(treeEnabled(sub), "11");
    EXPECT_EQ(treeEnabled(system), "00");
}

}  // namespace
