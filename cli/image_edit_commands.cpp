#include "cli/image_edit_commands.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/console.h"
#include "cli/console_state.h"
#include "core/status_codes.h"
#include "imagefiles/small_routines.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/tree_extract.h"
#include "platform/file.h"
#include "platform/folder_listing.h"

namespace {

bool IsImageSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The name a disk item takes in the image: its last path component (trailing
// '/' dropped), cut as the nodes cut their names.
std::string ImageNameOfDiskPath(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return CutUtf8Characters(name, kNodeNameMaxCharacters);
}

bool Selects(const std::string& wildcard, const OrvelISONodeObject* node)
{
    return wildcard.empty() || MatchWildcard(wildcard.c_str(), node->Name.c_str());
}

void PrintError(const char* format, const char* text)
{
    SetConsoleColour(kColourBrightRed);
    std::printf(format, text);
    SetConsoleColour(kColourNormal);
}

// The target of an extraction is made when it is missing, parents and all,
// as users expect of any extraction; something other than a folder standing
// at that path is named in the error and left as it is.
bool MakeExtractTarget(const std::string& target)
{
    namespace fs = std::filesystem;
    if (target.empty())
        return true;  // the extraction itself reports a target it cannot open
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status))
        return true;
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::none &&
        status.type() != fs::file_type::unknown) {
        PrintError("Error: '%s' is not a folder\n", target.c_str());
        ErrorFlag = 1;
        return false;
    }
    error.clear();
    fs::create_directories(target, error);
    if (error || !fs::is_directory(target, error)) {
        const std::string text = "'" + target + "': " + (error ? error.message() : "not a folder");
        PrintError("Error: Can't create folder %s\n", text.c_str());
        ErrorFlag = 1;
        return false;
    }
    return true;
}

// Where an existing path and a wildcard match differ in the query's line ends.
enum class AddSource { ExistingPath, PatternMatch };

// The overwrite query: true to replace.  A Quit answer (or the end of input,
// which must never be taken as a yes) leaves *quit set.
bool AskOverwrite(const std::string& name, AddSource source, bool* quit)
{
    *quit = false;
    if (QueryAll == 1)
        return QueryAnswer == 1;
    SetConsoleColour(kColourBrightGreen);
    std::printf("Query - '%s' has already been existed! do you want to overwrite it? "
                "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):",
                name.c_str());
    const int key = std::toupper(ReadOneKey('q'));
    switch (key) {
    case 'Y': QueryAnswer = 1; break;
    case 'N': QueryAnswer = 0; break;
    case 'A': QueryAnswer = 1; QueryAll = 1; break;
    case 'O': QueryAnswer = 0; QueryAll = 1; break;
    case 'Q':
        SetConsoleColour(kColourNormal);
        std::printf(source == AddSource::PatternMatch ? "\n" : "\n\n");
        *quit = true;
        return false;
    default: break;  // the earlier answer stands
    }
    std::printf(source == AddSource::PatternMatch ? "\n\n" : "\n");
    return QueryAnswer == 1;
}

