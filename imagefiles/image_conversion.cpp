/*
 * Turns one disc image into an ISO, a BIN with its cue sheet or an NRG image. RunImageConversion
 * picks the path to read and one of three converters; each opens the source, checks that no output
 * is also an input, creates the target, moves the sectors and closes it. Cue-based sources go to
 * BIN and NRG through CopyRawStream as raw sectors; everything else goes through PumpUserData. A
 * cancel is not an error here: the copy loops stop with kImageOk, so steps that complete an output
 * must ask the observer before they run.
 */
#include "imagefiles/image_conversion.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/status_codes.h"
#include "imagefiles/batch_pipeline.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_converters.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/nrg_chunk_chain.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/udif_file.h"

namespace {

constexpr uint64_t kUserSector = 2048;
// Raw sectors per step of the copy of a cue sheet's data files: large
// enough for disk speed, small enough for a prompt cancel.
constexpr size_t kRawStep = 1024 * kRawSectorSize;

using ImagePtr = std::unique_ptr<OrvelFile>;

// Lets the unique_ptr close a data file on each way out of CopyRawStream, early returns included;
// it is not called for a null handle.
struct RawFileCloser {
    void operator()(OrvelRAWFile* file) const { RawFileClose(file); }
};
using RawFilePtr = std::unique_ptr<OrvelRAWFile, RawFileCloser>;

// Adapts the reader's plain callback to the std::function of the job. Any other event, or a
// missing or empty chooser, answers 0 and leaves *value as the reader set it; a chooser that
// returns false answers 1.
int AskSession(OrvelFile* file, int event, uintptr_t argument, int* value)
{
    // The cast must name the same type whose address OpenSource stores in CallbackUser.
    const auto* choose = static_cast<const SessionChooser*>(file->CallbackUser);
    if (event != 1 || choose == nullptr || !*choose)
        return 0;
    (void)argument;
    return (*choose)(file, value) ? 0 : 1;
}

// The beginning every converter shares: DMG and HFS disk images are left
// alone (kImageFailed); otherwise the source opened read-only, or its code.
int OpenSource(const std::string& sourcePath, const SessionChooser* choose, ImagePtr& image)
{
    if (IsUDIFImage(sourcePath.c_str()) || IsHFSDiskImage(sourcePath.c_str()))
        return kImageFailed;
    ImageReadRequest request;
    if (choose != nullptr) {
        request.Callback = AskSession;
        // Only the address is stored, so the chooser has to stay alive while the image may call
        // back. The const_cast merely fits the field; AskSession reads it back as const.
        request.CallbackUser = const_cast<SessionChooser*>(choose);
    }
    return OpenImageFileForReading(sourcePath.c_str(), request, image);
}

// Measures by seeking to the end, and leaves the image at its first byte rather than at its
// earlier position.
uint64_t UserDataSize(OrvelFile& image)
{
    image.Seek(0, 2);
    const uint64_t size = image.Tell();
    image.Seek(0, 0);
    return size;
}

// Closes the output whatever happened before. An earlier failure outranks the code of the close,
// but after a good copy a failing close still becomes the result.
int CloseWith(int result, ConvertOutput& out)
{
    int closed = out.Close();
    return result != kImageOk ? result : closed;
}

// Copies length bytes of a raw stream to out in steps of kRawStep bytes,
// each written while the next is read; the progress counts raw sectors from
// `before` on.  A short read is a failure: every byte asked for lies inside
// the stream.
int CopyRaw(OrvelRAWFile* from, uint64_t length, uint64_t before, ConvertOutput& out, const ConvertObserver& observer)
{
    BatchPipeline pipeline(out, kRawStep, 0, nullptr);
    int result = kImageOk;
    for (uint64_t done = 0; done < length && !observer.Cancelled();) {
        PipelineBatch* batch = pipeline.Next();
        // Leaving here keeps result at kImageOk; the code to return then comes from Finish below.
        if (batch == nullptr)
            break;
        // The last step may be short: 3000 sectors go as 1024, 1024 and 952.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kRawStep, length - done));
        if (RawFileRead(batch->In.data(), 1, want, from) != want) {
            result = kImageReadFailed;
            break;
        }
        batch->Bytes = want;
        pipeline.Submit(batch);
        done += want;
        // Both before and done are byte counts, so the division comes after the sum. With 500
        // sectors from earlier files and 1024 done in this one, it reports 1524.
        observer.ReportPosition((before + done) / kRawSectorSize);
    }
    // Finish runs after a cancel or a failed read too. The read failure wins over whatever code
    // the writing gives.
    const int written = pipeline.Finish();
    return result != kImageOk ? result : written;
}

// The raw sectors of a cue-based image, laid end to end as its sector stream
// has them: every data file of a sheet in order, or a multi-track image's one
// raw stream.
int CopyRawStream(OrvelCUEFile& cue, ConvertOutput& out, const ConvertObserver& observer)
{
    // The range is set once for the whole stream, so several data files share one continuous
    // progress.
    observer.ReportRange(cue.SectorCount());
    if (dynamic_cast<OrvelImageFile*>(&cue) != nullptr) {
        if (cue.RawFile == nullptr)
            return kImageNotFound;
        // The raw file belongs to the image and may stand anywhere after opening, so it is rewound
        // here and not closed.
        RawFileSeek(cue.RawFile, 0, 0);
        return CopyRaw(cue.RawFile, cue.SectorCount() * kRawSectorSize, 0, out, observer);
    }
    uint64_t before = 0;
    for (const OrvelCUEFile::DataFile& file : cue.DataFiles()) {
        RawFilePtr data(RawFileOpen(file.Path.c_str(), "rb"));
        if (!data)
            return kImageNotFound;
        int result = CopyRaw(data.get(), file.SectorCount * kRawSectorSize, before, out, observer);
        // A cancelled copy returns kImageOk, so the cancel needs its own test or the next file
        // would be started.
        if (result != kImageOk || observer.Cancelled())
            return result;
        before += file.SectorCount * kRawSectorSize;
    }
    return kImageOk;
}

// Closes a BIN output and, when its data is whole and nobody cancelled,
// writes its cue sheet beside it.
int FinishBinCue(int result, ConvertOutput& out, const std::string& targetPath, const std::string& cueText,
                 const ConvertObserver& observer)
{
    // The result now includes the close, so a BIN that fails to close gets no cue sheet.
    result = CloseWith(result, out);
    if (result != kImageOk || observer.Cancelled())
        return result;
    return WriteTextFile(CuePathFor(targetPath), cueText);
}

// Only the first path is created; further ones are just compared with the source's files. The
// comparison needs the opened image and must come before Create, which could otherwise overwrite
// the data about to be read.
int CreateOutput(OrvelFile& image, const std::string& sourcePath, std::vector<std::string> outputs,
                 ConvertOutput& out)
{
    if (int refused = RefuseOwnInput(outputs, InputFilesOf(image, sourcePath)); refused != kImageOk)
        return refused;
    return out.Create(outputs.front());
}

}  // namespace

