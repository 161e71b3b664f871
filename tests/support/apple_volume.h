// Helpers of the tests that check Apple volumes we write with the
// independent readers: where mmls finds the volume, the volume cut out of
// an image for the tools that read a bare volume, names as HFS+ stores them,
// and MacBinary files (what hcopy -m reads and writes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

// The "Apple_HFS" partition as mmls lists it: byte offset and length.
std::pair<uint64_t, uint64_t> HfsPartition(const std::filesystem::path& image);

// Copies the "Apple_HFS" partition (which must start at sector 11) out of
// an image into out.
std::filesystem::path ExtractPartition(const std::filesystem::path& image, const std::filesystem::path& out);

// A UTF-8 name as an HFS+ catalog holds it (decomposed), back in UTF-8.
std::string Decomposed(const std::string& name);

// A MacBinary II file: header, data fork, resource fork, each padded to 128
// bytes.
std::string MacBinary(const std::string& name, const std::string& data, const std::string& resource);

// size bytes of a pattern that differs with the seed.
std::string PatternBytes(size_t size, unsigned seed);

// Writes the files (relative path: contents) below root.
void WriteTestFiles(const std::filesystem::path& root, const std::map<std::string, std::string>& files);

// A source tree with names that sort differently in each format: mixed
// case, '_', non-ASCII letters (precomposed, so HFS+ must decompose them),
// nested folders ("sub", "sub/deeper", "many"), and manyFiles files in
// "many" so the catalog needs several leaves.  Written below root; the files
// by relative path come back.
std::map<std::string, std::string> MakeAppleTestTree(const std::filesystem::path& root, int manyFiles);

// Every file below root of an extracted tree, by relative path.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root);

// A "Field: value" line of fsstat's report.
std::string FsstatValue(const std::string& report, const std::string& field);

// A file with both forks, as hcopy -m takes it.
struct ForkedFile {
    std::string name, data, resource;
};

// A bare 4 MiB HFS volume made by hformat (label "Forks", 512-byte blocks)
// holding the files, copied in by hcopy -m; home is the hfsutils' HOME.
// Failures are test failures.
void MakeForkedHFSVolume(const std::filesystem::path& path, const std::filesystem::path& home,
                         const std::vector<ForkedFile>& files);

// Shell text that runs the hfsutils with a HOME of their own (they keep
// their current volume there, and a shared file grows until they crash).
std::string HfsutilsEnvironment(const std::filesystem::path& home);

}  // namespace orvel::test
