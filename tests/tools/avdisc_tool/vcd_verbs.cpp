// Video CD verbs of avdisc_tool:
//   scan FILE          scans an MPEG or RIFF/CDXA file and prints its fields
//   vcd-load CUE DIR   reloads a Video CD image, extracts every track file
//                      into DIR and prints the type and the tracks
//   vcd TYPE CUE FILE...
//                      a new Video CD of TYPE (1 Video CD 1.1, 2 Video CD
//                      2.0, 3 Super Video CD) with the files as its tracks,
//                      saved as CUE and its BIN
#include <cstdio>
#include <string>
#include <vector>

#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/tools/avdisc_tool/avdisc_verbs.h"

namespace {

// Writes one key=value line per field. The prefix keeps several sources apart in one output: scan
// passes an empty one, vcd-load passes "Track1." and so on.
void PrintSource(const TOrvelMPEGSource& source, const char* prefix)
{
    std::printf("%sPackCount=%d\n", prefix, source.PackCount);
    std::printf("%sWidth=%d\n", prefix, source.Width);
    std::printf("%sHeight=%d\n", prefix, source.Height);
    std::printf("%sFrameRate=%.3f\n", prefix, source.FrameRate);
    std::printf("%sAspectRatio=%.4f\n", prefix, source.AspectRatio);
    std::printf("%sBitRate=%d\n", prefix, source.BitRate);
    std::printf("%sVbvBufferSize=%d\n", prefix, source.VbvBufferSize);
    std::printf("%sConstrained=%d\n", prefix, source.Constrained);
    std::printf("%sMpegVersion=%d\n", prefix, source.MpegVersion);
    std::printf("%sVideoFormat=%d\n", prefix, source.VideoFormat);
    std::printf("%sAudioLayout=%d\n", prefix, source.AudioLayout);
    std::printf("%sDuration=%.6f\n", prefix, source.Duration);
    std::printf("%sSectorSource=%d\n", prefix, source.IsSectorSource() ? 1 : 0);
    std::printf("%sSectorCount=%u\n", prefix, source.SectorCount);
    std::printf("%sTrackStart=%d\n", prefix, source.TrackStart);
    std::printf("%sAccessPoints=%zu\n", prefix, source.AccessPoints.size());
    // The key repeats for each point; the AccessPoints line above tells a reader how many follow.
    for (const _aps_data& point : source.AccessPoints)
        std::printf("%sAccessPoint=%u %.6f\n", prefix, point.PackIndex, point.Time);
}

int Scan(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: avdisc_tool scan FILE\n");
        return 2;
    }
    TOrvelMPEGSource source;
    // A nonzero status enters the branch and becomes the exit code, so Scan runs only on a source
    // that opened.
    if (int status = source.OpenFile(args[0].c_str())) {
        std::fprintf(stderr, "scan: cannot open %s (%d)\n", args[0].c_str(), status);
        return status;
    }
    if (int status = source.Scan()) {
        std::fprintf(stderr, "scan: %s does not scan (%d)\n", args[0].c_str(), status);
        return status;
    }
    PrintSource(source, "");
    return 0;
}

int VcdLoad(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: avdisc_tool vcd-load CUE FOLDER\n");
        return 2;
    }
    TOrvelVCDControl document;
    if (int status = document.LoadImage(args[0].c_str(), false, nullptr, nullptr)) {
        std::fprintf(stderr, "vcd-load: %s is no Video CD image (%d)\n", args[0].c_str(), status);
        return status;
    }
    // The type and tracks are printed before anything is extracted, so they are on standard output
    // even when a later step fails.
    std::printf("Type=%d\n", document.Type);
    std::printf("Tracks=%zu\n", document.Tracks.size());
    for (size_t i = 0; i < document.Tracks.size(); ++i) {
        // Track numbers in the output start at 1, so index 0 prints as "Track1.".
        const std::string prefix = "Track" + std::to_string(i + 1) + ".";
        PrintSource(*document.Tracks[i], prefix.c_str());
    }
    OrvelISONodeTree* folder = document.TrackFolder();
    if (!folder)
        return 1;
    for (OrvelISONodeObject* child : folder->Children) {
        // Subfolders and files without TrackFile set are passed over and get no Extracted line.
        if (!child->IsFile() || !child->TrackFile)
            continue;
        // The first failure ends the verb. Files extracted before it are not removed, and their
        // Extracted lines are already printed.
        if (int status = child->Extract(args[1], 1, nullptr, nullptr)) {
            std::fprintf(stderr, "vcd-load: extracting %s failed (%d)\n", child->Name.c_str(), status);
            return status;
        }
        std::printf("Extracted=%s\n", child->Name.c_str());
    }
    return 0;
}

}  // namespace

// Outside the unnamed namespace because burn-vcd in another source file calls it too. The caller
// says where the files begin: burn-vcd passes 1 to skip TYPE, vcd passes 2 to skip TYPE and CUE.
// Tracks added before a failure stay in the document.
int AddVcdTrackFiles(TOrvelVCDControl& document, const std::vector<std::string>& args, size_t first, const char* verb)
{
    for (size_t i = first; i < args.size(); ++i) {
        auto* source = new TOrvelMPEGSource;
        int status = source->OpenFile(args[i].c_str());
        // Each step runs only if the one before returned 0, so status ends up holding the first
        // failure.
        if (status == 0)
            status = source->Scan();
        if (status == 0)
            status = document.AddSource(source);
        // The source is deleted here after any failure, including a refusal by AddSource; it is
        // left to the document only when AddSource returned 0.
        if (status != 0) {
            delete source;
            std::fprintf(stderr, "%s: %s cannot be added (%d)\n", verb, args[i].c_str(), status);
            return status;
        }
    }
    return 0;
}

namespace {

int VcdSave(const std::vector<std::string>& args)
{
    // The count is tested first, so args[0] exists when it is read. TYPE must be exactly one
    // character: "2" passes, while "02" and "4" are refused.
    if (args.size() < 2 || args[0].size() != 1 || args[0][0] < '1' || args[0][0] > '3') {
        std::fprintf(stderr, "usage: avdisc_tool vcd TYPE CUE FILE...\n");
        return 2;
    }
    // The digit's distance from '0' is the type, so '3' gives 3.
    TOrvelVCDControl document(static_cast<uint8_t>(args[0][0] - '0'));
    // AddVcdTrackFiles has already printed the message, so only the status is passed on.
    if (int status = AddVcdTrackFiles(document, args, 2, "vcd"))
        return status;
    const int status = document.SaveImage(args[1].c_str(), nullptr, nullptr);
    if (status != 0) {
        std::fprintf(stderr, "vcd: saving %s failed (%d)\n", args[1].c_str(), status);
        return status;
    }
    // Reached only after SaveImage returned 0, so a failed save prints no layout lines.
    std::printf("TrackAreaStart=%u\n", document.TrackAreaStart);
    std::printf("TotalSectors=%u\n", document.TotalSectors);
    for (size_t i = 0; i < document.Tracks.size(); ++i)
        std::printf("Track%zu.TrackStart=%d\n", i + 1, document.Tracks[i]->TrackStart);
    return 0;
}

// The constructors of these objects add the verbs to AvdiscVerbs() before main searches it. main
// takes the first exact match, so a name already used by another verb file would leave one of the
// two unreachable.
const AvdiscVerbRegistration scanVerb({"scan", "FILE", Scan});
const AvdiscVerbRegistration vcdLoadVerb({"vcd-load", "CUE FOLDER", VcdLoad});
const AvdiscVerbRegistration vcdSaveVerb({"vcd", "TYPE CUE FILE...", VcdSave});

}  // namespace
