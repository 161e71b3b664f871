// Driver of the drag test: a search window listing the files of a small
// image tree (argument 1: the folder of disk files to add; argument 2: the
// temporary folder), and a drop target beside it.  It prints where to press
// and where to drop, then ENTER when the drag reaches the target and
// DROPPED with every file path the drop brought.  It ends when its standard
// input closes.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "gui/common/multi_language.h"
#include "gui/common/tree_edit_guard.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/qt_prompter.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

class DropTarget : public QLabel {
public:
    DropTarget() : QLabel(QStringLiteral("Drop here"))
    {
        setAcceptDrops(true);
        setAlignment(Qt::AlignCenter);
        resize(300, 300);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // Only the format is asked here: no file may be made yet.
        if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) {
            if (!entered_) {
                std::printf("ENTER\n");
                std::fflush(stdout);
                entered_ = true;
            }
            event->acceptProposedAction();
        }
    }
    void dropEvent(QDropEvent* event) override
    {
        std::printf("DROPPED");
        for (const QUrl& url : event->mimeData()->urls()) std::printf(" %s", url.toLocalFile().toUtf8().constData());
        std::printf("\n");
        std::fflush(stdout);
        event->acceptProposedAction();
    }

private:
    bool entered_ = false;
};

void PrintCentre(const char* word, QWidget* widget, const QRect& rect)
{
    const QPoint centre = widget->mapToGlobal(rect.center());
    std::printf("%s %d %d\n", word, centre.x(), centre.y());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 3)
        return 2;
    OrvelISOControl document;
    if (document.NewImage() != 0)
        return 3;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (document.RootFolder->AddDiskItem(entry.path().c_str(), nullptr) != 0)
            return 4;
    OrvelTreeEditGuard guard;
    QtPrompter prompter;
    OrvelMultiLanguage language;
    auto* search = new TTessarnSearch(document, document.RootFolder, guard, prompter, language, argv[2]);
    search->move(0, 0);
    search->show();
    search->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("*"));
    search->StartBtnClick();
    while (search->Searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto* list = search->findChild<QTreeWidget*>(QStringLiteral("ISOSearchListView"));
    list->topLevelItem(0)->setSelected(true);
    DropTarget target;
    target.move(600, 100);
    target.show();
    // Say where to press and drop once both windows are on the screen.
    while (!search->windowHandle() || !search->windowHandle()->isExposed() || !target.windowHandle() ||
           !target.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    PrintCentre("SOURCE", list->viewport(), list->visualItemRect(list->topLevelItem(0)));
    PrintCentre("TARGET", &target, target.rect());
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QApplication::quit();
    });
    const int result = application.exec();
    guard.CloseAll();
    return result;
}
