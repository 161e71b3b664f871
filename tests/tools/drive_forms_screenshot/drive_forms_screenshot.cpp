// Test driver: one drive window on the display named by DISPLAY, over
// simulated drives made in a folder of its own.  The argument names the
// window and its state: burn-idle, burn-busy, make-image, read-progress,
// track-chooser.  It prints "SHOWN" once the window is on screen in that
// state; "quit" on standard input ends it.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "drive_commands/drive_list.h"
#include "drives/forms/iso_burn_cd_form.h"
#include "drives/forms/iso_cdrom_progress_form.h"
#include "drives/forms/iso_make_from_cdrom_form.h"
#include "drives/forms/iso_sel_session_form.h"
#include "drives/sim/sim_device.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/qt_prompter.h"

namespace {

// The worker of a held state waits here until the test took its picture.
std::mutex heldLock;
std::condition_variable heldWake;
// Guarded by heldLock. It turns true once and is not set back, so a Hold that begins after Release
// returns at once.
bool released = false;

void Release()
{
    std::lock_guard<std::mutex> lock(heldLock);
    released = true;
    heldWake.notify_all();
}

// Blocks the calling thread until Release has run. The predicate is tested under the lock before
// the first wait and after each wake-up, so an early Release is not missed and a spurious wake-up
// does not end the hold.
void Hold()
{
    std::unique_lock<std::mutex> lock(heldLock);
    heldWake.wait(lock, [] { return released; });
}

// The zero timer puts the wait off until the event loop runs, so this may be called before show().
// The repaint and the sync with the window system come before the word is printed, because the
// test takes its picture on reading it.
void SayShown(QWidget* widget)
{
    QTimer::singleShot(0, widget, [widget] {
        if (!QTest::qWaitForWindowExposed(widget, 60000)) {
            std::printf("NOT SHOWN\n");
        } else {
            widget->repaint();
            QGuiApplication::sync();
            std::printf("SHOWN\n");
        }
        std::fflush(stdout);
    });
}

// A zero-filled data file of the given number of 2048-byte sectors.
std::string DataFile(const QTemporaryDir& dir, const char* name, int sectors)
{
    const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    std::string sector(2048, '\0');
    for (int i = 0; i < sectors; ++i) out.write(sector.data(), 2048);
    return path;
}

// Runs the ordinary burn but stops it at the first status whose position is above zero, which
// keeps the window in its busy state for the picture.
class HeldBurnForm : public TISOBurnCDForm {
public:
    using TISOBurnCDForm::TISOBurnCDForm;
    void SetStatus(const std::string& text, int32_t position) override
    {
        TISOBurnCDForm::SetStatus(text, position);
        if (position > 0 && !said_) {
            said_ = true;
            // Hold blocks the calling thread, so the announcement is queued to the form's own
            // thread, whose event loop must stay free to paint. It has to be queued before Hold,
            // since nothing after that call runs until the release.
            QMetaObject::invokeMethod(this, [this] { SayShown(this); }, Qt::QueuedConnection);
            Hold();
        }
    }

private:
    bool said_ = false;
};

class HeldProgressForm : public TISOCDRomProgressForm {
public:
    using TISOCDRomProgressForm::TISOCDRomProgressForm;
    void ShowProgress(uint32_t minimum, uint32_t maximum, uint32_t position) override
    {
        TISOCDRomProgressForm::ShowProgress(minimum, maximum, position);
        // Holds at the first report of 40 percent or more, in whole percent: with a maximum of
        // 4000, position 1599 gives 39 and passes, 1600 gives 40 and stops. The ull factor keeps
        // the product in 64 bits, as a position of 50,000,000 times 100 would overflow 32. Testing
        // maximum first avoids a division by zero.
        if (maximum > 0 && position * 100ull / maximum >= 40 && !said_) {
            said_ = true;
            QMetaObject::invokeMethod(this, [this] { SayShown(this); }, Qt::QueuedConnection);
            Hold();
        }
    }

private:
    bool said_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("burn-idle");
    QTemporaryDir dir;
    std::string error;
    orvel::sim::SimDisc blank, data;
    blank.MakeBlank(orvel::sim::kCdR, 359849);
    data.LoadIso(DataFile(dir, "disc.img", 4000), orvel::sim::kCdRom, &error);
    const std::string writer = dir.filePath(QStringLiteral("writer.simdrive")).toStdString();
    const std::string reader = dir.filePath(QStringLiteral("reader.simdrive")).toStdString();
    orvel::sim::CreateSimulatedDrive(writer, blank, &error);
    orvel::sim::CreateSimulatedDrive(reader, data, &error);
    // Must be set before CDC_Initialize, so that the drive layer starts with the simulated drives.
    // The order counts too: the reader comes first and the writer second, which is why the burn
    // window below picks index 1.
    setenv(kSimDrivesVariable, (reader + ":" + writer).c_str(), 1);
    CDC_Initialize();
    CDC_ReleaseDrives();

