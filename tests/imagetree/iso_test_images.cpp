/*
 * Builds source folders with predictable names, contents and times, runs shell commands on them,
 * and reads images back in two ways: through a document's nodes and through the printed listings
 * of isoinfo and xorriso. Both ways end in maps keyed by a '/'-separated path without a leading
 * slash, so a test can look up the same entry on each side. NodeDay writes a node's date in the
 * form IsoinfoListing produces, which lets the two be compared as strings.
 */
#include "tests/imagetree/iso_test_images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <sstream>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {
namespace {

constexpr std::time_t kBaseTime = 1310116211;  // 2011-07-08 09:10:11 UTC

// Size and bytes depend on i alone, so a test can tell which file's data it got. File 0 is empty,
// file 1 has 397 bytes starting 7, 38, 69, and file 13 wraps round to 5161 % 5000 = 161 bytes.
std::string Content(int i)
{
    std::string s(static_cast<size_t>((i * 397) % 5000), '\0');
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>((k * 31 + i * 7) & 0xFF);
    return s;
}

// Names of many kinds: plain 8.3, mixed case, long (up to 100 characters),
// UTF-8 outside ASCII, spaces.
std::string FileName(int i, bool withAstral)
{
    switch (i % 7) {
    case 0: return "F" + std::to_string(i) + ".TXT";
    case 1: return "Mixed_Case_File_" + std::to_string(i) + ".dat";
    // The run of x fills the name up to exactly 100 characters however many digits i has: for i =
    // 2 that is 5 + 1 + 90 + 4.
    case 2: return "long_" + std::to_string(i) + std::string(100 - 5 - std::to_string(i).size() - 4, 'x') + ".bin";
    // The literal is split before the e because a hex escape takes in every hex digit after it;
    // joined, the e would become part of \x9F.
    case 3: return "Gr\xC3\xBC\xC3\x9F" "e " + std::to_string(i) + ".txt";
    case 4: return "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E_" + std::to_string(i);
    case 5: return withAstral ? "smile \xF0\x9F\x98\x80 " + std::to_string(i) : "noext" + std::to_string(i);
    default: return "With Spaces " + std::to_string(i) + ".doc";
    }
}

}  // namespace

std::vector<SourceEntry> MakeSourceTree(const fs::path& root, int files, int levels, bool withAstral)
{
    std::vector<SourceEntry> entries;
    std::vector<std::string> folders = {""};
    // A chain of nested folders, plus a few siblings on every level.
    std::string chain;
    // With levels = 3 the list becomes "", Level1, Side1, Level1/Level2, Level1/Side2. A parent is
    // listed before its children, and each Side folder sits beside the Level folder of the same
    // number. With levels of 1 or less only the root remains.
    for (int level = 1; level < levels; ++level) {
        chain += (chain.empty() ? "" : "/") + std::string("Level") + std::to_string(level);
        folders.push_back(chain);
        folders.push_back(chain.substr(0, chain.rfind('/') == std::string::npos ? 0 : chain.rfind('/') + 1) +
                          "Side" + std::to_string(level));
    }
    int stamp = 0;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        fs::create_directories(root / folder);
        entries.push_back({folder, true, "", kBaseTime + 3600 * (stamp++)});
    }
    for (int i = 0; i < files; ++i) {
        // Files go round the folders in turn. With the five folders of levels = 3, file 7 lands in
        // the third one as Side1/F7.TXT. The number in each name keeps names in a folder distinct.
        const std::string& folder = folders[static_cast<size_t>(i) % folders.size()];
        std::string path = (folder.empty() ? "" : folder + "/") + FileName(i, withAstral);
        SourceEntry e{path, false, Content(i), kBaseTime + 61 * i};
        WriteWholeFile(root / path, e.content.data(), e.content.size());
        entries.push_back(e);
    }
    // Times last: writing a file changes its folder's time.
    for (const SourceEntry& e : entries) {
        struct utimbuf times{e.mtime, e.mtime};
        utime((root / e.path).c_str(), &times);
    }
    return entries;
}

// The command should be a single one: in the shell, TZ=UTC reaches only the first command of a
// chain and 2>&1 only the last. A failed ASSERT leaves this function but not its caller, which
// runs on unless it checks for the failure.
void MustRun(const std::string& command)
{
    CommandResult result = RunCommand("TZ=UTC " + command + " 2>&1");
    // xorriso 1.5.4 has been seen to die of SIGSEGV now and then on a
    // loaded machine, writing nothing; one more run is the peer's retry,
    // not ours.
    if (result.exit_code != 0 && result.output.find("UNIX-SIGNAL") != std::string::npos)
        result = RunCommand("TZ=UTC " + command + " 2>&1");
    ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
}

