/*
 * Moves file bytes through positioned reads and writes: the object keeps its own offset in
 * position_, Seek computes a new one, and a transfer advances it by the bytes really moved.
 * Opening closes what was open and starts again at 0. The RawFile functions that take a file add a
 * null check and go through the virtual methods, so a subclass answers in its own way. Beside them
 * stand the volume serial routines, where one sums a buffer into four lanes and the other solves
 * for the last four bytes.
 */
#include "imagefiles/raw_file.h"

#include <algorithm>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <string>

using orvel::platform::File;
using orvel::platform::FileTime;

OrvelRAWFile::~OrvelRAWFile()
{
    // The qualified name says which Close runs: in a base destructor the derived part is already
    // gone, so an override could not be reached.
    OrvelRAWFile::Close();
}

bool OrvelRAWFile::Open(const char* path, const char* mode)
{
    // Closing comes before the checks, so a call that fails on a null argument or an unknown mode
    // still leaves the previous file closed.
    Close();
    if (!path || !mode)
        return false;
    File::Mode how;
    if (!strcasecmp(mode, "wb") || !strcasecmp(mode, "ww"))
        how = File::Mode::CreateReadWrite;
    else if (!strcasecmp(mode, "rb"))
        how = File::Mode::Read;
    else if (!strcasecmp(mode, "rb+") || !strcasecmp(mode, "a+"))
        how = File::Mode::ReadWrite;
    else
        return false;
    position_ = 0;
    return file_.Open(path, how);
}

bool OrvelRAWFile::OpenDuplicate(int descriptor, const char* mode)
{
    Close();
    if (!mode)
        return false;
    File::Mode how;
    if (!strcasecmp(mode, "rb"))
        how = File::Mode::Read;
    else if (!strcasecmp(mode, "rb+"))
        how = File::Mode::ReadWrite;
    else
        return false;
    position_ = 0;
    return file_.OpenDuplicate(descriptor, how);
}

void OrvelRAWFile::Close()
{
    file_.Close();
    position_ = 0;
}

int OrvelRAWFile::Seek(int64_t offset, int whence)
{
    if (!file_.IsOpen())
        return 1;
    int64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position_); break;
    case 2: {
        std::optional<uint64_t> size = file_.Size();
        if (!size)
            return 1;
        base = static_cast<int64_t>(*size);
        break;
    }
    default: return 1;
    }
    int64_t target;
    // The sum is checked before it is stored, so a failed seek leaves position_ alone. From
    // position 100, offset -101 with whence 1 gives -1 and the call returns 1.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return 1;
    position_ = static_cast<uint64_t>(target);
    return 0;
}

// elementSize * count in bytes, or nothing when it does not fit.
static bool ByteCount(size_t elementSize, size_t count, size_t& bytes)
{
    // The second limit is that of int64_t, the type in which ReadAt and WriteAt report their
    // count.
    return !__builtin_mul_overflow(elementSize, count, &bytes) &&
           bytes <= static_cast<size_t>(std::numeric_limits<int64_t>::max());
}

