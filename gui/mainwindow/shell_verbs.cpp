#include "gui/mainwindow/shell_verbs.h"

#include <QFile>
#include <cctype>
#include <filesystem>

#include "core/status_codes.h"
#include "fat/disk_image.h"
#include "fat/forms/disk_pane.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_save_form.h"
#include "gui/dialogs/orvel_uif_save_form.h"
#include "gui/mainwindow/panes_at_rest.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

constexpr qsizetype kArgumentLimit = 1023;

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// An argument as the verbs take it: at most 1,023 characters, and one that
// begins with a double quote runs up to the next one.
QString PathArgument(QString text)
{
    text.truncate(kArgumentLimit);
    if (text.startsWith(QLatin1Char('"'))) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), 1);
        text = close < 0 ? text.mid(1) : text.mid(1, close - 1);
    }
    return text;
}

ShellVerb VerbNamed(const QString& word)
{
    const QString verb = word.toUpper();
    if (verb == QLatin1String("MAKE_IMAGE")) return ShellVerb::MakeImage;
    if (verb == QLatin1String("ADD_FILES")) return ShellVerb::AddFiles;
    if (verb == QLatin1String("ADD_TO")) return ShellVerb::AddTo;
    if (verb == QLatin1String("EXTRACT_TO")) return ShellVerb::ExtractTo;
    if (verb == QLatin1String("EXTRACT_HERE")) return ShellVerb::ExtractHere;
    return ShellVerb::None;
}

// The files from argument index on, or the import list named after /IMPORT.
void TakeFiles(const QStringList& arguments, qsizetype index, ShellCommand* command)
{
    if (index < arguments.size() && arguments[index].compare(QLatin1String("/IMPORT"), Qt::CaseInsensitive) == 0) {
        if (index + 1 < arguments.size())
            command->ImportList = PathArgument(arguments[index + 1]);
        return;
    }
    for (qsizetype i = index; i < arguments.size(); ++i) command->Files << PathArgument(arguments[i]);
}

}  // namespace

bool ReadQuotedToken(const std::string& text, std::string* out, size_t* pos)
{
    out->clear();
    if (*pos >= text.size())
        return false;
    const char quote = text[*pos];
    size_t at = *pos + 1;
    while (at < text.size() && text[at] != quote) out->push_back(text[at++]);
    if (at >= text.size()) {
        *pos = at;
        return false;
    }
    *pos = at + 1;
    return true;
}

QStringList ReadImportList(const QString& path)
{
    QStringList list;
    const QString name = PathArgument(path);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return list;
    const QByteArray bytes = file.readAll();
    file.close();
    file.remove();
    const std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        if (pos >= text.size())
            break;
        std::string token;
        if (text[pos] == '"') {
            ReadQuotedToken(text, &token, &pos);
        } else if (IsIdentifierChar(text[pos])) {
            while (pos < text.size() && IsIdentifierChar(text[pos])) token.push_back(text[pos++]);
        } else {
            ++pos;  // a line end or punctuation outside quotes names nothing
        }
        if (!token.empty())
            list << QString::fromLocal8Bit(token.data(), static_cast<qsizetype>(token.size()));
    }
    return list;
}

ShellCommand ParseShellCommand(const QStringList& arguments)
{
    ShellCommand command;
    if (arguments.size() < 2 || arguments[0].compare(QLatin1String("/shext"), Qt::CaseInsensitive) != 0)
        return command;
    const ShellVerb verb = VerbNamed(arguments[1]);
    const auto argument = [&](qsizetype index) {
        return index < arguments.size() ? PathArgument(arguments[index]) : QString();
    };
    switch (verb) {
    case ShellVerb::MakeImage: command.Drive = argument(2); break;
    case ShellVerb::AddFiles: TakeFiles(arguments, 2, &command); break;
    case ShellVerb::AddTo:
        command.Image = argument(2);
        if (command.Image.isEmpty())
            return ShellCommand();
        TakeFiles(arguments, 3, &command);
        break;
    case ShellVerb::ExtractTo:
        command.Image = argument(2);
        if (command.Image.isEmpty())
            return ShellCommand();
        break;
    case ShellVerb::ExtractHere:
        command.Image = argument(2);
        command.Destination = argument(3);
        if (command.Image.isEmpty() || command.Destination.isEmpty())
            return ShellCommand();
        break;
    case ShellVerb::None: return command;
    }
    command.Verb = verb;
    return command;
}

