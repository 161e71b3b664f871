// OrvelISOControl::GenerateToStore: the document's whole image laid out
// into a block store instead of a file, by the same sequence that saves a
// new file (WriteNewImage), through the store's sink.
#include "generation/cd_mem_mgr.h"
#include "generation/cd_output_control.h"
#include "generation/image_sink.h"
#include "generation/iso_image_writer.h"
#include "generation/status_codes.h"
#include "generation/store_sink.h"
#include "imagetree/iso_control.h"

int OrvelCDOuputControl::WriteAt(const void* buffer, uint64_t offset, size_t length)
{
    return Sink && Sink->PutBytes(offset, buffer, length) == 0 ? 0 : 1;
}

int OrvelISOControl::GenerateToStore(OrvelCDMemMgr* store, WriteProgressCallback progress, void* user)
{
    if (!HasImage() || !store)
        return kImageNothingOpen;
    // Sessions appended to a disc, and the rewrite of a disc's volume set,
    // keep the disc's files where they lie: their writer is not part of
    // this build.
    if (store->AppendsSession() || store->ExpandsVolumeSet)
        return kImageWriterUnavailable;
    JolietInUse = JolietEnabled;
    ApplyFileSystemExclusions(this);
    if (int status = CheckWritersAvailable(this))
        return status;
    // A store that already holds an image would mix two of them.
    if (store->ImageEnd() != 0 || store->SourceRunCount() != 0)
        store->Reset();

    OrvelCDOuputControl output(this, progress, user);
    StoreImageSink sink(*store, this);
    output.Store = store;
    output.NewDisc = !store->AppendsSession();
    output.SectorMap = &store->Allocator();
    output.Sink = &sink;
    if (int status = WriteNewImage(this, &output))
        return status;
    // A generation sends no writing-done event: nothing is written yet.
    FinishNewImage(&output);
    return 0;
}
