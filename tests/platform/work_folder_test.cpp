/*
 * Drives the work folder calls against the real file system: making a folder under the temporary
 * path, clearing it, and taking over one that another process left. The cases rest on a record of
 * the folders this process made or adopted, since RemoveWorkFolder refuses a path outside that
 * record and IsWorkFolder reports what is in it. The adoption tests point TMPDIR at a private
 * folder before they ask TempPath for a base, because that path is built from the variable.
 */
#include "platform/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/temp_path.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::platform;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

TEST(WorkFolder, NamedUniquePrivate)
{
    std::string a = CreateWorkFolder("OrvelISO_");
    std::string b = CreateWorkFolder("OrvelISO_");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    const std::string prefix = TempPath() + "OrvelISO_";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is an ASSERT because the substr below counts on the prefix being there.
    ASSERT_EQ(a.rfind(prefix, 0), 0u);
    std::string digits = a.substr(prefix.size());
    EXPECT_EQ(digits.size(), 16u);
    // New names use upper-case digits only, although adoption further down also takes lower-case
    // ones.
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    struct stat st;
    // lstat reports on the path itself, so a link to a private folder could not pass as one.
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsWorkFolder(a));
    EXPECT_TRUE(RemoveWorkFolder(a));
    EXPECT_TRUE(RemoveWorkFolder(b));
    EXPECT_FALSE(fs::exists(a));
    // Removal also drops the folder from the record, so a later folder of the same name would not
    // count as ours.
    EXPECT_FALSE(IsWorkFolder(a));
}

// The removal must clear a whole tree, read-only parts included, yet never go
// through a link to what lies outside it.
TEST(WorkFolder, RemovesTreeWithoutFollowingLinks)
{
    TempDir outside;
    const fs::path victim = outside / "keep.txt";
    WriteWholeFile(victim, std::string("precious"));
    fs::create_directories(outside / "keepdir");
    WriteWholeFile(outside / "keepdir" / "inner", std::string("also"));

    std::string folder = CreateWorkFolder("orvel-test-");
    ASSERT_FALSE(folder.empty());
    fs::create_directories(fs::path(folder) / "a" / "b" / "c");
    WriteWholeFile(fs::path(folder) / "a" / "b" / "c" / "deep", std::string("x"));
    WriteWholeFile(fs::path(folder) / "a" / "file", std::string("y"));
    fs::create_symlink(victim, fs::path(folder) / "a" / "link-to-file");
    fs::create_directory_symlink(outside / "keepdir", fs::path(folder) / "link-to-dir");
    fs::create_directories(fs::path(folder) / "locked");
    WriteWholeFile(fs::path(folder) / "locked" / "ro", std::string("z"));
    // For an ordinary user, deleting an entry needs write permission on the folder that holds it,
    // not on the file. Mode 0500 on "locked" is thus what makes the removal hard, and it is set
    // last because no file could be created in there afterwards.
    chmod((fs::path(folder) / "locked" / "ro").c_str(), 0400);
    chmod((fs::path(folder) / "locked").c_str(), 0500);

    EXPECT_TRUE(RemoveWorkFolder(folder));
    // symlink_status does not follow links, so a link left behind under this name would count as
    // still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    auto kept = ReadWholeFile(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_TRUE(fs::exists(outside / "keepdir" / "inner"));
}

TEST(WorkFolder, RefusesFoldersItDidNotMake)
{
    TempDir dir;
    WriteWholeFile(dir / "file", std::string("x"));
    // The folder exists and belongs to this user, but it was never recorded as a work folder, so
    // its contents must survive the call.
    EXPECT_FALSE(RemoveWorkFolder(dir.path().string()));
    EXPECT_TRUE(fs::exists(dir / "file"));
    // A path that was never recorded gives false even when nothing is there; compare the last
    // check of this test, where a recorded path that has vanished gives true.
    EXPECT_FALSE(RemoveWorkFolder((dir / "nonexistent").string()));
    EXPECT_FALSE(RemoveWorkFolder(""));

    // A work folder swapped for a link to another folder is left alone.
    const std::string folder = (dir / "work").string();
    ASSERT_TRUE(MakeWorkFolder(folder));
    EXPECT_FALSE(MakeWorkFolder(folder));  // taken: the caller must pick another name
    // Deleted behind the record's back, so the path still counts as made by us. The refusal below
    // must therefore come from looking at what stands there now, not from a missing record.
    fs::remove(folder);
    fs::create_directory(dir / "other");
    WriteWholeFile(dir / "other" / "file", std::string("x"));
    fs::create_directory_symlink(dir / "other", folder);
    EXPECT_FALSE(RemoveWorkFolder(folder));
    EXPECT_TRUE(fs::exists(dir / "other" / "file"));
    // Removes the link alone; the folder it points to stays.
    fs::remove(folder);
    EXPECT_TRUE(RemoveWorkFolder(folder));  // already gone counts as removed
}

