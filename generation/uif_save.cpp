#include "generation/uif_save.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/status_codes.h"
#include "generation/cd_mem_mgr.h"
#include "generation/in_place_lock.h"
#include "generation/save_target_check.h"
#include "imagefiles/image_lock.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_format.h"
#include "imagefiles/uif_writer.h"
#include "platform/file.h"

namespace {

// The save's code for an output that cannot be created.
constexpr int kUIFSaveCannotCreate = kImageBootImageWriteFailed;

uint32_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A temporary name that no file has yet: an existing one (the user's, or a
// leftover) is never emptied.
std::string FreeTemporaryPath(const std::string& imagePath, const UIFSaveRequest& request)
{
    uint32_t ticks = request.Ticks ? request.Ticks() : SteadyMilliseconds();
    std::string path = InPlaceTemporaryPath(imagePath, ticks);
    for (int tries = 0; tries < 4096 && orvel::platform::StatPath(path, false); ++tries)
        path = InPlaceTemporaryPath(imagePath, ++ticks);
    return path;
}

// Saving over the document's own file writes a single-stream UIF image: only
// an open image of that container can take its place, and one that is
// protected only with its key at hand.  Anything else (a multi-track UIF
// image, whose tracks the generated stream would flatten, another kind of
// image file) is refused before anything is written; never a silent change
// of container or protection.
int CheckInPlace(OrvelISOControl* document, const UIFSaveRequest& request)
{
    if (document->IsNewImage() || !document->SourceFile || !document->SourceFile->IsOpen())
        return kImageCannotOpenFile;
    auto* uif = dynamic_cast<OrvelUIFFile*>(document->SourceFile);
    if (!uif || uif->ImageType() != orvel::uif::kImageTypeStream)
        return kImageCannotSaveInPlace;
    DESKeySchedule key;
    const bool keyKnown = uif->GetKeySchedule(&key);
    orvel::uif::WipeSecret(&key, sizeof key);
    if (request.KeepProtection && uif->Encrypted() && !keyKnown)
        return kImageCannotSaveInPlace;
    return 0;
}

void SetProtection(OrvelISOControl* document, const UIFSaveRequest& request, UIFWriteOptions& options)
{
    if (request.KeepProtection) {
        auto* uif = dynamic_cast<OrvelUIFFile*>(document->SourceFile);
        if (request.TargetPath.empty() && uif && uif->Encrypted() && uif->GetKeySchedule(&options.KeySchedule)) {
            options.Flags |= kUIFWriteEncrypt;
            options.UseKeySchedule = 1;
        }
        return;
    }
    if (request.UsePassword) {
        options.Flags |= kUIFWriteEncrypt;
        const size_t length = std::min(request.Password.size(), sizeof options.Password - 1);
        std::memcpy(options.Password, request.Password.data(), length);
        options.Password[length] = '\0';
    }
}

struct ProgressContext {
    const UIFSaveRequest* Request;
    const UIFWriteOptions* Options;
};

uint8_t ForwardProgress(void* context, uint64_t total, uint64_t done)
{
    auto* progress = static_cast<ProgressContext*>(context);
    if (progress->Request->WriteProgress)
        progress->Request->WriteProgress(total, done, progress->Options->Phase);
    return 1;
}

// Compresses the store into path; the writer's code on failure.
int WriteStore(OrvelCDMemMgr& store, const std::string& path, UIFWriteOptions& options,
               const UIFSaveRequest& request)
{
    OrvelFile output;
    if (!output.Open(path.c_str(), "wb"))
        return kUIFSaveCannotCreate;
    ProgressContext context{&request, &options};
    options.Progress = &ForwardProgress;
    options.ProgressContext = &context;
    const bool written = WriteUIFImage(&store, &output, &options);
    options.Progress = nullptr;
    if (!written)
        return options.Error ? options.Error : kImageCannotWrite;
    return output.Close() == 0 ? 0 : kImageCannotWrite;
}

// The store compressed into path with the protection and level asked for;
// the secrets are wiped from options whatever the outcome.
int WriteProtectedStore(OrvelISOControl* document, OrvelCDMemMgr& store, const std::string& path,
                        UIFWriteOptions& options, const UIFSaveRequest& request)
{
    InitUIFWriteOptions(&options);
    SetProtection(document, request, options);
    options.ZlibLevel = request.CompressionLevel;
    const int status = WriteStore(store, path, options, request);
    orvel::uif::WipeSecret(options.Password, sizeof options.Password);
    orvel::uif::WipeSecret(&options.KeySchedule, sizeof options.KeySchedule);
    return status;
}

// The finished file reaches the disk before it takes the image's name, so a
// crash cannot leave a short file under that name.
bool Flush(const std::string& path)
{
    orvel::platform::File file;
    return file.Open(path, orvel::platform::File::Mode::Read) && file.Sync();
}

// The image's lock is held exclusively across the rename: no other
// program opens or saves the old file until the new one has its name, and
// a file another program put at the name meanwhile is never replaced.
int ReplaceImage(OrvelISOControl* document, const std::string& temporary, const UIFSaveRequest& request,
                 const InPlaceLock& lock)
{
    const std::string& image = document->SourcePath;
    const bool nameHeld = lock.Descriptor() < 0 || orvel::FileIdentity::OfPath(image).SameFile(
                                                       orvel::FileIdentity::Of(lock.Descriptor()));
    if (!nameHeld) {
        std::remove(temporary.c_str());
        return kImageChangedSinceOpened;
    }
    const int renamed = !Flush(temporary) ? -1
                        : request.Rename ? request.Rename(temporary.c_str(), image.c_str())
                                         : std::rename(temporary.c_str(), image.c_str());
    if (renamed != 0) {
        std::remove(temporary.c_str());
        return kImageCannotWrite;
    }
    // The document's stream still reads the replaced file; it is closed so
    // that nothing takes it for the new one.
    if (document->SourceFile)
        document->SourceFile->Close();
    return 0;
}

int SaveOverImage(OrvelISOControl* document, const UIFSaveRequest& request)
{
    if (int status = CheckInPlace(document, request))
        return status;
    // One save of an image at a time, and none while another program has
    // it open or after it changed the file: decided before anything is
    // generated or written.
    InPlaceLock lock;
    if (int status = lock.Take(document))
        return status;
    OrvelCDMemMgr store(OrvelCDMemMgr::kDefaultBlockSize, request.TempFolder.c_str(), 0,
                        OrvelCDMemMgr::kDefaultBlockCount);
    if (int status = document->GenerateToStore(&store, request.GenerateProgress, request.GenerateUser))
        return status;
    UIFWriteOptions options;
    const std::string output = FreeTemporaryPath(document->SourcePath, request);
    const int status = WriteProtectedStore(document, store, output, options, request);
    if (status != 0) {
        if (status != kUIFSaveCannotCreate)
            std::remove(output.c_str());
        return status;
    }
    return ReplaceImage(document, output, request, lock);
}

// A new file takes the target's place only once it is complete; the file
// that stands there keeps its lock held meanwhile, so no save in place of it
// runs under this one.
int SaveAsNewFile(OrvelISOControl* document, const UIFSaveRequest& request)
{
    // Checked before anything is written: emptying the target would empty
    // the image, boot image file or added file the new one is read from.
    if (int status = CheckSaveTarget(document, request.TargetPath))
        return status;
    SaveTargetFile place(request.TargetPath);
    if (int status = place.Status())
        return status;
    OrvelCDMemMgr store(OrvelCDMemMgr::kDefaultBlockSize, request.TempFolder.c_str(), 0,
                        OrvelCDMemMgr::kDefaultBlockCount);
    if (int status = document->GenerateToStore(&store, request.GenerateProgress, request.GenerateUser))
        return status;
    UIFWriteOptions options;
    if (int status = WriteProtectedStore(document, store, place.WritePath(), options, request))
        return status;
    return place.Commit();
}

}  // namespace

std::string InPlaceTemporaryPath(const std::string& imagePath, uint32_t ticks)
{
    const size_t slash = imagePath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = imagePath.find('.', nameStart);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x.tmp", ticks);
    return imagePath.substr(0, dot == std::string::npos ? imagePath.size() : dot) + suffix;
}

int SaveDocumentAsUIF(OrvelISOControl* document, const UIFSaveRequest& request)
{
    if (!document || !document->HasImage())
        return kImageNothingOpen;
    return request.TargetPath.empty() ? SaveOverImage(document, request) : SaveAsNewFile(document, request);
}
