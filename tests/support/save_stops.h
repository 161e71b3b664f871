// Saves in place stopped on purpose, and what independent readers see of
// the image they leave: shared by the tests of the save's record.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace orvel::test {

// The exit code of a process stopped by ORVEL_STOP_AFTER_WRITES.
constexpr int kStoppedCode = 119;

// The record a save in place keeps beside the image.
std::filesystem::path RecordOf(const std::filesystem::path& image);

// vrel run from the image's folder on the image with the commands, stopped
// after its k-th write (0: not stopped), with env put before it (for
// example "strace ... " or "ORVEL_TEST_SAVE_HOLD=... "); its exit code and
// what it printed.
CommandResult RunVrelStopped(const std::filesystem::path& image, const std::string& commands, long k,
                             const std::string& env = {});

// Whether the record beside the image ends in its seal.
bool SealedRecordBeside(const std::filesystem::path& image);

// Stops the save of a copy of source at image after the first write that
// leaves a sealed record beside it; false when no write does.
bool StopAtTheSeal(const std::filesystem::path& source, const std::filesystem::path& image,
                   const std::string& commands);

// Every file's path and bytes as xorriso extracts them through Rock Ridge
// (with its exit code), and isoinfo's Joliet listing; work is a folder the
// extraction may use.
std::string ReadersSee(const std::filesystem::path& image, const std::filesystem::path& work);

}  // namespace orvel::test