QStringList ShellCommandFiles(const ShellCommand& command)
{
    return command.ImportList.isEmpty() ? command.Files : ReadImportList(command.ImportList);
}

// ---- verbs through the main window ----
namespace {

// Saves ADD_TO's document: to target (empty: over its own file).  0 or the
// status of the failure.
int SaveAddedDocument(TTessarnForm& form, OrvelPrompter& prompter, const std::string& target)
{
    OrvelISOControl* document = form.ImageControl;
    // The save thread places nodes while it writes; the program ends after
    // the verb, so the panes are not filled again.
    PanesAtRest rest(form);
    if (!target.empty() || IsUIFSource(*document))
        return RunUIFSave(&form, document, QString::fromStdString(target), false, QString(), true, -1,
                          QString::fromStdString(form.TempFolder));
    TISOSaveForm dialog(&form, prompter, nullptr, document, &form.Language);
    dialog.exec();
    return dialog.ImageResult;
}

}  // namespace

void RunShellAddTo(TTessarnForm& form, OrvelPrompter& prompter, const ShellCommand& command)
{
    const std::string path = command.Image.toStdString();
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (exists) {
        // A file that no reader takes is the user's data: it is never
        // replaced by an image of the added files.
        if (int status = form.OpenImageDocument(path, true)) {
            form.ShowErrorStatus(status);
            return;
        }
    }
    OrvelISOControl* document = form.ImageControl;
    if (!document || !document->RootFolder || form.GetViewMode() != 0)
        return;
    // Cancel at the overwrite question, or an item that could not be added
    // (already shown), ends the verb with nothing saved.
    const bool added = form.AddFileList(document->RootFolder, ShellCommandFiles(command)) == 0;
    int status = 0;
    if (added && (!exists || document->Modified.load()))
        status = SaveAddedDocument(form, prompter, exists ? std::string() : path);
    if (status != 0) {
        // A new image that failed half-way leaves nothing under the name.
        if (!exists)
            std::filesystem::remove(path, error);
        form.ShowSaveFailure(status, document->Notices);
    }
    // The verb's edits were saved or given up: the window closes without
    // the save question.
    if (form.ImageControl)
        form.ImageControl->SetModified(0);
}

void RunShellExtractHere(TTessarnForm& form, const ShellCommand& command)
{
    // Opening asks for a UIF password and a multi-session image's session,
    // and shows its own failure.
    if (!form.OpenImage(command.Image.toStdString()))
        return;
    const std::string folder = command.Destination.toStdString();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    int status = error ? kImageCannotWrite : 0;
    const int mode = form.GetViewMode();
    if (mode == 4)
        return;
    if (status == 0 && mode == 1) {
        auto* pane = form.findChild<TTessarnFormDiskPane*>();
        OrvelDIControl* disk = pane ? pane->DiskControl : nullptr;
        if (!disk || !disk->Root)
            return;
        TISOExtractNotifyForm progress(&form, std::vector<OrvelDIObject*>{disk->Root}, true, folder, &form.Language);
        progress.exec();
        status = progress.DiskResult;
    } else if (status == 0 && form.ImageControl && form.ImageControl->RootFolder) {
        status = ExtractImageNodes(&form, {form.ImageControl->RootFolder}, true, folder, &form.Language);
    }
    if (status != 0)
        form.ShowErrorStatus(status);
}

// ---- audio CD images ----
int ShellAudioExtract(const ShellCommand& command, const ShellAudioHooks& hooks)
{
    const bool here = command.Verb == ShellVerb::ExtractHere;
    if ((!here && command.Verb != ShellVerb::ExtractTo) || !hooks.IsAudioImage(command.Image))
        return -1;
    if (!hooks.OpenAndShow(command.Image)) {
        hooks.Message(QStringLiteral("Can't open Audio CD image!"), QStringLiteral("ERROR"));
        return 0;
    }
    if (!here) {
        hooks.ExtractTo();
        return 0;
    }
    const int status = hooks.ExtractHere(command.Destination);
    if (status < 0)
        return 1;
    if (status != 0)
        hooks.ShowStatus(status);
    return 0;
}
