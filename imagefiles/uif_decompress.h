// Decompressing a UIF image back into the container it was made from: the
// whole file's MD5 is checked first, then the image stream is copied out.  A
// plain image (type 8) becomes an ISO file; a multi-track image (type 9)
// gets its data file back together with the describing files kept in its
// "blss" chunk (cue sheet, MDS, CCD and SUB, or nothing for NRG).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Results of DecompressUIFImage; the decompress window shows a message for
// each of them.
constexpr int kUIFDecompressOk = 0;
constexpr int kUIFDecompressNotUIF = 1;
constexpr int kUIFDecompressVerifyFailed = 2;  // a wrong digest, or the check was cancelled
constexpr int kUIFDecompressOpenFailed = 3;    // the stream does not open (a wrong password)
constexpr int kUIFDecompressNoPassword = 4;    // the password prompt was cancelled or left empty
constexpr int kUIFDecompressShortRead = 5;     // the stream gave fewer bytes than its size
constexpr int kUIFDecompressCannotCreate = 6;  // an output cannot be created, or is the source itself
constexpr int kUIFDecompressWriteFailed = 7;   // an output took fewer bytes than written
constexpr int kUIFDecompressCancelled = 8;     // stopped through the progress callback while copying
constexpr int kUIFDecompressCannotRestore = 10;  // a "blss" chunk that is missing or cannot be restored

// Phases reported to UIFDecompressHooks::Progress.
constexpr int kUIFDecompressPhaseVerify = 0;
constexpr int kUIFDecompressPhaseCopy = 1;

// The copy goes in steps of this many bytes.
constexpr uint32_t kUIFDecompressStep = 262144;

struct UIFDecompressHooks {
    // (phase, bytes done, total bytes) -> false to stop.  Called with 0 done
    // before the copy and after every step.
    std::function<bool(int phase, uint64_t done, uint64_t total)> Progress;
    // (attempt, 0 first) -> the password typed; false or an empty text gives
    // up with kUIFDecompressNoPassword.
    std::function<bool(int attempt, std::string* password)> AskPassword;
};

// What a decompression writes: the describing files (each with its bytes),
// then the data file.
struct UIFRestorePlan {
    std::vector<std::pair<std::string, std::string>> SideFiles;  // path, contents
    std::string DataPath;
};

// The outputs for an image of imageType made into target: target cut at the
// last "." of its file name is the base, to which the extensions are added.
// blss is the decoded "blss" chunk (kind then data), or null when the image
// has none.  0, or kUIFDecompressCannotRestore.
int PlanUIFRestore(uint16_t imageType, const std::string* blss, const std::string& target, UIFRestorePlan& plan);

// sheet with its one FILE line naming dataName instead (kept in quotes, the
// file type and line ending kept).  False when the sheet has no FILE line,
// more than one, or dataName cannot be quoted.
bool RenameCueSheetDataFile(const std::string& sheet, const std::string& dataName, std::string& out);

// Verifies source, opens its stream (asking for the password when it is
// protected) and writes the outputs of PlanUIFRestore, side files first.  No
// output is created when one of them is the source itself.  Files written so
// far stay after a failure or a cancel.
int DecompressUIFImage(const std::string& source, const std::string& target, const UIFDecompressHooks& hooks);
