/*
 * Derives neighbouring paths by cutting a path at its last '/' or '.'. FindSidecar swaps the
 * extension first, then hands the result to FindFileIgnoringCase, the one step that consults the
 * file system.
 */
#include "imagefiles/sibling_path.h"

#include "platform/case_insensitive_path.h"
#include "platform/file.h"

std::string ReplaceFileExtension(const std::string& path, const std::string& extension)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "a.b/game" with ".cue" becomes
    // "a.b/game.cue".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + extension;
    return path.substr(0, dot) + extension;
}

std::string PathBeside(const std::string& path, const std::string& name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return name;
    return path.substr(0, slash + 1) + name;
}

std::string FindFileIgnoringCase(const std::string& path)
{
    // The exact spelling wins, so the folder is searched only when that fails.
    if (orvel::platform::StatPath(path))
        return path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string found = orvel::platform::FindPathIgnoringCase(folder, name);
    return found.empty() ? path : found;
}

std::string FindSidecar(const std::string& path, const std::string& extension)
{
    return FindFileIgnoringCase(ReplaceFileExtension(path, extension));
}
