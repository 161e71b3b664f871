// vrel's disc commands through real SG_IO against QEMU's emulated drive,
// booted with the project's cdrom-vm tool: -cd lists the drive, -i copies
// the disc, and the disc opens as an image through its drive path.  Skipped
// (with the reason) when the virtual machine cannot be started here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/drives/sim_fixture.h"

using namespace orvel::test;

namespace fs = std::filesystem;

namespace {

std::string CdromVm()
{
    if (const char* named = std::getenv("ORVEL_CDROM_VM")) return named;
    for (const char* up : {"/..", "/../.."}) {
        std::string path = std::string(ORVEL_SOURCE_DIR) + up + "/shared/tools/cdrom-vm/run";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string(ORVEL_SOURCE_DIR) + "/../shared/tools/cdrom-vm/run";
}

TEST(QemuVrelDisc, ListsCopiesAndOpensTheEmulatedDisc)
{
    if (access(CdromVm().c_str(), X_OK) != 0)
        GTEST_SKIP() << "the cdrom-vm tool is missing at " << CdromVm();
    TempDir dir;
    std::string iso = MakeIso(dir, "qemu.iso", 900000);
    const std::string out = (dir.path() / "out").string();
    fs::create_directories(dir.path() / "out" / "extracted");
    // The tool hands the command to the guest's shell inside single quotes,
    // so the script quotes with double quotes only.
    auto q = [](const std::string& text) { return "\"" + text + "\""; };
    // A sanitizer finding must abort: its plain exit code, 1, is vrel's
    // success code.
    const std::string vrel = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 " + q(ORVEL_VREL_PATH);
    // A freshly booted drive first reports the medium change: read it until
    // it answers before the commands run.
    const std::string script =
        "for i in $(seq 1 60); do dd if=/dev/sr0 of=/dev/null bs=2048 count=1 2>/dev/null && break; sleep 1; done; " +
        vrel + " " + q(out + "/list.iso") + " -cd > " + q(out + "/cd.txt") + " 2>&1; " + vrel + " " +
        q(out + "/copy.iso") + " -i 1 > " + q(out + "/i.txt") + " 2>&1; echo $? > " + q(out + "/i.code") + "; " +
        vrel + " " + q("?*\\\\/dev/sr0") + " -x " + q(out + "/extracted") + " > " + q(out + "/x.txt") +
        " 2>&1; echo $? > " + q(out + "/x.code");
    CommandResult r = RunCommand(ShellQuote(CdromVm()) + " --media " + ShellQuote(iso) + " --rw " +
                                 ShellQuote(out) + " -- sh -c " + ShellQuote(script) + " 2>&1");
    if (r.exit_code == 125)
        GTEST_SKIP() << "the cdrom-vm guest did not start or finish here; its console:\n" << r.output;
    // The exit codes come back as files in the shared folder, written before
    // the guest's command ends: the console may lose the last line at the
    // guest's power-off.
    auto code = [&](const char* name) {
        std::error_code ec;
        if (!fs::exists(dir.path() / "out" / name, ec))
            return std::string("(none)");
        std::vector<uint8_t> text = ReadWholeFile(dir.path() / "out" / name);
        return std::string(text.begin(), text.end());
    };
    EXPECT_EQ(code("i.code"), "1\n") << r.output;
    std::vector<uint8_t> xlog = ReadWholeFile(dir.path() / "out" / "x.txt");
    EXPECT_EQ(code("x.code"), "1\n") << r.output << std::string(xlog.begin(), xlog.end());

    std::vector<uint8_t> listing = ReadWholeFile(dir.path() / "out" / "cd.txt");
    std::string list(listing.begin(), listing.end());
    EXPECT_NE(list.find("[1] "), std::string::npos) << list;
    EXPECT_NE(list.find("QEMU"), std::string::npos) << list;
    std::vector<uint8_t> log = ReadWholeFile(dir.path() / "out" / "i.txt");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "out" / "copy.iso"), ReadWholeFile(iso)), "")
        << std::string(log.begin(), log.end());
    ASSERT_TRUE(fs::exists(dir.path() / "out" / "extracted" / "data.bin"));
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "out" / "extracted" / "data.bin"),
                                 ReadWholeFile(dir.path() / "tree" / "data.bin")),
              "");
}

}  // namespace
