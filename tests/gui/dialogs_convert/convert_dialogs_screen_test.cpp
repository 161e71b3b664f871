// Pictures of every convert window, rendered as shown, for a person to look
// at (written to screens/ in the build folder).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <set>

#include "gui/common/multi_language.h"
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/iso_convert_progress_form.h"
#include "gui/dialogs/iso_convertor_form.h"
#include "gui/dialogs/orvel_conversion_form.h"
#include "gui/dialogs/orvel_image_process_form.h"
#include "tests/gui/scripted_prompter.h"

namespace {

// Shows the window just long enough to grab it, then hides it. A failed ASSERT leaves this helper
// but not the test, so the windows after it are still drawn.
void Picture(QWidget& window, const QString& name)
{
    window.show();
    QImage image = window.grab().toImage();
    window.hide();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 200);
    // A window that drew nothing is one colour throughout.
    std::set<QRgb> colours;
    // Sampling one pixel in nine is enough to count colours: a 300 by 300 window gives 10000
    // samples.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << name.toStdString();
    // QImage::save does not create folders, so the path has to exist first.
    QDir().mkpath(ORVEL_BINARY_DIR "/screens");
    EXPECT_TRUE(image.save(QStringLiteral(ORVEL_BINARY_DIR "/screens/") + name + ".png"));
}

}  // namespace

TEST(ConvertDialogsScreen, EveryWindowDraws)
{
    ScriptedPrompter prompter;
    OrvelMultiLanguage language;
    TISOConvertorForm convertor(nullptr, prompter, language);
    convertor.setWindowTitle("ISO to BIN Convertor");
    convertor.SrcFileEdit->setText("/home/user/images/disc.iso");
    convertor.DstFileEdit->setEditText("/home/user/images/disc.bin");
    Picture(convertor, "ISOConvertorForm");

    TOrvelConversionForm conversion(nullptr, prompter);
    conversion.SrcFileEdit->setText("/home/user/images/disc.ccd");
    conversion.OutputFormatComboBox->setCurrentIndex(1);
    conversion.DstFileEdit->setEditText("/home/user/images/disc.bin");
    Picture(conversion, "OrvelConversionForm");

    // The worker spins until it is cancelled, which keeps the dialog in its running state while
    // the bar is set to 40 and the picture is taken.
    TISOConvertProgressForm progress(nullptr, language, nullptr, ConverterWorker([](const ConvertObserver& o) {
        while (!o.Cancelled())
            std::this_thread::yield();
        return 0;
    }));
    progress.ExtractProgressBar->setRange(0, 100);
    progress.ExtractProgressBar->setValue(40);
    Picture(progress, "ISOConvertProgressForm");
    // Lets the worker's loop end, so that the dialog can be destroyed.
    progress.CancelRequested = true;

    TAboutForm about(nullptr, language);
    Picture(about, "AboutForm");
}