std::string DescriptorPathFor(const std::string& sourcePath)
{
    static const char* const kPairs[][2] = {{"mdf", "mds"}, {"img", "ccd"}, {"bin", "cue"}};
    // With "a.b/disc" the text after the last dot is "b/disc", which matches no pair, so a dot in
    // a folder name does no harm. "disc.v2.img" gives "disc.v2.ccd".
    const size_t dot = sourcePath.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string extension = sourcePath.substr(dot + 1);
    for (const auto& pair : kPairs) {
        if (extension == pair[0])
            return sourcePath.substr(0, dot + 1) + pair[1];
    }
    return {};
}

bool IsAllAudioTracks(const std::vector<_CUE_TRACK_INFO>& tracks)
{
    // all_of is true for an empty list, so without the first test a sheet with no tracks would
    // count as audio.
    return !tracks.empty() &&
           std::all_of(tracks.begin(), tracks.end(), [](const _CUE_TRACK_INFO& t) { return t.Mode == kCueAudio; });
}

int ConvertImageToIso(const std::string& sourcePath, const std::string& targetPath, const SessionChooser& choose,
                      const ConvertObserver& observer)
{
    ImagePtr image;
    // A user who declines the session question ends with kImageOk. The image can still be null
    // here, as OpenSource returns before opening anything for DMG and HFS images.
    if (int status = OpenSource(sourcePath, &choose, image); status != kImageOk)
        return image && image->Cancelled ? kImageOk : status;
    auto* cue = dynamic_cast<OrvelCUEFile*>(image.get());
    // Refused before CreateOutput, so no target file is left behind. One data track is enough to
    // pass.
    if (cue != nullptr && IsAllAudioTracks(cue->Tracks()))
        return kImageAudioToIso;
    const uint64_t size = UserDataSize(*image);
    ConvertOutput out;
    if (int status = CreateOutput(*image, sourcePath, {targetPath}, out); status != kImageOk)
        return status;
    return CloseWith(PumpUserData(*image, size, false, out, observer), out);
}

