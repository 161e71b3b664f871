// Test driver: "orvel_language_screens <language> main|properties|save" shows
// the main window (started in that language, as a saved choice starts it), the
// image properties dialog or the save progress dialog (with the texts a save
// in progress shows) translated into it, at the top left of the display
// named by DISPLAY.  It prints "SHOWN" once the window is on screen and
// painted, and "quit" on standard input closes the program.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "gui/common/orvel_settings.h"
#include "gui/dialogs/iso_save_form.h"
#include "gui/dialogs/orvel_property_form.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"

namespace {

// The save dialog as it looks halfway through writing a file: its title and
// name line are the ones a running save composes from the message table.
std::unique_ptr<QWidget> SavingWindow(OrvelPrompter& prompter, OrvelISOControl& document,
                                      const OrvelMultiLanguage& language)
{
    static const char kTarget[] = "/home/user/Backup of my documents.iso";
    auto save = std::make_unique<TISOSaveForm>(nullptr, prompter, kTarget, &document, &language);
    const QString name = QStringLiteral("Backup of my documents.iso");
    save->setWindowTitle(QString::fromStdString(language.GetString("27", "Saving %s")).replace("%s", name));
    save->NameLabel->setText(QString::fromStdString(language.GetString("28", "Now saving %s ...")).replace("%s", name));
    save->SaveProgressBar->setValue(42);
    return save;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvel_language_screens <language> main|properties|save\n");
        return 2;
    }
    QTemporaryDir config;
    OrvelSettings settings(config.filePath("OrvelISO.ini"));
    settings.WriteText("Language", QString::fromUtf8(argv[1]));
    QtPrompter prompter;
    TTessarnForm form(prompter, settings);
    form.FormCreate();
    OrvelISOControl document;
    document.NewImage();
    _SERIAL_NUMBER_OPTIONS serials{};
    InitSerialNumberOptions(&serials);
    std::unique_ptr<QWidget> shown;
    if (std::string(argv[2]) == "properties")
        shown = std::make_unique<TOrvelPropertyForm>(document, serials, prompter, form.Language);
    if (std::string(argv[2]) == "save")
        shown = SavingWindow(prompter, document, form.Language);
    QWidget* window = shown ? shown.get() : &form;
    window->move(0, 0);
    window->show();
    QTimer::singleShot(0, [window] {
        if (!QTest::qWaitForWindowExposed(window, 60000)) {
            std::printf("NOT SHOWN\n");
        } else {
            window->repaint();
            QGuiApplication::sync();
            std::printf("SHOWN\n");
        }
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char buffer[64];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || std::string(buffer, static_cast<size_t>(n)).find("quit") != std::string::npos)
            QCoreApplication::exit(0);  // a window that refuses to close must not keep it running
    });
    QApplication::exec();
    return 0;
}
