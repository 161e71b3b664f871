// Folder trees deeper than the eight levels ISO 9660 allows, which Rock
// Ridge writers relocate, and the views of a tree the tests compare: on
// disk, and as the independent readers list an image.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace orvel::test {

// Writes below root a chain of folders d1/d2/.../d<depth>, a file in each
// of the deepest folders and leaf.txt in the last one, and top.txt in the
// root.  The relative path of the deepest folder comes back.
std::string WriteDeepTree(const std::filesystem::path& root, int depth);

// Every entry below root by relative path: a file's bytes, or "/" for a
// folder.
std::map<std::string, std::string> TreeOnDisk(const std::filesystem::path& root);

// The relative paths of such a tree, folders and files alike.
std::set<std::string> PathsOf(const std::map<std::string, std::string>& tree);

// The tree of an image as xorriso reads it through Rock Ridge.
std::set<std::string> XorrisoPaths(const std::filesystem::path& image);

// The tree as `isoinfo -l` lists it (options such as "-J" or "-R"), and
// the deepest folder level it met (the root is 1).
std::set<std::string> IsoinfoPaths(const std::filesystem::path& image, const std::string& options, int* levels = nullptr);

// Where the path table of the tree (options "" or "-J") disagrees with
// the directories, as isoinfo reads both: a directory missing or placed
// elsewhere, a parent number that names no earlier record, records out of
// level and parent order.  Empty when they agree.
std::string PathTableProblems(const std::filesystem::path& image, const std::string& options);

// The tree as `7zz l` lists it (type such as "udf" or "hfs", or empty for
// 7-Zip's own choice).
std::set<std::string> SevenZipPaths(const std::filesystem::path& image, const std::string& type = "");

}  // namespace orvel::test
