// The one macro that tells an address-sanitized build, checked under both
// compilers the project builds with: g++ (the dev build) and clang 14 (the
// fuzz build), which defines no __SANITIZE_ADDRESS__.  Each case compiles a
// line that holds only when the macro says what the flags did.
#include "platform/sanitizers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using orvel::test::RunCommand;
using orvel::test::ShellQuote;

TEST(AddressSanitizerMacro, BothCompilersTellASanitizedBuild)
{
    struct Case {
        const char* compiler;
        const char* flags;
        int expected;
    } cases[] = {
        {"g++", "-fsanitize=address,undefined", 1},
        {"g++", "", 0},
        {"clang++-14", "-fsanitize=address,undefined", 1},
        {"clang++-14", "-fsanitize=fuzzer-no-link,address,undefined", 1},
        {"clang++-14", "-fsanitize=undefined", 0},
    };
    orvel::test::TempDir dir;
    for (const Case& c : cases) {
        const std::string source = (dir / "probe.cpp").string();
        orvel::test::WriteWholeFile(source, "#include \"platform/sanitizers.h\"\n"
                                            "static_assert(ORVEL_ADDRESS_SANITIZER == " +
                                                std::to_string(c.expected) + ");\n");
        const auto result = RunCommand(std::string(c.compiler) + " -std=c++20 -fsyntax-only " + c.flags + " -I " +
                                       ShellQuote(ORVEL_SOURCE_DIR) + " " + ShellQuote(source) + " 2>&1");
        EXPECT_EQ(result.exit_code, 0) << c.compiler << " " << c.flags << "\n" << result.output;
    }
}

}  // namespace
