/*
 * Opens the image, creates the UIF file and hands both to WriteUIFImage, returning false if any of
 * these steps fails.
 */
#include "tests/support/uif_from_image.h"

#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_writer.h"

namespace orvel::test {

bool CompressToUif(const std::filesystem::path& image, const std::filesystem::path& uif, uint32_t sectorsPerBlock)
{
    OrvelFile source;
    OrvelFile out;
    if (!source.Open(image.c_str(), "rb") || !out.Create(uif.c_str()))
        return false;
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    // Set after InitUIFWriteOptions, so that the initialisation cannot overwrite it.
    options.SectorsPerBlock = sectorsPerBlock;
    const bool written = WriteUIFImage(&source, &out, &options);
    out.Close();
    return written;
}

}  // namespace orvel::test
