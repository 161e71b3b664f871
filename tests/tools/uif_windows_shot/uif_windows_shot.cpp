// orvel_uif_windows_shot FOLDER: shows the Save As, UIF save, compress and
// decompress windows one after the other and writes each one's picture, as
// the X server shows it, to FOLDER/<objectName>.png.  Exit code 0 when every
// picture was written.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <cstdio>

#include "gui/dialogs/orvel_iso_compress_form.h"
#include "gui/dialogs/orvel_iso_decompress_form.h"
#include "gui/dialogs/orvel_save_as_form.h"
#include "gui/dialogs/orvel_uif_save_form.h"
#include "gui/mainwindow/qt_prompter.h"
#include "imagetree/iso_control.h"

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
        std::fprintf(stderr, "usage: orvel_uif_windows_shot FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QtPrompter prompter;
    bool ok = true;

    TOrvelSaveAsForm saveAs(nullptr, prompter);
    saveAs.ShowFolder(QStringLiteral("/usr/share"));
    saveAs.SAFormatComboBox->setCurrentIndex(1);
    saveAs.PwdCheckBox->setChecked(true);
    saveAs.SAEdit->setText(QStringLiteral("disc"));
    ok = Shoot(saveAs, out.filePath("OrvelSaveAsForm.png")) && ok;

    OrvelISOControl document;
    TOrvelUIFSaveForm save(nullptr, QStringLiteral("/tmp/disc.uif"), &document);
    save.SaveProgressBar->setRange(0, 100);
    save.SaveProgressBar->setValue(40);
    save.NameLabel->setText(QStringLiteral("Compressing image ..."));
    ok = Shoot(save, out.filePath("OrvelUIFSaveForm.png")) && ok;

    TOrvelISOCompressForm compress(nullptr, prompter);
    compress.SrcFileEdit->setText(QStringLiteral("/home/user/images/disc.iso"));
    compress.DstFileEdit->setEditText(QStringLiteral("/home/user/images/disc.uif"));
    compress.PwdCheckBox->setChecked(true);
    ok = Shoot(compress, out.filePath("OrvelISOCompressForm.png")) && ok;

    TOrvelISODecompressForm decompress(nullptr, prompter);
    decompress.SrcFileEdit->setText(QStringLiteral("/home/user/images/disc.uif"));
    decompress.DstFileEdit->setEditText(QStringLiteral("/home/user/images/disc.iso"));
    ok = Shoot(decompress, out.filePath("OrvelISODecompressForm.png")) && ok;
    return ok ? 0 : 1;
}
