// fatimage: the FAT engine from the command line, for the tests.
//
//   fatimage new KIND OUT              a blank floppy (kind 0 to 4)
//   fatimage ls IMG                    path, size and 8.3 name of every node
//   fatimage extract IMG DIR
//   fatimage add IMG FOLDER PATH...    local files and folders into FOLDER
//   fatimage mkdir IMG FOLDER [NAME]
//   fatimage rename IMG PATH NAME
//   fatimage move IMG PATH FOLDER
//   fatimage delete IMG PATH
//   fatimage label IMG TEXT
//   fatimage saveas IMG OUT
//
// Image paths use '/'.  Edits save in place.  Exit 0 on success; otherwise
// the code and its text go to standard error.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/temp_work_folder.h"
#include "fat/fat_control.h"
#include "fat/fat_nodes.h"
#include "fat/fat_status.h"

namespace {

// Runs one command on a FAT image and turns its outcome into an exit code. A new image is built in
// a work folder and copied out; for the other commands main opens the image first, then lists,
// extracts or saves a copy itself and leaves the rest to RunEdit. Edits change the node tree in
// memory and share one Save at the end, so a command that fails returns before that call. Engine
// errors exit with 2, a missing item with 3, a name already taken with 4, a missing work folder
// with 5 and wrong usage with 64.
int Fail(int code)
{
    std::fprintf(stderr, "fatimage: error 0x%X: %s\n", unsigned(code), DiskImageStatusText(code).c_str());
    return code == 0 ? 1 : 2;
}

int Usage()
{
    std::fprintf(stderr, "usage: fatimage new|ls|extract|add|mkdir|rename|move|delete|label|saveas ...\n");
    return 64;
}

// Walks down from root one name at a time and gives null as soon as a name is not found. Empty
// parts are skipped, so "/a//b/" leads to the same node as "a/b", and "" or "/" gives root itself.
OrvelDIObject* FindPath(OrvelDIObject* root, const std::string& path)
{
    OrvelDIObject* at = root;
    size_t start = 0;
    while (at && start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty())
            at = at->FindChild(part.c_str());
        if (slash == std::string::npos)
            break;
        // After a trailing slash start equals path.size(), which the loop condition and substr
        // both allow; the last part is then empty and the node found so far is kept.
        start = slash + 1;
    }
    return at;
}

// Prints a folder before its contents, depth first. Called with an empty prefix for the root, it
// gives paths that begin with '/', and the root gets no line of its own.
void List(OrvelDIObject* node, const std::string& prefix)
{
    for (OrvelDIObject* child : node->Children) {
        const std::string path = prefix + "/" + child->Name;
        std::printf("%s\t%" PRIu64 "\t%s\n", path.c_str(), child->Size, child->ShortName.c_str());
        if (child->Kind == OrvelDIObject::KindFolder)
            List(child, path);
    }
}

int Missing(const std::string& path)
{
    std::fprintf(stderr, "fatimage: no such item in the image: %s\n", path.c_str());
    return 3;
}

