/*
 * Fills the volume writer's settings from a save's output context and runs it. The parameters are
 * chosen first and passed back in; a block size of 0 stands for no volume and ends the step with
 * success. StoreOf steers both calls, so the block sizes chosen and the layout written agree. The
 * callbacks hold the bare output pointer, which must stay valid until WriteAppleVolume returns.
 */
#include "generation/hfs_save_section.h"

#include "generation/cd_mem_mgr.h"
#include "generation/cd_output_control.h"
#include "core/status_codes.h"
#include "imagetree/associated_fork.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"

namespace {

OrvelCDMemMgr* StoreOf(const OrvelOuputControl* output)
{
    const auto* generation = dynamic_cast<const OrvelCDOuputControl*>(output);
    return generation ? generation->Store : nullptr;
}

}  // namespace

int ChooseHFSSectionParameters(const OrvelISOControl* document, const OrvelOuputControl* output,
                               HFSVolumeParameters& out)
{
    return ChooseHFSVolumeParameters(document, out, StoreOf(output) != nullptr);
}

int WriteHFSSection(OrvelISOControl* document, OrvelOuputControl* output, const HFSVolumeParameters& volume,
                    bool inPlace)
{
    if (volume.BlockSize == 0)
        return 0;
    if (!output->Sink || !document->RootFolder)
        return kImageFailed;
    HFSVolumeSettings settings;
    settings.Volume = volume;
    settings.WriteAllData = output->WriteAllData != 0;
    settings.InPlace = inPlace;
    if (OrvelCDMemMgr* store = StoreOf(output)) {
        settings.StoreLayout = true;
        // An empty folder must stop the write here: TreeFiles::Open would take it as the order to
        // make a temporary one and delete it when the section ends.
        settings.WorkFolder = store->CreateWorkFolder();
        if (settings.WorkFolder.empty())
            return kImageFailed;
    }
    settings.MapBesideTablesEnd = output->AppleMapBesideTablesEnd;
    settings.VolumeName = document->RootFolder->Name;
    // Boot blocks carry over only from a source volume of the kind now written, and only when
    // whole.
    const bool sourceHasVolume = volume.Plus ? document->HFSPlusFound : document->HFSFound;
    if (sourceHasVolume && document->HFSBootBlocks.size() == 1024)
        settings.BootBlocks = document->HFSBootBlocks;
    settings.PlaceData = [output](OrvelISONodeObject* node, uint32_t* first) {
        // Data an earlier section of this write already put down is shared.
        if (PlacedInRun(node, output) && node->OutputSector >= 16) {
            *first = node->OutputSector;
            return 0;
        }
        if (!node->IsFile())
            return static_cast<int>(kImageFailed);
        FilePlacement placement;
        // The fork has to start at the file's own bytes, behind any extended attribute sectors:
        // Location 500 with ExtAttrLength 1 gives 501.
        if (int status = PlaceFileData(static_cast<OrvelISONodeFile*>(node), output, placement))
            return status;
        *first = placement.Location + placement.ExtAttrLength;
        return 0;
    };
    settings.DataRuns = [output](OrvelISONodeObject* node) {
        std::vector<std::pair<uint32_t, uint64_t>> runs;
        for (const PlacedDataRun& run : KeptDataRuns(node, output)) runs.emplace_back(run.Sector, run.Bytes);
        return runs;
    };
    settings.Progress = [output](uint32_t sectors) { output->AdvanceProgress(sectors); };
    settings.PlacedResourceFork = [output](const OrvelISONodeObject* node, uint32_t* first) {
        return PlacedAssociatedFork(node, output, *first);
    };
    return WriteAppleVolume(*output->Sink, document, static_cast<OrvelISONodeTree*>(document->RootFolder), settings);
}