int ConvertImageToBinCue(const std::string& sourcePath, const std::string& targetPath,
                         const ConvertObserver& observer)
{
    ImagePtr image;
    if (int status = OpenSource(sourcePath, nullptr, image); status != kImageOk)
        return status;
    ConvertOutput out;
    // The cue sheet is written only at the end, but its path is checked now, so a sheet the source
    // is read from is not replaced.
    if (int status = CreateOutput(*image, sourcePath, {targetPath, CuePathFor(targetPath)}, out); status != kImageOk)
        return status;
    const std::string name = FileNameOf(targetPath);
    if (auto* cue = dynamic_cast<OrvelCUEFile*>(image.get())) {
        int result = CopyRawStream(*cue, out, observer);
        return FinishBinCue(result, out, targetPath, MultiTrackCueText(name, cue->Tracks()), observer);
    }
    int result = PumpUserData(*image, UserDataSize(*image), true, out, observer);
    return FinishBinCue(result, out, targetPath, SingleTrackCueText(name), observer);
}

std::vector<_ORVEL_TRACK_STRUCTURE> NrgEntriesOfTracks(const std::vector<_CUE_TRACK_INFO>& tracks,
                                                       uint64_t sectorCount)
{
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const _CUE_TRACK_INFO& track = tracks[i];
        // A track runs to the start of the next one, the last to the end of the stream. Starts 0
        // and 1000 in 1500 sectors give lengths 1000 and 500, positions 150 and 1150, and a
        // lead-out at 1650.
        const uint64_t end = i + 1 < tracks.size() ? tracks[i + 1].Start : sectorCount;
        _ORVEL_TRACK_STRUCTURE entry = NewTrackEntry(1);
        const bool data = track.Mode != kCueAudio;
        entry.AdrControl = data ? 0x14 : 0x10;
        entry.Tno = 1;
        entry.Point = static_cast<uint8_t>(track.TrackNumber);
        // Any mode that is neither audio nor Mode 2 is entered as Mode 1.
        entry.Mode = !data ? kTrackModeAudio : track.Mode == kCueMode2 ? kTrackMode2 : kTrackMode1;
        SetEntryPMsf(entry, track.Start + kLbaToFrames);
        // Starts that are equal or out of order give length 0; the unsigned subtraction would
        // otherwise wrap to a huge value.
        entry.Length = static_cast<uint32_t>(end > track.Start ? end - track.Start : 0);
        // Counted from the start of the sector stream, without the zeros that ConvertImageToNrg
        // puts before it. Widening first keeps the product in 64 bits.
        entry.FileOffset = uint64_t{track.Start} * kRawSectorSize;
        // Only the first track's two seconds lie before its start in the
        // file; the others' gaps belong to the track before them.
        entry.Pregap = i == 0 ? kLbaToFrames : 0;
        entries.push_back(entry);
    }
    _ORVEL_TRACK_STRUCTURE leadOut = NewTrackEntry(1);
    // back() must not be called on an empty vector; with no tracks the list is this lead-out
    // alone.
    leadOut.AdrControl = entries.empty() ? 0x10 : entries.back().AdrControl;
    leadOut.Point = kPointLeadOut;
    SetEntryPMsf(leadOut, static_cast<uint32_t>(sectorCount + kLbaToFrames));
    leadOut.Pregap = 0;
    entries.push_back(leadOut);
    return entries;
}

std::vector<_ORVEL_TRACK_STRUCTURE> NrgEntriesOfDataTrack(uint64_t sectorCount)
{
    _CUE_TRACK_INFO track;
    track.TrackNumber = 1;
    track.Session = 1;
    track.Mode = kCueMode1;
    return NrgEntriesOfTracks({track}, sectorCount);
}

