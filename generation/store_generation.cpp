// OrvelISOControl::GenerateToStore: the document's whole image laid out
// into a block store instead of a file, by the same sequence that saves a
// new file (WriteNewImage), through the store's sink.  A store whose first
// block is not 0 receives a session appended to the disc the document was
// opened from: the disc's files keep their blocks, and only new data and
// the new directories and descriptors are placed, from that block on.
#include "core/status_codes.h"
#include "generation/cd_mem_mgr.h"
#include "generation/cd_output_control.h"
#include "generation/iso_image_writer.h"
#include "generation/store_sink.h"
#include "generation/volume_padding.h"
#include "generation/volume_set_expansion.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"

int OrvelCDOuputControl::WriteAt(const void* buffer, uint64_t offset, size_t length)
{
    return Sink && Sink->PutBytes(offset, buffer, length) == 0 ? 0 : 1;
}

int OrvelISOControl::GenerateToStore(OrvelCDMemMgr* store, WriteProgressCallback progress, void* user)
{
    if (!HasImage() || !store)
        return kImageNothingOpen;
    JolietInUse = JolietEnabled;
    ApplyFileSystemExclusions(this);
    // Checked before any block is reserved.
    if (store->AppendsSession() && (HFSEnabled || HFSPlusEnabled))
        return kImageHfsMultisession;
    if (int status = CheckWritersAvailable(this))
        return status;
    // A store that already holds an image would mix two of them; the
    // caller's choice of expanding the volume set stays.
    if (store->ImageEnd() != 0 || store->SourceRunCount() != 0 || !store->FixedBlocks.empty()) {
        const bool expands = store->ExpandsVolumeSet;
        store->Reset();
        store->ExpandsVolumeSet = expands;
    }
    store->VolumeDescriptorBlocks = 0;

    NewImagePlace place;
    place.First = store->FirstBlock();
    place.Padding = NewImagePadding(this);
    if (store->ExpandsVolumeSet) {
        if (int status = PrepareVolumeSetExpansion(this, *store, place))
            return status;
    }
    OrvelCDOuputControl output(this, progress, user);
    StoreImageSink sink(*store, this);
    output.Store = store;
    output.NewDisc = !store->AppendsSession();
    output.SectorMap = &store->Allocator();
    output.Sink = &sink;
    if (int status = WriteNewImage(this, &output, place))
        return status;
    // A generation sends no writing-done event: nothing is written yet.
    FinishNewImage(&output);
    return 0;
}

// The store's context is an output context whose sink is the store's, so the
// nodes' UDF and Xbox writers lay out the same entries through the same walks.
int OrvelISONodeObject::StoreUDFEntries(OrvelCDOuputControl* output, void* entryPlace)
{
    return WriteUDFEntries(output, entryPlace);
}

int OrvelISONodeObject::StoreXboxEntries(OrvelCDOuputControl* output, uint8_t* entryOut)
{
    return WriteXboxEntries(output, entryOut);
}
