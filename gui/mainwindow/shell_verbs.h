// The shell verbs the program runs when started as
// "OrvelISO /shext VERB ...": parsing the command line into a plain
// record, reading an /IMPORT list file, and the verbs' work that needs no
// window (adding files to an image and saving it, extracting an image into
// a folder).  The main window dispatches the record and runs the verbs that
// need its dialogs.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

// Reads one token quoted with ' or " that starts at *pos.  True when the
// closing quote was found (*pos is then past it); false at the end of the
// text, with out holding what was read.
bool ReadQuotedToken(const std::string& text, std::string* out, size_t* pos);

// The paths of an import list file: each in double quotes (every character
// up to the closing quote belongs to it), or an unquoted run of letters,
// digits and underscores; separated by blanks.  Any other character outside
// quotes (line ends, commas) is stepped over.  The file is deleted after it
// was read; a file that cannot be read gives an empty list.
QStringList ReadImportList(const QString& path);

enum class ShellVerb { None, MakeImage, AddFiles, AddTo, ExtractTo, ExtractHere };

struct ShellCommand {
    ShellVerb Verb = ShellVerb::None;
    QString Drive;        // MAKE_IMAGE: device path or the name in the drive's parentheses
    QString Image;        // ADD_TO, EXTRACT_TO, EXTRACT_HERE
    QString Destination;  // EXTRACT_HERE
    QStringList Files;    // ADD_FILES, ADD_TO: the files named on the command line
    QString ImportList;   // or the /IMPORT list file that names them
};

// The program's arguments after its own name.  Verb None unless the first is
// "/shext" and a known verb (any case) follows with the arguments it needs.
ShellCommand ParseShellCommand(const QStringList& arguments);

// The files a command adds: those named, or those of its import list (which
// is then deleted).
QStringList ShellCommandFiles(const ShellCommand& command);

// ADD_TO: opens the image (an existing file that opens with no reader is
// refused with kImageNotFound, never overwritten) or starts a new one for a
// path where no file stands, adds the files to its root folder, and saves:
// an opened image in its own format, a new one as a UIF image (written
// under a temporary name in workFolder's file system, renamed on success).
// replace answers whether a file may take the place of a same-named item
// already in the root folder; without it such a file is skipped.  0 or the
// status code of what failed.
int ShellAddTo(const QString& image, const QStringList& files, const std::string& workFolder,
               const std::function<bool(const QString& name)>& replace = {});

// EXTRACT_HERE: opens the image (a file, or a disc as "?*\" and its device
// path) and extracts its whole tree into destination, which is made when
// missing, overwriting what stands there.  0 or a status code.
int ShellExtractHere(const QString& image, const QString& destination);

// ---- audio CD images ----
// What EXTRACT_TO and EXTRACT_HERE need of the audio track panel.
struct ShellAudioHooks {
    std::function<bool(const QString& image)> IsAudioImage;
    // Opens the image and puts it on show in the audio view; false when no
    // audio document could be made of it.
    std::function<bool(const QString& image)> OpenAndShow;
    // The panel's extract button, as if clicked.
    std::function<void()> ExtractTo;
    // Every track as WAV into destination, overwriting: -1 when there is no
    // panel, document or track, else the status.
    std::function<int(const QString& destination)> ExtractHere;
    std::function<void(const QString& text, const QString& caption)> Message;
    std::function<void(int status)> ShowStatus;
};

// The audio branch of EXTRACT_TO and EXTRACT_HERE: -1 when the command is
// neither verb or its image is no audio CD image (the other readers
// follow); 0 when the verb is done and the program ends; 1 when the
// program stays open (nothing could be extracted).
int ShellAudioExtract(const ShellCommand& command, const ShellAudioHooks& hooks);
