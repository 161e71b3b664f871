/*
 * Searches an image tree on a thread of its own. The thread starts at the end of construction and
 * works folder by folder: it announces the folder, tests the children, hands over the hits, then
 * enters the subfolders if the criteria ask for them. Date and name are tested before text,
 * because the text test has to read the node's data. The shared running flag is checked between
 * children, between reads and before a hit is handed over, so clearing it winds the search down;
 * the finishing call is still made then.
 */
#include "gui/dialogs/iso_search_thread.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imagefiles/raw_file.h"
#include "imagefiles/small_routines.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

constexpr uint32_t kDiskRound = 262144;
constexpr uint32_t kImageRound = 64 * 2048;

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The pattern must not be empty, since its first byte is read at once; NodeContainsText turns an
// empty one away. Start positions run up to length - n, so 10 bytes and a pattern of 4 give
// positions 0 to 6.
bool FindFolded(const uint8_t* data, size_t length, const std::string& pattern)
{
    const size_t n = pattern.size();
    if (length < n)
        return false;
    const unsigned char first = Lower(static_cast<unsigned char>(pattern[0]));
    for (size_t at = 0; at + n <= length; ++at) {
        if (Lower(data[at]) != first)
            continue;
        size_t k = 1;
        while (k < n && Lower(data[at + k]) == Lower(static_cast<unsigned char>(pattern[k]))) ++k;
        if (k == n)
            return true;
    }
    return false;
}

// A test of the built program needs a search that is still reading the
// image when it goes on: while the file ORVEL_TEST_SEARCH_HOLD names does not
// exist, a file without the text is read again from its start.  Stop still
// ends the search at once.
bool HeldByTest()
{
    static const char* const hold = std::getenv("ORVEL_TEST_SEARCH_HOLD");
    return hold && *hold && ::access(hold, F_OK) != 0;
}

}  // namespace

bool NodeContainsText(OrvelISONodeObject* node, const std::string& pattern, const std::atomic<bool>* running)
{
    const size_t n = pattern.size();
    if (n == 0 || !node || node->IsFolder() || node->Size < n)
        return false;
    const uint32_t round = (node->Flags & kNodeOutsideImage) ? kDiskRound : kImageRound;
    // Room for a full round behind the carried bytes, of which there are at most n - 1.
    std::vector<uint8_t> buffer(round + n);
    size_t carried = 0;
    uint64_t offset = 0;
    while (offset < node->Size) {
        if (running && !running->load())
            return false;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(round, node->Size - offset));
        // Through the node's own reader: files of several extents, UDF and
        // HFS forks are read as they are stored.
        if (OrvelISONodeFile::ReadData(node, buffer.data() + carried, offset, count) != 0)
            return false;
        const size_t filled = carried + count;
        if (FindFolded(buffer.data(), filled, pattern))
            return true;
        // One byte less than the pattern is kept: enough for a match across the seam, too few to
        // match alone. With n = 5 and a round of 131072, the first full round keeps 4 bytes and
        // the next search covers up to 131076.
        carried = std::min(n - 1, filled);
        std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
        offset += count;
        if (offset >= node->Size && HeldByTest()) {
            offset = 0;
            // Without this the file's end would be joined to its start and could give a false
            // match.
            carried = 0;
        }
    }
    return false;
}

bool NodePassesSearch(OrvelISONodeObject* node, const SearchCriteria& criteria, const std::atomic<bool>* running)
{
    if (criteria.BeforeTime || criteria.AfterTime) {
        const uint8_t date[7] = {node->Date[0], node->Date[1], node->Date[2], node->Date[3],
                                 node->Date[4], node->Date[5], 0};
        orvel::platform::FileTime time;
        IsoDateToFileTime(date, &time);
        // Both bounds are inclusive: a time equal to either one passes.
        if (criteria.BeforeTime && time.value > criteria.BeforeTime)
            return false;
        if (criteria.AfterTime && time.value < criteria.AfterTime)
            return false;
    }
    if (!criteria.NamePattern.empty() && !MatchWildcard(criteria.NamePattern.c_str(), node->Name.c_str()))
        return false;
    if (!criteria.TextPattern.empty() && !NodeContainsText(node, criteria.TextPattern, running))
        return false;
    return true;
}

TISOSearchThread::TISOSearchThread(OrvelISONodeTree* root, SearchCriteria criteria, std::atomic<bool>& running,
                                   Calls calls)
    : root_(root), criteria_(std::move(criteria)), running_(running), calls_(std::move(calls))
{
    thread_ = std::thread([this] { Execute(); });
}

TISOSearchThread::~TISOSearchThread() { Join(); }

void TISOSearchThread::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void TISOSearchThread::Execute()
{
    if (root_)
        SearchFolder(root_);
    calls_.Finished();
}

void TISOSearchThread::SearchFolder(OrvelISONodeTree* folder)
{
    std::string path;
    GetNodePath(folder, path, false);
    calls_.ShowFolder(path);
    for (size_t i = 0; i < folder->Children.size() && running_.load(); ++i) {
        OrvelISONodeObject* child = folder->Children[i];
        // The flag is checked again because a node can pass after a stop, and AddHit would then
        // block on the window for a search already ended.
        if (NodePassesSearch(child, criteria_, &running_) && running_.load())
            calls_.AddHit(child, path);
    }
    if (!criteria_.IncludeSubfolders)
        return;
    // A second pass, so that a folder's own hits are all reported before ShowFolder moves on to a
    // subfolder.
    for (size_t i = 0; i < folder->Children.size() && running_.load(); ++i)
        if (auto* sub = dynamic_cast<OrvelISONodeTree*>(folder->Children[i]))
            SearchFolder(sub);
}
