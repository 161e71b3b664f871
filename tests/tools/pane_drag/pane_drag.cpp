// Test driver: the main window of the program on the display named by
// DISPLAY, holding a new image made of the entries of a folder (argument 1,
// or "-" for an empty image) and a folder "Dest", with the explorer pane
// showing argument 2, placed at x = argument 3.
//
// It prints "READY" once on screen, then answers one line per command read
// from its standard input:
//   row NAME        "POINT x y": the list row of NAME in the folder on show
//   select NAME...  "OK": selects those rows of the list
//   tree NAME       "POINT x y": the tree item of the root's folder NAME
//   listempty       "POINT x y": empty space below the list's rows
//   explorer        "POINT x y": empty space in the explorer's list
//   image           "IMAGE path..." every item of the image
//   temp            "TEMP folder...": the folders kept until the program ends
//   explore PATH    "OK": the explorer pane shows the folder PATH
//   eselect NAME... "OK": selects those items of the explorer's list
//   cut / paste     "OK" once the explorer's Cut or Paste command has run
//   estyle N        "OK": the explorer's list in view style N (0 to 3)
//   eitem NAME      "POINT x y": the explorer's item NAME in the view on show
//   etree PATH      "POINT x y": the explorer's tree item of PATH
//   search          "HITS n": a search window (the main window's own) over
//                   the whole image, once it has listed every item
//   hit NAME        "POINT x y": the search window's row of NAME
//   hselect NAME... "OK": selects those rows of the search window
//   shown           "SHOWN n": how many extraction progress windows showed
//   quit            closes the window and ends the program
// While a drag runs it prints "OVER name" each time another view accepts
// it, and "DROPPED name" once a drop on one of its views has been handled.
#include <QAction>
#include <QApplication>
#include <QFileSystemModel>
#include <QDir>
#include <QDragMoveEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QSocketNotifier>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/explorer_pane.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void SayPoint(QWidget* widget, QPoint local)
{
    const QPoint at = widget->mapToGlobal(local);
    Say(QStringLiteral("POINT %1 %2").arg(at.x()).arg(at.y()));
}

// The view a drag event went to: the viewport's owner.
QString ViewName(QObject* receiver)
{
    const bool viewport = receiver->objectName() == QLatin1String("qt_scrollarea_viewport");
    return (viewport && receiver->parent() ? receiver->parent() : receiver)->objectName();
}

// Sees every drag event after the program has handled it, so that what it
// reports is what the program did.
class DriverApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const bool handled = QApplication::notify(receiver, event);
        if (type == QEvent::DragMove && event->isAccepted()) {
            const QString name = ViewName(receiver);
            if (name != lastOver_)
                Say("OVER " + name);
            lastOver_ = name;
        } else if (type == QEvent::Drop) {
            lastOver_.clear();
            Say("DROPPED " + ViewName(receiver));
        } else if (type == QEvent::Show && receiver->objectName() == QLatin1String("ISOExtractNotifyForm") &&
                   !event->spontaneous()) {
            ++ProgressShown;
        }
        return handled;
    }

    int ProgressShown = 0;

private:
    QString lastOver_;
};

void ListImage(OrvelISONodeTree* folder, const QString& prefix, QStringList* out)
{
    for (OrvelISONodeObject* child : folder->Children) {
        const QString path = prefix + "/" + QString::fromStdString(child->Name);
        out->append(path);
        if (child->IsFolder())
            ListImage(static_cast<OrvelISONodeTree*>(child), path, out);
    }
}

class Driver {
public:
    explicit Driver(TTessarnForm& form) : form_(form) {}

