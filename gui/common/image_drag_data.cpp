#include "gui/common/image_drag_data.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include "core/temp_work_folder.h"
#include "imagetree/iso_node_file.h"

const QString kUriListFormat = QStringLiteral("text/uri-list");
const QString ClipboardFormatISO = QStringLiteral("Orvel ISO Format");
const QString ClipboardFormatInternal = QStringLiteral("OrvelISO Internal Format");

namespace {

QByteArray UriListBytes(const QList<QUrl>& urls)
{
    QByteArray bytes;
    for (const QUrl& url : urls) {
        bytes += url.toEncoded();
        bytes += "\r\n";
    }
    return bytes;
}

QList<QUrl> ParseUriList(const QByteArray& bytes)
{
    QList<QUrl> urls;
    for (const QByteArray& line : bytes.split('\n')) {
        QByteArray text = line.trimmed();
        if (!text.isEmpty() && !text.startsWith('#'))
            urls.append(QUrl::fromEncoded(text));
    }
    return urls;
}

QList<QUrl> LocalUrls(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

// The extraction's progress window, known by its class name: the drags sit
// below the dialogs and see the window only as a QObject with a "running"
// property.
constexpr char kExtractWindowClass[] = "TISOExtractNotifyForm";

// Tells a data object when the progress window of its extraction goes:
// its worker has ended then, so the files are whole.  That happens inside
// whichever loop serves the worker's last report, perhaps the loop of a
// waiting request, which the window's own loop cannot pass until it ends.
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(const CImpIDataObject* data) : data_(data) { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType() || !watched->inherits(kExtractWindowClass) || event->spontaneous())
            return false;
        if (event->type() == QEvent::Show && !window_)
            window_ = watched;
        else if (event->type() == QEvent::Hide && watched == window_ && !watched->property("running").toBool())
            data_->FilesWritten();
        return false;
    }

private:
    const CImpIDataObject* data_;
    const QObject* window_ = nullptr;
};

}  // namespace

int CImpIDropSource::QueryContinueDrag(bool escapePressed, bool leftButtonDown)
{
    if (escapePressed)
        return 2;
    if (leftButtonDown)
        return 0;
    Dropped = true;
    return 1;
}

bool LeftButtonHeld()
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        xcb_connection_t* connection = x11->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        if (reply) {
            const bool held = (reply->mask & XCB_BUTTON_MASK_1) != 0;
            std::free(reply);
            return held;
        }
    }
#endif
    return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
}

bool CImpIDropSource::HasDropped()
{
    if (!Dropped && ButtonHeld)
        QueryContinueDrag(false, ButtonHeld());
    return Dropped;
}

CImpIDataObject::CImpIDataObject(CImpIDropSource* dropSource, Extractor extract)
    : dropSource_(dropSource), extract_(std::move(extract))
{
}

CImpIDataObject::~CImpIDataObject()
{
    if (Extracted && !ExtractFolder.empty() && !FolderHandedOver)
        RemoveFolderTree(ExtractFolder);
}

QStringList CImpIDataObject::formats() const { return {kUriListFormat, ClipboardFormatISO, ClipboardFormatInternal}; }

bool CImpIDataObject::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

// The drag's loop ends at the release; a target of another program asks for
// the files after that, a target probing while the mouse moves before it.
bool CImpIDataObject::Released() const { return dropSource_ && dropSource_->HasDropped(); }

bool CImpIDataObject::ExtractOnce() const
{
    if (Extracted) {
        if (!Written) {
            QEventLoop loop;
            waiting_.push_back(&loop);
            loop.exec();
        }
        return !ExtractFolder.empty();
    }
    if (!Released() || !extract_)
        return false;
    Extracted = true;
    ExtractFolder = CreateTempWorkFolder();
    if (ExtractFolder.empty()) {
        Written = true;
        // Never the temporary path itself: that would hand it over.
        if (ReportNoWorkFolder)
            ReportNoWorkFolder();
        return false;
    }
    ++Extractions;
    {
        ProgressWatch watch(this);
        extract_(ExtractFolder, &ItemNames);
    }
    FilesWritten();
    return true;
}

void CImpIDataObject::FilesWritten() const
{
    Written = true;
    // Each loop ends once the code above it returns to it.
    for (QEventLoop* loop : waiting_)
        loop->quit();
    waiting_.clear();
}

QStringList CImpIDataObject::WrittenPaths() const
{
    QStringList paths;
    if (ExtractFolder.empty())
        return paths;
    for (const std::string& name : ItemNames) {
        // Extraction writes a name that cannot stand on disk (".." or one
        // with a slash) under another one; list that one.
        const std::string path = ExtractFolder + "/" + WrittenName(name);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0)
            paths.append(QString::fromStdString(path));
    }
    return paths;
}

std::string CImpIDataObject::WrittenName(const std::string& name) const { return SafeComponent(name); }

QVariant CImpIDataObject::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType == ClipboardFormatInternal)
        return QByteArray::number(static_cast<qint64>(::getpid()));
    if (mimeType != kUriListFormat && mimeType != ClipboardFormatISO)
        return {};
    if (!ExtractOnce())
        return {};
    QList<QUrl> urls = LocalUrls(WrittenPaths());
    if (mimeType == ClipboardFormatISO) {
        // The receiving copy takes the folder over.
        FolderHandedOver = true;
        urls.prepend(QUrl::fromLocalFile(QString::fromStdString(ExtractFolder)));
        return UriListBytes(urls);
    }
    // A file manager copies the files at the drop; the folder stays until
    // this program ends, and joins that list only once it holds something.
    if (!FolderHandedOver && !urls.isEmpty() && KeepUntilExit) {
        KeepUntilExit(ExtractFolder);
        FolderHandedOver = true;
    }
    if (type.id() == QMetaType::QByteArray)
        return UriListBytes(urls);
    QVariantList list;
    for (const QUrl& url : urls)
        list.append(url);
    return list;
}

int64_t DragSenderProcess(const QMimeData* data)
{
    if (!data || !data->hasFormat(ClipboardFormatInternal))
        return 0;
    bool ok = false;
    qint64 pid = data->data(ClipboardFormatInternal).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

DroppedFiles ReadDroppedFiles(const QMimeData* data)
{
    DroppedFiles dropped;
    if (!data)
        return dropped;
    dropped.SenderProcess = DragSenderProcess(data);
    QList<QUrl> urls;
    bool handedOver = false;
    if (data->hasFormat(ClipboardFormatISO)) {
        urls = ParseUriList(data->data(ClipboardFormatISO));
        handedOver = !urls.isEmpty();
    }
    if (!handedOver && data->hasUrls())
        urls = data->urls();
    for (int i = 0; i < urls.size(); ++i) {
        if (!urls[i].isLocalFile())
            continue;
        QString path = urls[i].toLocalFile();
        if (handedOver && i == 0)
            dropped.HandedOverFolder = path;
        else
            dropped.Paths.append(path);
    }
    return dropped;
}

void CImpIDropTarget::DragEnter(QDragEnterEvent* event)
{
    if (OnDragEnter) {
        OnDragEnter(event);
        return;
    }
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

void CImpIDropTarget::DragOver(QDragMoveEvent* event)
{
    if (OnDragOver) {
        OnDragOver(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CImpIDropTarget::DragLeave(QDragLeaveEvent* event)
{
    if (OnDragLeave)
        OnDragLeave(event);
}

void CImpIDropTarget::Drop(QDropEvent* event)
{
    if (OnDrop) {
        OnDrop(event);
        return;
    }
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}
