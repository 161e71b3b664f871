// A window of its own that accepts drops of text/uri-list, as a file manager
// does.  It prints "TARGET x y" (its centre on the screen) once shown,
// "ENTER" when a drag first offers a file list, "OVER" at each position it
// answers, and after a drop (waiting for the source as long as it takes to
// name its files) writes the
// local paths it got, one a line, to the file named by argument 1 and prints
// "DROPPED n".  It stays until its standard input closes or says "quit".
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QSocketNotifier>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <unistd.h>

namespace {

void Say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class HostWindow : public QLabel {
public:
    explicit HostWindow(QString report) : QLabel(QStringLiteral("Drop files here")), report_(std::move(report))
    {
        setAcceptDrops(true);
        setAlignment(Qt::AlignCenter);
        setWindowTitle(QStringLiteral("Drop host"));
        resize(300, 300);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // Only the format is looked at while the drag runs.
        if (!event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
            return;
        if (!entered_)
            Say("ENTER");
        entered_ = true;
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // The source sends its next position only once this one is answered:
        // a test that saw two of these knows the source has our acceptance.
        Say("OVER");
    }
    void dropEvent(QDropEvent* event) override
    {
        // The window system waits only a few seconds for the source's
        // answer; a source that writes its files before it names them may
        // take longer, so a patient file manager asks again while the drop
        // offers a list and nothing has come (for minutes, not for ever).
        QList<QUrl> urls = event->mimeData()->urls();
        for (int again = 0; urls.isEmpty() && event->mimeData()->hasUrls() && again < 60; ++again)
            urls = event->mimeData()->urls();
        QByteArray lines;
        int count = 0;
        for (const QUrl& url : urls) {
            if (!url.isLocalFile())
                continue;
            lines += url.toLocalFile().toUtf8() + '\n';
            ++count;
        }
        QFile file(report_);
        const bool written = file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size() && file.flush();
        file.close();
        event->setDropAction(Qt::CopyAction);
        event->accept();
        Say(written ? "DROPPED " + QByteArray::number(count) : QByteArray("REPORT FAILED"));
    }

private:
    QString report_;
    bool entered_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 3)
        return 2;
    HostWindow host(QString::fromLocal8Bit(argv[1]));
    host.move(QString::fromLatin1(argv[2]).toInt(), 100);
    host.show();
    while (!host.windowHandle() || !host.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QPoint centre = host.mapToGlobal(host.rect().center());
    Say("TARGET " + QByteArray::number(centre.x()) + ' ' + QByteArray::number(centre.y()));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0 || QByteArray(buffer, static_cast<int>(got)).contains("quit"))
            QApplication::quit();
    });
    return QApplication::exec();
}
