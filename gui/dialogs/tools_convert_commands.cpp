/*
 * Runs the Tools menu's conversions as modal sequences: ask for paths in a dialog, stop quietly if
 * the user backs out, then hand a closure to a progress dialog. The four file converters differ
 * only in a table row, which supplies the title, the file extensions and the conversion function.
 * They and the two floppy copies meet in one helper that shows the progress dialog and reports a
 * failure. The image conversion uses its own pair of forms instead, the second built from the
 * first. Disk paths are turned from QString into file name bytes before a closure captures them.
 */
#include "gui/dialogs/tools_convert_commands.h"

#include <QFile>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/iso_convert_progress_form.h"
#include "gui/dialogs/iso_convertor_form.h"
#include "gui/dialogs/orvel_conversion_form.h"
#include "imagefiles/image_converters.h"

namespace {

QString Text(const OrvelMultiLanguage& language, const char* key, const char* english)
{
    return QString::fromStdString(language.GetString(key, english));
}

std::string DiskPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Steps 3 to 5 of every converter command: the progress dialog over the
// worker, then a failure's text unless the user cancelled.
void RunWithProgress(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                     const QString& caption, TISOConvertProgressForm::ConvertWorkerProc worker)
{
    TISOConvertProgressForm progress(owner, language, nullptr, std::move(worker));
    if (!caption.isEmpty())
        progress.setWindowTitle(caption);
    // The same kResultCancel covers a failed conversion and a user's cancel, so CancelRequested
    // tells them apart; ResultCode is read only for the failure.
    if (progress.exec() == kResultCancel && !progress.CancelRequested) {
        prompter.Message(owner, QString::fromStdString(GetTranslatedErrorText(language, progress.ResultCode)),
                         Text(language, "2", "ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
    }
}

struct ConverterSetup {
    const char* captionKey;
    const char* caption;
    const char* sourceExtension;  // empty: the image open dialog's filter
    const char* targetExtension;
    int (*run)(const std::string&, const std::string&, const ConvertObserver&);
};

const ConverterSetup& SetupOf(OrvelFileConverter kind)
{
    static const ConverterSetup kSetups[] = {
        {"16", "ISO to BIN Convertor", "ISO", "BIN", IsoToBin},
        {"19", "BIN to ISO Convertor", "BIN", "ISO", BinToIso},
        {"24", "Any format to ISO Convertor", "", "ISO", AnyToIso},
        {"26", "Any format to BIN/CUE Converter", "", "BIN", AnyToBin},
    };
    // The enum value is the row index, so the rows must keep the order of OrvelFileConverter:
    // AnyToIso is 2 and picks the third row, with key "24".
    return kSetups[static_cast<int>(kind)];
}

QString FilterFor(const OrvelMultiLanguage& language, const char* extension, const QString& imageOpenFilter)
{
    if (QLatin1String(extension) == QLatin1String("ISO"))
        return Text(language, "17", "CD Image files(*.ISO)|*.ISO|All Files(*.*)|*.*");
    if (QLatin1String(extension) == QLatin1String("BIN"))
        return Text(language, "18", "BIN Image files(*.BIN)|*.BIN|All Files(*.*)|*.*");
    // Reached for the empty extension of the any-format rows. For AnyToBin the source dialog
    // therefore gets imageOpenFilter, while the target dialog gets the text of key "18".
    return imageOpenFilter;
}

}  // namespace

void RunFileConverter(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                      OrvelFileConverter kind, const QString& imageOpenFilter)
{
    const ConverterSetup& setup = SetupOf(kind);
    TISOConvertorForm convertor(owner, prompter, language);
    convertor.setWindowTitle(Text(language, setup.captionKey, setup.caption));
    convertor.SrcOpenDialog->DefaultSuffix = QLatin1String(setup.sourceExtension);
    convertor.SrcOpenDialog->Filter = FilterFor(language, setup.sourceExtension, imageOpenFilter);
    convertor.DstSaveDialog->DefaultSuffix = QLatin1String(setup.targetExtension);
    convertor.DstSaveDialog->Filter = FilterFor(language, setup.targetExtension, imageOpenFilter);
    if (convertor.exec() != kResultOk)
        return;
    // Both paths are copied out of the form as strings; the closure below captures them and the
    // function pointer by value, so it does not depend on this function's locals.
    const std::string source = DiskPath(convertor.SourcePath()), target = DiskPath(convertor.TargetPath());
    auto run = setup.run;
    // The empty caption keeps the progress dialog's own title.
    RunWithProgress(owner, prompter, language, QString(),
                    ConverterWorker([run, source, target](const ConvertObserver& observer) {
                        return run(source, target, observer);
                    }));
}

QString FloppyDevicePath(const OrvelSettings& settings)
{
    // The default goes in first, so it is what the caller gets when ReadText leaves path alone.
    QString path = QString::fromLatin1(orvel::platform::DefaultFloppyPath());
    settings.ReadText(QStringLiteral("FloppyDevice"), &path);
    return path;
}

void RunFloppyToImage(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                      const QString& devicePath)
{
    OrvelFileDialogSettings dialog(nullptr, QStringLiteral("BootSaveDialog"), QString(),
                                   QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*"),
                                   QStringLiteral("bif"));
    // An empty name ends the command before a progress dialog or a floppy copy is started.
    const QString image = prompter.SaveFile(owner, dialog);
    if (image.isEmpty())
        return;
    const std::string device = DiskPath(devicePath), target = DiskPath(image);
    RunWithProgress(owner, prompter, language, Text(language, "20", "Make boot image file from disk ..."),
                    ConverterWorker([device, target](const ConvertObserver& observer) {
                        return FloppyReadDrive(device, target, observer);
                    }));
}

void RunImageToFloppy(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                      const QString& devicePath)
{
    OrvelFileDialogSettings dialog(nullptr, QStringLiteral("BootOpenDialog"), QString(),
                                   QStringLiteral("Boot Image File(*.*)|*.*"));
    // Only the first path is used, and the list is tested for empty before that because front()
    // needs an element.
    const QStringList images = prompter.OpenFiles(owner, dialog, false);
    if (images.isEmpty())
        return;
    const std::string device = DiskPath(devicePath), source = DiskPath(images.front());
    RunWithProgress(owner, prompter, language, QStringLiteral("Write floppy disk image onto floppy disk ..."),
                    ConverterWorker([device, source](const ConvertObserver& observer) {
                        return FloppyWriteDrive(device, source, observer);
                    }));
}

void RunImageConversionCommand(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                               OrvelSessionPrompt chooseSession)
{
    TOrvelConversionForm conversion(owner, prompter);
    if (conversion.exec() != kResultOk)
        return;
    // The conversion form has closed but stays in scope: declared first, it is destroyed after the
    // progress form that is built from it.
    TOrvelImageProcessForm progress(owner, conversion, prompter, language, std::move(chooseSession));
    progress.exec();
}

void ShowAboutBox(QWidget* owner, const OrvelMultiLanguage& language)
{
    TAboutForm about(owner, language);
    about.exec();
}
