// OrvelWrapFile: an OrvelFile over an open OrvelRAWFile that somebody else
// owns, such as the raw reader of a multi-track image.  Reads, seeks and
// tells pass straight through; the wrapped file is never closed or deleted
// here, so its owner can go on using it after the wrapper is done.
#pragma once

#include "imagefiles/orvel_file.h"

class OrvelWrapFile : public OrvelFile {
public:
    OrvelWrapFile() = default;
    ~OrvelWrapFile() override;

    // A wrapper cannot open or create a path: it only attaches.
    bool Open(const char* path, const char* mode) override;
    bool Create(const char* path) override;
    // Forgets the wrapped file without closing it.
    int Close() override;

    // Attaches an open file (forgetting one attached before) and takes its
    // size; false for no file or when the file cannot be sought.
    bool Attach(OrvelRAWFile* file);
};