size_t OrvelRAWFile::Read(void* buffer, size_t elementSize, size_t count)
{
    size_t bytes;
    if (!ByteCount(elementSize, count, bytes) || !file_.IsOpen())
        return 0;
    int64_t got = file_.ReadAt(buffer, bytes, position_);
    // End of file and an error both come back as 0 bytes, and the position stays put in either
    // case.
    if (got <= 0)
        return 0;
    position_ += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

size_t OrvelRAWFile::Write(const void* buffer, size_t elementSize, size_t count)
{
    size_t bytes;
    if (!ByteCount(elementSize, count, bytes) || !file_.IsOpen())
        return 0;
    int64_t put = file_.WriteAt(buffer, bytes, position_);
    if (put <= 0)
        return 0;
    // A short write advances by the part that went out, so the caller can go on with the rest from
    // there.
    position_ += static_cast<uint64_t>(put);
    return static_cast<size_t>(put);
}

int64_t OrvelRAWFile::Tell()
{
    return file_.IsOpen() ? static_cast<int64_t>(position_) : -1;
}

bool OrvelRAWFile::IsOpen()
{
    return file_.IsOpen();
}

// Formats into a buffer of at most kRawFilePrintfBuffer bytes, cutting a
// longer text.  False for a bad format.
static bool FormatBounded(std::string& text, const char* format, va_list args)
{
    // The arguments are walked twice, once to measure and once to format. A va_list cannot be
    // reused after vsnprintf has consumed it, hence the copy.
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        return false;
    size_t length = static_cast<size_t>(needed);
    if (length > kRawFilePrintfBuffer - 1)
        length = kRawFilePrintfBuffer - 1;
    // The extra byte gives vsnprintf room for its terminator; the resize below drops it again.
    text.assign(length + 1, '\0');
    std::vsnprintf(text.data(), length + 1, format, args);
    text.resize(length);
    return true;
}

int OrvelRAWFile::VPrintf(const char* format, va_list args)
{
    std::string text;
    if (!IsOpen() || !FormatBounded(text, format, args))
        return -1;
    // The bounded text length keeps this cast within int.
    return static_cast<int>(OrvelRAWFile::Write(text.data(), 1, text.size()));
}

int OrvelRAWFile::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = VPrintf(format, args);
    va_end(args);
    return result;
}

OrvelRAWFile* RawFileOpen(const char* path, const char* mode)
{
    OrvelRAWFile* file = new OrvelRAWFile;
    if (!file->Open(path, mode)) {
        delete file;
        return nullptr;
    }
    return file;
}

OrvelRAWFile* RawFileOpenDuplicate(int descriptor, const char* mode)
{
    OrvelRAWFile* file = new OrvelRAWFile;
    if (!file->OpenDuplicate(descriptor, mode)) {
        delete file;
        return nullptr;
    }
    return file;
}

void RawFileClose(OrvelRAWFile* file)
{
    if (!file)
        return;
    // Close runs while the object is still whole, so an override of it is reached.
    file->Close();
    delete file;
}

int RawFileSeek(OrvelRAWFile* file, int64_t offset, int whence)
{
    return file ? file->Seek(offset, whence) : 1;
}

size_t RawFileRead(void* buffer, size_t elementSize, size_t count, OrvelRAWFile* file)
{
    return file ? file->Read(buffer, elementSize, count) : 0;
}

size_t RawFileWrite(const void* buffer, size_t elementSize, size_t count, OrvelRAWFile* file)
{
    return file ? file->Write(buffer, elementSize, count) : 0;
}

int64_t RawFileTell(OrvelRAWFile* file)
{
    return file ? file->Tell() : -1;
}

int RawFilePrintf(OrvelRAWFile* file, const char* format, ...)
{
    if (!file || !file->IsOpen())
        return -1;
    // Formats here instead of calling VPrintf, because the base VPrintf sends its text to the base
    // Write and would bypass an override.
    va_list args;
    va_start(args, format);
    std::string text;
    bool formatted = FormatBounded(text, format, args);
    va_end(args);
    if (!formatted)
        return -1;
    return static_cast<int>(file->Write(text.data(), 1, text.size()));
}

int SetFileTimes(const char* path, const FileTime* /*creation*/, const FileTime* lastAccess,
                 const FileTime* lastWrite)
{
    if (!path)
        return 0;
    timespec times[2];
    // UTIME_OMIT tells utimensat to keep that time and to ignore tv_sec, which therefore needs no
    // value. Element 0 is the access time, element 1 the modification time.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess)
        times[0] = orvel::platform::FileTimeToTimespec(*lastAccess);
    if (lastWrite)
        times[1] = orvel::platform::FileTimeToTimespec(*lastWrite);
    // utimensat never creates the file; a missing one fails with ENOENT.
    return ::utimensat(AT_FDCWD, path, times, 0) == 0 ? 1 : 0;
}