namespace {

// The track list an NRG output describes: a multi-track image's own
// descriptor entries, or those made from a cue sheet's tracks.
std::vector<_ORVEL_TRACK_STRUCTURE> NrgEntriesOf(OrvelCUEFile& cue, uint32_t* firstFrame)
{
    *firstFrame = kLbaToFrames;
    auto* multi = dynamic_cast<OrvelImageFile*>(&cue);
    if (multi != nullptr && multi->RawImage() != nullptr) {
        const std::vector<uint8_t>& bytes = multi->RawImage()->Descriptor();
        DescriptorSummary summary;
        // Descriptor entries are preferred because a list rebuilt from tracks puts them all in
        // session 1. If the check fails, *firstFrame keeps its default and the tracks are used.
        if (CheckDescriptor(bytes.data(), bytes.size(), summary) == kImageOk) {
            *firstFrame = summary.FirstTrackFrame;
            return summary.Entries;
        }
    }
    return NrgEntriesOfTracks(cue.Tracks(), cue.SectorCount());
}

// Writes in blocks of at most 64 KiB and stops at the first failure. 150 raw sectors, 352800
// bytes, take five full blocks and one of 25120; a count of 0 writes nothing.
int WriteZeros(ConvertOutput& out, uint64_t bytes)
{
    std::vector<uint8_t> zeros(64 * 1024);
    int result = kImageOk;
    while (bytes != 0 && result == kImageOk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, zeros.size()));
        result = out.Write(zeros.data(), n);
        bytes -= n;
    }
    return result;
}

}  // namespace

int ConvertImageToNrg(const std::string& sourcePath, const std::string& targetPath, const ConvertObserver& observer)
{
    ImagePtr image;
    if (int status = OpenSource(sourcePath, nullptr, image); status != kImageOk)
        return status;
    ConvertOutput out;
    if (int status = CreateOutput(*image, sourcePath, {targetPath}, out); status != kImageOk)
        return status;
    // Frame f of the disc lies at f sectors into the file, so the two seconds
    // before track 1 come first as zeros.
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
    uint32_t sectorSize = kRawSectorSize;
    int result = kImageOk;
    if (auto* cue = dynamic_cast<OrvelCUEFile*>(image.get())) {
        uint32_t firstFrame = kLbaToFrames;
        // Has to precede the zeros, since it sets how many frames of them are needed.
        entries = NrgEntriesOf(*cue, &firstFrame);
        result = WriteZeros(out, uint64_t{firstFrame} * kRawSectorSize);
        if (result == kImageOk)
            result = CopyRawStream(*cue, out, observer);
    } else {
        const uint64_t size = UserDataSize(*image);
        // Rounds up so that a partial last sector is counted: 5000 bytes make 3 sectors.
        entries = NrgEntriesOfDataTrack((size + kUserSector - 1) / kUserSector);
        sectorSize = kUserSector;
        result = WriteZeros(out, kLbaToFrames * kUserSector);
        if (result == kImageOk)
            result = PumpUserData(*image, size, false, out, observer);
    }
    // The chunk chain goes behind all sector data, and Written() at this point tells the builder
    // where it will start. A cancelled output ends without one.
    if (result == kImageOk && !observer.Cancelled()) {
        const std::vector<uint8_t> chain = BuildNrgChunkChain(entries, sectorSize, out.Written());
        result = out.Write(chain.data(), chain.size());
    }
    return CloseWith(result, out);
}

int RunImageConversion(const ImageConversionJob& job, const ConvertObserver& observer)
{
    auto convert = [&](const std::string& source) {
        switch (job.OutputFormat) {
        case kOutputIso: return ConvertImageToIso(source, job.TargetPath, job.ChooseSession, observer);
        case kOutputBinCue: return ConvertImageToBinCue(source, job.TargetPath, observer);
        case kOutputNrg: return ConvertImageToNrg(source, job.TargetPath, observer);
        default: return static_cast<int>(kImageFailed);
        }
    };
    observer.ReportRange(0);
    observer.ReportPosition(0);
    const std::string descriptor = DescriptorPathFor(job.SourcePath);
    int result = descriptor.empty() ? kImageFailed : convert(descriptor);
    // For "disc.bin", "disc.cue" is tried first and "disc.bin" after any failure, with the same
    // target path. A cancel must not start the second attempt; one made in the session question
    // already came back as kImageOk.
    if (descriptor.empty() || (result != kImageOk && !observer.Cancelled()))
        result = convert(job.SourcePath);
    return result;
}
