// Fuzzes the UDF reader: the recognition sequence, anchor, volume descriptor
// sequence, partitions, file set and the whole tree, then reads of every
// file's first and last bytes.
//
// UDF volumes need their anchor at sector 256 or at the end, so an input is
// a sparse image (fuzz/sparse_image.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_document.h"
#include "fuzz/sparse_image.h"
#include "imagetree/iso_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteSparseFuzzImage(data, size, 1u << 16);
    OrvelISOControl doc;
    doc.ResetSectorMap();
    if (!OpenFuzzSource(doc, path))
        return 0;
    doc.ScanUDFRecognition(doc.SourceFile, 16, doc.SourceFile->Size / 2048);
    if (doc.LoadUDFVolume() == 0 && doc.RootFolder) {
        int budget = 2000;
        ReadFileEnds(doc.RootFolder, budget);
    }
    doc.CloseImage();
    return 0;
}
