// The blank floppies' boot code, run in an emulated PC: it starts the hard
// disk when there is one, and asks for a key and boots again when not.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/fat/fat_fixtures.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// A generous bound for a machine under full load; the tests wait on what
// the emulator shows, this only stops a test that would wait forever.
constexpr auto kGuard = std::chrono::minutes(4);
constexpr auto kPoll = std::chrono::milliseconds(100);

// The test MBR: writes the marker to the debug port and halts.
constexpr const char* kMbrSource = R"(bits 16
org 0x7C00
        mov si, marker
        mov dx, 0xE9
.next:  lodsb
        test al, al
        jz .halt
        out dx, al
        jmp .next
.halt:  cli
        hlt
        jmp .halt
marker  db "ORVEL-MBR-STARTED", 10, 0
        times 510 - ($ - $$) db 0
        dw 0xAA55
)";

class Emulator {
public:
    explicit Emulator(const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Emulator()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Waits until test() holds, polling; false when the guard runs out or the
// emulator ends first.
template <class Test>
bool WaitFor(const Emulator& emulator, Test test)
{
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < end) {
        if (test())
            return true;
        if (!emulator.Running())
            return test();
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

std::string FileText(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return {};
    const auto bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Sends one line to the emulator's monitor socket.
bool Monitor(const fs::path& socketPath, const std::string& line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    bool sent = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string text = line + "\n";
    sent = sent && write(fd, text.data(), text.size()) == ssize_t(text.size());
    // The monitor greets with a prompt and prompts again once the command
    // has run.
    char reply[4096];
    std::string seen;
    while (sent && Count(seen, "(qemu) ") < 2) {
        const ssize_t got = read(fd, reply, sizeof reply);
        if (got <= 0)
            break;
        seen.append(reply, size_t(got));
    }
    if (fd >= 0)
        close(fd);
    return sent;
}

// The text on the emulated screen (the characters of text-mode memory).
std::string ScreenText(const fs::path& socketPath, const fs::path& dump)
{
    fs::remove(dump);
    if (!Monitor(socketPath, "pmemsave 0xb8000 4000 \"" + dump.string() + "\""))
        return {};
    const std::string cells = FileText(dump);
    std::string text;
    for (size_t i = 0; i < cells.size(); i += 2)
        text += cells[i];
    return text;
}

class FloppyBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        floppy = dir / "new.ima";
        const PeerResult made = RunFatimage("new 0 " + ShellQuote(floppy.string()));
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
    TempDir dir;
    fs::path floppy;
};

TEST_F(FloppyBoot, StartsTheHardDisk)
{
    WriteWholeFile(dir / "mbr.asm", kMbrSource);
    const PeerResult assembled =
        RunPeer("nasm -f bin -o " + ShellQuote((dir / "mbr.img").string()) + " " + ShellQuote((dir / "mbr.asm").string()));
    ASSERT_EQ(assembled.exit_code, 0) << assembled.output;
    fs::resize_file(dir / "mbr.img", 1 << 20);
    const fs::path log = dir / "debugcon.log";
    // Floppy first: the emulated BIOS would otherwise start the disk itself.
    Emulator qemu({"qemu-system-i386", "-fda", floppy.string(), "-hda", (dir / "mbr.img").string(), "-boot",
                   "a", "-display", "none", "-debugcon", "file:" + log.string()});
    EXPECT_TRUE(WaitFor(qemu, [&] { return FileText(log).find("ORVEL-MBR-STARTED") != std::string::npos; }));
}

TEST_F(FloppyBoot, WithoutADiskAsksForAKeyAndBootsAgain)
{
    const fs::path socketPath = dir / "monitor.sock";
    const fs::path dump = dir / "screen.bin";
    Emulator qemu({"qemu-system-i386", "-fda", floppy.string(), "-boot", "a", "-display", "none", "-monitor",
                   "unix:" + socketPath.string() + ",server,nowait"});
    std::string screen;
    EXPECT_TRUE(WaitFor(qemu, [&] {
        screen = ScreenText(socketPath, dump);
        return screen.find("Insert Systemdisk and press any key.") != std::string::npos;
    })) << screen;
    EXPECT_EQ(Count(screen, "Cannot load from harddisk."), 1u) << screen;
    EXPECT_NE(screen.find("Formatted by OrvelISO."), std::string::npos);
    EXPECT_NE(screen.find("No Systemdisk. Booting from harddisk"), std::string::npos);
    ASSERT_TRUE(Monitor(socketPath, "sendkey ret"));
    EXPECT_TRUE(WaitFor(qemu, [&] {
        screen = ScreenText(socketPath, dump);
        return Count(screen, "Cannot load from harddisk.") == 2;
    })) << screen;
    EXPECT_EQ(Count(screen, "Formatted by OrvelISO."), 2u) << screen;
}

}  // namespace
}  // namespace orvel::test
