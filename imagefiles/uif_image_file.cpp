#include "imagefiles/uif_image_file.h"

#include <memory>
#include <vector>

#include "imagefiles/descriptor_image.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_io.h"

bool OrvelUIFImageFile::Open(const char* path, const char* mode)
{
    Close();
    Cancelled = 0;
    OpenStatus = kImageOk;
    auto file = std::make_unique<OrvelUIFFile>();
    file->Callback = Callback;
    file->CallbackUser = CallbackUser;
    if (!file->Open(path, mode)) {
        Cancelled = file->Cancelled;
        if (Cancelled) {
            OpenStatus = kImageFailed;
        } else {
            // A file that is there but is no readable UIF image (or whose
            // password was wrong three times) is told apart from a missing one.
            std::unique_ptr<OrvelRAWFile> probe(RawFileOpen(path, "rb"));
            OpenStatus = probe ? kImageInvalidDiskFormat : kImageNotFound;
        }
        return false;
    }
    _bufferPtr<char> block;
    if (!file->ReadBlock(orvel::uif::kTagDescriptor, block)) {
        OpenStatus = kImageInvalidDiskFormat;
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.GetData());
    CdImageDescriptor descriptor = DescriptorFromStored(std::vector<uint8_t>(bytes, bytes + block.GetSize()));
    if (descriptor.Bytes.empty()) {
        OpenStatus = kImageInvalidDiskFormat;
        return false;
    }
    auto view = std::make_unique<OrvelUIFIO>();
    view->Attach(file.release());
    descriptor.OpenFile = std::move(view);
    // On failure the descriptor, and with it the view and the UIF file, go.
    if (!LoadDescriptor(std::move(descriptor))) {
        OpenStatus = Cancelled ? kImageFailed : kImageInvalidDiskFormat;
        return false;
    }
    return true;
}