// Lane sums over data, lane k holding the bytes at distance k (mod 4) before
// the end of a range of total bytes.
// Opening an image sums two descriptors, so the bytes are added by their
// offset modulo 4 in wide sums (which the compiler vectorises) and each sum
// is folded into its lane once: a byte lane's sum is the wide sum modulo 256.
static void SumLanes(const uint8_t* data, size_t count, size_t total, uint8_t lanes[4])
{
    uint32_t sums[4] = {0, 0, 0, 0};
    size_t i = 0;
    // At most 2^24 steps per round, so that no wide sum can wrap.
    while (count - i >= 4) {
        // 2^24 additions of at most 255 reach 4278190080, just below 2^32.
        const size_t end = i + std::min<size_t>((count - i) / 4, size_t{1} << 24) * 4;
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (; i < end; i += 4) {
            s0 += data[i];
            s1 += data[i + 1];
            s2 += data[i + 2];
            s3 += data[i + 3];
        }
        sums[0] += s0 & 0xff;
        sums[1] += s1 & 0xff;
        sums[2] += s2 & 0xff;
        sums[3] += s3 & 0xff;
    }
    // i is a multiple of 4 here, so the last one to three bytes fall into the same offset classes
    // as above.
    for (; i < count; ++i) sums[i % 4] += data[i];
    // With a total of 2048, offset class 0 goes to lane 3 and class 3 to lane 0. For a total below
    // 4 the subtraction wraps, but 4 divides the range of size_t, so the remainder is still right.
    for (size_t j = 0; j < 4; ++j)
        lanes[(total - 1 - j) % 4] = static_cast<uint8_t>(lanes[(total - 1 - j) % 4] + sums[j]);
}

uint32_t ComputeVolumeSerial(const uint8_t* data, size_t length)
{
    uint8_t lanes[4] = {0, 0, 0, 0};
    if (length)
        SumLanes(data, length, length, lanes);
    // The top lane is cast first because a uint8_t promotes to int, where 128 or more shifted by
    // 24 does not fit.
    return lanes[0] | (lanes[1] << 8) | (lanes[2] << 16) | (static_cast<uint32_t>(lanes[3]) << 24);
}

uint32_t PatchVolumeSerial(uint8_t* buffer, size_t length, uint32_t wanted)
{
    if (length < 4)
        return 0;
    uint8_t lanes[4] = {0, 0, 0, 0};
    // The last four bytes are left out of the sum but counted in the total, so the lanes line up
    // with those of ComputeVolumeSerial. Those four bytes fall one to a lane, so each can make up
    // its own lane's difference.
    SumLanes(buffer, length - 4, length, lanes);
    uint32_t written = 0;
    for (int k = 0; k < 4; ++k) {
        // If lane 0 sums to 0xF0 and the wanted low byte is 0x10, the byte becomes 0x20: the sum
        // 0x110 loses its carry.
        uint8_t byte = static_cast<uint8_t>(((wanted >> (8 * k)) & 0xff) - lanes[k]);
        buffer[length - 1 - k] = byte;
        written |= static_cast<uint32_t>(byte) << (8 * k);
    }
    return written;
}

// Zero-initialised, so the keep flags are 0 until InitSerialNumberOptions sets them.
_SERIAL_NUMBER_OPTIONS SerialNumberOptions{};

void InitSerialNumberOptions(_SERIAL_NUMBER_OPTIONS* options)
{
    if (!options)
        return;
    *options = _SERIAL_NUMBER_OPTIONS{};
    options->SameTextForJoliet = 1;
    options->KeepPrimarySerial = 1;
    options->KeepSupplementarySerial = 1;
}

int IsoDateToFileTime(const uint8_t* date, FileTime* out)
{
    if (!date || !out)
        return 0;
    orvel::platform::SystemTime time;
    // The year byte reaches 255, so the years run from 1900 to 2155.
    time.year = static_cast<uint16_t>(1900 + date[0]);
    time.month = date[1];
    time.day = date[2];
    time.hour = date[3];
    time.minute = date[4];
    time.second = date[5];
    orvel::platform::SystemTimeToFileTime(time, *out);
    return 0;
}