// One item of -a.  Replacing adds the new item first and removes the old one
// only when that worked, so a failed add never loses what the image held.
AddOutcome AddOneItem(const std::string& diskPath, const std::string& name, AddSource source,
                      OrvelISONodeTree* folder)
{
    std::printf("Adding '%s': ", name.c_str());
    OrvelISONodeObject* existing = folder->FindChild(name.c_str());
    if (existing) {
        bool quit = false;
        if (!AskOverwrite(name, source, &quit)) {
            if (quit)
                return AddOutcome::Quit;
            PrintError("error - '%s' has already been existed!\n", name.c_str());
            ErrorFlag = 1;
            return AddOutcome::Done;
        }
    }
    OrvelISONodeObject* added = nullptr;
    std::vector<OrvelISOControl::LeftOutEntry>& leftOut = folder->Control->LeftOutEntries;
    leftOut.clear();
    const int status = folder->AddDiskItem(diskPath.c_str(), &added);
    if (status != 0) {
        PrintError("error - %s\r\n", ErrorText(status));
        ErrorFlag = status;
        return AddOutcome::Done;
    }
    if (existing) {
        folder->RemoveChild(existing);
        // The new item took a generated short name while the old one held
        // its own; with the old one gone it can have that name back.
        folder->CheckChildName(added, added->Name.c_str());
    }
    std::printf("ok\r\n");
    SetConsoleColour(kColourNormal);
    // A folder went in without the entries it could not take: each is named.
    for (const OrvelISOControl::LeftOutEntry& entry : leftOut) {
        std::printf("  '%s': ", entry.Path.c_str());
        PrintError("error - %s\r\n", ErrorText(entry.Status));
        ErrorFlag = entry.Status;
    }
    leftOut.clear();
    return AddOutcome::Done;
}

// What an argument of -x, -d, -h+ or -h- selects: the children of a folder
// that a wildcard picks.  Its text may be a path inside the image: the part
// before the last separator names the folder (from the root after a leading
// separator, else from the working folder), the last name is the wildcard.
struct ImageSelection {
    OrvelISONodeTree* Folder = nullptr;  // null: the folder part names no folder
    std::string Wildcard;
};

ImageSelection SelectionOf(const std::string& text, OrvelISONodeTree* working)
{
    const size_t cut = text.find_last_of("\\/");
    if (cut == std::string::npos)
        return {working, text};
    ImageSelection selection;
    selection.Wildcard = text.substr(cut + 1);
    std::vector<std::string> names;
    // A path that ends in a separator names no child: "-d docs/" must not
    // empty docs as "-d docs/*" would.
    if (selection.Wildcard.empty() || !SplitImagePath(text.substr(0, cut), names))
        return selection;
    OrvelISONodeTree* folder = IsImageSeparator(text.front()) ? working->Control->RootFolder : working;
    for (const std::string& name : names) {
        OrvelISONodeObject* child = folder ? folder->FindChild(name.c_str()) : nullptr;
        if (!child || !child->IsFolder())
            return selection;
        folder = static_cast<OrvelISONodeTree*>(child);
    }
    selection.Folder = folder;
    return selection;
}

// "*.*" (also at the end of a path) selects every child for -d, -h+ and -h-.
std::string EverythingForStarDotStar(std::string wildcard)
{
    return wildcard == "*.*" ? std::string() : wildcard;
}

// Whether the name that is matched holds wildcard characters.  A pattern
// that selects nothing is no error, as scripts clean up with "-d *.tmp"
// where there may be none; a plain name that names nothing is a typo worth
// reporting.
bool IsPattern(const std::string& name)
{
    return name.find_first_of("*?") != std::string::npos;
}

// A name or path that names nothing is reported as a missing path is, and
// the run does not end as a success.
void ReportNothingSelected(const std::string& text)
{
    PrintError("Error: Path '%s' is not exist\n", text.c_str());
    ErrorFlag = 1;
}

// The children that the wildcard picks in the selection's folder; false
// (after the report) when the argument is a name or path that names
// nothing.  A pattern that selects nothing, or nothing in an empty folder,
// leaves chosen empty and is no error.
bool CollectSelected(const std::string& text, const ImageSelection& selection, const std::string& wildcard,
                     std::vector<OrvelISONodeObject*>& chosen)
{
    chosen.clear();
    if (selection.Folder) {
        for (OrvelISONodeObject* child : selection.Folder->Children)
            if (Selects(wildcard, child))
                chosen.push_back(child);
    }
    // An empty last name selects every child only when the whole argument
    // is empty; after a separator it names nothing.
    const bool namesNothing = !selection.Folder || !selection.Wildcard.empty();
    if (chosen.empty() && namesNothing && !IsPattern(selection.Wildcard)) {
        ReportNothingSelected(text);
        return false;
    }
    return true;
}

}  // namespace

