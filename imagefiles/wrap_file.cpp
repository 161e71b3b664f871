#include "imagefiles/wrap_file.h"

OrvelWrapFile::~OrvelWrapFile()
{
    // Detach before the base destructor, which would delete an owned file.
    Close();
}

bool OrvelWrapFile::Open(const char*, const char*)
{
    return false;
}

bool OrvelWrapFile::Create(const char*)
{
    return false;
}

int OrvelWrapFile::Close()
{
    RawFile = nullptr;
    Size = 0;
    return 0;
}

bool OrvelWrapFile::Attach(OrvelRAWFile* file)
{
    if (!file)
        return false;
    Close();
    RawFile = file;
    return TakeSizeAndRewind();
}
