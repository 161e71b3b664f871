// Helpers shared by the test programs: temporary folders that clean up after
// themselves, byte comparisons that show where two buffers part, and running
// an independent tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size);
inline void WriteWholeFile(const std::filesystem::path& path, const std::string& text)
{
    WriteWholeFile(path, text.data(), text.size());
}

// Empty when equal; otherwise the offset of the first difference and a hex
// dump of both sides around it.
std::string DescribeDifference(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size);
inline std::string DescribeDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    return DescribeDifference(a.data(), a.size(), b.data(), b.size());
}

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and collects its output.  Only for tests: the
// command is built from the test's own fixed strings and temporary paths.
// A command that dies of a signal is run once more before its result stands.
CommandResult RunCommand(const std::string& command_line);

// Quotes a path for RunCommand.
std::string ShellQuote(const std::string& text);

// Runs a command the test cannot go on without: a failure fails the test
// with the command and what it printed.  Returns that output.
std::string MustRunCommand(const std::string& command_line);

// Runs vrel on image from the image's own folder, so that relative names in
// commands are found there, with nothing on its input (a question takes q).
CommandResult RunVrelOnImage(const std::filesystem::path& image, const std::string& commands);

}  // namespace orvel::test
