/*
 * Checks work handed to other threads and the temporary folders of a run. Objects are deleted in
 * the background and then joined, after which their destructors must have run and nothing may be
 * pending. A document has background work of its own, apart from the process-wide work, and must
 * finish it before its sector map goes. The remaining tests share a loop among a few threads and
 * make and remove work folders.
 */
#include "generation/background_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "platform/temp_path.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The destructor may run on another thread, so the counter is atomic; it must outlive the object,
// which holds only a reference.
struct Counted {
    explicit Counted(std::atomic<int>& gone) : gone_(gone) {}
    virtual ~Counted() { ++gone_; }
    std::atomic<int>& gone_;
};

TEST(BackgroundThreads, DeleteInBackgroundIsJoined)
{
    std::atomic<int> gone{0};
    for (int i = 0; i < 20; ++i)
        DeleteInBackground(new Counted(gone));
    // A null pointer is accepted and adds nothing, so the count below stays 20.
    DeleteInBackground(static_cast<Counted*>(nullptr));
    JoinBackgroundThreads();
    EXPECT_EQ(gone.load(), 20);
    EXPECT_EQ(ProcessBackgroundWork().Pending(), 0u);
}

// A removed folder gives its sectors back on its own thread; closing or
// destroying the document right after must wait for it, never free the
// sector map under it.
TEST(BackgroundThreads, DocumentWaitsForARemovedFolder)
{
    // The rounds end the document in three ways: closed first, deleted directly, and deleted on a
    // background thread, which must itself wait for the folder.
    for (int round = 0; round < 3; ++round) {
        auto* doc = new OrvelISOControl;
        ASSERT_EQ(doc->NewImage(), 0);
        OrvelISONodeObject* folder = nullptr;
        ASSERT_EQ(doc->RootFolder->NewFolder(&folder, "big"), 0);
        auto* big = static_cast<OrvelISONodeTree*>(folder);
        for (int i = 0; i < 2000; ++i) {
            auto* file = new OrvelISONodeFile(doc, big, ("f" + std::to_string(i)).c_str());
            file->Flags = 0;
            // Every second sector is taken, from 100 to 4098, so no two files' ranges touch.
            ASSERT_EQ(doc->SectorMap.ReserveRange(&file->Extent, 100 + 2 * i, 1, false), 0);
            file->StartSector = 100 + 2 * i;
            file->SectorCount = 1;
            file->Size = 2048;
            ASSERT_EQ(big->AddChild(file), 0);
        }
        ASSERT_EQ(doc->RootFolder->RemoveChild(big), 0);
        if (round == 0) {
            doc->CloseImage();
            EXPECT_EQ(doc->Background.Pending(), 0u);
            delete doc;
        } else if (round == 1) {
            delete doc;
        } else {
            DeleteInBackground(doc);
            JoinBackgroundThreads();
        }
    }
}

// Every item is done exactly once, whether the work is shared out or not,
// with counts on and off the chunk boundaries.
TEST(BackgroundThreads, ForEachOnFewThreadsDoesEveryItemOnce)
{
    struct Case {
        size_t count, perThread;
        unsigned most;
    };
    // The cases include no items, a single permitted thread, and a perThread of 0, which must
    // still get all 200 items done.
    for (const Case c : {Case{0, 1, 4}, Case{1, 1, 4}, Case{63, 1, 4}, Case{64, 1, 1}, Case{5000, 16, 4},
                         Case{5000, 1024, 8}, Case{200, 0, 4}}) {
        std::vector<std::atomic<int>> done(c.count);
        std::mutex lock;
        std::set<std::thread::id> ids;
        ForEachOnFewThreads(c.count, c.perThread, c.most, [&](size_t i) {
            done[i].fetch_add(1);
            // The set is shared by the threads and needs the lock; the item counters are atomic.
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(1, done[i].load()) << c.count << " item " << i;
        EXPECT_LE(ids.size(), std::max<size_t>(1, c.most)) << c.count;
    }
}

TEST(BackgroundThreads, WorkFolders)
{
    const std::string first = CreateTempWorkFolder();
    const std::string second = CreateTempWorkFolder();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::regex_match(first, std::regex(".*/OrvelISO_[0-9A-F]{16}"))) << first;
    EXPECT_EQ(fs::path(first).parent_path().string() + "/", orvel::platform::TempPath());
    fs::create_directories(fs::path(first) / "a" / "b");
    orvel::test::WriteWholeFile(fs::path(first) / "a" / "b" / "ro", "x");
    // A read-only file must not stop the folder's removal.
    fs::permissions(fs::path(first) / "a" / "b" / "ro", fs::perms::owner_read);
    EXPECT_EQ(RemoveFolderTree(first), 0);
    EXPECT_FALSE(fs::exists(first));
    // The folder is already gone, so a second removal reports 1.
    EXPECT_EQ(RemoveFolderTree(first), 1);
    EXPECT_EQ(RemoveFolderTree(second), 0);

    // A folder this run did not make is never touched.
    orvel::test::TempDir other;
    orvel::test::WriteWholeFile(other / "keep", "x");
    EXPECT_EQ(RemoveFolderTree(other.path().string()), 1);
    EXPECT_TRUE(fs::exists(other / "keep"));
    // The name has the right form, but that alone does not make it a folder of this run.
    EXPECT_EQ(RemoveFolderTree("/nonexistent/OrvelISO_0000000000000000"), 1);
}

}  // namespace
