// The shell verbs the program runs when started as
// "OrvelISO /shext VERB ...": parsing the command line into a plain
// record, reading an /IMPORT list file, and the verbs that add files to an
// image and save it or extract a whole image, run through the main window
// with its questions and progress windows.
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

class OrvelPrompter;
class TTessarnForm;

// ADD_TO: opens the image with the main window's password and session
// questions and puts it on show, or, where no file stands, takes the new
// image on show; adds the files to its root folder with the overwrite
// question; then saves in the save window of its kind: a new image and a
// UIF image as UIF (a protected one keeps its password), any other image
// in its own format.  An existing file that no reader takes is the user's
// and is left alone; Cancel at the overwrite question saves nothing.
// Failures are shown; the caller ends the program.
void RunShellAddTo(TTessarnForm& form, OrvelPrompter& prompter, const ShellCommand& command);

// EXTRACT_HERE of an image or disk image (the audio track panel takes
// audio cue images first): opens it as File > Open does and extracts its
// whole tree into the destination, which is made when missing, in the
// extract progress window, overwriting.  Failures are shown; the caller
// ends the program.
void RunShellExtractHere(TTessarnForm& form, const ShellCommand& command);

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
