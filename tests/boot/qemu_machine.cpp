/*
 * Runs QEMU as a child process and watches it through two files in the test's folder: the monitor
 * socket, which Connect attaches to on the first command, and the port log, read anew at each
 * look. Screen has the monitor dump text memory to a file and turns it into rows. The waiting
 * methods repeat such looks until they match, QEMU ends or kBound passes. Running also reaps the
 * ended process, and exited_ remembers that for the destructor.
 */
#include "tests/boot/qemu_machine.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at something QEMU changes: a short pause, never a
// stand-in for the event itself.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

std::string RightTrim(std::string text)
{
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

QemuMachine::QemuMachine(const std::filesystem::path& dir, const std::filesystem::path& cdImage,
                         const std::vector<std::string>& extra)
    : dir_(dir)
{
    std::vector<std::string> args = {"qemu-system-i386", "-display", "none", "-m", "32", "-cdrom", cdImage.string(),
                                      "-boot", "d", "-debugcon", "file:" + (dir / "e9.log").string(),
                                      "-monitor", "unix:" + (dir / "monitor.sock").string() + ",server=on,wait=off",
                                      "-serial", "null", "-parallel", "none"};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of args, so args must not change from here on; the null
    // pointer ends the list.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
}

QemuMachine::~QemuMachine()
{
    if (monitor_ >= 0)
        close(monitor_);
    // Once Running has reaped the process, its number may belong to another one and must not be
    // signalled. The waitpid after the kill leaves no zombie.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool QemuMachine::Running()
{
    if (pid_ <= 0 || exited_)
        return false;
    // WNOHANG gives 0 while QEMU runs and its pid once it has ended. That call reaps it, so a
    // later one could not report the end again.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_)
        exited_ = true;
    return !exited_;
}

bool QemuMachine::Connect()
{
    if (monitor_ >= 0)
        return true;
    const auto end = Clock::now() + kBound;
    const std::string path = (dir_ / "monitor.sock").string();
    // The socket appears some time after QEMU starts, so early attempts may fail and are repeated
    // with a new descriptor.
    while (Clock::now() < end && Running()) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            monitor_ = fd;
            // monitor_ must be set before this read. Left unread, the banner's prompt would pass
            // for the answer to the first command.
            ReadUntilPrompt();  // the banner
            return true;
        }
        close(fd);
        Pause();
    }
    return false;
}

std::string QemuMachine::ReadUntilPrompt()
{
    std::string text;
    const auto end = Clock::now() + kBound;
    // The prompt after a line end: the echo of a typed command may redraw
    // the prompt before its line end, but the answer comes after it.
    auto answered = [&text] {
        // In "stop\r\n(qemu) " the line end at 5 comes before the prompt at 6, so the answer is
        // complete. In "(qemu) st" no line end is found, and npos is not below 0.
        const size_t prompt = text.rfind("(qemu) ");
        return prompt != std::string::npos && text.find('\n') < prompt;
    };
    while (Clock::now() < end && !answered()) {
        pollfd p{monitor_, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(monitor_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

bool QemuMachine::Monitor(const std::string& command)
{
    if (!Connect())
        return false;
    const std::string line = command + "\n";
    if (write(monitor_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return false;
    return ReadUntilPrompt().find("(qemu) ") != std::string::npos;
}

std::vector<std::string> QemuMachine::Screen()
{
    const auto path = dir_ / "screen.bin";
    // Without this, a dump left by an earlier call could be taken for the current screen.
    std::filesystem::remove(path);
    std::vector<std::string> rows;
    if (!Monitor("pmemsave 0xb8000 4000 \"" + path.string() + "\""))
        return rows;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t row = 0; row < 25 && bytes.size() >= 4000; ++row) {
        std::string text;
        // A cell is two bytes, the character and then its attribute, so row 1 starts at byte 160
        // and 25 rows of 80 take 4000.
        for (size_t column = 0; column < 80; ++column) text += bytes[(row * 80 + column) * 2];
        for (char& c : text)
            if (c == '\0')
                c = ' ';
        rows.push_back(RightTrim(text));
    }
    return rows;
}

bool QemuMachine::WaitForScreen(const std::vector<std::string>& rows)
{
    const auto end = Clock::now() + kBound;
    while (Clock::now() < end && Running()) {
        const auto screen = Screen();
        // Screen returns no rows when the dump fails, so the size is checked before std::equal
        // reads that far.
        if (screen.size() >= rows.size() && std::equal(rows.begin(), rows.end(), screen.begin()))
            return true;
        Pause();
    }
    return false;
}

bool QemuMachine::WaitForScreenRow(const std::string& row)
{
    const auto end = Clock::now() + kBound;
    while (Clock::now() < end && Running()) {
        const auto screen = Screen();
        if (std::find(screen.begin(), screen.end(), row) != screen.end())
            return true;
        Pause();
    }
    return false;
}

std::string QemuMachine::Log() const
{
    std::ifstream in(dir_ / "e9.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool QemuMachine::WaitForLog(const std::string& text)
{
    const auto end = Clock::now() + kBound;
    while (Clock::now() < end) {
        if (Log().find(text) != std::string::npos)
            return true;
        // The text may have been written between the look above and QEMU's end, so the log is
        // searched once more.
        if (!Running())
            return Log().find(text) != std::string::npos;
        Pause();
    }
    return false;
}

bool QemuMachine::WaitForExit()
{
    const auto end = Clock::now() + kBound;
    while (Clock::now() < end) {
        if (!Running())
            return true;
        Pause();
    }
    return false;
}

}  // namespace orvel::test