    OrvelSettings settings(dir.filePath(QStringLiteral("OrvelISO.ini")));
    QtPrompter prompter;
    std::unique_ptr<QDialog> shown;
    std::unique_ptr<TISOMakeFromCDRomForm> makeForm;
    if (mode.startsWith(QLatin1String("burn"))) {
        auto form = std::make_unique<HeldBurnForm>(nullptr, prompter, nullptr, dir.path().toStdString());
        // A real ISO to burn: a file system made by xorriso over one file.
        const std::string content = DataFile(dir, "content.bin", 6000);
        const std::string image = dir.filePath(QStringLiteral("image.iso")).toStdString();
        const std::string make = "xorriso -as mkisofs -quiet -o '" + image + "' '" + content + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            std::fprintf(stderr, "xorriso failed\n");
        form->ISONameEdit->setText(QString::fromStdString(image));
        form->DriverComboBox->setCurrentIndex(1);  // the writer with the blank CD-R
        form->DriverComboBoxChange();
        form->SpeedComboBox->setCurrentIndex(1);
        form->DriverComboBoxChange();
        // The click waits for the event loop, so the window has been shown by the time the burn
        // starts. SayShown is not called here for the busy state; HeldBurnForm::SetStatus does
        // that once the burn has moved.
        if (mode == QLatin1String("burn-busy"))
            QTimer::singleShot(0, form.get(), [f = form.get()] { f->BurnBitBtnClick(); });
        else
            SayShown(form.get());
        shown = std::move(form);
    } else if (mode == QLatin1String("track-chooser")) {
        auto form = std::make_unique<TISOSelSessionForm>(nullptr);
        form->Tracks.Add(_CDC_TOC_DESC{1, 4, 1, 0, {}});
        form->Tracks.Add(_CDC_TOC_DESC{1, 0, 2, 20000, {}});
        form->LeadOutStart = 30000;
        form->ShowTracks();
        SayShown(form.get());
        shown = std::move(form);
    } else {
        // Any mode not matched above ends up here. For read-progress this form stays hidden and
        // only serves the progress window, which gets a plain pointer to it; otherwise it is
        // itself the window shown.
        makeForm = std::make_unique<TISOMakeFromCDRomForm>(nullptr, prompter, settings, nullptr);
        makeForm->FormatComboBox->setCurrentIndex(0);
        makeForm->ISONameEdit->setText(dir.filePath(QStringLiteral("copy.iso")));
        if (mode == QLatin1String("read-progress")) {
            shown = std::make_unique<HeldProgressForm>(nullptr, makeForm.get(), nullptr);
        } else {
            makeForm->FormatComboBox->setCurrentIndex(3);
            SayShown(makeForm.get());
        }
    }
    QDialog* window = shown ? shown.get() : makeForm.get();
    window->move(20, 20);
    window->show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error counts as "quit" too, so the driver does not outlive a test
        // that closed the pipe.
        if (n <= 0 || std::string(buffer, static_cast<size_t>(n)).find("quit") != std::string::npos) {
            // A held worker stops at its next check; the windows join it.
            if (auto* burn = dynamic_cast<TISOBurnCDForm*>(window)) burn->CloseBitBtnClick();
            if (auto* read = dynamic_cast<TISOCDRomProgressForm*>(window)) read->CancelBitBtnClick();
            // Comes after the close or cancel click, so that a worker waking from Hold finds the
            // request already made. Without the release it would stay blocked and could not be
            // joined.
            Release();
            QApplication::quit();
        }
    });
    QApplication::exec();
    // The progress window holds a pointer to makeForm and has to go first. Left to scope exit the
    // order would be the reverse, since makeForm is declared later. Both windows are gone before
    // the drive layer is shut down.
    shown.reset();
    makeForm.reset();
    while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
    CDC_Shutdown();
    return 0;
}
