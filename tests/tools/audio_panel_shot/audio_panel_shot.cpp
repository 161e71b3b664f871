// Driver of the audio panel's screen test.  Arguments: a WAV file to drag,
// then WAV files to add straight away.  It prints where to press (SOURCE)
// and where to drop (LIST), then DROPPED with the row count once a drop
// reached the list; it then selects every row, starts the preview and
// prints PLAYING.  "quit" on its input ends it.
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <string>

#include "avdiscs/forms/audio_track_panel.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/track_panel_connection.h"

namespace {

// Nothing here may wait for a person: every box is answered at once and
// reported on the error stream.
class AnsweringPrompter : public QtPrompter {
public:
    int Message(QWidget*, const QString& text, const QString&, OrvelButtons buttons, OrvelIcon) override
    {
        std::fprintf(stderr, "MESSAGE %s\n", text.toUtf8().constData());
        // Nothing the driver makes is worth keeping: a save question is
        // answered No, so switching documents and quitting go on.
        if (buttons == OrvelButtons::YesNo || buttons == OrvelButtons::YesNoCancel)
            return kResultNo;
        return kResultOk;
    }
};

// A label that drags its file out as text/uri-list.
class FileSource : public QLabel {
public:
    explicit FileSource(const QString& path) : QLabel(path), path_(path)
    {
        setAlignment(Qt::AlignCenter);
        resize(260, 120);
        setWindowTitle(QStringLiteral("WAV file"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { pressed_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(path_)});
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

private:
    QString path_;
    QPoint pressed_;
};

void PrintCentre(const char* word, QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    std::printf("%s %d %d\n", word, centre.x(), centre.y());
    std::fflush(stdout);
}

bool Exposed(QWidget* widget) { return widget->windowHandle() && widget->windowHandle()->isExposed(); }

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    AnsweringPrompter prompter;
    OrvelSettings settings(QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/OrvelISO.ini"));
    TTessarnForm form(prompter, settings);
    TAudioTrackPanel* panel = ConnectAudioTrackPanel(form, prompter);
    form.FormCreate();
    form.findChild<QAction*>(QStringLiteral("AudioCDImage1"))->trigger();
    QStringList files;
    for (int i = 2; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    panel->AddDroppedFiles(files);
    form.setGeometry(0, 0, 760, 560);
    form.show();
    FileSource source(QString::fromLocal8Bit(argv[1]));
    source.move(770, 40);
    source.show();
    while (!Exposed(&form) || !Exposed(&source))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    TAudioTrackList* list = panel->AudioTrackListView;
    auto dropped = list->FilesDropped;
    list->FilesDropped = [&, dropped](const QStringList& paths) {
        dropped(paths);
        std::printf("DROPPED %d\n", panel->AudioTrackListView->topLevelItemCount());
        std::fflush(stdout);
        panel->AudioTrackListView->selectAll();
        panel->AudioPlayBtnClick();
        std::printf("PLAYING %d\n", panel->AudioStopButton->isEnabled() ? 1 : 0);
        std::fflush(stdout);
    };
    PrintCentre("SOURCE", &source);
    PrintCentre("LIST", list->viewport());
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "quit")
            QApplication::quit();
    });
    return application.exec();
}
