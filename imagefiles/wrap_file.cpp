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
