// orvel_image_windows_shot FOLDER: shows the save progress, extract options,
// extract progress, overwrite question and image-folder windows one after
// the other and writes each one's picture, as the X server shows it, to
// FOLDER/<objectName>.png.  Exit code 0 when every picture was written.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <cstdio>

#include "gui/dialogs/iso_dir_select_form.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_ow_query_form.h"
#include "gui/dialogs/iso_save_form.h"
#include "gui/mainwindow/qt_prompter.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Shows the window until the server has drawn it, then takes the picture.
bool Shoot(QWidget& window, const QString& path)
{
    window.show();
    window.raise();
    for (int i = 0; i < 40; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    window.hide();
    return !picture.isNull() && picture.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvel_image_windows_shot FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QtPrompter prompter;
    bool ok = true;

    OrvelISOControl document;
    document.NewImage();
    OrvelISONodeObject* folder = nullptr;
    document.RootFolder->NewFolder(&folder, "Documents");
    OrvelISONodeObject* inner = nullptr;
    static_cast<OrvelISONodeTree*>(folder)->NewFolder(&inner, "Letters");
    document.RootFolder->NewFolder(nullptr, "Pictures");

    TISOSaveForm save(nullptr, prompter, "/home/user/disc.iso", &document);
    save.setWindowTitle(QStringLiteral("Saving disc.iso"));
    save.NameLabel->setText(QStringLiteral("Now saving disc.iso ..."));
    save.SaveProgressBar->setValue(40);
    ok = Shoot(save, out.filePath("ISOSaveForm.png")) && ok;

    TISOExtractForm options(nullptr, true);
    options.SelectFolder(QDir::tempPath());
    ok = Shoot(options, out.filePath("ISOExtractForm.png")) && ok;

    TISOExtractNotifyForm progress(nullptr, std::vector<OrvelISONodeObject*>{folder}, false, "/tmp");
    progress.NameLabel->setText(QStringLiteral("report-2026.txt"));
    progress.ExtractProgressBar->setValue(65);
    ok = Shoot(progress, out.filePath("ISOExtractNotifyForm.png")) && ok;

    TISOOWQueryForm question(nullptr, nullptr);
    question.MessageLabel->setText(
        QStringLiteral("'readme.txt' has already been existed. Do you want to overwrite it?"));
    ok = Shoot(question, out.filePath("ISOOWQueryForm.png")) && ok;

    TISODirSelectForm chooser(nullptr, &document);
    ok = Shoot(chooser, out.filePath("ISODirSelectForm.png")) && ok;
    return ok ? 0 : 1;
}
