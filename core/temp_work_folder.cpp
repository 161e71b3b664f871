/*
 * Passes both folder jobs to the platform layer, turning its true/false into 0/1.
 */
#include "core/temp_work_folder.h"

#include "platform/work_folder.h"

std::string CreateTempWorkFolder()
{
    return orvel::platform::CreateWorkFolder("OrvelISO_");
}

int RemoveFolderTree(const std::string& path)
{
    return orvel::platform::RemoveWorkFolder(path) ? 0 : 1;
}
