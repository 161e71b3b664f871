// Test driver: orvel_main_window_states STATE [IMAGE].  Puts the main window
// on the display named by DISPLAY in STATE (empty, opened, deep, dvdquery),
// prints "SHOWN" once that state is on screen, and closes everything when
// "quit" arrives on standard input.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"

namespace {

void Say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

void WhenOnScreen(QWidget* widget)
{
    if (!QTest::qWaitForWindowExposed(widget, 60000)) {
        Say("NOT SHOWN");
        return;
    }
    widget->repaint();
    QGuiApplication::sync();
    Say("SHOWN");
}

// Selects the deepest folder of the tree, expanding the way to it.
void ShowDeepest(TTessarnForm& form)
{
    auto* tree = form.findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    QModelIndex at = form.TreeModel()->index(0, 0);
    while (form.TreeModel()->rowCount(at) > 0) {
        tree->expand(at);
        at = form.TreeModel()->index(0, 0, at);
    }
    tree->setCurrentIndex(at);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const std::string state = argc > 1 ? argv[1] : "empty";
    const std::string image = argc > 2 ? argv[2] : "";
    QTemporaryDir config;
    OrvelSettings settings(config.filePath("OrvelISO.ini"));
    QtPrompter prompter;
    TTessarnForm form(prompter, settings);
    // The whole window as the program shows it, explorer pane included.
    ConnectEngineWindows(form, prompter, settings);
    form.FormCreate();
    form.resize(1000, 700);
    form.move(0, 0);
    form.show();
    QTimer::singleShot(0, [&] {
        if (state == "dvdquery") {
            // The question is modal inside the open: it is on screen when
            // it becomes the active modal widget.
            auto* poll = new QTimer(&form);
            QObject::connect(poll, &QTimer::timeout, [poll] {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    poll->stop();
                    WhenOnScreen(box);
                }
            });
            poll->start(50);
            form.OpenImage(image);
            return;
        }
        if (!image.empty())
            form.OpenImage(image);
        if (state == "deep")
            ShowDeepest(form);
        WhenOnScreen(&form);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 && std::string(buffer, static_cast<size_t>(n)).find("quit") == std::string::npos)
            return;
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
        QTimer::singleShot(0, [] { QApplication::quit(); });
    });
    QApplication::exec();
    return 0;
}
