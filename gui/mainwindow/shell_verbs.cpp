#include "gui/mainwindow/shell_verbs.h"

#include <QFile>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/status_codes.h"
#include "fat/fat_control.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_writer.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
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

// Opens path as a document, first by its kind, then as a generic image.
int OpenDocument(OrvelISOControl& document, const QString& path)
{
    const std::string name = path.toStdString();
    int status = document.OpenImage(name.c_str(), false, nullptr, nullptr);
    if (status != 0) {
        document.CloseImage();
        status = document.OpenImage(name.c_str(), true, nullptr, nullptr);
    }
    return status;
}

int AddFiles(OrvelISOControl& document, const QStringList& files,
             const std::function<bool(const QString& name)>& replace)
{
    OrvelISONodeTree* root = document.RootFolder;
    for (const QString& file : files) {
        const std::string path = file.toStdString();
        const std::string name = std::filesystem::path(path).filename().string();
        if (OrvelISONodeObject* existing = root->FindChild(name.c_str())) {
            if (!replace || !replace(QString::fromStdString(name)))
                continue;
            if (int status = root->RemoveChild(existing))
                return status;
        }
        OrvelISONodeObject* added = nullptr;
        if (int status = root->AddDiskItem(path.c_str(), &added))
            return status;
    }
    document.SetModified(1);
    return 0;
}

// A new image goes out as UIF: generated as ISO into the work folder, then
// compressed into a temporary file beside the target and renamed, so that
// a failure leaves nothing half-written under the user's name.
int SaveAsNewUif(OrvelISOControl& document, const std::string& target, const std::string& workFolder)
{
    namespace fs = std::filesystem;
    const fs::path folder = workFolder.empty() ? fs::temp_directory_path() : fs::path(workFolder);
    const std::string iso = (folder / "add_to.iso").string();
    const std::string partial = target + ".part";
    int status = document.SaveToFile(iso.c_str(), nullptr, nullptr);
    if (status == 0) {
        OrvelFile source, output;
        UIFWriteOptions options;
        InitUIFWriteOptions(&options);
        if (!source.Open(iso.c_str(), "rb") || !output.Create(partial.c_str()))
            status = kImageCannotWrite;
        else if (!WriteUIFImage(&source, &output, &options))
            status = kImageCannotWrite;
        output.Close();
        source.Close();
    }
    std::error_code ignored;
    fs::remove(iso, ignored);
    if (status == 0) {
        std::error_code error;
        fs::rename(partial, target, error);
        if (error)
            status = kImageCannotWrite;
    }
    if (status != 0)
        fs::remove(partial, ignored);
    return status;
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

int ShellAddTo(const QString& image, const QStringList& files, const std::string& workFolder,
               const std::function<bool(const QString& name)>& replace)
{
    OrvelISOControl document;
    const std::string target = image.toStdString();
    const bool exists = std::filesystem::exists(target);
    if (exists) {
        // An existing file that no reader takes is the user's data: refuse.
        if (OpenDocument(document, image) != 0)
            return kImageNotFound;
    } else if (int status = document.NewImage()) {
        return status;
    }
    int status = AddFiles(document, files, replace);
    // A UIF image cannot take sectors back in place: it is written anew in
    // its own format and replaces the old file only once complete.
    const bool uif = exists && dynamic_cast<OrvelUIFFile*>(document.SourceFile) != nullptr;
    if (status == 0)
        status = exists && !uif ? document.SaveInPlace(nullptr, nullptr) : SaveAsNewUif(document, target, workFolder);
    document.CloseImage();
    return status;
}

// ---- disk images ----
// EXTRACT_HERE of a FAT floppy or disk image: what no image reader takes,
// the disk-image engine tries; its whole tree goes into the folder.
namespace {

int ExtractDiskImageHere(const std::string& image, const std::string& folder, int imageStatus)
{
    OrvelFATControl disk;
    if (disk.Open(image.c_str()) != 0 || !disk.Root)
        return imageStatus;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error ? kImageCannotWrite : disk.Root->ExtractTo(folder.c_str(), true, nullptr, nullptr);
}

}  // namespace
// ---- end of disk images ----

int ShellExtractHere(const QString& image, const QString& destination)
{
    OrvelISOControl document;
    if (int status = OpenDocument(document, image))
        return ExtractDiskImageHere(image.toStdString(), destination.toStdString(), status);
    const std::string folder = destination.toStdString();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    int status = error ? kImageCannotWrite : document.RootFolder->Extract(folder, 1, nullptr, nullptr);
    document.CloseImage();
    return status;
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
