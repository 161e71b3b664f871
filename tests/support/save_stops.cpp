/*
 * Runs vrel with a limit on its writes, inspects the record left beside the image, and turns what
 * xorriso and isoinfo report into one text. StopAtTheSeal raises the limit from 1, each time on a
 * fresh copy of the source, until the record ends in its seal. ReadersSee sorts both listings, so
 * two of its texts can be compared directly.
 */
#include "tests/support/save_stops.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace orvel::test {

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

}  // namespace

fs::path RecordOf(const fs::path& image)
{
    return image.parent_path() / ("." + image.filename().string() + ".orvel-save");
}

CommandResult RunVrelStopped(const fs::path& image, const std::string& commands, long k, const std::string& env)
{
    // The assignment must precede env: with "strace ... " there, the shell sets the variable for
    // strace, and vrel inherits it.
    const std::string stop = k > 0 ? "ORVEL_STOP_AFTER_WRITES=" + std::to_string(k) + " " : std::string();
    return RunCommand("cd " + Q(image.parent_path()) + " && " + stop + env + ShellQuote(ORVEL_VREL_PATH) + " " +
                      Q(image.filename()) + " " + commands + " </dev/null 2>&1");
}

bool SealedRecordBeside(const fs::path& image)
{
    const std::vector<uint8_t> record = ReadWholeFile(RecordOf(image));
    // The size test comes first so that the subtraction cannot wrap on a short record.
    return record.size() >= 64 + 4096 && std::memcmp(record.data() + record.size() - 64, "ORVSEAL3", 8) == 0;
}

bool StopAtTheSeal(const fs::path& source, const fs::path& image, const std::string& commands)
{
    for (long k = 1; k < 10000; ++k) {
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        // Any other exit code, such as that of a save finishing in fewer than k writes, ends the
        // search.
        if (RunVrelStopped(image, commands, k).exit_code != kStoppedCode)
            return false;
        if (fs::exists(RecordOf(image)) && SealedRecordBeside(image))
            return true;
    }
    return false;
}

std::string ReadersSee(const fs::path& image, const fs::path& work)
{
    const fs::path out = work / "seen";
    fs::remove_all(out);
    const auto extracted = RunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(out) + " 2>&1");
    std::string seen = "xorriso " + std::to_string(extracted.exit_code) + "\n";
    std::vector<std::string> entries;
    if (fs::exists(out)) {
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            std::string line = fs::relative(entry.path(), out).string();
            if (entry.is_regular_file()) {
                const std::vector<uint8_t> bytes = ReadWholeFile(entry.path());
                // std::hash is only sure to repeat within one program run, so don't store these
                // texts as expected values.
                line += " " + std::to_string(bytes.size()) + " " +
                        std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
            }
            entries.push_back(line);
        }
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& line : entries) seen += line + "\n";
    const auto joliet = RunCommand("isoinfo -J -f -i " + Q(image) + " 2>&1");
    std::vector<std::string> names;
    for (size_t at = 0, end; at < joliet.output.size(); at = end + 1) {
        end = joliet.output.find('\n', at);
        // A last line without a newline still counts: "a\nb" gives "a" and "b", then at becomes 4
        // and the loop ends.
        if (end == std::string::npos)
            end = joliet.output.size();
        names.push_back(joliet.output.substr(at, end - at));
    }
    std::sort(names.begin(), names.end());
    seen += "isoinfo " + std::to_string(joliet.exit_code) + "\n";
    for (const std::string& name : names) seen += name + "\n";
    std::error_code ignored;
    fs::remove_all(out, ignored);
    return seen;
}

}  // namespace orvel::test
