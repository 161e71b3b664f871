/*
 * Builds FAT images with the peers' tools and drives the pane by the names its list shows. A test
 * gets an image from MakePeerImage or MakeImageOf, acts through SelectRows and Trigger, then
 * compares TreeOf of a PeerExtract folder with what it expects, so mtools judges the saved result.
 * Rows are looked up in the list model afresh for each call, so they stay right after a sort or a
 * change.
 */
#include "tests/gui/diskpane/disk_pane_fixture.h"

#include <QAction>
#include <QItemSelectionModel>
#include <algorithm>

namespace fs = std::filesystem;

// Tests count on these names and sizes: the two root files make 5 + 3000 = 3,005 bytes, and the
// whole tree has five entries.
std::string DiskPaneFixture::MakePeerImage()
{
    const fs::path source = files / "peer_src";
    fs::create_directories(source / "Alpha");
    fs::create_directories(source / "Beta");
    orvel::test::WriteWholeFile(source / "Alpha" / "inner.txt", std::string("inside"));
    orvel::test::WriteWholeFile(source / "apple.txt", std::string("hello"));
    orvel::test::WriteWholeFile(source / "berry.bin", std::string(3000, 'b'));
    return MakeImageOf(source, "peer.img", "-n PEERLBL");
}

std::string DiskPaneFixture::MakeImageOf(const fs::path& source, const std::string& name, const std::string& options)
{
    const std::string image = (files / name).string();
    auto made = Peer("mkfs.fat -C " + options + " " + Q(image) + " 1440");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    made = Peer("mcopy -s -m -i " + Q(image) + " " + Q(source) + "/* ::/");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return image;
}

// Give each extraction its own name: files left from an earlier one would stay in the folder and
// show up in TreeOf.
fs::path DiskPaneFixture::PeerExtract(const std::string& image, const std::string& name)
{
    const fs::path out = files / name;
    fs::create_directories(out);
    const auto copied = Peer("mcopy -s -n -i " + Q(image) + " ::/* " + Q(out) + "/");
    // An empty volume has nothing to copy; mcopy then fails and out stays
    // empty, which is what the comparison wants.
    (void)copied;
    return out;
}

std::map<std::string, std::string> DiskPaneFixture::TreeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[name] = "<dir>";
        } else {
            const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(entry.path());
            tree[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

std::vector<std::string> DiskPaneFixture::Names()
{
    std::vector<std::string> names;
    for (int row = 0; row < pane->ListModel()->rowCount(); ++row)
        names.push_back(pane->ListModel()->index(row, 0).data().toString().toStdString());
    return names;
}

// A missing name records a failure and gives -1, which RowIndex passes on to the model.
int DiskPaneFixture::RowOf(const std::string& name)
{
    const std::vector<std::string> names = Names();
    auto at = std::find(names.begin(), names.end(), name);
    EXPECT_NE(at, names.end()) << name;
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

void DiskPaneFixture::SelectRows(const std::vector<std::string>& names)
{
    QItemSelectionModel* selection = List()->selectionModel();
    selection->clearSelection();
    for (const std::string& name : names)
        selection->select(RowIndex(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current row to the first name without changing the selection just built.
    if (!names.empty())
        selection->setCurrentIndex(RowIndex(names.front()), QItemSelectionModel::NoUpdate);
}

void DiskPaneFixture::Trigger(const char* action)
{
    QAction* found = form->findChild<QAction*>(QLatin1String(action));
    ASSERT_NE(found, nullptr) << action;
    // trigger() does nothing on a disabled action, so this turns a silent no-op into a failure.
    ASSERT_TRUE(found->isEnabled()) << action;
    found->trigger();
}

void DiskPaneFixture::ShowWindow()
{
    form->resize(1000, 700);
    form->show();
    QApplication::processEvents();
}