    void Run(const QString& line)
    {
        QStringList words = line.split(' ', Qt::SkipEmptyParts);
        const QString verb = words.isEmpty() ? QString() : words.takeFirst();
        if (verb == "row")
            SayPoint(List()->viewport(), List()->visualRect(Rows()->index(RowOf(words.value(0)), 0)).center());
        else if (verb == "select")
            Select(words);
        else if (verb == "tree")
            SayPoint(Tree()->viewport(), Tree()->visualRect(TreeIndex(words.value(0))).center());
        else if (verb == "listempty")
            SayPoint(List()->viewport(), QPoint(40, List()->viewport()->height() - 10));
        else if (verb == "explorer")
            ExplorerPoint();
        else if (verb == "image")
            SayImage();
        else if (verb == "temp")
            SayTemp();
        else if (verb == "explore")
            Explore(words.value(0));
        else if (verb == "eselect")
            ExplorerSelect(words);
        else if (verb == "cut" || verb == "paste")
            ExplorerCommand(verb == "cut" ? "ToolButton18" : "ToolButton21");
        else if (verb == "estyle")
            ExplorerStyle(words.value(0).toInt());
        else if (verb == "eitem")
            ExplorerItem(words.value(0));
        else if (verb == "etree")
            ExplorerTreeItem(words.value(0));
        else if (verb == "search")
            Search();
        else if (verb == "hit")
            HitPoint(words.value(0));
        else if (verb == "hselect")
            SelectHits(words);
        else if (verb == "shown")
            Say(QStringLiteral("SHOWN %1").arg(static_cast<DriverApplication*>(qApp)->ProgressShown));
        else if (verb == "quit")
            Quit();
        else
            Say("UNKNOWN " + verb);
    }

private:
    QTreeView* List() { return form_.findChild<QTreeView*>(QStringLiteral("ISOListView")); }
    QTreeView* Tree() { return form_.findChild<QTreeView*>(QStringLiteral("ISOTreeView")); }
    OrvelImageListModel* Rows() { return form_.ListModel(); }

    int RowOf(const QString& name)
    {
        for (int row = 0; row < Rows()->rowCount(); ++row)
            if (QString::fromStdString(Rows()->NodeAt(row)->Name) == name)
                return row;
        return -1;
    }
    QModelIndex TreeIndex(const QString& name)
    {
        OrvelISONodeTree* root = form_.ImageControl->RootFolder;
        OrvelISONodeObject* node = name == "/" ? root : root->FindChild(name.toUtf8().constData());
        if (!node || !node->IsFolder())
            return {};
        return form_.TreeModel()->IndexOf(static_cast<OrvelISONodeTree*>(node));
    }
    void Select(const QStringList& names)
    {
        List()->selectionModel()->clearSelection();
        for (const QString& name : names) {
            const QModelIndex row = Rows()->index(RowOf(name), 0);
            List()->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            List()->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
        }
        Say("OK");
    }
    void ExplorerPoint()
    {
        QWidget* list = form_.ExplorerPane->List()->currentWidget();
        auto* view = qobject_cast<QAbstractScrollArea*>(list);
        QWidget* viewport = view ? view->viewport() : list;
        SayPoint(viewport, QPoint(viewport->width() / 2, viewport->height() - 10));
    }
    void SayImage()
    {
        QStringList paths;
        ListImage(form_.ImageControl->RootFolder, QString(), &paths);
        paths.sort();
        Say("IMAGE " + paths.join(' '));
    }
    void SayTemp()
    {
        QStringList folders;
        for (const std::string& folder : form_.TempFiles)
            folders.append(QString::fromStdString(folder));
        Say("TEMP " + folders.join(' '));
    }

