/*
 * Runs vrel with a limit on its writes, finds the record such a run leaves beside the image, and
 * rebuilds in memory what a partly finished write-back looks like. The two searches, for the
 * sealing write and for the number of writes, go through RunVrelStoppedAfter and judge by its exit
 * code. What passes from one run to the next lies in the files, so each try first removes the
 * record and copies the source again. On the other side SealedPiecesOf decodes a record,
 * WriteBackParts cuts its pieces at sector borders, and TornImage lays chosen parts over the old
 * bytes.
 */
#include "tests/support/interrupted_save.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {

namespace {

constexpr size_t kHeaderBytes = 4096;
constexpr size_t kTrailerBytes = 64;
// Every form of the trailer begins so; the rest names the form.
constexpr char kSealMagic[] = "ORVSEAL";

}  // namespace

// The result is one text to compare with another. Both tools' exit codes are in it, so a reader
// that fails on one image only shows as a difference, and the lines are sorted because a directory
// walk has no fixed order.
std::string ReadersSee(const fs::path& image, const fs::path& work)
{
    const fs::path out = work / "seen";
    fs::remove_all(out);
    const auto extracted = RunCommand("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                                      ShellQuote(out.string()) + " 2>&1");
    std::vector<std::string> lines;
    // When xorriso made no folder there is nothing to walk, and the iterator would throw; the exit
    // code alone then tells of it.
    if (fs::exists(out)) {
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            std::string line = fs::relative(entry.path(), out).string();
            if (entry.is_regular_file()) {
                const std::vector<uint8_t> bytes = ReadWholeFile(entry.path());
                // std::hash promises equal values only within one run of a program, so these texts
                // are compared in the same test run and not kept.
                line += " " + std::to_string(bytes.size()) + " " +
                        std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
            }
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string seen = "xorriso " + std::to_string(extracted.exit_code) + "\n";
    for (const std::string& line : lines) seen += line + "\n";
    std::error_code ignored;
    fs::remove_all(out, ignored);
    const auto joliet = RunCommand("isoinfo -J -f -i " + ShellQuote(image.string()) + " 2>&1");
    std::vector<std::string> names;
    for (size_t at = 0; at < joliet.output.size();) {
        size_t end = joliet.output.find('\n', at);
        if (end == std::string::npos)
            end = joliet.output.size();
        names.push_back(joliet.output.substr(at, end - at));
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    seen += "isoinfo " + std::to_string(joliet.exit_code) + "\n";
    for (const std::string& name : names) seen += name + "\n";
    return seen;
}

fs::path SaveRecordOf(const fs::path& image)
{
    return image.parent_path() / ("." + image.filename().string() + ".orvel-save");
}

namespace {

// The size comes first: for a shorter record the subtraction below it would wrap around. Seven
// bytes are compared, without the array's closing NUL, so the form that follows them does not
// matter here.
bool IsSealedRecord(const std::vector<uint8_t>& record)
{
    return record.size() >= kHeaderBytes + kTrailerBytes &&
           std::memcmp(record.data() + record.size() - kTrailerBytes, kSealMagic, sizeof kSealMagic - 1) == 0;
}

}  // namespace

bool SealedRecordBeside(const fs::path& image)
{
    return fs::exists(SaveRecordOf(image)) && IsSealedRecord(ReadWholeFile(SaveRecordOf(image)));
}

std::vector<fs::path> RecordsIn(const fs::path& folder)
{
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().ends_with(".orvel-save"))
            records.push_back(entry.path());
    return records;
}

bool SealedRecordIn(const fs::path& folder)
{
    for (const fs::path& record : RecordsIn(folder))
        if (IsSealedRecord(ReadWholeFile(record)))
            return true;
    return false;
}

// Each count gives two patterns and must not exceed parts. With parts 4 and count 1 they are
// new-old-old-old and old-old-old-new.
std::vector<std::vector<bool>> Tears(size_t parts, std::initializer_list<size_t> counts, uint32_t seed, int mixes)
{
    std::vector<std::vector<bool>> tears;
    for (const size_t n : counts) {
        std::vector<bool> inOrder(parts, false), fromEnd(parts, false);
        for (size_t i = 0; i < n; ++i) {
            inOrder[i] = true;
            fromEnd[parts - 1 - i] = true;
        }
        tears.push_back(inOrder);
        tears.push_back(fromEnd);
    }
    // The standard fixes the numbers mt19937 draws from a seed, so a failing mix comes back on the
    // next run; a distribution class would not promise that.
    std::mt19937 random(seed);
    for (int mix = 0; mix < mixes; ++mix) {
        std::vector<bool> mixed(parts);
        for (size_t i = 0; i < parts; ++i) mixed[i] = random() % 2 == 0;
        tears.push_back(mixed);
    }
    return tears;
}

CommandResult RunVrelStopped(const fs::path& image, const std::string& commands, long k, const std::string& env)
{
    // The variable stands before env because the shell takes assignments only ahead of the
    // command, and env may begin with a tracer. env is joined directly to the program's path and
    // so must end in a space of its own.
    const std::string stop = k > 0 ? "ORVEL_STOP_AFTER_WRITES=" + std::to_string(k) + " " : std::string();
    return RunCommand("cd " + ShellQuote(image.parent_path().string()) + " && " + stop + env +
                      ShellQuote(ORVEL_VREL_PATH) + " " + ShellQuote(image.filename().string()) + " " + commands +
                      " </dev/null 2>&1");
}

bool RunVrelStoppedAfter(const fs::path& image, const std::string& commands, long k)
{
    return RunVrelStopped(image, commands, k).exit_code == kStoppedCode;
}

// Tries k = 1, 2, ... with a new copy each time. A run that is not stopped ends the search with 0,
// since a larger k would not stop it either.
long TearSaveAtItsSeal(const fs::path& source, const fs::path& image, const std::string& commands)
{
    for (long k = 1; k < 10000; ++k) {
        fs::remove(SaveRecordOf(image));
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        if (!RunVrelStoppedAfter(image, commands, k))
            return 0;
        if (SealedRecordBeside(image))
            return k;
    }
    return 0;
}

long WritesOfSave(const fs::path& source, const fs::path& image, const std::string& commands, long near)
{
    // A fresh file each time: a record or a mark left by the run before
    // must not make this one finish a save first.
    const auto stopsAfter = [&](long k) {
        fs::remove(SaveRecordOf(image));
        fs::remove(image);
        fs::copy_file(source, image);
        return RunVrelStoppedAfter(image, commands, k);
    };
    // stopped < through, the save stopped at the one and ran through at
    // the other (0 stands for "before any write").
    long stopped = 0;
    // One past near, because near itself should still stop and near + 1 run through; at least 1,
    // because 0 would mean no limit.
    long through = std::max(1L, near + 1);
    if (!stopsAfter(through)) {
        // Downwards from a guess that is too high. With 7 writes and near 10, the runs at 11, 10
        // and 8 go through and the one at 4 stops, which leaves the gap 4 to 8 for the halving.
        for (long step = 1; through - step > 0; step *= 2) {
            if (stopsAfter(through - step)) {
                stopped = through - step;
                break;
            }
            through -= step;
        }
    } else {
        stopped = through;
        // Upwards from a guess that is too low. With 14 writes and near 10, the runs at 11, 12 and
        // 14 stop and the one at 18 goes through.
        for (long step = 1;; step *= 2) {
            // Without this bound a vrel that is stopped at every k would keep the loop going for
            // ever.
            if (step > (1L << 24)) {
                ADD_FAILURE() << "the save never ran through";
                return stopped;
            }
            if (!stopsAfter(stopped + step)) {
                through = stopped + step;
                break;
            }
            stopped += step;
        }
    }
    while (through - stopped > 1) {
        // Lies strictly between the two ends, so the gap shrinks with every run until they are
        // neighbours and stopped is the answer.
        const long middle = stopped + (through - stopped) / 2;
        (stopsAfter(middle) ? stopped : through) = middle;
    }
    fs::remove(SaveRecordOf(image));
    fs::remove(image);
    return stopped;
}

// index counts from 0. From 1, width 100, index 2 of 3 gives first 201, last 300, held 300 and
// toTheEnd true.
StopRange StopRangeOf(long from, long width, int index, int count)
{
    return {from + width * index, from + width * (index + 1) - 1, from + width * count - 1, index == count - 1};
}

namespace {

// Reads size bytes as a little-endian number, from the highest byte down: 34 12 (hex) gives
// 0x1234.
uint64_t Le(const std::vector<uint8_t>& bytes, size_t at, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

}  // namespace

// The trailer holds the data area's length at its byte 8 and the number of pieces at byte 16. The
// table of pieces follows the data.
std::vector<SealedPiece> SealedPiecesOf(const std::vector<uint8_t>& record)
{
    // Stricter than IsSealedRecord: the eighth byte has to match too, because the layout read
    // below belongs to this form alone.
    if (record.size() < kHeaderBytes + kTrailerBytes ||
        std::memcmp(record.data() + record.size() - kTrailerBytes, "ORVSEAL4", 8) != 0) {
        ADD_FAILURE() << "no sealed record of the current form";
        return {};
    }
    const size_t trailer = record.size() - kTrailerBytes;
    const uint64_t data = Le(record, trailer + 8, 8);
    const uint64_t count = Le(record, trailer + 16, 8);
    std::vector<SealedPiece> pieces;
    for (uint64_t i = 0; i < count; ++i) {
        // Entries are 28 bytes apart, of which the first 20 are read here. With 1000 bytes of
        // data, entry 2 begins at 4096 + 1000 + 56 = 5152.
        const size_t at = static_cast<size_t>(kHeaderBytes + data + i * 28);
        pieces.push_back({Le(record, at, 8), Le(record, at + 8, 4), Le(record, at + 12, 8)});
    }
    return pieces;
}

std::vector<SealedPiece> WriteBackParts(const std::vector<uint8_t>& record)
{
    std::vector<SealedPiece> parts;
    for (const SealedPiece& piece : SealedPiecesOf(record)) {
        for (uint64_t at = piece.Offset; at < piece.Offset + piece.Length;) {
            // The next multiple of 512 in the file, not in the piece. A piece at 500 of length 600
            // becomes parts of 12, 512 and 76 bytes, beginning at 500, 512 and 1024.
            const uint64_t end = std::min(piece.Offset + piece.Length, (at / 512 + 1) * 512);
            parts.push_back({at, end - at, piece.At + (at - piece.Offset)});
            at = end;
        }
    }
    return parts;
}

std::vector<uint8_t> TornImage(const std::vector<uint8_t>& image, const std::vector<uint8_t>& record,
                               const std::vector<bool>& isNew)
{
    std::vector<uint8_t> torn = image;
    const std::vector<SealedPiece> parts = WriteBackParts(record);
    // Parts beyond the end of isNew count as old.
    for (size_t i = 0; i < parts.size() && i < isNew.size(); ++i) {
        if (!isNew[i])
            continue;
        const SealedPiece& part = parts[i];
        // A save can make the file longer. Old parts skipped before this one then read as zeros,
        // and an old part at the very end leaves the file short.
        if (torn.size() < part.Offset + part.Length)
            torn.resize(part.Offset + part.Length, 0);
        std::memcpy(torn.data() + part.Offset, record.data() + kHeaderBytes + part.At, part.Length);
    }
    return torn;
}

std::vector<uint8_t> HalfWrittenBack(const std::vector<uint8_t>& image, const std::vector<uint8_t>& record)
{
    const size_t parts = WriteBackParts(record).size();
    EXPECT_GT(parts, 2u) << "too few parts to write back half";
    // EXPECT_GT only records the failure and goes on, so the return has to be made here.
    if (parts <= 2)
        return {};
    std::vector<bool> half(parts, false);
    for (size_t i = 0; i < parts; i += 2) half[i] = true;
    return TornImage(image, record, half);
}

}  // namespace orvel::test
