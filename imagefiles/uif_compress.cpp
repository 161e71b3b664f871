#include "imagefiles/uif_compress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imagefiles/cue_file.h"
#include "imagefiles/descriptor_image.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/sibling_path.h"
#include "imagefiles/uif_format.h"
#include "imagefiles/uif_writer.h"
#include "platform/file.h"

namespace {

// The files the writer reads for a source given by path: the describing
// file, the data file it names and a CCD image's subchannel file.
std::vector<std::string> FilesReadByPath(const std::string& path)
{
    std::vector<std::string> files{path, FindSidecar(path, ".sub")};
    std::vector<uint8_t> record = OpenDescriptorImage(path.c_str(), 0, 1);
    if (record.size() > kSourceRecordHeader + kSourceRecordTail) {
        std::vector<uint8_t> descriptor(record.begin() + kSourceRecordHeader, record.end() - kSourceRecordTail);
        files.push_back(StoredDescriptorDataPath(descriptor));
    }
    return files;
}

bool TargetIsASource(const UIFCompressRequest& request, bool byDescriptor)
{
    if (!byDescriptor)
        return orvel::platform::IsSameFile(request.TargetPath, request.SourcePath);
    for (const std::string& file : FilesReadByPath(request.SourcePath))
        if (!file.empty() && orvel::platform::IsSameFile(request.TargetPath, file))
            return true;
    return false;
}

struct ProgressContext {
    const UIFCompressRequest* Request;
    const UIFWriteOptions* Options;
};

uint8_t ForwardProgress(void* context, uint64_t total, uint64_t done)
{
    auto* progress = static_cast<ProgressContext*>(context);
    const auto& callback = progress->Request->Progress;
    return !callback || callback(total, done, progress->Options->Phase) ? 1 : 0;
}

}  // namespace

bool CompressesByDescriptor(const std::string& path)
{
    std::unique_ptr<OrvelFile> reader(CreateImageFile(path.c_str(), 0));
    return dynamic_cast<OrvelCUEFile*>(reader.get()) != nullptr;
}

int CompressImageToUIF(const UIFCompressRequest& request)
{
    // Both ways below read the files as they lie, the image's own or the
    // data file its describing file names.  A source whose interrupted save
    // cannot be finished is a source that cannot be read.
    ImageFileLocks held;
    if (FinishInterruptedSaves(request.SourcePath.c_str(), nullptr, &held) != 0)
        return kUIFCompressCannotOpenSource;
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    const bool byDescriptor = CompressesByDescriptor(request.SourcePath);
    std::unique_ptr<OrvelFile> source;
    if (byDescriptor) {
        options.SourcePath = request.SourcePath;
    } else {
        source = std::make_unique<OrvelFile>();
        if (!source->Open(request.SourcePath.c_str(), "rb"))
            return kUIFCompressCannotOpenSource;
    }
    // Before the target is opened: "wb" would empty the source.
    if (TargetIsASource(request, byDescriptor))
        return kUIFCompressCannotCreateTarget;
    OrvelFile target;
    if (!target.Open(request.TargetPath.c_str(), "wb"))
        return kUIFCompressCannotCreateTarget;

    if (request.UsePassword) {
        options.Flags |= kUIFWriteEncrypt;
        const size_t length = std::min(request.Password.size(), sizeof options.Password - 1);
        std::memcpy(options.Password, request.Password.data(), length);
        options.Password[length] = '\0';
    }
    options.ZlibLevel = request.Level;
    ProgressContext context{&request, &options};
    options.Progress = &ForwardProgress;
    options.ProgressContext = &context;
    const bool written = WriteUIFImage(source.get(), &target, &options);
    options.Progress = nullptr;
    orvel::uif::WipeSecret(options.Password, sizeof options.Password);
    // A writer that fails without a code still fails.
    int result = written ? kUIFCompressOk : options.Error ? options.Error : kUIFErrorNoSource;
    if (target.Close() != 0 && result == kUIFCompressOk)
        result = kUIFErrorWrite;
    return result;
}

std::string ProposedUIFTarget(const std::string& source)
{
    return ReplaceFileExtension(source, ".uif");
}