    void Explore(const QString& path)
    {
        form_.ExplorerPane->Go(path);
        Say("OK");
    }
    void ExplorerSelect(const QStringList& names)
    {
        TPTOrvelISOShellList* list = form_.ExplorerPane->List();
        auto* model = qobject_cast<QFileSystemModel*>(list->Details->model());
        list->Details->selectionModel()->clearSelection();
        for (const QString& name : names)
            list->Details->selectionModel()->select(model->index(QDir(list->FolderPath()).filePath(name)),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        Say("OK");
    }
    // Through the command's own action, as the tool bar runs it.
    void ExplorerCommand(const char* name)
    {
        QAction* action = form_.findChild<QAction*>(QLatin1String(name));
        if (action)
            action->trigger();
        Say(action ? "OK" : "NO COMMAND");
    }
    void ExplorerStyle(int style)
    {
        form_.ExplorerPane->ViewStyleClick(style);
        Say("OK");
    }
    // The view on show of the explorer's list and the index of NAME in it,
    // once the folder has been read.
    void ExplorerItem(const QString& name)
    {
        TPTOrvelISOShellList* list = form_.ExplorerPane->List();
        auto* view = qobject_cast<QAbstractItemView*>(list->currentWidget());
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        SaySettledPoint(view, model->index(QDir(list->FolderPath()).filePath(name)));
    }
    void ExplorerTreeItem(const QString& path)
    {
        form_.ExplorerPane->ShowInTree(path);
        QTreeView* tree = form_.ExplorerPane->Tree();
        SaySettledPoint(tree, qobject_cast<QFileSystemModel*>(tree->model())->index(path));
    }
    // The item's place once the folders above it are read and the view is
    // laid out: rows that come in later move it, and a press where it was
    // would start no drag.
    void SaySettledPoint(QAbstractItemView* view, const QModelIndex& item)
    {
        QRect last;
        for (int same = 0; same < 3;) {
            view->scrollTo(item);
            view->doItemsLayout();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            const QRect now = view->visualRect(item);
            same = now.isValid() && now == last ? same + 1 : 0;
            last = now;
        }
        SayPoint(view->viewport(), last.center());
    }
    TTessarnSearch* SearchWindow() { return form_.findChild<TTessarnSearch*>(); }
    QTreeWidget* Hits() { return SearchWindow()->findChild<QTreeWidget*>(QStringLiteral("ISOSearchListView")); }
    void Search()
    {
        form_.Hooks.OpenSearchWindow(form_.ImageControl->RootFolder);
        TTessarnSearch* search = SearchWindow();
        search->move(1000, 0);
        search->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("*"));
        search->StartBtnClick();
        while (search->Searching() || !search->windowHandle() || !search->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        Say(QStringLiteral("HITS %1").arg(Hits()->topLevelItemCount()));
    }
    QTreeWidgetItem* HitRow(const QString& name)
    {
        const QList<QTreeWidgetItem*> rows = Hits()->findItems(name, Qt::MatchExactly);
        return rows.isEmpty() ? nullptr : rows.front();
    }
    void HitPoint(const QString& name)
    {
        QTreeWidgetItem* row = HitRow(name);
        SayPoint(Hits()->viewport(), row ? Hits()->visualItemRect(row).center() : QPoint());
    }
    void SelectHits(const QStringList& names)
    {
        Hits()->clearSelection();
        for (const QString& name : names)
            if (QTreeWidgetItem* row = HitRow(name))
                row->setSelected(true);
        Say("OK");
    }
    // The test answers no question: what was dropped in is not saved.
    void Quit()
    {
        form_.ImageControl->SetModified(0);
        form_.close();
    }

    TTessarnForm& form_;
};

bool BuildImage(TTessarnForm& form, const char* files)
{
    OrvelISONodeTree* root = form.ImageControl->RootFolder;
    OrvelISONodeObject* node = nullptr;
    if (root->NewFolder(&node, "Dest") != 0)
        return false;
    if (QString::fromLocal8Bit(files) != "-")
        for (const QString& name : QDir(QString::fromLocal8Bit(files)).entryList(QDir::Files, QDir::Name))
            if (root->AddDiskItem(QDir(QString::fromLocal8Bit(files)).filePath(name).toUtf8().constData(), &node))
                return false;
    form.RebuildImageTree();
    auto* tree = form.findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    tree->setCurrentIndex(form.TreeModel()->IndexOf(root));
    tree->expand(form.TreeModel()->IndexOf(root));
    return form.CurrentFolder == root;
}

}  // namespace

int main(int argc, char** argv)
{
    DriverApplication application(argc, argv);
    if (argc < 4)
        return 2;
    QTemporaryDir config;
    OrvelSettings settings(config.filePath("OrvelISO.ini"));
    QtPrompter prompter;
    TTessarnForm form(prompter, settings);
    ConnectEngineWindows(form, prompter, settings);
    form.FormCreate();
    if (!BuildImage(form, argv[1]))
        return 3;
    if (form.findChild<QWidget*>(QStringLiteral("WEViewerGroup"))->isHidden())
        form.Explorer1Click();
    form.ExplorerPane->Go(QString::fromLocal8Bit(argv[2]));
    // Other tests make and remove folders beside the test's own all the time:
    // the folder tree is read once and holds still while it is dragged from.
    qobject_cast<QFileSystemModel*>(form.ExplorerPane->Tree()->model())
        ->setOption(QFileSystemModel::DontWatchForChanges);
    form.move(QString::fromLatin1(argv[3]).toInt(), 0);
    form.resize(1000, 740);
    form.show();
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Driver driver(form);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            form.close();
            return;
        }
        pending.append(buffer, static_cast<int>(got));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            driver.Run(line);
        }
    });
    QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
    Say("READY");
    return QApplication::exec();
}
