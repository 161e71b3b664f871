// vrel's start-up as a user meets it: the program run as built.
#include <gtest/gtest.h>

#include <string>

#include "cli/console.h"
#include "platform/sanitizers.h"
#include "tests/support/test_support.h"

using orvel::test::RunCommand;
using orvel::test::ShellQuote;

namespace {

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(VrelStart, NoArgumentPrintsBannerAndUsageAndExitsZero)
{
    // Standard input is not a terminal here: the key wait must not block.
    auto result = RunCommand(ShellQuote(ORVEL_VREL_PATH) + " </dev/null");
    EXPECT_EQ(result.exit_code, 0);
    const std::string& out = result.output;
    EXPECT_EQ(out.find("                         OrvelISO Console v2.9.83         \n"), 0u);
    EXPECT_NE(out.find("Usage: vrel Imagefile [commands]\n\n"), std::string::npos);
    EXPECT_NE(out.find("Commands:\n  -f  dir            Set the working directory in ImageFile, Default: \\ (Root)\n"),
              std::string::npos);
    EXPECT_NE(out.find("  -h- wildcard       Unhide files and folders\n\nExamples:\n"), std::string::npos);
    EXPECT_NE(out.find("  vrel tools.iso -f tools -h+ *.sys\n  1. Hide *.sys in \\tools folder\n\n"),
              std::string::npos);
    EXPECT_EQ(CountOf(out, "\n  -"), 34u);
    EXPECT_EQ(CountOf(out, "\n  vrel"), 12u);
    // Not a terminal: no colour sequences at all.
    EXPECT_EQ(out.find('\033'), std::string::npos);
}

TEST(VrelStart, NewImageWithoutCommandsWritesNothing)
{
    orvel::test::TempDir dir;
    const std::string image = (dir / "new.iso").string();
    auto result = RunCommand(ShellQuote(ORVEL_VREL_PATH) + " " + ShellQuote(image) + " </dev/null");
    EXPECT_EQ(result.exit_code, 1);  // 1: ended normally without an error
    EXPECT_FALSE(std::filesystem::exists(image));
}

TEST(ConsoleProgress, PercentageReplacesTheLastFour)
{
    struct Case {
        uint64_t done, total;
        const char* shown;
    } cases[] = {
        {50, 200, "\b\b\b\b 25%"},
        {200, 200, "\b\b\b\b100%"},
        {0, 7, "\b\b\b\b  0%"},
        {50000000, 52429500, "\b\b\b\b 95%"},  // a 32-bit product would wrap here
        {5, 0, ""},                            // no total: nothing, and no division by zero
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ConsoleProgress(nullptr, 0, 1, c.done, c.total), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
    }
    // A figure already shown is not shown again (writers report the total
    // many times while they finish); a new run starts again at 0.
    testing::internal::CaptureStdout();
    for (uint64_t done : {10, 11, 100, 100, 100, 0, 0, 50})
        EXPECT_EQ(ConsoleProgress(nullptr, 0, 1, done, 100), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\b\b\b\b 10%\b\b\b\b 11%\b\b\b\b100%\b\b\b\b  0%\b\b\b\b  0%\b\b\b\b 50%");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ConsoleProgress(nullptr, 0, 10, 0, 0), 0);  // the placement query: left to the writer
    EXPECT_EQ(ConsoleProgress(nullptr, 0, 3, 1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// In the sanitized build a finding must never end vrel with 1, its success
// code and the sanitizer's own default: the program aborts on a finding even
// when its caller replaces ASAN_OPTIONS with options that do not say so.
TEST(VrelStart, ASanitizedBuildAbortsOnAFindingWhateverItsCallerSets)
{
#if ORVEL_ADDRESS_SANITIZER
    auto result = RunCommand("ASAN_OPTIONS=detect_leaks=0:help=1 " + ShellQuote(ORVEL_VREL_PATH) + " </dev/null");
    const size_t flag = result.output.find("\tabort_on_error\n");
    ASSERT_NE(flag, std::string::npos) << result.output.substr(0, 2000);
    const size_t line = result.output.find('\n', flag + 1);
    const std::string description = result.output.substr(line + 1, result.output.find('\n', line + 1) - line - 1);
    EXPECT_NE(description.find("(Current Value: true)"), std::string::npos) << description;
#else
    GTEST_SKIP() << "this build runs without the address sanitizer";
#endif
}