std::string StripQuotes(const char* text)
{
    if (!text)
        return std::string();
    if (text[0] != '"')
        return text;
    std::string inner(text + 1);
    const size_t close = inner.find('"');
    if (close != std::string::npos)
        inner.resize(close);
    return inner;
}

bool SplitImagePath(std::string path, std::vector<std::string>& components)
{
    components.clear();
    if (!path.empty() && path.front() == '"') {
        const size_t close = path.rfind('"');
        if (close == 0)
            return false;
        path = path.substr(1, close - 1);
    }
    size_t at = !path.empty() && IsImageSeparator(path.front()) ? 1 : 0;
    if (at == path.size())
        return true;
    for (;;) {
        size_t end = at;
        while (end < path.size() && !IsImageSeparator(path[end]))
            ++end;
        if (end == at) {
            components.clear();
            return false;
        }
        components.push_back(path.substr(at, end - at));
        if (end == path.size())
            return true;
        at = end + 1;
    }
}

OrvelISONodeTree* FindImageFolder(OrvelISOControl* document, const char* path)
{
    std::vector<std::string> components;
    if (!document || !path || !SplitImagePath(path, components))
        return nullptr;
    OrvelISONodeTree* folder = document->RootFolder;
    for (const std::string& name : components) {
        if (!folder)
            return nullptr;
        OrvelISONodeObject* child = folder->FindChild(name.c_str());
        if (!child || !child->IsFolder())
            return nullptr;
        folder = static_cast<OrvelISONodeTree*>(child);
    }
    return folder;
}

