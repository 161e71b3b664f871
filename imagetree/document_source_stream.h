// A document's source image as a stream of its own, for a reader on another
// thread that wants a plain stream (a burn of the unmodified image): it keeps
// its own position, and each read is one Seek and Read on the document's
// source under the document's source lock, so a search, an extraction or a
// view may read the same image meanwhile.  Reading only; the source stays
// the document's.
#pragma once

#include "imagefiles/orvel_file.h"

class OrvelISOControl;

class DocumentSourceStream : public OrvelFile {
public:
    // The document must keep its source open while the stream is used.
    explicit DocumentSourceStream(OrvelISOControl* document);
    ~DocumentSourceStream() override;

    bool Open(const char* path, const char* mode) override;
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;
    bool IsOpen() override;
    bool Create(const char* path) override;
    bool KeepsSystemArea() const override;

private:
    OrvelISOControl* document_;
    uint64_t position_ = 0;
};
