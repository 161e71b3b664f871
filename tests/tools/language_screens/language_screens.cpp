// Test driver: "orvel_language_screens <language> main|properties" shows the
// main window (started in that language, as a saved choice starts it) or the
// image properties dialog translated into it, at the top left of the display
// named by DISPLAY.  It prints "SHOWN" once the window is on screen and
// painted, and "quit" on standard input closes the program.
#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "gui/dialogs/orvel_property_form.h"
#include "gui/mainwindow/orvel_settings.h"
#include "gui/mainwindow/prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvel_language_screens <language> main|properties\n");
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
            QApplication::quit();
    });
    QApplication::exec();
    return 0;
}
