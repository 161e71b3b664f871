// Driver of the disk pane's drag test: the main window over the FAT image
// named first (all rows of its list selected), the explorer pane showing the
// folder named second, and a small source window that drags the files named
// after them as a file manager would (text/uri-list).
//
// It prints where to press and where to drop: "ROW x y" (a selected row of
// the disk list), "EXPLORER x y" (the explorer's file list), "SOURCE x y"
// (the source window) and "LIST x y" (the disk list below its rows).  Then
// "EXTRACTED n" each time the explorer pane took n disk items, and "DISK"
// with the names of the folder on show each time the disk list changed.
//
// Started with "--target" alone it is another program's drop target
// instead: it prints "TARGET x y", "OVER" each time a drag moves over it,
// then "RECEIVED" with the local paths of each drop.  The main window says
// "OVER name" when a drag first moves over one of its views.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <cstdio>

#include "fat/disk_image.h"
#include "fat/forms/disk_pane.h"
#include "fat/forms/disk_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/explorer_pane.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/tools/common/drag_report.h"
#include "tests/tools/common/file_drag_source.h"

namespace {

class DropTarget : public QLabel {
public:
    DropTarget() : QLabel(QStringLiteral("Drop here"))
    {
        setAlignment(Qt::AlignCenter);
        setWindowTitle(QStringLiteral("Target"));
        setAcceptDrops(true);
        resize(110, 110);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        event->acceptProposedAction();
        // The test releases the button only after the source has the
        // answer: the source sends the next position after the last answer.
        std::printf("OVER\n");
        std::fflush(stdout);
    }
    void dropEvent(QDropEvent* event) override
    {
        // As a file manager does: the file names are asked for at the drop.
        std::printf("RECEIVED");
        for (const QUrl& url : event->mimeData()->urls())
            std::printf(" %s", url.toLocalFile().toUtf8().constData());
        std::printf("\n");
        std::fflush(stdout);
        event->acceptProposedAction();
    }
};

void Say(const char* word, QPoint point)
{
    std::printf("%s %d %d\n", word, point.x(), point.y());
    std::fflush(stdout);
}

void SayNames(const TTessarnFormDiskPane* pane)
{
    std::printf("DISK");
    if (pane->DiskCurrentFolder)
        for (const OrvelDIObject* child : pane->DiskCurrentFolder->Children)
            std::printf(" %s", child->Name.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

int RunTarget()
{
    DropTarget target;
    target.move(900, 400);
    target.show();
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowExposed(&target, 60000)) {
            std::printf("NOT SHOWN\n");
            std::fflush(stdout);
            return;
        }
        Say("TARGET", target.mapToGlobal(target.rect().center()));
    });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 2 && arguments[1] == QLatin1String("--target"))
        return RunTarget();
    if (arguments.size() < 3)
        return 2;
    DragReport dragReport;
    application.installEventFilter(&dragReport);
    QTemporaryDir config;
    OrvelSettings settings(config.filePath("OrvelISO.ini"));
    QtPrompter prompter;
    TTessarnForm form(prompter, settings);
    ConnectEngineWindows(form, prompter, settings);
    form.FormCreate();
    auto extract = form.Hooks.ExtractDiskItemsTo;
    form.Hooks.ExtractDiskItemsTo = [extract](const std::string& folder, std::vector<std::string>* names) {
        extract(folder, names);
        std::printf("EXTRACTED %zu\n", names->size());
        std::fflush(stdout);
    };
    form.resize(880, 700);
    form.move(0, 0);
    form.show();
    if (!form.OpenImage(arguments[1].toStdString()))
        return 3;
    if (!form.ExplorerPane->List()->isVisible())
        form.Explorer1Click();
    form.ExplorerPane->Go(arguments[2]);
    FileSource source(arguments.mid(3));
    source.move(900, 100);
    source.show();

    auto* pane = form.findChild<TTessarnFormDiskPane*>();
    QTreeView* list = pane->ListView();
    list->selectAll();
    auto sayLater = [pane] { QTimer::singleShot(0, [pane] { SayNames(pane); }); };
    QObject::connect(pane->ListModel(), &QAbstractItemModel::modelReset, sayLater);
    QObject::connect(pane->ListModel(), &QAbstractItemModel::rowsInserted, sayLater);
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowExposed(&form, 60000) || !QTest::qWaitForWindowExposed(&source, 60000)) {
            std::printf("NOT SHOWN\n");
            std::fflush(stdout);
            return;
        }
        QWidget* rows = list->viewport();
        Say("ROW", rows->mapToGlobal(list->visualRect(pane->ListModel()->index(0, 0)).center()));
        QWidget* explorer = form.ExplorerPane->List();
        Say("EXPLORER", explorer->mapToGlobal(explorer->rect().center()));
        Say("SOURCE", source.mapToGlobal(source.rect().center()));
        Say("LIST", rows->mapToGlobal(QPoint(rows->width() / 2, rows->height() - 10)));
    });
    return QApplication::exec();
}
