/*
 * Builds a deep chain of folders on disk and reduces what different readers say about an image to
 * sets of relative paths, so that the sets can be compared directly. Paths have no leading slash,
 * as in "d1/d2". The image readers run as shell commands with their error output dropped, and
 * their text is split into lines and matched against fixed markers. Lines that match no marker are
 * passed over, so a listing without them gives an empty set. The path table check runs isoinfo
 * twice and holds the second listing against the first.
 */
#include "tests/support/deep_tree.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {
namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string WithoutVersion(std::string name)
{
    // Cuts a version such as ";1" only when at least one character follows the last semicolon and
    // all that follow are digits. "MANUAL.HTML;1" becomes "MANUAL.HTML", while "a;b" and "a;" stay
    // whole.
    const size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos && semicolon + 1 < name.size() &&
        name.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
        name.erase(semicolon);
    return name;
}

}  // namespace

std::string WriteDeepTree(const fs::path& root, int depth)
{
    std::string path;
    for (int level = 1; level <= depth; ++level) {
        path += (level > 1 ? "/d" : "d") + std::to_string(level);
        fs::create_directories(root / path);
        // The last three levels get a file each. With depth 10 these are d8, d9 and d10, and
        // f8.dat holds 3000 + 800 = 3800 bytes of 'i', so size and letter both tell the levels
        // apart.
        if (level >= depth - 2)
            WriteWholeFile(root / path / ("f" + std::to_string(level) + ".dat"),
                           std::string(3000 + 100 * static_cast<size_t>(level), static_cast<char>('a' + level % 26)));
    }
    WriteWholeFile(root / path / "leaf.txt", "the leaf at depth " + std::to_string(depth) + "\n");
    WriteWholeFile(root / "top.txt", std::string("top\n"));
    return path;
}

std::map<std::string, std::string> TreeOnDisk(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[path] = "/";
        } else {
            const std::vector<uint8_t> bytes = ReadWholeFile(entry.path());
            tree[path] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

std::set<std::string> PathsOf(const std::map<std::string, std::string>& tree)
{
    std::set<std::string> paths;
    for (const auto& [path, contents] : tree) paths.insert(path);
    return paths;
}

std::set<std::string> XorrisoPaths(const fs::path& image)
{
    std::set<std::string> paths;
    for (const std::string& line : Lines(RunCommand("xorriso -indev " + ShellQuote(image.string()) +
                                                    " -find / 2>/dev/null").output)) {
        // A line reads '/d1/d2' with its quotes. Starting at 2 and taking size - 3 characters
        // drops the opening quote, the slash and the closing quote. The root's own line '/' has
        // three characters and is left out by the size test.
        if (line.size() > 3 && line.front() == '\'' && line.back() == '\'')
            paths.insert(line.substr(2, line.size() - 3));
    }
    return paths;
}

std::set<std::string> IsoinfoPaths(const fs::path& image, const std::string& options, int* levels)
{
    std::set<std::string> paths;
    std::string folder;
    int deepest = 1;
    const std::string heading = "Directory listing of /";
    for (const std::string& line :
         Lines(RunCommand("isoinfo " + options + " -l -i " + ShellQuote(image.string()) + " 2>/dev/null").output)) {
        if (line.rfind(heading, 0) == 0) {
            // The rest of the heading is the folder's path with a slash at its end, or empty for
            // the root, so an entry's name can be appended to it as it stands.
            folder = line.substr(heading.size());
            // Each slash is one level below the root: "A/B/" has two, which makes level 3.
            deepest = std::max(deepest, 1 + static_cast<int>(std::count(folder.begin(), folder.end(), '/')));
            continue;
        }
        const size_t mark = line.find("]  ");
        if (mark == std::string::npos)
            continue;
        std::string name = line.substr(mark + 3);
        // Trailing blanks must go before the version does, because a blank after ";1" would fail
        // the digits test. For a name of blanks alone, npos + 1 is 0 and the whole name is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        name = WithoutVersion(name);
        if (name != "." && name != ".." && !name.empty())
            paths.insert(folder + name);
    }
    if (levels)
        *levels = deepest;
    return paths;
}

std::string PathTableProblems(const fs::path& image, const std::string& options)
{
    const std::string heading = "Directory listing of /";
    std::map<std::string, unsigned long> directories;  // "A/B/" -> first sector
    std::string folder;
    for (const std::string& line :
         Lines(RunCommand("isoinfo " + options + " -l -i " + ShellQuote(image.string()) + " 2>/dev/null").output)) {
        if (line.rfind(heading, 0) == 0)
            folder = line.substr(heading.size());
        // Only the line of a folder's own "." entry ends right after these five characters, and
        // its extent is the sector where that folder lies.
        const size_t open = line.find('['), dot = line.find("]  . ");
        if (open != std::string::npos && dot != std::string::npos && dot + 5 == line.size())
            directories[folder] = std::stoul(line.substr(open + 1));
    }
    struct Record {
        std::string path;
        int level;
        unsigned long parent;
    };
    std::vector<Record> records;
    std::ostringstream problems;
    for (const std::string& line :
         Lines(RunCommand("isoinfo " + options + " -p -i " + ShellQuote(image.string()) + " 2>/dev/null").output)) {
        std::istringstream fields(line);
        std::string number, extent, name;
        unsigned long parent = 0;
        if (!(fields >> number >> parent >> extent) || number.back() != ':')
            continue;
        // The root's record may carry no name, so a failed read here is no reason to skip the
        // line.
        fields >> name;
        const size_t index = records.size() + 1;
        // Records count from 1, as the parent numbers do. The first is the root, whose empty path
        // matches the key of the root listing.
        if (index == 1) {
            records.push_back({"", 1, parent});
        } else if (parent == 0 || parent >= index) {
            problems << "record " << index << " names parent " << parent << "\n";
            continue;
        } else {
            // The new record is built from this reference before push_back can move the vector's
            // storage. It must not be read after that.
            const Record& up = records[parent - 1];
            records.push_back({up.path + name + "/", up.level + 1, parent});
            const Record& before = records[records.size() - 2];
            // Levels may not fall from one record to the next, and within a level parent numbers
            // may not fall: parent 3 followed by parent 2 on the same level is reported.
            if (records.back().level < before.level || (records.back().level == before.level && parent < before.parent))
                problems << records.back().path << " is out of order\n";
        }
        // The path table prints extents in hexadecimal and the listing in decimal, so "1c" here
        // has to equal 28 there.
        const auto found = directories.find(records.back().path);
        if (found == directories.end() || found->second != std::stoul(extent, nullptr, 16))
            problems << records.back().path << " at " << extent << " is not a directory there\n";
    }
    // Catches a directory that has no record, which the loop over the records cannot notice.
    if (records.size() != directories.size())
        problems << records.size() << " records for " << directories.size() << " directories\n";
    return problems.str();
}

std::set<std::string> SevenZipPaths(const fs::path& image, const std::string& type)
{
    std::set<std::string> paths;
    bool listed = false;  // the archive's own "Path = " comes before the line
    for (const std::string& line : Lines(RunCommand("7zz l -slt " + (type.empty() ? "" : "-t" + type + " ") +
                                                    ShellQuote(image.string()) + " 2>/dev/null").output)) {
        // The dashed line ends the description of the archive itself. After it, the other fields
        // of an entry fail both tests and are passed over.
        if (line.rfind("----------", 0) == 0)
            listed = true;
        else if (listed && line.rfind("Path = ", 0) == 0)
            paths.insert(line.substr(7));
    }
    return paths;
}

}  // namespace orvel::test
