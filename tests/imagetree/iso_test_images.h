// Building source trees and images for the ISO 9660 reading tests, and
// reading what the independent tools (isoinfo, xorriso) report about them.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;

namespace orvel::test {

struct SourceEntry {
    std::string path;  // relative, '/' separated
    bool folder = false;
    std::string content;
    std::time_t mtime = 0;
};

// A tree of `files` files spread over `levels` nested levels (the root
// counting as one) with mixed case, long and UTF-8 names; withAstral adds
// names with characters outside the basic plane.  Every file and folder
// gets a fixed modification time.
std::vector<SourceEntry> MakeSourceTree(const std::filesystem::path& root, int files, int levels, bool withAstral);

// Runs a command (with TZ=UTC so recording dates are UTC); fails the test
// when it does not exit 0.
void MustRun(const std::string& command);

// The nodes of an opened document by path ('/' separated, root excluded).
std::map<std::string, OrvelISONodeObject*> NodesByPath(OrvelISONodeTree* root);

// All of a file node's data.
std::vector<uint8_t> NodeData(OrvelISONodeObject* node);

// What a peer says about one entry.
struct PeerEntry {
    bool folder = false;
    uint64_t size = 0;
    std::string date;  // "Mmm dd yyyy" as isoinfo prints it, when known
};

// isoinfo -l (with extra options such as -R or -J) parsed to path → entry.
std::map<std::string, PeerEntry> IsoinfoListing(const std::filesystem::path& image, const std::string& options);
// xorriso -find / -exec lsdl parsed to path → entry.
std::map<std::string, PeerEntry> XorrisoListing(const std::filesystem::path& image, const std::string& options);

// "Mmm dd yyyy" of a node's six date bytes.
std::string NodeDay(const OrvelISONodeObject* node);

// Opens an image on a new document; the status goes into status.
std::unique_ptr<OrvelISOControl> OpenDocument(const std::filesystem::path& image, int& status);

}  // namespace orvel::test
