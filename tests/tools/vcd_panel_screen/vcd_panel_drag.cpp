// Driver of the drag test: the main window with a new, empty Video CD and a
// small source window that drags the files named as arguments (as a file
// manager would, text/uri-list).  It prints where to press ("SOURCE x y")
// and where to drop ("TARGET x y": the track list), then "ADDED" with the
// titles of the track list once a drop has added rows.
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <cstdio>

#include "avdiscs/forms/vcd_track_panel.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/tools/common/file_drag_source.h"

namespace {

void Say(const char* word, QPoint point)
{
    std::printf("%s %d %d\n", word, point.x(), point.y());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir config;
    OrvelSettings settings(config.filePath("OrvelISO.ini"));
    QtPrompter prompter;
    TTessarnForm form(prompter, settings);
    ConnectEngineWindows(form, prompter, settings);
    form.FormCreate();
    form.resize(880, 640);
    form.move(0, 0);
    form.show();
    FileSource source(QApplication::arguments().mid(1));
    source.move(900, 100);
    source.show();
    form.findChild<QAction*>(QStringLiteral("VideoCDimagefilebin1"))->trigger();
    auto* panel = form.findChild<TVCDTrackPanel*>();
    QTreeWidget* list = panel->VCDTrackListView;
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, [list] {
        // After the whole refresh: the rows are filled in one insertion.
        QTimer::singleShot(0, [list] {
            std::printf("ADDED");
            for (int row = 0; row < list->topLevelItemCount(); ++row)
                std::printf(" %s", list->topLevelItem(row)->text(1).toUtf8().constData());
            std::printf("\n");
            std::fflush(stdout);
        });
    });
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowExposed(&form, 60000) || !QTest::qWaitForWindowExposed(&source, 60000)) {
            std::printf("NOT SHOWN\n");
            std::fflush(stdout);
            return;
        }
        Say("SOURCE", source.mapToGlobal(source.rect().center()));
        Say("TARGET", list->viewport()->mapToGlobal(list->viewport()->rect().center()));
    });
    return QApplication::exec();
}
