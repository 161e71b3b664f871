#include "boot/forms/floppy_image_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "boot/forms/boot_form_context.h"
#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "platform/floppy_device.h"

using orvel::platform::FloppyDevice;
using orvel::platform::kFloppySectorSize;

namespace {

using RawFilePtr = std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)>;

int CopySectors(FloppyDevice& device, OrvelRAWFile* file, uint64_t sectors, const std::atomic<bool>& cancel,
                const std::function<void(uint64_t, uint64_t)>& progress)
{
    std::vector<uint8_t> sector(kFloppySectorSize);
    for (uint64_t n = 0; n < sectors; ++n) {
        if (cancel)
            return kFloppyReadCancelled;
        if (int status = device.ReadSector(n, sector.data()))
            return status;
        if (RawFileWrite(sector.data(), 1, sector.size(), file) != sector.size())
            return kImageCannotWrite;
        if (progress)
            progress(n + 1, sectors);
    }
    return 0;
}

// The small modal window of a running read.  Cancel, Escape and the close
// box only ask the worker to stop: the window stays until the worker has
// reported its end, so the window thread never waits out a slow sector
// read behind a window that is already gone.
class FloppyReadProgress : public QDialog {
public:
    FloppyReadProgress(const QString& caption, std::atomic<bool>& cancel, QWidget* owner)
        : QDialog(owner), Cancel(cancel)
    {
        setObjectName(QStringLiteral("FloppyReadProgress"));
        setWindowTitle(caption);
        Bar = NamedComponent(new QProgressBar(this), "ProgressBar");
        Bar->setAccessibleName(caption);
        CancelButton = NamedComponent(new QPushButton(QStringLiteral("Cancel"), this), "CancelBitBtn");
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Bar);
        layout->addWidget(CancelButton, 0, Qt::AlignRight);
        resize(360, height());
        connect(CancelButton, &QPushButton::clicked, this, &FloppyReadProgress::reject);
    }
    // Escape and the close box come here too.
    void reject() override
    {
        Cancel = true;
        CancelButton->setEnabled(false);
    }
    // The worker's end: the only way the window closes.
    void Finish() { done(QDialog::Accepted); }

    QProgressBar* Bar = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    std::atomic<bool>& Cancel;
};

}  // namespace

int CopyFloppyToFile(FloppyDevice& device, const std::string& path, const std::atomic<bool>& cancel,
                     const std::function<void(uint64_t, uint64_t)>& progress)
{
    uint64_t bytes = 0;
    if (int status = device.MediaBytes(&bytes))
        return status;
    std::string temporary = path + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return kImageCannotWrite;
    close(descriptor);
    // mkstemp makes the file private; a boot image is an ordinary file.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temporary.c_str(), 0666 & ~mask);
    int status = kImageCannotWrite;
    {
        RawFilePtr file(RawFileOpen(temporary.c_str(), "wb"), RawFileClose);
        if (file)
            status = CopySectors(device, file.get(), bytes / kFloppySectorSize, cancel, progress);
    }
    if (status == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        status = kImageCannotWrite;
    if (status)
        unlink(temporary.c_str());
    return status;
}

FloppyReadResult ReadFloppyWithProgress(const BootFormContext& context, QWidget* owner, const std::string& path)
{
    std::unique_ptr<FloppyDevice> device;
    const int opened = context.OpenFloppy ? context.OpenFloppy(&device)
                                          : orvel::platform::OpenFloppyDevice(orvel::platform::DefaultFloppyPath(), &device);
    if (opened || !device)
        return {FloppyReadOutcome::Failed, opened ? opened : kImageFailed};
    std::atomic<bool> cancel{false};
    FloppyReadProgress window(BootLanguageText(context, "20", "Make boot image file from disk ..."), cancel, owner);
    int status = 0;
    std::thread worker([&] {
        status = CopyFloppyToFile(*device, path, cancel, [&](uint64_t done, uint64_t total) {
            const int percent = static_cast<int>(done * 100 / (total ? total : 1));
            QMetaObject::invokeMethod(window.Bar, [&window, percent] { window.Bar->setValue(percent); },
                                      Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(&window, [&window] { window.Finish(); }, Qt::QueuedConnection);
    });
    // The window closes on the worker's report, so the join only waits for
    // the worker to leave its routine; should anything else end the window,
    // the worker is told to stop first.
    if (window.exec() != QDialog::Accepted)
        cancel = true;
    worker.join();
    if (status == kFloppyReadCancelled || (cancel && status != 0))
        return {FloppyReadOutcome::UserCancelled, 0};
    if (status)
        return {FloppyReadOutcome::Failed, status};
    return {FloppyReadOutcome::Done, 0};
}
