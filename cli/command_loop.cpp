#include "cli/command_loop.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/console_state.h"
#include "cli/disc_burning.h"
#include "cli/disc_image_command.h"
#include "cli/drive_choice.h"
#include "cli/image_edit_commands.h"
#include "core/background_work.h"
#include "core/status_codes.h"
#include "drive_commands/drive_list.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "platform/sanitizers.h"
#include "platform/file.h"

namespace {

// El Torito emulation types by the boot image's exact size.
constexpr uint64_t kFloppy144 = 1474560;
constexpr uint64_t kFloppy288 = 2949120;
constexpr uint64_t kFloppy12 = 1228800;
// Volume labels of 32 bytes or more keep their first 31.
constexpr size_t kLabelLimit = 32;

struct VrelRun {
    std::unique_ptr<OrvelISOControl> document;
    std::string imageFilePath;
    OrvelISONodeTree* workingFolder = nullptr;
    bool openFailed = false;
    int openError = 0;
    // Whether the failed opening was told already.
    bool openErrorTold = false;
    bool burnRequested = false;
    bool eraseBeforeBurn = false;
    long burnDrive = -1;
    bool eraseRequested = false;
    long eraseDrive = -1;
    bool processEndsAfter = false;
};

// What a command leaves the loop to do.
enum class Step {
    Next,     // the next command
    EndLoop,  // stop the commands, then save as usual
    Exit,     // leave at once with the failure code, nothing saved
};

// What a command takes from the arguments after it.
enum class Takes {
    Nothing,
    Text,               // the next element, whatever it begins with
    TextAndWildcard,    // a text, then a wildcard unless the next begins with '-'
    OptionalNumber,     // a number unless the next begins with '-'
    DriveNumber,        // -i: a number; an element beginning with '-' is a command
};

struct Arguments {
    const char* typed = "";  // the command as typed, such as "-f"
    std::string text;        // quotes stripped
    std::string wildcard;
    bool hasNumber = false;
    long number = -1;
};

struct CommandEntry {
    const char* name;  // after the '-', compared case-sensitively and whole
    Takes takes;
    bool afterFailedOpen;  // may run when the image could not be opened
    Step (*run)(VrelRun& run, const Arguments& arguments);
};

// What the open or the save found beside the image (a save record left
// alone, or why one stopped it), or what a save could not carry.
void PrintNotices(OrvelISOControl& document)
{
    for (const std::string& notice : document.Notices) std::printf("Warning: %s\n", notice.c_str());
    document.Notices.clear();
}

// Opens the image at the path, or starts a new empty image when nothing is
// there.  A failed opening leaves a new empty image and the failure's code.
int OpenOrCreate(VrelRun& run)
{
    run.document = std::make_unique<OrvelISOControl>();
    // A drive path ("?*\" and a device) names a disc to open, never a file.
    if (!IsDrivePath(run.imageFilePath.c_str()) && !orvel::platform::StatPath(run.imageFilePath))
        return run.document->NewImage();
    const int status = run.document->OpenImage(run.imageFilePath.c_str(), false, nullptr, nullptr);
    PrintNotices(*run.document);
    if (status != 0) {
        run.document = std::make_unique<OrvelISOControl>();
        run.openFailed = true;
        run.openError = status;
        return run.document->NewImage();
    }
    return 0;
}

Step SetWorkingFolder(VrelRun& run, const Arguments& a)
{
    OrvelISONodeTree* folder = FindImageFolder(run.document.get(), a.text.c_str());
    if (!folder) {
        std::printf("Error: Path '%s' is not exist\n", a.text.c_str());
        ErrorFlag = 1;
        return Step::EndLoop;
    }
    run.workingFolder = folder;
    return Step::Next;
}

Step Add(VrelRun& run, const Arguments& a)
{
    return AddToImage(a.text.c_str(), run.workingFolder) == AddOutcome::Quit ? Step::Exit : Step::Next;
}

Step Extract(VrelRun& run, const Arguments& a)
{
    ExtractFromImage(a.text.c_str(), a.wildcard.c_str(), run.workingFolder);
    return Step::Next;
}

Step CreateFolder(VrelRun& run, const Arguments& a)
{
    CreateImageFolder(a.text.c_str(), run.workingFolder);
    return Step::Next;
}

Step Hide(VrelRun& run, const Arguments& a)
{
    SetNodesHidden(a.text.c_str(), run.workingFolder, true);
    return Step::Next;
}

Step Unhide(VrelRun& run, const Arguments& a)
{
    SetNodesHidden(a.text.c_str(), run.workingFolder, false);
    return Step::Next;
}

Step Delete(VrelRun& run, const Arguments& a)
{
    DeleteFromImage(a.text.c_str(), run.workingFolder);
    return Step::Next;
}

Step SetLabel(VrelRun& run, const Arguments& a)
{
    std::string label = a.text;
    if (label.size() >= kLabelLimit)
        label = CutUtf8Bytes(label, kLabelLimit - 1);
    // The label is also the root folder's name, which the HFS and HFS+
    // writers take as their volume name.
    run.document->VolumeLabel = label;
    if (run.document->RootFolder)
        run.document->RootFolder->Name = label;
    run.document->SetModified(1);
    std::printf("Set Volume Label to '%s'\n", label.c_str());
    return Step::Next;
}

// The switches of the file systems, levels and name cases: each sets its
// fields and marks the image modified.
template <void (*Apply)(OrvelISOControl&)>
Step Switch(VrelRun& run, const Arguments&)
{
    Apply(*run.document);
    run.document->SetModified(1);
    return Step::Next;
}

void AddJoliet(OrvelISOControl& d) { d.ISO9660Enabled = 1; d.JolietEnabled = 1; }
void RemoveJoliet(OrvelISOControl& d) { d.JolietEnabled = 0; }
void AddUDF(OrvelISOControl& d) { d.UDFEnabled = 1; }
void UDFOnly(OrvelISOControl& d) { d.ISO9660Enabled = 0; d.UDFEnabled = 1; }
void RemoveUDF(OrvelISOControl& d) { d.UDFEnabled = 0; }
void AddHFS(OrvelISOControl& d) { d.HFSEnabled = 1; }
void RemoveHFS(OrvelISOControl& d) { d.HFSEnabled = 0; }
void AddHFSPlus(OrvelISOControl& d) { d.HFSPlusEnabled = 1; }
void RemoveHFSPlus(OrvelISOControl& d) { d.HFSPlusEnabled = 0; }
void Level1(OrvelISOControl& d) { d.ISOLevel = 0; }
void Level2(OrvelISOControl& d) { d.ISOLevel = 1; }
void Level3(OrvelISOControl& d) { d.ISOLevel = 2; }
void UpperCase(OrvelISOControl& d) { d.NameCase = 0; }
void KeepCase(OrvelISOControl& d) { d.NameCase = 1; }
void LowerCase(OrvelISOControl& d) { d.NameCase = 2; }
void AddRockRidge(OrvelISOControl& d) { d.ISO9660Enabled = 1; d.RockRidgeEnabled = 1; }
void RemoveRockRidge(OrvelISOControl& d) { d.RockRidgeEnabled = 0; }

Step SetBoot(VrelRun& run, const Arguments& a)
{
    std::printf("Set bootable file '%s': ", a.text.c_str());
    const auto status = orvel::platform::StatPath(a.text);
    if (!status) {
        std::printf("Can't open bootable image file.\n");
        ErrorFlag = 1;
        return Step::EndLoop;
    }
    if (status->size >= 0x100000000ull) {
        std::printf("Bootable image file is too large to load.\n");
        ErrorFlag = 1;
        return Step::EndLoop;
    }
    int32_t emulation = 0;
    int32_t sectors = 1;
    switch (status->size) {
    case kFloppy144: emulation = 2; break;
    case kFloppy288: emulation = 3; break;
    case kFloppy12: emulation = 1; break;
    default: sectors = static_cast<int32_t>((status->size + 511) / 512); break;
    }
    const int result = run.document->SetBootImage(a.text.c_str(), emulation, 0, sectors);
    if (result != 0) {
        SetConsoleColour(kColourBrightRed);
        std::printf("error - %s\n", ErrorText(result));
        SetConsoleColour(kColourNormal);
        ErrorFlag = 1;
        return Step::Next;
    }
    std::printf("ok\n");
    run.document->SetModified(1);
    return Step::Next;
}

Step RemoveBoot(VrelRun& run, const Arguments&)
{
    run.document->RemoveBootImage();
    run.document->SetModified(1);
    std::printf("Remove bootable information\n");
    return Step::Next;
}

Step YesToAll(VrelRun&, const Arguments&)
{
    QueryAll = 1;
    QueryAnswer = 1;
    return Step::Next;
}

Step NoToAll(VrelRun&, const Arguments&)
{
    QueryAll = 1;
    QueryAnswer = 0;
    return Step::Next;
}

Step ListDriveCommand(VrelRun&, const Arguments&)
{
    ListDrives();
    return Step::Next;
}

// The disc's image replaces the document: changes made before are dropped,
// and the new file is opened as at start-up.
Step ImageFromDisc(VrelRun& run, const Arguments& a)
{
    run.document.reset();
    if (MakeImageFromDisc(run.imageFilePath, a.number) == DiscImageOutcome::Aborted)
        return Step::Exit;
    const bool failedBefore = run.openFailed;
    const int errorBefore = run.openError;
    run.openFailed = false;
    if (int status = OpenOrCreate(run)) {
        std::printf("Error: %s\n", ErrorText(status));
        ErrorFlag = 1;
        return Step::Exit;
    }
    // A restriction left by a failed first opening stays in force.
    if (!run.openFailed && failedBefore) {
        run.openFailed = true;
        run.openError = errorBefore;
    }
    run.workingFolder = run.document->RootFolder;
    return Step::Next;
}

// -b, -be and -e only take note; the disc work runs after the image is saved.
Step Burn(VrelRun& run, const Arguments& a)
{
    run.burnRequested = true;
    if (a.hasNumber) run.burnDrive = a.number;
    return Step::Next;
}

Step EraseThenBurn(VrelRun& run, const Arguments& a)
{
    run.eraseBeforeBurn = true;
    return Burn(run, a);
}

Step Erase(VrelRun& run, const Arguments& a)
{
    run.eraseRequested = true;
    if (a.hasNumber) run.eraseDrive = a.number;
    return Step::Next;
}

// In the order in which names are compared.
const CommandEntry kCommands[] = {
    {"f", Takes::Text, false, SetWorkingFolder},
    {"a", Takes::Text, false, Add},
    {"x", Takes::TextAndWildcard, false, Extract},
    {"c", Takes::Text, false, CreateFolder},
    {"h+", Takes::Text, false, Hide},
    {"h-", Takes::Text, false, Unhide},
    {"d", Takes::Text, false, Delete},
    {"l", Takes::Text, false, SetLabel},
    {"aj", Takes::Nothing, false, Switch<AddJoliet>},
    {"rj", Takes::Nothing, false, Switch<RemoveJoliet>},
    {"au", Takes::Nothing, false, Switch<AddUDF>},
    {"au+", Takes::Nothing, false, Switch<UDFOnly>},
    {"ru", Takes::Nothing, false, Switch<RemoveUDF>},
    {"ah", Takes::Nothing, false, Switch<AddHFS>},
    {"rh", Takes::Nothing, false, Switch<RemoveHFS>},
    {"ah+", Takes::Nothing, false, Switch<AddHFSPlus>},
    {"rh+", Takes::Nothing, false, Switch<RemoveHFSPlus>},
    {"ab", Takes::Text, false, SetBoot},
    {"rb", Takes::Nothing, false, RemoveBoot},
    {"l1", Takes::Nothing, false, Switch<Level1>},
    {"l2", Takes::Nothing, false, Switch<Level2>},
    {"l3", Takes::Nothing, false, Switch<Level3>},
    {"k1", Takes::Nothing, false, Switch<UpperCase>},
    {"k2", Takes::Nothing, false, Switch<KeepCase>},
    {"k3", Takes::Nothing, false, Switch<LowerCase>},
    {"ar", Takes::Nothing, false, Switch<AddRockRidge>},
    {"rr", Takes::Nothing, false, Switch<RemoveRockRidge>},
    {"py", Takes::Nothing, false, YesToAll},
    {"pn", Takes::Nothing, false, NoToAll},
    {"cd", Takes::Nothing, false, ListDriveCommand},
    {"b", Takes::OptionalNumber, true, Burn},
    {"be", Takes::OptionalNumber, true, EraseThenBurn},
    {"e", Takes::OptionalNumber, true, Erase},
    {"i", Takes::DriveNumber, true, ImageFromDisc},
};

const CommandEntry* FindCommand(const char* name)
{
    for (const CommandEntry& entry : kCommands)
        if (std::string(name) == entry.name)
            return &entry;
    return nullptr;
}

bool IsAvailable(char** argv, int argc, int index)
{
    return index < argc && argv[index][0] != '-';
}

// Takes the command's arguments from argv after index (moving index past
// them).  False when a required one is missing.
bool TakeArguments(const CommandEntry& entry, int argc, char** argv, int& index, Arguments& a)
{
    switch (entry.takes) {
    case Takes::Nothing: return true;
    case Takes::Text:
    case Takes::TextAndWildcard:
        if (index >= argc)
            return false;
        a.text = StripQuotes(argv[index++]);
        if (entry.takes == Takes::TextAndWildcard && IsAvailable(argv, argc, index))
            a.wildcard = StripQuotes(argv[index++]);
        return true;
    case Takes::OptionalNumber:
    case Takes::DriveNumber:
        if (IsAvailable(argv, argc, index)) {
            a.hasNumber = true;
            a.number = std::atol(argv[index++]);
        }
        return true;
    }
    return true;
}

// Saves the image when anything changed.  False when the save failed (the
// program then ends with its failure code, without erasing or burning).
bool SaveIfModified(VrelRun& run)
{
    if (run.document->Modified.load() != 1)
        return true;
    int status;
    if (run.document->IsNewImage()) {
        std::printf("Creating '%s':   0%%", run.imageFilePath.c_str());
        status = run.document->SaveToFile(run.imageFilePath.c_str(), ConsoleProgress, nullptr);
    } else {
        std::printf("Saving '%s':   0%%", run.imageFilePath.c_str());
        status = run.document->SaveInPlace(ConsoleProgress, nullptr);
    }
    std::printf("\b\b\b\b");
    if (status != 0) {
        SetConsoleColour(kColourBrightRed);
        std::printf("error - '%s'", ErrorText(status));
        SetConsoleColour(kColourNormal);
        std::printf("\r\n");
        PrintNotices(*run.document);
        ErrorFlag = 1;
        return false;
    }
    std::printf("ok    \r\n");
    // What the save left out of the new file (a way of booting it lost).
    PrintNotices(*run.document);
    return true;
}

// The command loop; false when the program must end at once.
// The failed opening told, once, as an error of the run.
void TellFailedOpen(VrelRun& run)
{
    if (!run.openFailed || run.openErrorTold)
        return;
    std::printf("Error: %s\n", ErrorText(run.openError));
    ErrorFlag = 1;
    run.openErrorTold = true;
}

bool RunCommands(VrelRun& run, int argc, char** argv)
{
    int index = 2;
    while (index < argc) {
        const char* argument = argv[index];
        if (argument[0] != '-') {
            std::printf("Error: Unknown command %s\n", StripQuotes(argument).c_str());
            ErrorFlag = 1;
            return true;
        }
        const CommandEntry* entry = FindCommand(argument + 1);
        if (run.openFailed && !(entry && entry->afterFailedOpen)) {
            TellFailedOpen(run);
            return false;
        }
        if (!entry) {
            std::printf("Error: Unknown command %s\n", StripQuotes(argument).c_str());
            ErrorFlag = 1;
            return true;
        }
        ++index;
        Arguments arguments;
        arguments.typed = argument;
        if (entry->takes == Takes::DriveNumber && index < argc && argv[index][0] == '-') {
            // The element is left for the loop to run as a command.
            std::printf("Error: Uncompleted command %s\n", argument);
            ErrorFlag = 1;
            continue;
        }
        if (!TakeArguments(*entry, argc, argv, index, arguments)) {
            std::printf("Error: Uncompleted command %s\n", argument);
            ErrorFlag = 1;
            return true;
        }
        // -i without a number has nothing to act on.
        if (entry->takes == Takes::DriveNumber && !arguments.hasNumber)
            return true;
        const Step step = entry->run(run, arguments);
        if (step == Step::Exit)
            return false;
        if (step == Step::EndLoop)
            return true;
    }
    return true;
}

// Opens the drive list around one disc operation on the chosen drive.
template <typename Action>
bool RunOnDrive(long number, Action action)
{
    CDC_OpenDrives();
    uint32_t maxTransfer = kCdcDefaultMaxTransfer;
    bool aborted = false;
    _CDC_HANDLE1* drive = ChooseDrive(number, &maxTransfer, &aborted);
    if (drive == nullptr) {
        if (!aborted) {
            std::printf("Failed to open device!");
            ErrorFlag = 1;
        }
        CDC_ReleaseDrives();
        return false;
    }
    action(drive, maxTransfer);
    CDC_ReleaseDrives();
    return true;
}

// Erasing and burning act on the image file as saved; a command error that
// ended the loop does not stop them.  False when the program must end at
// once with its failure code.
bool EraseAndBurn(VrelRun& run)
{
    if (!run.eraseRequested && !run.burnRequested) return true;
    CDC_Start();
    if (run.eraseRequested && !RunOnDrive(run.eraseDrive, [](_CDC_HANDLE1* drive, uint32_t) { EraseDisc(drive); }))
        return false;
    if (run.burnRequested &&
        !RunOnDrive(run.burnDrive, [&run](_CDC_HANDLE1* drive, uint32_t maxTransfer) {
            BurnImage(drive, run.imageFilePath, maxTransfer, run.eraseBeforeBurn);
        }))
        return false;
    return true;
}

// Freeing the tree of a large image record by record takes a good part of
// the time a run that only looks at it spends.  When the process ends right
// after (no disc work follows), the document closes its source and its work
// but leaves its memory to the process's end.  Builds with the address
// sanitizer free everything, so that a leak of anything else stays visible.
void DropDocument(VrelRun& run)
{
#if !ORVEL_ADDRESS_SANITIZER
    if (run.processEndsAfter && !run.burnRequested && !run.eraseRequested && run.document) {
        run.document->CloseForProcessEnd();
        static_cast<void>(run.document.release());
        return;
    }
#endif
    run.document.reset();
}

int Finish(VrelRun& run, int exitCode)
{
    DropDocument(run);
    JoinBackgroundThreads();
    return exitCode;
}

}  // namespace

