/*
 * Copies a range of raw sectors out of a disc image into a WAV file. WriteAudioTrackWav checks the
 * range and the target, writes the header from MakeWavHeader to a temporary file, then moves the
 * sectors in rounds from a RawSectorReader and renames the result into place. The reader hides
 * whether the sectors come from one container or from several data files. TargetIsImageData guards
 * the sources by comparing the target with the paths DataPaths collects.
 */
#include "gui/dialogs/audio_track_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file.h"
#include "imagefiles/raw_file.h"
#include "platform/file.h"

namespace {

constexpr uint64_t kRawSize = 2352;
// One round is 64 * 2352 = 150,528 bytes, which is the size of the copy buffer and the distance
// between two looks at the cancel flag.
constexpr uint64_t kSectorsPerRound = 64;

void PutLe32(uint8_t* at, uint32_t value)
{
    // Lowest byte first, whatever the byte order of the machine: 2388 (0x954) is stored as 54 09
    // 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// The paths of the files the image reads its raw sectors from.
std::vector<std::string> DataPaths(OrvelCUEFile* image)
{
    std::vector<std::string> paths;
    for (const OrvelCUEFile::DataFile& data : image->DataFiles())
        if (!data.Path.empty())
            paths.push_back(data.Path);
    // A multi-track container names its data file in its descriptor. The buffer has 4 bytes more
    // than the descriptor and starts with its own total size, which GetDescriptor finds there when
    // called. A descriptor size of 0 leaves just those 4 bytes and is skipped.
    if (auto* multi = dynamic_cast<OrvelImageFile*>(image)) {
        std::vector<uint8_t> bytes(multi->GetDescriptorSize() + 4);
        const uint32_t capacity = static_cast<uint32_t>(bytes.size());
        std::memcpy(bytes.data(), &capacity, 4);
        DescriptorSummary summary;
        if (bytes.size() > 4 && multi->GetDescriptor(bytes.data()) &&
            CheckDescriptor(bytes.data(), bytes.size() - 4, summary) == kImageOk && !summary.DataPath.empty())
            paths.push_back(summary.DataPath);
    }
    return paths;
}

// Reads raw sectors of the image's stream: through the raw reader of a
// multi-track container, else from the data files of a cue sheet (each
// opened here, read only), so that sheets of several files are read through.
class RawSectorReader {
public:
    // The image is borrowed and must outlive the reader; the files opened for a cue sheet belong
    // to the reader and are closed with it.
    explicit RawSectorReader(OrvelCUEFile* image) : image_(image) {}
    ~RawSectorReader()
    {
        for (OrvelRAWFile* file : files_) RawFileClose(file);
    }

    bool Read(uint64_t sector, uint64_t count, uint8_t* out)
    {
        // With a raw reader at hand the sector number is used directly as a position in the whole
        // stream; otherwise the data files are searched.
        if (auto* multi = dynamic_cast<OrvelImageFile*>(image_); multi && multi->RawImage()) {
            OrvelRAWFile* raw = multi->RawImage();
            return raw->Seek(static_cast<int64_t>(sector * kRawSize), 0) == 0 &&
                   raw->Read(out, 1, count * kRawSize) == count * kRawSize;
        }
        while (count > 0) {
            // Each pass reads up to the end of one file. With files covering sectors 0-99 and
            // 100-249, a read of 64 from sector 90 takes 10 from the first, then 54 from the start
            // of the second. A sector that lies in no file fails the read, and out may then be
            // partly filled.
            const int index = FileOf(sector);
            if (index < 0)
                return false;
            const OrvelCUEFile::DataFile& data = image_->DataFiles()[index];
            const uint64_t here = std::min(count, data.FirstSector + data.SectorCount - sector);
            OrvelRAWFile* file = Open(index);
            if (!file || file->Seek(static_cast<int64_t>((sector - data.FirstSector) * kRawSize), 0) != 0 ||
                file->Read(out, 1, here * kRawSize) != here * kRawSize)
                return false;
            sector += here;
            count -= here;
            out += here * kRawSize;
        }
        return true;
    }

private:
    int FileOf(uint64_t sector) const
    {
        const auto& files = image_->DataFiles();
        for (size_t i = 0; i < files.size(); ++i)
            if (sector >= files[i].FirstSector && sector < files[i].FirstSector + files[i].SectorCount)
                return static_cast<int>(i);
        return -1;
    }
    OrvelRAWFile* Open(int index)
    {
        // files_ runs parallel to DataFiles(), with null for a file not opened yet. A file is
        // opened on its first read and kept for later rounds; a failed open stays null and is
        // tried again on the next call.
        if (files_.size() < image_->DataFiles().size())
            files_.resize(image_->DataFiles().size(), nullptr);
        if (!files_[index] && !image_->DataFiles()[index].Path.empty())
            files_[index] = RawFileOpen(image_->DataFiles()[index].Path.c_str(), "rb");
        return files_[index];
    }

    OrvelCUEFile* image_;
    std::vector<OrvelRAWFile*> files_;
};

}  // namespace

void MakeWavHeader(uint64_t sectors, uint8_t header[44])
{
    // The RIFF length counts what follows its own field, 36 header bytes and the data: one sector
    // gives 2352 here and 2388 there. The cast holds because WriteAudioTrackWav admits at most
    // 1,826,091 sectors.
    const uint32_t length = static_cast<uint32_t>(sectors * kRawSize);
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, length + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);
    PutLe16(header + 22, 2);
    PutLe32(header + 24, 44100);
    // 44,100 frames a second of 4 bytes each (two channels of 16 bits) make 176,400 bytes a
    // second.
    PutLe32(header + 28, 176400);
    PutLe16(header + 32, 4);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, length);
}

