/*
 * Works out the sectors a save with UDF on sets aside, then fills the settings WriteUDFVolume
 * needs from the document, the output and the anchor sectors obtained. UDFRecognitionStart feeds
 * both the reservation and the later write, so the two agree on where the recognition sequence
 * goes. TakeUDFAnchorSectors has to run before WriteUDFSection, which takes its result.
 */
#include "generation/udf_save.h"


#include "generation/udf_volume.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"

namespace {

constexpr uint32_t kRecognitionSectors = 4;

}  // namespace

uint32_t UDFRecognitionStart(OrvelISOControl* d)
{
    if (!d->ISO9660Enabled)
        return 0;
    // Primary and terminator make 2; with Joliet and a boot image the count is 4, so the
    // recognition sequence of an image starting at sector 0 begins at sector 20.
    return 2 + (d->JolietInUse ? 1 : 0) + (d->HasBootImage() ? 1 : 0);
}

uint32_t UDFDescriptorSectors(OrvelISOControl* d, bool inPlace)
{
    if (!d->ISO9660Enabled && !inPlace)
        return 2 * kRecognitionSectors;
    return UDFRecognitionStart(d) + kRecognitionSectors;
}

UDFAnchorSectors TakeUDFAnchorSectors(const std::function<int(uint32_t)>& take, uint32_t first)
{
    UDFAnchorSectors anchors;
    anchors.First = first;
    anchors.Have256 = take(first + 256) == 0;
    anchors.Have512 = take(first + 512) == 0;
    return anchors;
}

int WriteUDFSection(OrvelISOControl* d, OrvelOuputControl* output, const UDFAnchorSectors& anchors)
{
    UDFVolumeSettings settings;
    settings.First = anchors.First;
    settings.MoreAnchors = anchors.More;
    settings.ReplacedAnchors = anchors.Replaced;
    settings.DescriptorCount = UDFRecognitionStart(d);
    settings.HaveSector256 = anchors.Have256;
    settings.HaveSector512 = anchors.Have512;
    settings.DescriptorBlockLast = !output->WriteAllData && WritesIntoOpenedImage(output);
    // A label read from an ISO 9660 identifier keeps the field's padding;
    // the blanks are no part of the name.
    settings.Label = d->VolumeLabel;
    // For a label of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
    // label is erased.
    settings.Label.erase(settings.Label.find_last_not_of(' ') + 1);
    orvel::platform::FileTimeToSystemTime(orvel::platform::FileTimeNow(), settings.Now);
    settings.TickCount = orvel::platform::TickCountNow();
    UDFWriteContext context = MakeUDFWriteContext(output);
    const int status = WriteUDFVolume(context, d->RootFolder, settings);
    KeepUDFCounters(context, output);
    return status;
}
