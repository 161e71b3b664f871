// One MPEG track of a Video CD: a program stream in a plain MPEG file, in a
// RIFF/CDXA .DAT file of raw Mode 2 sectors, or in a track file of an opened
// Video CD image.  The source is scanned once from start to end; the scan
// keeps what the control files and the image writer need (packs, picture
// format, audio streams, playing time, access points), and afterwards the
// source answers where each pack's bytes lie and what kind of pack it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class OrvelRAWFile;
class OrvelISONodeObject;
class OrvelTrackMpegFile;
class TOrvelVCDControl;

// The small first base of every MPEG track and of the Video CD document: a
// progress callback whose nonzero answer stops the running operation.
class TOrvelVCDObject {
public:
    // a and b are pointer-sized: the document's events carry status texts.
    using ProgressCallback = int (*)(TOrvelVCDObject* self, int event, intptr_t a, intptr_t b);

    TOrvelVCDObject() = default;
    virtual ~TOrvelVCDObject() = default;

    ProgressCallback Callback = nullptr;
    void* UserData = nullptr;
};

// Statuses of the MPEG sources (the subsystem's own results).
constexpr int kMpegOk = 0;
constexpr int kMpegNoSource = 1;      // Scan without an open source
constexpr int kMpegCannotOpen = 2;    // file cannot be opened, node not a Form 2 track
constexpr int kMpegInvalidStream = 3; // not a program stream (no pack at all), or a pack boundary without a pack
constexpr int kMpegStopped = 5;       // the callback asked to stop

// Progress event of a scan: (self, 1, total bytes, bytes done).
constexpr int kMpegScanProgress = 1;

// An access point: where an I-picture that follows a sequence header and a
// GOP header starts.
struct _aps_data {
    uint32_t PackIndex = 0;  // counted from the stream's first pack
    uint32_t Unused = 0;
    double Time = 0;         // seconds from the stream's first GOP
};

// The state of a scan.  The first group is cleared before each pack and
// describes that pack; the rest lasts through the scan.
struct PackParseState {
    // This pack.
    uint8_t VideoSeen = 0;
    uint8_t AudioSeen = 0;
    uint8_t AudioStream[3] = {};  // 0xC0, 0xC1, 0xC2
    uint8_t PrivateStreamSeen = 0;
    uint8_t PaddingSeen = 0;
    uint8_t EndCodeSeen = 0;
    uint8_t Empty = 0;
    uint8_t SystemHeaderSeen = 0;
    uint8_t SystemHeaderStream = 0;  // the first stream its system header lists, 0 when none
    uint8_t AccessPointFound = 0;
    double AccessPointTime = 0;
    uint8_t GopSeen = 0;
    double GopTime = 0;
    uint32_t IPictureTemporalReference = 0;
    uint32_t LargestTemporalReference = 0;
    // The whole scan.
    uint32_t PacksParsed = 0;
    uint8_t SequenceParsed = 0;
    int Width = 0;
    int Height = 0;
    double AspectRatio = 0;
    double FrameRate = 0;
    int BitRate = 0;
    int VbvBufferSize = 0;
    uint8_t Constrained = 0;
    uint8_t AudioEver = 0;
    uint8_t AudioStreamEver[3] = {};
    uint8_t MpegVersion = 0;
    uint8_t FirstGopSeen = 0;
    double FirstGopTime = 0;
    double LargestGopTime = 0;
    double LastPictureTime = 0;

    void ClearPack();
};

// What kind of pack ClassifyPacket found.
struct PackKind {
    uint8_t Kind = 0;            // kPackNone ... kPackSystem
    uint8_t AudioStream[3] = {};  // the pack's 0xC0/0xC1/0xC2 flags (audio packs only)
    uint8_t EndCode = 0;         // the pack holds a program end code
    uint8_t HeaderStream = 0;    // the first stream a system header of the pack lists, 0 when none
};
constexpr uint8_t kPackNone = 0;
constexpr uint8_t kPackVideo = 1;
constexpr uint8_t kPackAudio = 2;
constexpr uint8_t kPackPrivate = 3;
constexpr uint8_t kPackEmpty = 4;
constexpr uint8_t kPackSystem = 5;  // system header or padding only

// A pack of a Video CD track: one Mode 2 Form 2 sector's user data.
constexpr uint32_t kMpegPackBytes = 2324;
constexpr uint32_t kRawSectorBytes = 2352;

