/*
 * Builds a table that pairs a section name with a function opening that window in a given
 * language. The constructor first creates the shared peers, then fills the table with lambdas that
 * refer to them. Each call of Open makes a new window, owned by the caller, over the same
 * document, prompter and settings, so what one window changes there the next one sees. The caller
 * keeps the TranslatedWindows object and the language alive while a window is open, since windows
 * are built from references and pointers to both.
 */
#include "tests/gui/languages/translated_windows.h"

#include <QByteArray>

#include "boot/forms/boot_form_context.h"
#include "boot/forms/iso_boot_option_form.h"
#include "boot/forms/iso_boot_wizard_form.h"
#include "boot/forms/iso_file_browser_form.h"
#include "boot/forms/iso_multi_boot_form.h"
#include "boot/forms/iso_preview_form.h"
#include "drives/forms/iso_burn_cd_form.h"
#include "drives/forms/iso_cdrom_progress_form.h"
#include "drives/forms/iso_make_from_cdrom_form.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/tree_edit_guard.h"
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/iso_convert_progress_form.h"
#include "gui/dialogs/iso_convertor_form.h"
#include "gui/dialogs/iso_dir_select_form.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_ow_query_form.h"
#include "gui/dialogs/iso_save_form.h"
#include "gui/dialogs/orvel_property_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/language_table.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"

class TranslatedWindowPeers {
public:
    // Settings is built from a path inside dir, which works only because dir is declared, and so
    // constructed, before it.
    TranslatedWindowPeers() : settings(QString::fromStdString((dir / "OrvelISO.ini").string()))
    {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // cannot use it. A failure is recorded and construction goes on.
        EXPECT_EQ(document.NewImage(), 0);
        InitSerialNumberOptions(&serials);
        orvel::sim::SimDisc blank;
        blank.MakeBlank(0x0A, 359849);
        drives.Start({{"writer", blank}}, dir);
        boot.Prompter = &prompter;
        boot.Document = &document;
        boot.TempFolder = dir.path().string();
    }

    // Declared first so that it is destroyed last: the settings file, the simulated drives and the
    // boot windows' temp folder all use its path.
    orvel::test::TempDir dir;
    ScriptedPrompter prompter;
    OrvelSettings settings;
    OrvelISOControl document;
    _SERIAL_NUMBER_OPTIONS serials{};
    OrvelTreeEditGuard guard;
    orvel::test::SimDrivesEnv drives;
    // Holds pointers to prompter and document in this same object, so a copied or moved peers
    // object would still point into the old one.
    BootFormContext boot;
};

namespace {

// Returns the base pointer so that every entry yields the type Open promises. Deleting through it
// is sound because QWidget's destructor is virtual.
template <typename Window, typename... Args>
std::unique_ptr<QWidget> Make(Args&&... args)
{
    return std::make_unique<Window>(std::forward<Args>(args)...);
}

}  // namespace

