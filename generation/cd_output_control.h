// OrvelCDOuputControl: the context of one generation into the block store.
// It is the file writers' context (imagetree/output_control.h) with the
// store it generates into: the same events, tables and writers; every byte
// goes through the store's sink.  The progress callback receives it as its
// OrvelOuputControl.
#pragma once

#include "imagetree/output_control.h"

class OrvelCDMemMgr;

class OrvelCDOuputControl : public OrvelOuputControl {
public:
    OrvelCDOuputControl(OrvelISOControl* document, WriteProgressCallback callback, void* user)
        : OrvelOuputControl(document, callback, user)
    {
    }

    // Bytes for the image go into the store through its sink, never into a
    // file (without a target the file context would write into the opened
    // image itself).
    int WriteAt(const void* buffer, uint64_t offset, size_t length) override;

    OrvelCDMemMgr* Store = nullptr;
    // The image starts at block 0 (not an appended session): files of the
    // opened image get new blocks.
    bool NewDisc = true;
};