bool MatchDiskWildcard(const char* pattern, const char* name)
{
    size_t p = 0, n = 0, starPattern = 0, starName = 0;
    bool haveStar = false;
    // '?' takes one whole UTF-8 character.
    auto next = [name](size_t at) {
        ++at;
        while ((static_cast<unsigned char>(name[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    while (name[n]) {
        if (pattern[p] == '*') {
            haveStar = true;
            starPattern = ++p;
            starName = n;
        } else if (pattern[p] == '?') {
            ++p;
            n = next(n);
        } else if (pattern[p] && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (haveStar) {
            starName = next(starName);
            p = starPattern;
            n = starName;
        } else {
            return false;
        }
    }
    while (pattern[p] == '*')
        ++p;
    return pattern[p] == '\0';
}

AddOutcome AddToImage(const char* path, OrvelISONodeTree* folder)
{
    const std::string text = path ? path : "";
    if (!text.empty() && orvel::platform::StatPath(text)) {
        AddOutcome outcome = AddOneItem(text, ImageNameOfDiskPath(text), AddSource::ExistingPath, folder);
        SetConsoleColour(kColourNormal);
        return outcome;
    }
    // A pattern: only its last component holds wildcards; the folder part is
    // taken as it stands.
    const size_t slash = text.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    const std::string pattern = text.substr(prefix.size());
    auto names = orvel::platform::ListFolder(prefix.empty() ? "." : prefix);
    if (!names || pattern.empty()) {
        if (!IsPattern(pattern))
            ReportNothingSelected(text);
        return AddOutcome::Done;
    }
    bool matched = false;
    for (const std::string& name : *names) {
        if (name == "." || name == ".." || !MatchDiskWildcard(pattern.c_str(), name.c_str()))
            continue;
        matched = true;
        AddOutcome outcome = AddOneItem(prefix + name, ImageNameOfDiskPath(name), AddSource::PatternMatch, folder);
        SetConsoleColour(kColourNormal);
        if (outcome == AddOutcome::Quit)
            return outcome;
    }
    // A file that is not there added nothing; a pattern without a match is
    // silent.
    if (!matched && !IsPattern(pattern))
        ReportNothingSelected(text);
    return AddOutcome::Done;
}

// Each selected item's line, in order, once it is written whole or has
// failed; the extraction stops at the first failure.
void ReportExtractedItem(void* user, size_t item, int status)
{
    const auto& selection = *static_cast<const std::vector<OrvelISONodeObject*>*>(user);
    std::printf("extracting '%s': ", selection[item]->Name.c_str());
    if (status != 0) {
        PrintError("error - '%s'", ErrorText(status));
        ErrorFlag = status;
        return;
    }
    std::printf("ok\r\n");
}

void ExtractFromImage(const char* target, const char* wildcard, OrvelISONodeTree* folder)
{
    const std::string text = wildcard ? wildcard : "";
    const ImageSelection selection = SelectionOf(text, folder);
    std::vector<OrvelISONodeObject*> chosen;
    // Nothing is made on disk when nothing is selected.
    if (!CollectSelected(text, selection, selection.Wildcard, chosen) || chosen.empty())
        return;
    if (!MakeExtractTarget(target ? target : ""))
        return;
    // One extraction of the whole selection, so that the files inside each
    // folder are written side by side; the items themselves go one after
    // another, as the first failure ends the command and no item after it
    // may be on disk.
    ExtractRequest request;
    request.Overwrite = true;
    request.ItemsInTurn = true;
    request.ItemDone = ReportExtractedItem;
    request.User = &chosen;
    ExtractNodeList(chosen, target ? target : "", request);
}

void CreateImageFolder(const char* path, OrvelISONodeTree* folder)
{
    const std::string text = path ? path : "";
    std::printf("creating folder '%s': ", text.c_str());
    OrvelISONodeTree* current = folder;
    size_t at = 0;
    for (;;) {
        size_t end = at;
        while (end < text.size() && !IsImageSeparator(text[end]))
            ++end;
        const std::string name = text.substr(at, end - at);
        // An empty name (a leading, doubled or trailing separator) would give
        // the tree a folder without a name.
        OrvelISONodeObject* child = name.empty() ? nullptr : current->FindChild(name.c_str());
        OrvelISONodeObject* made = nullptr;
        if (name.empty() || (child && !child->IsFolder()) ||
            (!child && current->NewFolder(&made, name.c_str()) != 0)) {
            PrintError("%s", "Can't create path!\r\n");
            ErrorFlag = 1;
            return;
        }
        current = static_cast<OrvelISONodeTree*>(child ? child : made);
        if (!child)
            current->Control->SetModified(1);
        if (end == text.size()) {
            std::printf("ok\r\n");
            return;
        }
        at = end + 1;
    }
}

void DeleteFromImage(const char* wildcard, OrvelISONodeTree* folder)
{
    const std::string text = wildcard ? wildcard : "";
    const ImageSelection selection = SelectionOf(text, folder);
    std::vector<OrvelISONodeObject*> chosen;
    if (!CollectSelected(text, selection, EverythingForStarDotStar(selection.Wildcard), chosen))
        return;
    for (OrvelISONodeObject* node : chosen) {
        std::printf(node->IsFolder() ? "Deleting folder '%s'\n" : "Deleting file '%s'\n", node->Name.c_str());
        selection.Folder->RemoveChild(node);
    }
    if (!chosen.empty())
        selection.Folder->Control->SetModified(1);
}

void SetNodesHidden(const char* wildcard, OrvelISONodeTree* folder, bool hide)
{
    const std::string text = wildcard ? wildcard : "";
    const ImageSelection selection = SelectionOf(text, folder);
    std::vector<OrvelISONodeObject*> chosen;
    if (!CollectSelected(text, selection, EverythingForStarDotStar(selection.Wildcard), chosen))
        return;
    for (OrvelISONodeObject* child : chosen) {
        std::printf(hide ? "Hiding '%s'\n" : "Unhiding '%s'\n", child->Name.c_str());
        SetNodeHidden(child, hide);
    }
    if (!chosen.empty())
        selection.Folder->Control->SetModified(1);
}
