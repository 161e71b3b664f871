/*
 * Makes a bootable image from a small generated tree with grub-mkrescue, boots it in QEMU and
 * decides by the serial port's log whether grub got as far as its configuration. One mark ties the
 * two halves together: GrubConfig has grub print it, and GrubBootReaches looks for it in the log.
 * Each boot keeps its log, QEMU's own output and its firmware variables in a temporary folder of
 * its own.
 */
#include "tests/support/rescue_images.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

extern char** environ;

namespace orvel::test {

namespace fs = std::filesystem;

const char* const kGrubReachedMark = "GRUB-RESCUE-TEST-REACHED";

namespace {

const char* const kOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const char* const kOvmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

// The serial port first, so that the mark reaches the log only when grub
// read this file from the image; halting ends QEMU early.
std::string GrubConfig()
{
    return std::string("serial --unit=0 --speed=115200\n"
                       "terminal_input serial console\n"
                       "terminal_output serial console\n"
                       "echo ") +
           kGrubReachedMark + "\nhalt\n";
}

// A xorshift generator, so the same size and seed give the same bytes in every run, which the
// image's repeatable bytes depend on. A state of 0 would yield nothing but zeros; the + 1 keeps
// seed 0 away from it.
std::string Bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return bytes;
}

void Put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    WriteWholeFile(path, bytes);
}

// A file that does not exist yet reads as empty, so the log can be polled before QEMU has created
// it.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void MakeGrubRescueImage(const fs::path& src, const fs::path& image)
{
    Put(src / "boot" / "grub" / "grub.cfg", GrubConfig());
    Put(src / "rescue.txt", "A rescue image for the tests.\n");
    Put(src / "tools" / "fsck.bin", Bytes(90000, 11));
    Put(src / "doc" / "manual.html", Bytes(600000, 12));
    Put(src / "doc" / "faq.txt", Bytes(400000, 13));
    fs::remove(image);
    // Fixed times, so that two runs make the same bytes; no locales, fonts
    // or themes, which only make the image larger.
    MustRunCommand("SOURCE_DATE_EPOCH=1700000000 grub-mkrescue --locales= --fonts= --themes= -o " +
                   ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " 2>&1");
}

bool GrubBootReaches(const fs::path& image, BootFirmware firmware, BootMedium medium, std::string* log)
{
    TempDir dir;
    const fs::path logPath = dir / "serial.log";
    std::vector<std::string> args = {"qemu-system-x86_64", "-display", "none", "-m", "256", "-no-reboot",
                                     "-serial", "file:" + logPath.string(), "-monitor", "none",
                                     "-parallel", "none", "-net", "none"};
    if (firmware == BootFirmware::Uefi) {
        // The firmware writes to its variable store, so each boot gets a copy and the installed
        // file stays as it is. The code half is attached read-only.
        fs::copy_file(kOvmfVars, dir / "vars.fd");
        for (const std::string& drive : {"if=pflash,format=raw,readonly=on,file=" + std::string(kOvmfCode),
                                         "if=pflash,format=raw,file=" + (dir / "vars.fd").string()})
            args.insert(args.end(), {"-drive", drive});
    }
    args.insert(args.end(), {"-drive", medium == BootMedium::Cd
                                           ? "file=" + image.string() + ",format=raw,media=cdrom,readonly=on"
                                           : "file=" + image.string() + ",format=raw,if=ide,snapshot=on"});
    // A medium SeaBIOS cannot boot ends QEMU at once, not at the bound.
    if (firmware == BootFirmware::Bios)
        args.insert(args.end(),
                    {"-boot", std::string(medium == BootMedium::Cd ? "order=d" : "order=c") + ",reboot-timeout=1"});
    // These pointers lead into the strings of args, so args must not change from here until the
    // process is started.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "qemu.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After the open above, so that stderr joins stdout in qemu.out; the other way round it would
    // go to the test's own stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        *log = "qemu-system-x86_64 did not start";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    bool exited = false, ok = false;
    while (std::chrono::steady_clock::now() < end) {
        *log = ReadText(logPath);
        if ((ok = log->find(kGrubReachedMark) != std::string::npos))
            break;
        // This also reaps the process. exited then keeps the code below from signalling a pid that
        // the system may have given to another process.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            exited = true;
            *log = ReadText(logPath);
            // Looked for once more, because grub halts right after printing the mark: it can
            // arrive, and QEMU end, between the last look at the log and waitpid.
            ok = log->find(kGrubReachedMark) != std::string::npos;
            if (!ok)
                *log += "\n[QEMU ended before grub's mark]\n" + ReadText(dir / "qemu.out");
            break;
        }
        // Between two looks at the log: a short pause, never a stand-in for
        // the event itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Reached with QEMU still running, either because the mark came or because the time ran out.
    // The second waitpid blocks until the process is gone, so no zombie is left.
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Only for the time running out; a QEMU that ended early has already added its own note.
    if (!ok && !exited)
        *log += "\n[no grub mark on the serial port within 5 minutes]";
    return ok;
}

void ExpectGrubBoots(const fs::path& image, BootFirmware firmware, BootMedium medium)
{
    std::string log;
    // The condition is evaluated before the message is put together, so log is filled by the time
    // it is printed. The failure is not fatal, and a test can go on to the next firmware or
    // medium.
    EXPECT_TRUE(GrubBootReaches(image, firmware, medium, &log))
        << image << " booted by " << (firmware == BootFirmware::Uefi ? "UEFI" : "BIOS") << " as "
        << (medium == BootMedium::Cd ? "a CD" : "a disk") << " did not reach grub's configuration:\n"
        << log;
}

}  // namespace orvel::test
