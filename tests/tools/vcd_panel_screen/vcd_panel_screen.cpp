// Test driver: the main window on the display named by DISPLAY with a new
// Video CD whose tracks are the MPEG files named as arguments.  It prints
// "SHOWN" once the window with its track panel is on screen and painted, or
// "NOT SHOWN" when it never gets there; "quit" on standard input closes it.
#include <QAction>
#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "avdiscs/forms/vcd_track_panel.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/track_panel_connection.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStringList tracks = QApplication::arguments().mid(1);
    QTemporaryDir config;
    OrvelSettings settings(config.filePath("OrvelISO.ini"));
    QtPrompter prompter;
    TTessarnForm form(prompter, settings);
    ConnectVCDTrackPanel(form, prompter);
    form.FormCreate();
    form.resize(900, 640);
    form.move(0, 0);
    form.show();
    QTimer::singleShot(0, [&] {
        auto* panel = form.findChild<TVCDTrackPanel*>();
        form.findChild<QAction*>(QStringLiteral("VideoCDimagefilebin1"))->trigger();
        panel->AddVideoFiles(tracks);
        if (!QTest::qWaitForWindowExposed(&form, 60000) || !panel->Present() ||
            panel->VCDTrackListView->topLevelItemCount() != tracks.size()) {
            std::printf("NOT SHOWN\n");
            std::fflush(stdout);
            return;
        }
        form.repaint();
        QGuiApplication::sync();
        std::printf("SHOWN\n");
        std::fflush(stdout);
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
