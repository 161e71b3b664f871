// Saves in place by vrel cut short, and how independent readers judge the
// image after.  Cut where it is done, stopped as if killed right after the
// write that seals its record, a save leaves the image's old part as before
// and the record beside it for the next reader to finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/scratch_mount.h"
#include "tests/support/test_support.h"

namespace orvel::test {

// The exit code of a program stopped by ORVEL_STOP_AFTER_WRITES.
constexpr int kStoppedCode = 119;

// What independent readers see of the ISO 9660 volume in the file at image
// (2048-byte sectors): every file's path, size and a hash of its bytes as
// xorriso extracts them through Rock Ridge, and isoinfo's Joliet listing.
// Times are left out: two runs of one save differ in nothing else.  work
// is a scratch folder.
std::string ReadersSee(const std::filesystem::path& image, const std::filesystem::path& work);

// The record a save in place keeps beside image: "dir/.name.orvel-save".
std::filesystem::path SaveRecordOf(const std::filesystem::path& image);

// True when the record beside image ends in its sealing trailer.
bool SealedRecordBeside(const std::filesystem::path& image);

// The save records in folder, found by their names' ending, whichever image
// they were made for.
std::vector<std::filesystem::path> RecordsIn(const std::filesystem::path& folder);

// True when one of the records in folder ends in its sealing trailer.
bool SealedRecordIn(const std::filesystem::path& folder);

// vrel run from image's folder with the commands, stopped right after its
// k-th write to a file (0: not stopped); true when it stopped there.
bool RunVrelStoppedAfter(const std::filesystem::path& image, const std::string& commands, long k);

// vrel run from image's folder on image with the commands, stopped after
// its k-th write (0: not stopped), with env put before it (variables, or a
// tracer such as strace that injects failures); its exit code and what it
// printed.
CommandResult RunVrelStopped(const std::filesystem::path& image, const std::string& commands, long k,
                             const std::string& env = {});

// The first k at which the commands, run on a copy of source at image, stop
// with a sealed record beside it: image is left so, torn.  0 when no stop
// does.  A record belongs to the file it was made for (its device and
// inode), so a torn image is made where it is read, never copied there.
long TearSaveAtItsSeal(const std::filesystem::path& source, const std::filesystem::path& image,
                       const std::string& commands);
inline bool StopAtTheSeal(const std::filesystem::path& source, const std::filesystem::path& image,
                          const std::string& commands)
{
    return TearSaveAtItsSeal(source, image, commands) != 0;
}

// The writes a save makes: the last k at which the commands, run on a
// fresh copy of source at image, are still stopped (at k + 1 the save runs
// through).  Looked for from near on, by steps that double and then a gap
// that halves: two runs when near is right, a few more when the save has
// changed.  image is gone afterwards.
long WritesOfSave(const std::filesystem::path& source, const std::filesystem::path& image,
                  const std::string& commands, long near);

// A sweep over every stop of a save takes minutes under the sanitizers, so
// it is cut into a fixed number of ranges of width stops each, each range a
// test of its own that ctest runs beside the others.  The stops are
// k = from, from + 1, ... and then the run that goes through; range index
// of count takes [first, last] of them.  The last range goes on past last
// until the save runs through, so no stop is ever left out, and the run
// that goes through must come by held: a save that comes to make more
// writes than the ranges hold fails, and the sweep is cut again.
struct StopRange {
    long first;
    long last;
    long held;
    bool toTheEnd;
};
StopRange StopRangeOf(long from, long width, int index, int count);

// A piece of a sealed record: the stream bytes [Offset, Offset + Length)
// that the save writes back, held At bytes into the record's data area
// (from byte 4096 of the record).
struct SealedPiece {
    uint64_t Offset;
    uint64_t Length;
    uint64_t At;
};

// The pieces of a sealed record of the current form, in the image's order;
// empty (and a test failure) when record is no such record.
std::vector<SealedPiece> SealedPiecesOf(const std::vector<uint8_t>& record);

// A plain image's write-back cut into the parts a disk writes whole: each
// piece of the record split at every 512-byte file offset.  Part i lies at
// Offset with its new bytes at At in the record.
std::vector<SealedPiece> WriteBackParts(const std::vector<uint8_t>& record);

// The image (a plain one, stream offsets its file offsets) as a write-back
// torn by the disk leaves it: the parts for which isNew says so hold the
// record's bytes, the others what image holds.
std::vector<uint8_t> TornImage(const std::vector<uint8_t>& image, const std::vector<uint8_t>& record,
                               const std::vector<bool>& isNew);

// The image as a write-back stopped half-way leaves it: every other part
// (the first, the third, ...) holds the record's bytes.  Empty (and a test
// failure) when the record has fewer than three parts.
std::vector<uint8_t> HalfWrittenBack(const std::vector<uint8_t>& image, const std::vector<uint8_t>& record);

// Ways a disk can tear a write-back of parts: for each count, the first
// count parts new and, apart, the last count parts new; then mixes random
// parts new, drawn from seed.
std::vector<std::vector<bool>> Tears(size_t parts, std::initializer_list<size_t> counts, uint32_t seed, int mixes);

}  // namespace orvel::test
