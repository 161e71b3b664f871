// The paths of a drop read in one pass: the names they get, their statuses,
// and the file nodes built ahead of the add.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gui/mainwindow/disk_item_batch.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Each name is a C string as well: the add looks it up as one.
TEST(OrvelDiskItemBatch, NamesArePathEndsAsTheImageTakesThem)
{
    const std::string longName(250, 'n');
    const struct {
        QString path;
        std::string name;
    } cases[] = {
        {QStringLiteral("/a/b/file.txt"), "file.txt"},
        {QStringLiteral("/a/dir/"), "dir"},
        {QStringLiteral("/a/dir//"), "dir"},
        {QStringLiteral("plain"), "plain"},
        {QStringLiteral("/"), ""},
        {QString::fromUtf8("/x/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt"), "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt"},
        {QString::fromStdString("/x/" + longName), std::string(kNodeNameMaxCharacters, 'n')},
        {QStringLiteral("/y/second.bin"), "second.bin"},
    };
    QStringList paths;
    for (const auto& c : cases) paths << c.path;
    OrvelDiskItemBatch batch(paths);
    ASSERT_EQ(batch.Size(), std::size(cases));
    ASSERT_EQ(batch.Names().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(batch.Path(i)), cases[i].path.toStdString());
        EXPECT_EQ(std::string(batch.Names()[i]), cases[i].name);
        EXPECT_EQ(std::string(batch.Names()[i].data()), cases[i].name);
    }
}

// A node is built for each regular file the tree can hold (through a link
// too), nothing for a folder, a pipe or a missing path; the statuses are
// taken all the same.  Nodes never taken go with the batch.
TEST(OrvelDiskItemBatch, BuildsNodesOfPlainFilesOnly)
{
    orvel::test::TempDir dir;
    orvel::test::WriteWholeFile(dir / "a.txt", "12345");
    orvel::test::WriteWholeFile(dir / "left.bin", "never taken");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "a.txt", dir / "link.txt");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    const uint32_t used = doc.UsedSectors.load();
    QStringList paths;
    for (const char* name : {"a.txt", "folder", "link.txt", "pipe", "missing", "left.bin"})
        paths << QString::fromStdString((dir / name).string());
    OrvelDiskItemBatch batch(paths);
    batch.StatAndBuild(doc.RootFolder);

    const bool stated[] = {true, true, true, true, false, true};
    const bool built[] = {true, false, true, false, false, true};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(paths[static_cast<qsizetype>(i)].toStdString());
        EXPECT_EQ(batch.Status(i).has_value(), stated[i]);
        OrvelISONodeFile* node = batch.TakeNode(i);
        EXPECT_EQ(node != nullptr, built[i]);
        if (!node)
            continue;
        EXPECT_EQ(node->Name, std::string(batch.Names()[i]));
        EXPECT_EQ(node->Extras().SourcePath, std::string(batch.Path(i)));
        EXPECT_EQ(batch.TakeNode(i), nullptr);  // handed over once
        EXPECT_EQ(node->JoinParent(*batch.Status(i)), 0);
        EXPECT_EQ(node->Size, 5u);
    }
    EXPECT_EQ(doc.RootFolder->Children.size(), 2u);
    EXPECT_EQ(doc.UsedSectors.load(), used + 2);
    EXPECT_TRUE(batch.Status(5).has_value());  // its node goes with the batch, uncounted
}

}  // namespace
