// What extracting files needs beside the node: how the image's data is
// reached.  Reads through the document go one at a time under the
// document's own source lock, which a search, a view and a burn reading the
// same image take too; data of a plain image file is copied straight from
// the file at given offsets, without the stream, which lets those copies run
// side by side.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "imagefiles/plain_stream_view.h"
#include "imagetree/iso_node_object.h"

class OrvelISOControl;
class OrvelISONodeFile;
namespace orvel::platform {
class ExtractFolder;
}

struct ExtractSource {
    // Takes the view of the document's source image when it is a plain file.
    explicit ExtractSource(OrvelISOControl* control);

    PlainStreamView View;
    bool Direct = false;
    // The document's source lock, held around every read through the
    // document; null without a document.
    std::recursive_mutex* Lock = nullptr;
    // How much of a file of the image is copied between two progress
    // reports; 0 for the small default piece.
    uint64_t ProgressStepBytes = 0;
};

// What ExtractFileInto returns when the document's CancelExtract stopped it
// inside the file: the part written is removed again.  Not a status code:
// callers tell the user nothing went wrong.
constexpr int kExtractCancelled = -1;

// Extracts file as name into folder (the name already made safe): an
// existing file or link is kept unless overwrite is set, a folder or
// anything else there refuses it.  With a progress to report, cancel is
// also looked at between the pieces of a file.
int ExtractFileInto(OrvelISONodeFile* file, const orvel::platform::ExtractFolder& folder, const std::string& name,
                    bool overwrite, ExtractProgress progress, void* user, ExtractSource& source);
