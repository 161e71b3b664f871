// Extraction of a list of image nodes into one disk folder on several
// threads, with progress and cancel.  Each item comes out as its own Extract
// would write it: a file under its safe name, a folder as a subfolder of that
// name, the root folder's children straight into the folder.
//
// The calling thread walks the items, makes the folders and hands files to
// worker threads; it is also the only thread that calls the callbacks, so a
// caller sees them in one order and never from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OrvelISONodeObject;

// What an extraction has written so far, and what it writes in all.  Files
// count every node that is not a folder; a file kept because overwriting is
// off counts as done with its bytes.
struct ExtractTotals {
    uint64_t FilesDone = 0;
    uint64_t Files = 0;
    uint64_t BytesDone = 0;
    uint64_t Bytes = 0;
};

// current: a file being written (or just written).  The totals only grow,
// never pass Files and Bytes, and reach them exactly once: in the last call
// of an extraction that wrote everything.
using ExtractTotalsProgress = void (*)(void* user, OrvelISONodeObject* current, const ExtractTotals& totals);
// item: the index in the list of an item that has been written whole
// (status 0) or whose failure ends the extraction.  Called in list order.
using ExtractItemDone = void (*)(void* user, size_t item, int status);

struct ExtractRequest {
    bool Overwrite = false;
    ExtractTotalsProgress Progress = nullptr;
    ExtractItemDone ItemDone = nullptr;
    void* User = nullptr;
    // No file of an item is begun before the items ahead of it are written
    // whole, so that nothing of the items after a failed one is written.
    // The files inside a folder item still go side by side.
    bool ItemsInTurn = false;
};

// Extracts items (of the first item's document) below folder.  Returns 0
// when all were written and when the document's CancelExtract stopped the
// work (the caller tells them apart by the flag), else the status of the
// first failure in the items' order; files before it in that order are
// still written (files after it may be, as the threads run ahead, unless
// the request takes the items in turn).  With a Progress, cancel also stops
// inside a large file, which is then removed.  No worker runs on return.
int ExtractNodeList(const std::vector<OrvelISONodeObject*>& items, const std::string& folder,
                    const ExtractRequest& request);
