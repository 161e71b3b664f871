// The shell verbs of the built OrvelISO, run as a file manager runs them:
// on a display of its own, answered with real keys and mouse clicks, and
// judged by the files it leaves.
#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>
#include <string>

#include "imagefiles/uif_compress.h"
#include "imagefiles/uif_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using orvel::test::RealProgram;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;

QString Qp(const fs::path& path) { return QString::fromStdString(path.string()); }

// A UIF image (protected when a password is given) of a folder with
// readme.txt, made through an ISO that xorriso writes.
fs::path MakeUif(const TempDir& dir, const std::string& password)
{
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    const auto made = RunCommand("xorriso -as mkisofs -quiet -J -R -o " + ShellQuote((dir / "x.iso").string()) + " " +
                                 ShellQuote((dir / "tree").string()) + " 2>&1");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    UIFCompressRequest compress;
    compress.SourcePath = (dir / "x.iso").string();
    compress.TargetPath = (dir / "x.uif").string();
    compress.UsePassword = !password.empty();
    compress.Password = password;
    EXPECT_EQ(CompressImageToUIF(compress), 0);
    return dir / "x.uif";
}

struct Unlocked {
    std::string Password;
    int Asked = 0;
};

int AnswerPassword(OrvelFile* file, int event, uintptr_t, int*)
{
    if (event != kUIFPasswordEvent)
        return 0;
    auto* unlocked = static_cast<Unlocked*>(file->CallbackUser);
    ++unlocked->Asked;
    if (unlocked->Password.empty())
        return 1;
    static_cast<OrvelUIFFile*>(file)->SetPassword(unlocked->Password.c_str());
    return 0;
}

void Shot(RealProgram& program, const char* name)
{
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    EXPECT_TRUE(program.Screenshot(shots.filePath(QLatin1String(name))));
}

// ADD_TO a protected UIF image: the password is asked for, the save shows
// its progress window, and the image written holds the file and still asks
// for its password.
TEST(OrvelISOShellVerbs, AddToAProtectedUifAsksForItsPasswordAndKeepsIt)
{
    TempDir dir;
    const fs::path uif = MakeUif(dir, "secret");
    // Incompressible data keeps the save going long enough to be seen.
    ASSERT_EQ(RunCommand("head -c 50331648 /dev/urandom > " + ShellQuote((dir / "big.bin").string())).exit_code, 0);
    RealProgram program({"/shext", "ADD_TO", Qp(uif), Qp(dir / "big.bin")});
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.WaitForWindow("Please entery password"), "Please entery password");
    program.Type("secret");
    program.Key("Return");
    ASSERT_EQ(program.WaitForWindow("Saving ..."), "Saving ...");
    Shot(program, "shell_add_to_saving.png");
    EXPECT_EQ(program.WaitForExit(), 0);

    Unlocked refused;
    OrvelISOControl locked;
    EXPECT_NE(locked.OpenImage(uif.c_str(), false, &AnswerPassword, &refused), 0);
    EXPECT_EQ(refused.Asked, 1);
    Unlocked right{"secret"};
    OrvelISOControl saved;
    ASSERT_EQ(saved.OpenImage(uif.c_str(), false, &AnswerPassword, &right), 0);
    auto* big = dynamic_cast<OrvelISONodeFile*>(saved.RootFolder->FindChild("big.bin"));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Size, 48u << 20);
    EXPECT_NE(saved.RootFolder->FindChild("readme.txt"), nullptr);
}

// Cancel at the overwrite question: the program ends and the image file is
// byte for byte as it was.
TEST(OrvelISOShellVerbs, AddToCancelledAtTheOverwriteQuestionLeavesTheImageAsItWas)
{
    TempDir dir;
    const fs::path uif = MakeUif(dir, "");
    const std::vector<uint8_t> before = orvel::test::ReadWholeFile(uif);
    fs::create_directories(dir / "add");
    orvel::test::WriteWholeFile(dir / "add" / "new.txt", "new");
    orvel::test::WriteWholeFile(dir / "add" / "readme.txt", "replacement");
    RealProgram program({"/shext", "ADD_TO", Qp(uif), Qp(dir / "add" / "new.txt"), Qp(dir / "add" / "readme.txt")});
    ASSERT_TRUE(program.Started());
    ASSERT_EQ(program.WaitForWindow("Query for overwriting"), "Query for overwriting");
    program.Click("Query for overwriting", "BitBtn5");
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(uif), before), "");
}

}  // namespace