int RunEdit(OrvelFATControl& control, int argc, char** argv)
{
    const std::string verb = argv[1];
    OrvelDIObject* root = control.Root;
    if (verb == "label") {
        if (argc != 4)
            return Usage();
        // This branch sets the label on the control directly instead of going through a node
        // command, so it has to ask for itself whether the image can be edited, and mark it
        // modified afterwards.
        if (const int damaged = control.CheckEditable())
            return Fail(damaged);
        control.VolumeLabel = argv[3];
        control.SetModified(true);
    } else if (verb == "add" || verb == "mkdir") {
        // argc includes the program name, the verb and the image: mkdir takes 4 or 5, its NAME
        // being optional, while add needs at least 5 to have one local path.
        if (argc < 4 || (verb == "add" && argc < 5) || (verb == "mkdir" && argc > 5))
            return Usage();
        OrvelDIObject* folder = FindPath(root, argv[3]);
        if (!folder || folder->Kind != OrvelDIObject::KindFolder)
            return Missing(argv[3]);
        if (verb == "mkdir") {
            OrvelDIObject* made = nullptr;
            if (const int result = folder->FolderCommand(1, argc == 5 ? argv[4] : nullptr, &made))
                return Fail(result);
        }
        // The test of the verb keeps mkdir out of this loop, where its NAME in argv[4] would be
        // taken for a local path.
        for (int i = 4; verb == "add" && i < argc; ++i) {
            std::string name = std::filesystem::path(argv[i]).filename().string();
            // A path that ends in a slash has an empty filename: for "photos/" the parent path is
            // "photos", and its filename gives the wanted name.
            if (name.empty())
                name = std::filesystem::path(argv[i]).parent_path().filename().string();
            // Command 2 checks the name before command 3 adds the item. A clash at a later path
            // returns before Save, so the items added earlier in the same run are not saved
            // either.
            if (folder->FolderCommand(2, name.c_str(), nullptr) != 0) {
                std::fprintf(stderr, "fatimage: %s already holds %s\n", argv[3], name.c_str());
                return 4;
            }
            OrvelDIObject* added = nullptr;
            if (const int result = folder->FolderCommand(3, argv[i], &added))
                return Fail(result);
        }
    } else if (verb == "rename" || verb == "move" || verb == "delete") {
        if (argc != (verb == "delete" ? 4 : 5))
            return Usage();
        OrvelDIObject* node = FindPath(root, argv[3]);
        // The root is refused like a missing item, so an empty path or "/" cannot be renamed,
        // moved or deleted.
        if (!node || node == root)
            return Missing(argv[3]);
        int result = 0;
        if (verb == "delete") {
            result = node->Discard();
        } else if (verb == "rename") {
            OrvelDIObject* other = node->Parent ? node->Parent->FindChild(argv[4]) : nullptr;
            // Finding the node itself is no clash, so a new name that still matches the old one
            // goes on to Rename.
            if (other && other != node) {
                std::fprintf(stderr, "fatimage: the folder already holds %s\n", argv[4]);
                return 4;
            }
            result = node->Rename(argv[4]);
        } else {
            OrvelDIObject* folder = FindPath(root, argv[4]);
            if (!folder || folder->Kind != OrvelDIObject::KindFolder)
                return Missing(argv[4]);
            // In a move to the folder it is already in, the lookup would find the node itself, so
            // the check is left out there.
            if (folder != node->Parent && folder->FindChild(node->Name.c_str())) {
                std::fprintf(stderr, "fatimage: %s already holds %s\n", argv[4], node->Name.c_str());
                return 4;
            }
            OrvelDIObject* moved = nullptr;
            result = folder->FolderCommand(4, node, &moved);
        }
        if (result)
            return Fail(result);
    } else {
        return Usage();
    }
    if (const int result = control.Save(nullptr, nullptr))
        return Fail(result);
    return 0;
}

int NewImage(int argc, char** argv)
{
    if (argc != 4)
        return Usage();
    const std::string folder = CreateTempWorkFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "fatimage: no work folder could be made\n");
        return 5;
    }
    SetDiskImageTempFolder(folder.c_str());
    int result = 0;
    {
        // The inner block ends the control's life before the work folder that holds its image is
        // removed.
        OrvelFATControl control;
        result = control.CreateNew(std::atoi(argv[2]));
        if (result == 0) {
            std::error_code error;
            std::filesystem::copy_file(control.NewImagePath, argv[3],
                                       std::filesystem::copy_options::overwrite_existing, error);
            if (error) {
                std::fprintf(stderr, "fatimage: cannot write %s\n", argv[3]);
                // Any nonzero value would do: Fail prints the text for this code after the message
                // above, and the program exits with 2.
                result = 1;
            }
        }
    }
    // Reached after success and failure alike, so the work folder is removed either way.
    RemoveFolderTree(folder);
    return result ? Fail(result) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string verb = argv[1];
    // Handled before Open because argv[2] is the KIND here, not an image.
    if (verb == "new")
        return NewImage(argc, argv);
    OrvelFATControl control;
    if (const int result = control.Open(argv[2]))
        return Fail(result);
    if (verb == "ls") {
        List(control.Root, "");
        return 0;
    }
    if (verb == "extract") {
        if (argc != 4)
            return Usage();
        std::error_code error;
        // The error is not looked at; the result of ExtractTo decides the exit code.
        std::filesystem::create_directories(argv[3], error);
        const int result = control.Root->ExtractTo(argv[3], true, nullptr, nullptr);
        return result ? Fail(result) : 0;
    }
    if (verb == "saveas") {
        if (argc != 4)
            return Usage();
        const int result = control.SaveAs(argv[3], nullptr, nullptr);
        return result ? Fail(result) : 0;
    }
    // Unknown verbs get here as well, with the image already open, and RunEdit answers them with
    // the usage text.
    return RunEdit(control, argc, argv);
}