namespace {

// Stores a folder before its contents. Two children of one name share a key, and the later one
// stays in the map. The pointers are borrowed from the tree and must not outlive it.
void Collect(OrvelISONodeTree* folder, const std::string& prefix, std::map<std::string, OrvelISONodeObject*>& out)
{
    for (OrvelISONodeObject* child : folder->Children) {
        std::string path = prefix.empty() ? child->Name : prefix + "/" + child->Name;
        out[path] = child;
        if (child->IsFolder())
            Collect(static_cast<OrvelISONodeTree*>(child), path, out);
    }
}

}  // namespace

std::map<std::string, OrvelISONodeObject*> NodesByPath(OrvelISONodeTree* root)
{
    std::map<std::string, OrvelISONodeObject*> out;
    if (root)
        Collect(root, "", out);
    return out;
}

// A failed read is recorded as a test failure but does not stop the test; the buffer still comes
// back at the node's full size.
std::vector<uint8_t> NodeData(OrvelISONodeObject* node)
{
    std::vector<uint8_t> data(static_cast<size_t>(node->Size));
    int status = OrvelISONodeFile::ReadData(node, data.data(), 0, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(status, 0) << node->Name;
    return data;
}

std::map<std::string, PeerEntry> IsoinfoListing(const fs::path& image, const std::string& options)
{
    CommandResult result = RunCommand("isoinfo -l " + options + " -i " + ShellQuote(image.string()) + " 2>/dev/null");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::map<std::string, PeerEntry> out;
    std::istringstream lines(result.output);
    std::string line, folder;
    const std::string header = "Directory listing of ";
    while (std::getline(lines, line)) {
        if (line.rfind(header, 0) == 0) {
            folder = line.substr(header.size());  // "/" or "/a/b/"
            continue;
        }
        // The first "] " ends the bracketed column, so a later one inside the name stays part of
        // the name.
        size_t bracket = line.find("] ");
        if (line.size() < 10 || bracket == std::string::npos)
            continue;
        std::string name = line.substr(bracket + 2);
        while (!name.empty() && name[0] == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == ".." || name.empty())
            continue;
        if (name.find(';') != std::string::npos)
            name.resize(name.find(';'));  // the version, as our names drop it
        std::istringstream fields(line.substr(0, line.find('[')));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 8)
            continue;
        PeerEntry e;
        e.folder = line[0] == 'd';
        // Size and date are counted from the end of the columns before the bracket. A line ending
        // in "2048 Jul 8 2011" gives size 2048 and date "Jul 08 2011", the day padded to two
        // digits.
        e.size = std::stoull(f[f.size() - 4]);
        e.date = f[f.size() - 3] + " " + (f[f.size() - 2].size() == 1 ? "0" : "") + f[f.size() - 2] + " " + f.back();
        // Drops the leading slash, so "/a/b/" and "c" give "a/b/c". The folder comes from the last
        // header line read, which must precede its entries.
        std::string path = folder.substr(1) + name;
        out[path] = e;
    }
    return out;
}

std::map<std::string, PeerEntry> XorrisoListing(const fs::path& image, const std::string& options)
{
    CommandResult result = RunCommand("xorriso -indev " + ShellQuote(image.string()) + " " + options +
                                      " -find / -exec lsdl -- 2>/dev/null");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::map<std::string, PeerEntry> out;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find('\'');
        size_t close = line.rfind('\'');
        // Searching from both ends keeps apostrophes inside a name. This check ensures that close
        // is at least open + 2, so the length below cannot wrap; the root, printed as '/', then
        // yields an empty path and is skipped.
        if (open == std::string::npos || close <= open + 1)
            continue;
        std::string path = line.substr(open + 2, close - open - 2);  // past "'/"
        if (path.empty())
            continue;
        std::istringstream fields(line.substr(0, open));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 5)
            continue;
        PeerEntry e;
        e.folder = line[0] == 'd';
        e.size = std::stoull(f[4]);
        out[path] = e;
    }
    return out;
}

std::string NodeDay(const OrvelISONodeObject* node)
{
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = node->Date[1];
    char text[32];
    std::snprintf(text, sizeof text, "%s %02d %d", month >= 1 && month <= 12 ? kMonths[month - 1] : "???",
                  node->Date[2], 1900 + node->Date[0]);
    return text;
}

// The document is returned even when opening fails, so the caller has to look at status before
// using its nodes.
std::unique_ptr<OrvelISOControl> OpenDocument(const fs::path& image, int& status)
{
    auto document = std::make_unique<OrvelISOControl>();
    status = document->OpenImage(image.c_str(), false, nullptr, nullptr);
    return document;
}

}  // namespace orvel::test
