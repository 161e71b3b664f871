// Test driver: the main window on the display named by DISPLAY.  It prints,
// one line each, the screen point of the View menu ("VIEW x y") once the
// window is on screen, the point of the Language item ("LANGUAGE x y") once
// the View menu is on screen, and "SHOWN" once the Language menu is; "quit"
// on standard input closes the program.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"

namespace {

void Say(const char* word, QPoint point)
{
    std::printf("%s %d %d\n", word, point.x(), point.y());
    std::fflush(stdout);
}

// Runs then() once the widget's window is on screen and painted.
void WhenOnScreen(QWidget* widget, std::function<void()> then)
{
    if (!QTest::qWaitForWindowExposed(widget, 60000)) {
        std::printf("NOT SHOWN %s\n", qPrintable(widget->objectName()));
        std::fflush(stdout);
        return;
    }
    widget->repaint();
    QGuiApplication::sync();
    then();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir config;
    OrvelSettings settings(config.filePath("OrvelISO.ini"));
    QtPrompter prompter;
    TTessarnForm form(prompter, settings);
    form.FormCreate();
    form.move(0, 0);
    form.show();
    QMenu* view = form.findChild<QMenu*>("View1");
    QMenu* language = form.findChild<QMenu*>("LanguageMenu");
    QObject::connect(view, &QMenu::aboutToShow, [&] {
        QTimer::singleShot(0, [&] {
            WhenOnScreen(view, [&] {
                QRect item = view->actionGeometry(language->menuAction());
                Say("LANGUAGE", view->mapToGlobal(item.center()));
            });
        });
    });
    QObject::connect(language, &QMenu::aboutToShow, [&] {
        QTimer::singleShot(0, [&] {
            WhenOnScreen(language, [] {
                std::printf("SHOWN\n");
                std::fflush(stdout);
            });
        });
    });
    QTimer::singleShot(0, [&] {
        WhenOnScreen(&form, [&] {
            QRect item = form.menuBar()->actionGeometry(view->menuAction());
            Say("VIEW", form.menuBar()->mapToGlobal(item.center()));
        });
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || std::string(buffer, static_cast<size_t>(n)).find("quit") != std::string::npos)
            QApplication::quit();
    });
    QApplication::exec();
    return 0;
}