TranslatedWindows::TranslatedWindows() : peers_(std::make_unique<TranslatedWindowPeers>())
{
    // The lambdas capture the object p names, not the local reference, so they stay valid after
    // the constructor returns. The strings in temp are captured by copy because that local does
    // not last.
    TranslatedWindowPeers& p = *peers_;
    const std::string temp = p.dir.path().string();
    windows_ = {
        {"TessarnForm",
         [&p](const OrvelMultiLanguage& language) {
             auto form = std::make_unique<TTessarnForm>(p.prompter, p.settings);
             // This window's constructor takes no language, so the translation is applied once it
             // exists.
             language.ApplyToForm(form.get());
             return std::unique_ptr<QWidget>(std::move(form));
         }},
        {"ISOBootOptionForm",
         [&p](const OrvelMultiLanguage& language) {
             // The boot windows get their language through the shared context, so it is set before
             // construction. The pointer stays there until another boot window is opened, hence
             // each boot entry sets it anew and never relies on an earlier one.
             p.boot.Language = &language;
             return Make<TISOBootOptionForm>(p.boot);
         }},
        {"ISOBurnCDForm",
         [&p, temp](const OrvelMultiLanguage& language) {
             return Make<TISOBurnCDForm>(nullptr, p.prompter, &language, temp);
         }},
        {"ISOCDRomProgressForm",
         [](const OrvelMultiLanguage& language) {
             return Make<TISOCDRomProgressForm>(nullptr, nullptr, &language);
         }},
        {"ISOConvertorForm",
         [&p](const OrvelMultiLanguage& language) {
             return Make<TISOConvertorForm>(nullptr, p.prompter, language);
         }},
        {"ISOConvertProgressForm",
         [](const OrvelMultiLanguage& language) {
             return Make<TISOConvertProgressForm>(nullptr, language, nullptr,
                                                  TISOConvertProgressForm::ConvertWorkerProc());
         }},
        {"ISOMakeFromCDRomForm",
         [&p](const OrvelMultiLanguage& language) {
             return Make<TISOMakeFromCDRomForm>(nullptr, p.prompter, p.settings, &language);
         }},
        {"OrvelPropertyForm",
         [&p](const OrvelMultiLanguage& language) {
             return Make<TOrvelPropertyForm>(p.document, p.serials, p.prompter, language);
         }},
        {"TessarnSearch",
         [&p, temp](const OrvelMultiLanguage& language) {
             // RootFolder is read when the window is opened, not when the table is filled, so it
             // is the document's root at that moment.
             return Make<TTessarnSearch>(p.document, p.document.RootFolder, p.guard, p.prompter, language, temp);
         }},
        {"AboutForm", [](const OrvelMultiLanguage& language) { return Make<TAboutForm>(nullptr, language); }},
        {"ISOOWQueryForm",
         [](const OrvelMultiLanguage& language) { return Make<TISOOWQueryForm>(nullptr, &language); }},
        {"ISOSaveForm",
         [&p](const OrvelMultiLanguage& language) {
             return Make<TISOSaveForm>(nullptr, p.prompter, nullptr, &p.document, &language);
         }},
        {"ISOExtractForm",
         [](const OrvelMultiLanguage& language) {
             return Make<TISOExtractForm>(nullptr, true, true, &language);  // with the audio choice
         }},
        {"ISOExtractNotifyForm",
         [temp](const OrvelMultiLanguage& language) {
             return Make<TISOExtractNotifyForm>(nullptr, std::vector<OrvelISONodeObject*>(), false, temp, &language);
         }},
        {"ISODirSelectForm",
         [&p](const OrvelMultiLanguage& language) {
             return Make<TISODirSelectForm>(nullptr, &p.document, &language);
         }},
        {"ISOBootWizardForm",
         [&p](const OrvelMultiLanguage& language) {
             p.boot.Language = &language;
             return Make<TISOBootWizardForm>(p.boot, nullptr);
         }},
        {"ISOFileBrowserForm",
         [&p](const OrvelMultiLanguage& language) {
             p.boot.Language = &language;
             return Make<TISOFileBrowserForm>(p.boot);
         }},
        {"ISOMultiBootForm",
         [&p](const OrvelMultiLanguage& language) {
             p.boot.Language = &language;
             return Make<TISOMultiBootForm>(p.boot);
         }},
        {"ISOPreviewForm",
         [&p](const OrvelMultiLanguage& language) {
             p.boot.Language = &language;
             return Make<TISOPreviewForm>(p.boot);
         }},
    };
}

// Defined here, where TranslatedWindowPeers is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
TranslatedWindows::~TranslatedWindows() = default;

std::string BuiltInLanguageUtf8(int resourceId)
{
    QByteArray stored;
    // A failed lookup is reported with its id, for example 175, but does not stop the function:
    // whatever stored then holds is still decoded and returned.
    EXPECT_TRUE(BuiltInLanguageText(resourceId, &stored)) << resourceId;
    return DecodeLanguageText(stored);
}
