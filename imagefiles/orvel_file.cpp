/*
 * Passes the stream operations straight to one owned OrvelRAWFile, with no translation of
 * positions. Open closes the old file, attaches the new one and measures it by seeking to its end
 * and back. RawFile alone tells whether the stream is open: while it is null, reads and writes
 * transfer 0 bytes and Seek fails.
 */
#include "imagefiles/orvel_file.h"

#include "imagefiles/raw_file.h"

OrvelFile::~OrvelFile()
{
    OrvelFile::Close();
}

bool OrvelFile::Open(const char* path, const char* mode)
{
    return OpenDataFile(path, mode) && TakeSizeAndRewind();
}

bool OrvelFile::OpenDataFile(const char* path, const char* mode)
{
    // A virtual call, so a subclass finishes its old file before RawFile is replaced.
    Close();
    OpenStatus = 0;
    RawFile = OpenThrough >= 0 ? RawFileOpenDuplicate(OpenThrough, mode) : RawFileOpen(path, mode);
    return RawFile != nullptr;
}

bool OrvelFile::TakeSizeAndRewind()
{
    if (Seek(0, 2) != 0) {
        Close();
        return false;
    }
    Size = Tell();
    if (Seek(0, 0) != 0) {
        Close();
        return false;
    }
    return true;
}

size_t OrvelFile::Read(void* buffer, size_t length)
{
    if (!RawFile)
        return 0;
    return RawFile->Read(buffer, 1, length);
}

size_t OrvelFile::Write(const void* buffer, size_t length)
{
    if (!RawFile)
        return 0;
    return RawFile->Write(buffer, 1, length);
}

int OrvelFile::Seek(int64_t offset, int whence)
{
    if (!RawFile)
        return 1;
    return RawFile->Seek(offset, whence);
}

uint64_t OrvelFile::Tell()
{
    if (!RawFile)
        return 0;
    int64_t position = RawFile->Tell();
    // A failed tell becomes 0, not a huge unsigned position.
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

int OrvelFile::Close()
{
    if (RawFile) {
        RawFileClose(RawFile);
        RawFile = nullptr;
    }
    Size = 0;
    return 0;
}

uint64_t OrvelFile::StreamLength()
{
    const uint64_t here = Tell();
    if (Seek(0, 2) != 0)
        return 0;
    const uint64_t end = Tell();
    Seek(static_cast<int64_t>(here), 0);
    return end;
}

bool OrvelFile::IsOpen()
{
    return RawFile != nullptr;
}

bool OrvelFile::Create(const char* path)
{
    // Close leaves Size at 0, and nothing here measures the new file.
    Close();
    RawFile = RawFileOpen(path, "wb");
    return RawFile != nullptr;
}