int RunVrel(int argc, char** argv, bool processEndsAfter)
{
    InitSerialNumberOptions(&SerialNumberOptions);
    ResetConsoleState();
    if (argc < 2) {
        PrintUsage();
        WaitForKey();
        return 0;
    }
    PrintBanner();
    // Ready the drive layer; the machine's drives are listed only by a disc
    // command or a drive path, each of which opens the list.
    CDC_Start();
    // The console program asks no questions while opening: the default
    // session stands, and an image whose chosen session has no data track
    // to read does not open at all.
    OrvelCUEFile::DataTrackRequired = true;

    VrelRun run;
    run.processEndsAfter = processEndsAfter;
    run.imageFilePath = StripQuotes(argv[1]);
    if (int status = OpenOrCreate(run)) {
        std::printf("Error: %s\n", ErrorText(status));
        ErrorFlag = 1;
        return Finish(run, 0);
    }
    run.workingFolder = run.document->RootFolder;

    if (!RunCommands(run, argc, argv))
        return Finish(run, 0);
    // An image that did not open is an error of the run when nothing
    // follows it, and whatever follows it when another program's save or a
    // save that cannot be finished kept it shut.  Otherwise only disc
    // commands followed, which read the file on their own terms (an audio
    // cue sheet is burned, never opened as a document).
    if (argc <= 2 || run.openError == kImageSaveInProgress || run.openError == kImageUnfinishedSave)
        TellFailedOpen(run);
    if (!SaveIfModified(run))
        return Finish(run, 0);
    DropDocument(run);
    if (!EraseAndBurn(run))
        return Finish(run, 0);
    return Finish(run, ErrorFlag == 0 ? 1 : 0);
}
