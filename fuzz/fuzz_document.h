// The targets that load a file system into a document share its set-up and
// the reads that follow: the input file becomes the source image, and every
// file of the loaded tree is read at its start and its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

// Makes the file at path the document's source image; false when it does
// not open.
inline bool OpenFuzzSource(OrvelISOControl& document, const char* path)
{
    auto* file = new OrvelFile;
    if (!file->Open(path, "rb")) {
        delete file;
        return false;
    }
    document.SourceFile = file;
    document.SourcePath = path;
    return true;
}

// Reads the first and last 4 KiB of every file below the folder; budget
// bounds the nodes visited.
inline void ReadFileEnds(OrvelISONodeTree* folder, int& budget)
{
    std::vector<uint8_t> buffer(4096);
    for (OrvelISONodeObject* child : folder->Children) {
        if (--budget < 0)
            return;
        if (child->IsFolder()) {
            ReadFileEnds(static_cast<OrvelISONodeTree*>(child), budget);
            continue;
        }
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(child->Size, buffer.size()));
        OrvelISONodeFile::ReadData(child, buffer.data(), 0, count);
        if (child->Size > count)
            OrvelISONodeFile::ReadData(child, buffer.data(), child->Size - count, count);
    }
}
