// The program's work folders: one per run for the main window's temporary
// files, and the ones the writers and the drag-out make for a while.  Named
// "OrvelISO_" and 16 hexadecimal digits in the user's temporary path, so
// that another running copy can tell them from anything else there.
#pragma once

#include <string>

// A new folder "OrvelISO_" followed by 16 hexadecimal digits in the user's
// temporary path; its path without a trailing '/'.  Empty when no folder
// could be made: the caller then has no work folder and must say so (it never
// falls back to the temporary path itself).
std::string CreateTempWorkFolder();

// Removes a work folder that this run made, with everything in it.  0 when
// the folder is gone; 1 otherwise, and always 1 for a folder this run did not
// make (nothing is touched then).
int RemoveFolderTree(const std::string& path);