namespace {

// Points TMPDIR at a private folder for one test, so hand-over folders made
// there cannot meet anything else in the real temporary path.
class ScopedTempPath {
public:
    // Declare this after the TempDir it points at: locals are destroyed in reverse order, so
    // TMPDIR is restored before the folder goes away.
    explicit ScopedTempPath(const fs::path& dir)
    {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        saved_ = had_ ? old : "";
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTempPath()
    {
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    // Tells an unset variable from an empty one, since saved_ is "" for both and they must be
    // restored differently.
    bool had_ = false;
    std::string saved_;
};

const WorkFolderTaker kTaker{::geteuid(), ::getpid()};
// Needs only to be positive and unlike our own id; no such process has to be running.
const int64_t kOtherProcess = static_cast<int64_t>(::getpid()) + 1;

}  // namespace

// A folder another copy handed over is ours to remove after adoption, even
// after the sender is long gone.
TEST(WorkFolder, AdoptsHandedOverFolder)
{
    TempDir temp;
    ScopedTempPath scoped(temp.path());
    // Sixteen digits in mixed case directly below the temporary path: the form a name must have to
    // be adopted.
    const std::string folder = TempPath() + "OrvelISO_01D9A3F0c0ffee42";
    fs::create_directories(fs::path(folder) / "sub");
    WriteWholeFile(fs::path(folder) / "sub" / "item", std::string("x"));

    // The check has no side effects, so asking first cannot make a later RemoveWorkFolder succeed;
    // only AdoptWorkFolder adds to the record.
    EXPECT_TRUE(MayAdoptWorkFolder(folder, kOtherProcess, kTaker));
    EXPECT_FALSE(IsWorkFolder(folder));  // the test alone records nothing
    ASSERT_TRUE(AdoptWorkFolder(folder, kOtherProcess));
    EXPECT_TRUE(IsWorkFolder(folder));
    EXPECT_TRUE(RemoveWorkFolder(folder));
    EXPECT_FALSE(fs::exists(folder));
}

// Everything that is not plainly another copy's own extraction folder is
// refused, and refusing leaves it as it was.
TEST(WorkFolder, RefusesFoldersOutsideTheHandOverRule)
{
    TempDir temp;
    ScopedTempPath scoped(temp.path());
    const std::string base = TempPath();
    // Meets the rule in every respect, so the cases that use it with a bad sender or another user
    // can fail for that reason alone.
    const std::string good = base + "OrvelISO_0123456789ABCDEF";
    fs::create_directories(good);
    // The badly named folders really exist, so that their refusal comes from the name or place and
    // not from a missing folder.
    fs::create_directories(base + "nested/OrvelISO_0123456789ABCDEF");
    fs::create_directories(base + "OrvelISO_0123456789ABCDE");
    fs::create_directories(base + "OrvelISO_0123456789ABCDEG");
    fs::create_directories(base + "OrvelISO_0123456789ABCDEF0");
    fs::create_directories(base + "Other_0123456789ABCDEF");
    TempDir outside;
    WriteWholeFile(outside / "precious", std::string("keep"));
    fs::create_directory_symlink(outside.path(), base + "OrvelISO_FEDCBA9876543210");
    WriteWholeFile(base + "OrvelISO_AAAAAAAAAAAAAAAA", std::string("a file"));

    // Each row is meant to break one condition. The "climbing out and back" path resolves to the
    // good folder itself, so it must be refused for how it is written, not for where it leads.
    struct Case {
        const char* what;
        std::string path;
        int64_t sender;
        WorkFolderTaker taker;
    } cases[] = {
        {"this process as sender", good, ::getpid(), kTaker},
        {"no sender", good, 0, kTaker},
        {"negative sender", good, -5, kTaker},
        {"another user's folder", good, kOtherProcess, WorkFolderTaker{::geteuid() + 1, ::getpid()}},
        {"not directly in the temporary path", base + "nested/OrvelISO_0123456789ABCDEF", kOtherProcess, kTaker},
        {"climbing out and back", base + "nested/../OrvelISO_0123456789ABCDEF", kOtherProcess, kTaker},
        {"15 digits", base + "OrvelISO_0123456789ABCDE", kOtherProcess, kTaker},
        {"17 digits", base + "OrvelISO_0123456789ABCDEF0", kOtherProcess, kTaker},
        {"not hexadecimal", base + "OrvelISO_0123456789ABCDEG", kOtherProcess, kTaker},
        {"other prefix", base + "Other_0123456789ABCDEF", kOtherProcess, kTaker},
        {"a link to a folder", base + "OrvelISO_FEDCBA9876543210", kOtherProcess, kTaker},
        {"a file", base + "OrvelISO_AAAAAAAAAAAAAAAA", kOtherProcess, kTaker},
        {"missing", base + "OrvelISO_BBBBBBBBBBBBBBBB", kOtherProcess, kTaker},
        {"a trailing slash", good + "/", kOtherProcess, kTaker},
        {"empty", "", kOtherProcess, kTaker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The check and the adoption must agree; the two calls after them show that a refused
        // adoption left no record that would let the folder be deleted.
        EXPECT_FALSE(MayAdoptWorkFolder(c.path, c.sender, c.taker));
        EXPECT_FALSE(AdoptWorkFolder(c.path, c.sender, c.taker));
        EXPECT_FALSE(IsWorkFolder(c.path));
        EXPECT_FALSE(RemoveWorkFolder(c.path));
    }
    // Several rows named this very folder, so one wrong acceptance among them would have removed
    // it.
    EXPECT_TRUE(fs::exists(good));
    EXPECT_TRUE(fs::exists(outside / "precious"));
    EXPECT_TRUE(fs::exists(base + "OrvelISO_AAAAAAAAAAAAAAAA"));
}
