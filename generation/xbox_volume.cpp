/*
 * Writes an Xbox volume through an image sink: the directory tree first, then the header that
 * names its root, then two ISO 9660 descriptors that carry only the image's size. The order
 * follows the data, since the header needs the root's sector and size, and the descriptors need
 * the final padded end. The first nonzero status stops the sequence and is returned, leaving what
 * was already written in the sink.
 */
#include "generation/xbox_volume.h"

#include <cstring>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/xbox_layout.h"

using namespace orvel::xbox;
using orvel::bytes::PutLe32;

namespace {

constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kPlaceholderSectors = 2;

// Little-endian, then big-endian: 2048 (0x0800) becomes 00 08 08 00.
void PutBoth16(uint8_t* p, uint16_t v)
{
    orvel::bytes::PutLe16(p, v);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void PutBoth32(uint8_t* p, uint32_t v)
{
    PutLe32(p, v);
    orvel::bytes::PutBe32(p + 4, v);
}

// A count of 0 succeeds without touching the sink; otherwise the whole run is allocated and
// written at once.
int PutZeros(ImageSink& sink, uint32_t first, uint32_t count)
{
    if (count == 0)
        return 0;
    const std::vector<uint8_t> zeros(size_t{count} * kSectorSize, 0);
    return sink.PutBytes(uint64_t{first} * kSectorSize, zeros.data(), zeros.size());
}

}  // namespace

void BuildXboxHeader(uint8_t* header, uint32_t rootSector, uint32_t rootSize)
{
    std::memset(header, 0, kHeaderSectors * kSectorSize);
    std::memcpy(header + kHeaderSignature, kSignature, kSignatureSize);
    PutLe32(header + kHeaderRootSector, rootSector);
    PutLe32(header + kHeaderRootSize, rootSize);
    std::memcpy(header + kHeaderTrailingSignature, kSignature, kSignatureSize);
    // The - 1 leaves out the string's terminating NUL.
    std::memcpy(header + kSectorSize, kSecondSectorId, sizeof kSecondSectorId - 1);
}

// The root directory record stays zero, so an ISO 9660 reader finds a volume size here but no
// files.
void BuildXboxPlaceholderDescriptors(uint8_t* sectors, uint32_t imageEnd)
{
    std::memset(sectors, 0, kPlaceholderSectors * kSectorSize);
    uint8_t* primary = sectors;
    primary[0] = 1;
    std::memcpy(primary + 1, "CD001", 5);
    primary[6] = 1;
    PutBoth32(primary + 80, imageEnd);
    PutBoth16(primary + 120, 1);
    PutBoth16(primary + 124, 1);
    PutBoth16(primary + 128, static_cast<uint16_t>(kSectorSize));
    // Volume set, publisher, preparer, application and file identifiers.
    std::memset(primary + 190, ' ', 813 - 190);
    // Four dates, sixteen '0' digits each and a zero time zone.
    for (size_t date : {813u, 830u, 847u, 864u})
        std::memset(primary + date, '0', 16);
    primary[881] = 1;
    uint8_t* terminator = sectors + kSectorSize;
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
}

// first shifts the header and descriptors only; the root sector in the header is stored exactly as
// the tree writer returned it. A headerCopy that is not null must have room for kHeaderSectors
// sectors.
int WriteXboxVolume(XboxWriteContext& context, OrvelISONodeObject* root, bool clearFixedAreas, uint32_t first,
                    uint8_t* headerCopy)
{
    if (!context.Sink || !root)
        return kImageFailed;
    ImageSink& sink = *context.Sink;
    XboxDirEntry rootEntry;
    if (int status = WriteXboxTree(context, root, rootEntry))
        return status;
    // Used again for the placeholder descriptors below, so it must also hold kPlaceholderSectors
    // sectors.
    std::vector<uint8_t> two(size_t{kHeaderSectors} * kSectorSize);
    BuildXboxHeader(two.data(), rootEntry.Sector, rootEntry.Size);
    if (int status = sink.PutBytes(uint64_t{first + kHeaderSector} * kSectorSize, two.data(), two.size()))
        return status;
    // Filled only once the sink has accepted the header.
    if (headerCopy)
        std::memcpy(headerCopy, two.data(), two.size());
    if (clearFixedAreas) {
        if (int status = PutZeros(sink, first + kHeaderSector + kHeaderSectors, kAreaSectors - kHeaderSectors))
            return status;
    }

    // The image ends on a multiple of 32 sectors.
    uint32_t end = sink.UsedEnd();
    // An end of 100 leaves a rest of 4, so 28 sectors are reserved and zeroed and the image ends
    // at 128.
    if (const uint32_t rest = end % kImageSizeUnit) {
        _ISO_MEM_EXTENT* filling = nullptr;
        if (int status = sink.ReserveAt(end, kImageSizeUnit - rest, true, &filling))
            return status;
        if (int status = PutZeros(sink, end, kImageSizeUnit - rest))
            return status;
        end = sink.UsedEnd();
    }
    BuildXboxPlaceholderDescriptors(two.data(), end);
    if (int status = sink.PutBytes(uint64_t{first + kFirstDescriptor} * kSectorSize, two.data(), two.size()))
        return status;
    // Starts behind the two descriptors just written, so they survive the clearing.
    if (clearFixedAreas)
        return PutZeros(sink, first + kFirstDescriptor + kPlaceholderSectors, kDescriptorSectors - kPlaceholderSectors);
    return 0;
}

int WriteXboxImage(OrvelISOControl* document, OrvelOuputControl* output, bool inPlace, uint32_t first,
                   uint8_t* headerCopy)
{
    XboxWriteContext context = XboxContextFor(output);
    return WriteXboxVolume(context, document->RootFolder, inPlace, first, headerCopy);
}
