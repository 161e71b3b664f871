// A QEMU PC booting a test disc without a display: its monitor on a Unix
// socket, its port 0xE9 written to a log.  Every wait is on an event (a
// line in the log, the monitor's prompt, the screen's content, the process
// ending) with a generous bound that only guards against a hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

class QemuMachine {
public:
    // Starts qemu-system-i386 booting the CD image; extra arguments follow.
    QemuMachine(const std::filesystem::path& dir, const std::filesystem::path& cdImage,
                const std::vector<std::string>& extra = {});
    ~QemuMachine();
    QemuMachine(const QemuMachine&) = delete;
    QemuMachine& operator=(const QemuMachine&) = delete;

    // A monitor command; true once the monitor answered with its prompt.
    bool Monitor(const std::string& command);
    // The 25 text rows of the screen, trailing blanks removed.
    std::vector<std::string> Screen();
    // Waits until the screen's first rows are these; false at the bound.
    bool WaitForScreen(const std::vector<std::string>& rows);
    // Waits until some row of the screen is this text; false at the bound.
    bool WaitForScreenRow(const std::string& row);
    // Waits until the port 0xE9 log holds the text; false at the bound.
    bool WaitForLog(const std::string& text);
    // Waits until QEMU ends by itself; false at the bound.
    bool WaitForExit();
    std::string Log() const;
    bool Running();

    static constexpr std::chrono::minutes kBound{5};

private:
    bool Connect();
    std::string ReadUntilPrompt();

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int monitor_ = -1;
    bool exited_ = false;
};

}  // namespace orvel::test
