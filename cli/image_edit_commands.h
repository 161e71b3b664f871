// The routines behind vrel's commands that change or read the image tree:
// -f (working folder), -a (add from disk), -x (extract to disk), -c (create
// folders), -d (delete), -h+ and -h- (hide, unhide), and the stripping of
// quotes from arguments.
//
// Each prints one line of progress per item and reports failures on the
// console and in ErrorFlag; none of them ends the command loop.  Paths inside
// the image separate folders with '\' or '/'; paths on disk are native.
#pragma once

#include <string>
#include <vector>

class OrvelISOControl;
class OrvelISONodeTree;

// The argument without its quotes: when it begins with '"', the text up to
// the next '"' (or to the end); otherwise the whole text.
std::string StripQuotes(const char* text);

// Cuts an image folder path into its folder names.  A leading '"' is skipped
// and the text ends at the last '"' (false without one); one leading
// separator is skipped; an empty path means the root (no components).  An
// empty name (two separators in a row, or one at the end) gives false.
bool SplitImagePath(std::string path, std::vector<std::string>& components);

// The folder that an image path names, from the root; null when a name is
// missing, names a file, or the path is malformed.
OrvelISONodeTree* FindImageFolder(OrvelISOControl* document, const char* path);

// Whether a disk name matches a pattern of '*' (any run) and '?' (one
// character).  Names on disk compare exactly, case included.
bool MatchDiskWildcard(const char* pattern, const char* name);

// What -a asks of the caller afterwards: go on, or end the program at once
// (the Quit answer of the overwrite query; nothing is saved).
enum class AddOutcome { Done, Quit };

// Adds a disk file or folder, or every match of a wildcard pattern ('*' or
// '?' in its last name), to the folder.  A pattern without a match is
// silent and no error; a path without wildcard characters that is not there
// is reported as a missing path, with ErrorFlag set.  An item whose name the
// folder already holds is replaced only on a yes of the overwrite query; the
// new item goes in first and the old one is removed only when that worked.
AddOutcome AddToImage(const char* path, OrvelISONodeTree* folder);
// The wildcard of -x, -d, -h+ and -h- may be a path inside the image: its
// folder part (from folder, or from the root after a leading separator)
// leads to the folder whose children the last name selects.  A last name
// with '*' or '?' that selects nothing is silent and no error; a name or
// path without them that names nothing (a missing folder or name, a
// trailing separator) prints "Error: Path '...' is not exist" and sets
// ErrorFlag.

// Extracts the children that the wildcard selects (every child when empty)
// into the disk folder target, through the document's safe extraction, one
// item after another: the first failure ends it with that item's error
// line, and nothing of the items after it is written.  The target is made
// only when something is selected.
void ExtractFromImage(const char* target, const char* wildcard, OrvelISONodeTree* folder);
// Creates the folders of an image path below folder, reusing those that
// exist.
void CreateImageFolder(const char* path, OrvelISONodeTree* folder);
// Removes the children that the wildcard selects ("*.*" and "" select all).
void DeleteFromImage(const char* wildcard, OrvelISONodeTree* folder);
// Sets or clears the hidden attribute of the selected children.
void SetNodesHidden(const char* wildcard, OrvelISONodeTree* folder, bool hide);