bool TargetIsImageData(OrvelCUEFile* image, const std::string& extraPath, const std::string& target)
{
    // stat follows symbolic links, so a link to a data file, or the same file under another
    // spelling, is recognised too.
    struct stat wanted {};
    if (::stat(target.c_str(), &wanted) != 0)
        return false;  // a new file is no one's data
    std::vector<std::string> paths = DataPaths(image);
    if (!extraPath.empty())
        paths.push_back(extraPath);
    for (const std::string& path : paths) {
        struct stat data {};
        if (::stat(path.c_str(), &data) == 0 && data.st_dev == wanted.st_dev && data.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

int WriteAudioTrackWav(OrvelCUEFile* image, uint64_t start, uint64_t end, const std::string& target,
                       const std::function<void(uint64_t done)>& progress, const std::atomic<bool>* cancel,
                       const std::string& extraPath)
{
    // A missing image and an empty or reversed range give the same status as a cancel.
    if (!image || start >= end)
        return kImageFailed;
    // A WAV length field holds 32 bits.
    if ((end - start) * kRawSize > 0xFFFFFFFFull - 36)
        return kImageFileTooLarge;
    if (TargetIsImageData(image, extraPath, target))
        return kImageTargetIsSource;
    // The temporary file goes into the target's own folder because rename cannot cross file
    // systems: "/music/a.wav" leads to "/music/.wav-part-XXXXXX", and a bare "a.wav" to the
    // current folder.
    const size_t slash = target.find_last_of('/');
    std::string temporary = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                            ".wav-part-XXXXXX";
    // mkstemp replaces the X's in place, so temporary then holds the real name that unlink and
    // rename need.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return kImageCannotWrite;
    // For failures while fd is still open; the last step below cleans up by itself, since fd must
    // not be closed twice.
    auto fail = [&](int status) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return status;
    };
    uint8_t header[44];
    MakeWavHeader(end - start, header);
    if (!orvel::platform::WriteAll(fd, header, sizeof header))
        return fail(kImageCannotWrite);
    RawSectorReader reader(image);
    std::vector<uint8_t> buffer(kSectorsPerRound * kRawSize);
    for (uint64_t sector = start; sector < end;) {
        if (cancel && cancel->load())
            return fail(kImageFailed);
        const uint64_t count = std::min(kSectorsPerRound, end - sector);
        if (!reader.Read(sector, count, buffer.data()))
            return fail(kImageReadFailed);
        if (!orvel::platform::WriteAll(fd, buffer.data(), count * kRawSize))
            return fail(kImageCannotWrite);
        sector += count;
        if (progress)
            progress(sector - start);
    }
    // mkstemp makes the file for its owner alone; a saved track is an
    // ordinary file.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
        return fail(kImageCannotWrite);
    // The sync above comes before the rename, so the data is written out before the new file takes
    // over the target's name. If close fails, the rename is not tried.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return kImageCannotWrite;
    }
    return 0;
}
