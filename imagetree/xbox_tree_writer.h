// Writing the Xbox directories of the file tree: for every folder its
// directory (written after everything below it), for every file its data
// when no earlier writer of the same image placed it.
//
// The walk works against an image sink (imagetree/image_sink.h), so saving
// to a file and generating into the block store write the same directories:
// a block-store generation fills an XboxWriteContext with its own sink and
// placement and calls WriteXboxTree.  Node slot 15
// (OrvelISONodeObject::WriteXboxEntries) builds the context of a file save
// with XboxContextFor.
#pragma once

#include <cstdint>
#include <functional>

#include "imagetree/xbox_directory.h"

class ImageSink;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelOuputControl;

struct XboxWriteContext {
    ImageSink* Sink = nullptr;
    OrvelISOControl* Document = nullptr;
    // A save in place: each folder gives back the directory sectors it held
    // in the document's map and keeps the new ones there.
    bool InPlace = false;
    // Places a file's data (Size above 0) and gives the first sector of the
    // data; the node's Size is final afterwards.  It reports its own
    // failures.  Required.
    std::function<int(OrvelISONodeObject* node, uint32_t* firstSector)> PlaceData;
    // Told of every failure with the node it concerns; each enclosing folder
    // reports it again with itself.
    std::function<void(int status, OrvelISONodeObject* node)> ReportError;
    // Optional: the node being written, and sectors of directories written.
    std::function<void(OrvelISONodeObject* node)> ReportNode;
    std::function<void(uint32_t sectors)> Progress;
};

// Writes node (a folder with everything below it, or a file's data) and
// fills entry with what describes node in its parent's directory: first
// sector, size, attributes and name (Left and Right are the parent's to set).
int WriteXboxTree(XboxWriteContext& context, OrvelISONodeObject* node, XboxDirEntry& entry);

// The context of a write through an output context: its sink, file data
// placed by the data placement of the ISO 9660 walk (reused when that walk
// already placed it in this write), errors and progress reported through
// the output.
XboxWriteContext XboxContextFor(OrvelOuputControl* output);
