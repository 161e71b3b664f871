/*
 * Runs the verb named by the first argument on the remaining words and returns its status as the
 * exit code; a missing or unknown verb prints the usage and gives 2.
 */
#include <cstdio>
#include <cstring>

#include "tests/tools/avdisc_tool/avdisc_verbs.h"

std::vector<AvdiscVerb>& AvdiscVerbs()
{
    // Built on the first call, so static registrations in other source files find it ready in
    // whatever order they run.
    static std::vector<AvdiscVerb> verbs;
    return verbs;
}

namespace {

void PrintUsage()
{
    std::fprintf(stderr, "usage: avdisc_tool VERB ARGS...\n");
    for (const AvdiscVerb& verb : AvdiscVerbs())
        std::fprintf(stderr, "  %s %s\n", verb.name, verb.usage);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        PrintUsage();
        return 2;
    }
    for (const AvdiscVerb& verb : AvdiscVerbs()) {
        if (std::strcmp(verb.name, argv[1]) == 0)
            return verb.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "avdisc_tool: unknown verb %s\n", argv[1]);
    PrintUsage();
    return 2;
}
