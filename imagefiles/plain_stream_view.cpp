/*
 * Translates a byte range of an image stream into the matching range of the file beneath it.
 * GetPlainStreamView checks the stream's type, builds the mapping in a local record and hands it
 * over once complete; FileRange then needs nothing but that record.
 */
#include "imagefiles/plain_stream_view.h"

#include <sys/stat.h>

#include <typeinfo>

#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"

bool PlainStreamView::FileRange(uint64_t streamOffset, uint64_t count, uint64_t* fileOffset) const
{
    if (Descriptor < 0 || streamOffset < FirstStreamByte)
        return false;
    const uint64_t at = streamOffset - FirstStreamByte + FileOffsetOfFirst;
    // The first test catches a sum that wrapped past 64 bits; comparing count with the bytes left
    // avoids a second wrap.
    if (at < FileOffsetOfFirst || at > FileSize || FileSize - at < count)
        return false;
    *fileOffset = at;
    return true;
}

bool GetPlainStreamView(OrvelFile* stream, PlainStreamView* view)
{
    *view = PlainStreamView{};
    // typeid compares exact types, so a derived class is refused where dynamic_cast would accept
    // it.
    if (!stream || !stream->RawFile || typeid(*stream->RawFile) != typeid(OrvelRAWFile))
        return false;
    PlainStreamView found;
    if (typeid(*stream) == typeid(OrvelISOFile)) {
        const auto* iso = static_cast<const OrvelISOFile*>(stream);
        if (iso->HeaderOffset < 0)
            return false;
        found.FirstStreamByte = OrvelISOFile::kSystemAreaBytes;
        found.FileOffsetOfFirst = static_cast<uint64_t>(iso->HeaderOffset);
        if (!iso->IsShifted())
            found.FirstStreamByte = found.FileOffsetOfFirst = 0;
    } else if (typeid(*stream) != typeid(OrvelFile)) {
        return false;
    }
    found.Descriptor = stream->RawFile->Descriptor();
    struct stat st {};
    if (found.Descriptor < 0 || ::fstat(found.Descriptor, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    found.FileSize = static_cast<uint64_t>(st.st_size);
    *view = found;
    return true;
}
