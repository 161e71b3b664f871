/*
 * Cuts paths at their last '/' and names at their last '.' by string work alone; only SameFile
 * asks the file system.
 */
#include "avdiscs/audio_file_names.h"

#include "platform/file.h"

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string BinPathForCue(const std::string& cuePath)
{
    const size_t slash = cuePath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The folder is split off first, so "/a.b/disc" becomes "/a.b/disc.bin" and not "/a.bin".
    return cuePath.substr(0, nameStart) + WithoutExtension(cuePath.substr(nameStart)) + ".bin";
}

bool SameFile(const std::string& a, const std::string& b)
{
    auto first = orvel::platform::StatPath(a);
    auto second = orvel::platform::StatPath(b);
    return first && second && first->device == second->device && first->inode == second->inode;
}
