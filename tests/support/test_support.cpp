#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace orvel::test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvel-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path)
{
    // One read of the whole size: the iterator form goes byte by byte, which
    // under the sanitizers takes seconds for a disc-sized image.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    const std::streamoff size = in.tellg();
    if (size < 0) {  // not a seekable file: read it as a stream
        in.clear();
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size) || in.gcount() != size)
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

static void DumpLine(std::ostringstream& out, const char* label, const uint8_t* p, size_t size, size_t from)
{
    char text[8];
    out << label;
    for (size_t i = from; i < from + 16 && i < size; ++i) {
        std::snprintf(text, sizeof text, " %02x", p[i]);
        out << text;
    }
    out << '\n';
}

std::string DescribeDifference(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size)
{
    size_t common = a_size < b_size ? a_size : b_size;
    size_t at = 0;
    while (at < common && a[at] == b[at])
        ++at;
    if (at == common && a_size == b_size)
        return {};
    std::ostringstream out;
    out << "sizes " << a_size << " and " << b_size << ", first difference at offset " << at
        << " (0x" << std::hex << at << std::dec << ")\n";
    size_t from = at & ~size_t(15);
    for (size_t line = from; line < from + 48; line += 16) {
        out << std::hex << line << std::dec << ":\n";
        DumpLine(out, "  a:", a, a_size, line);
        DumpLine(out, "  b:", b, b_size, line);
    }
    return out.str();
}

namespace {

// One run of the command line.  *signal is the signal that ended it: the
// shell's own death, or the 128 + n the shell reports for a command it ran.
CommandResult RunOnce(const std::string& full, int* signal)
{
    CommandResult result;
    *signal = 0;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status))
        *signal = WTERMSIG(status);
    else if (result.exit_code > 128 && result.exit_code < 128 + 65)
        *signal = result.exit_code - 128;
    return result;
}

}  // namespace

CommandResult RunCommand(const std::string& command_line)
{
    const std::string full = command_line + " 2>&1";
    int signal = 0;
    CommandResult result = RunOnce(full, &signal);
    // Peers have been seen to die of a signal on a machine under full load
    // and pass when run again; one more run tells such a crash from a real
    // failure.  A sanitizer report is our own program's fault and stands.
    // xorriso catches the signal itself and exits 1 after a "UNIX-SIGNAL:"
    // line, so that line counts as a signal too.
    const bool caught = result.output.find("UNIX-SIGNAL:") != std::string::npos;
    if ((signal != 0 || caught) && result.output.find("Sanitizer") == std::string::npos) {
        std::fprintf(stderr, "note: died of signal %d, running once more: %s\n", signal, command_line.c_str());
        result = RunOnce(full, &signal);
    }
    return result;
}

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string MustRunCommand(const std::string& command_line)
{
    CommandResult result = RunCommand(command_line);
    EXPECT_EQ(result.exit_code, 0) << command_line << "\n" << result.output;
    return result.output;
}

CommandResult RunVrelOnImage(const std::filesystem::path& image, const std::string& commands)
{
    return RunCommand("cd " + ShellQuote(image.parent_path().string()) + " && " + ShellQuote(ORVEL_VREL_PATH) + " " +
                      ShellQuote(image.filename().string()) + " " + commands + " </dev/null");
}

}  // namespace orvel::test