class TOrvelMPEGSource : public TOrvelVCDObject {
public:
    TOrvelMPEGSource() = default;
    ~TOrvelMPEGSource() override;
    TOrvelMPEGSource(const TOrvelMPEGSource&) = delete;
    TOrvelMPEGSource& operator=(const TOrvelMPEGSource&) = delete;

    // A plain MPEG file, or a RIFF/CDXA file of Mode 2 Form 2 sectors: 0, or
    // kMpegCannotOpen.  A RIFF file that is not such a file stays a plain one.
    int OpenFile(const char* path);
    // A Form 2 track file of an opened Video CD image: 0 or kMpegCannotOpen.
    int OpenNode(OrvelISONodeObject* node);
    int Close();

    // 0, kMpegNoSource, kMpegInvalidStream or kMpegStopped; 0 at once when
    // the source was already scanned.
    int Scan();
    int ScanSectors();

    // Pack number index of a plain source: its byte offset, length and kind.
    // 0, or -1 for a sector source or an index not below PackCount.
    int ClassifyPacket(uint32_t index, uint64_t* position, uint32_t* length, PackKind* kind);
    // Sector number index of a sector source: where its 2,324 bytes of user
    // data lie and its 8-byte subheader.  0, or -1 without sectors or for an
    // index not below SectorCount.
    int LocateSector(uint32_t index, uint64_t* position, uint32_t* length, uint8_t* subheader);

    // "mm:ss.ff" of Duration, frames counted at FrameRate.
    std::string FormatDuration() const;

    bool IsPlain() const { return PlainFile != nullptr; }
    bool IsSectorSource() const { return SectorFile != nullptr; }

    uint8_t Scanned = 0;
    uint64_t CachedPackOffset = 0;
    uint32_t CachedPackIndex = 0;
    int Width = 0;
    int Height = 0;
    double AspectRatio = 0;
    double FrameRate = 0;
    int BitRate = 0;
    int VbvBufferSize = 0;
    uint8_t Constrained = 0;
    uint8_t AudioStreamSeen[3] = {};
    uint8_t AudioLayout = 0;
    uint8_t MpegVersion = 0;
    uint8_t VideoFormat = 0;
    int TrackStart = 0;
    double Duration = 0;
    int PackCount = 0;
    std::vector<_aps_data> AccessPoints;
    OrvelRAWFile* PlainFile = nullptr;  // owned
    std::string Path;
    TOrvelVCDControl* OwnerDocument = nullptr;
    uint32_t StartSector = 0;
    uint32_t SectorCount = 0;
    OrvelRAWFile* SectorFile = nullptr;  // not closed through this member
    OrvelTrackMpegFile* SectorReader = nullptr;  // owned
    uint64_t DataOffset = 0;
    OrvelRAWFile* DatFile = nullptr;  // owned

private:
    bool TryRiffCdxa();
    int Report(uint64_t total, uint64_t done);
    void FinishScan(const PackParseState& state);
    int ScanPlain();
};

// Bits of data from bitOffset on, most significant first (bit 0 is the top
// bit of byte 0).  count is at most 32.
uint32_t ReadBitsMSB(const uint8_t* data, uint32_t bitOffset, uint32_t count);
// One pack at the start of data: 0, or kMpegInvalidStream with *consumed -1.
// *consumed may pass count when a packet runs past the buffer.
int ParseProgramStream(TOrvelMPEGSource* source, const uint8_t* data, uint32_t count, bool parseVideo,
                       PackParseState& state, int64_t* consumed);
void ParseVideoStream(TOrvelMPEGSource* source, uint8_t streamId, const uint8_t* payload, uint32_t length,
                      PackParseState& state);
// The fields after a start code; available counts the bytes there.  False
// (nothing taken) when the header's bytes are not all there.
bool ParseSequenceHeader(const uint8_t* data, uint32_t available, PackParseState& state);
bool ParseGOPHeader(const uint8_t* data, uint32_t available, PackParseState& state);
uint8_t FindVideoFormat(int width, int height, double frameRate);
// The playing layout of the audio streams met: 0 none or an odd mix, 1 the
// first only, 2 the first two, 3 the first and third.
uint8_t AudioLayoutOf(const uint8_t seen[3]);
// Whether a directory record carries a CD-XA field with the Mode 2 Form 2
// attribute within its length.
bool IsForm2TrackRecord(std::span<const uint8_t> record);
