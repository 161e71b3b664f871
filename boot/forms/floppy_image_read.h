// Reading a whole floppy disk into a boot image file, on a worker thread
// behind a small modal progress window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;
struct BootFormContext;
namespace orvel::platform {
class FloppyDevice;
}

// Copies every sector of the disk to path.  The file is written beside path
// and takes its place only when complete, so a failed or cancelled read
// leaves whatever stood there.  0, a floppy status code, kImageCannotWrite,
// or kFloppyReadCancelled when cancel was set.
constexpr int kFloppyReadCancelled = -1;
int CopyFloppyToFile(orvel::platform::FloppyDevice& device, const std::string& path, const std::atomic<bool>& cancel,
                     const std::function<void(uint64_t done, uint64_t total)>& progress);

enum class FloppyReadOutcome { Done, UserCancelled, Failed };

struct FloppyReadResult {
    FloppyReadOutcome Outcome = FloppyReadOutcome::Failed;
    int Status = 0;
};

// Opens the context's floppy drive and reads it into path while a modal
// progress window with the caption of language string "20" shows; the
// window's Cancel stops the read.  The caller shows a failure.
FloppyReadResult ReadFloppyWithProgress(const BootFormContext& context, QWidget* owner, const std::string& path);
