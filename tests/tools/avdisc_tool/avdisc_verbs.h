// The verbs of avdisc_tool. A verb file registers its verbs with a static
// AvdiscVerbRegistration, so groups of verbs can be added without one list
// that every group edits.
#pragma once

#include <string>
#include <vector>

// Runs a verb on its arguments (the words after the verb's name); returns the
// process exit code: 0 on success, else the engine's status.
using AvdiscVerbFunction = int (*)(const std::vector<std::string>& args);

struct AvdiscVerb {
    const char* name;
    const char* usage;  // the arguments, as shown by the usage text
    AvdiscVerbFunction run;
};

std::vector<AvdiscVerb>& AvdiscVerbs();

class TOrvelVCDControl;
// Scans the MPEG files args[first..] and adds them to the document as
// tracks; 0, or the first failure's status (said on standard error).
int AddVcdTrackFiles(TOrvelVCDControl& document, const std::vector<std::string>& args, size_t first, const char* verb);

struct AvdiscVerbRegistration {
    explicit AvdiscVerbRegistration(AvdiscVerb verb) { AvdiscVerbs().push_back(verb); }
};
