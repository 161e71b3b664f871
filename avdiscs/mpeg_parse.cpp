// The pack and video parsers of the MPEG scan.  They only read what lies in
// the buffer they are given: a header cut off at a buffer's end is left
// unparsed rather than read past.
#include <algorithm>
#include <cstring>

#include "avdiscs/mpeg_source.h"

namespace {

// Indexed by the 4-bit rate code of the sequence header. Codes without a rate hold 0, which
// FramesToSeconds answers with a time of 0 instead of dividing by it.
constexpr double kFrameRates[16] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 0, 0, 0, 0, 0, 0, 0};
constexpr double kAspectRatios[16] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                      0.9375, 0.9815, 1.0255, 1.0695, 1.125,  1.1575, 1.2015, 0};

struct VideoFormatRow {
    uint8_t code;
    int width;
    int height;
    double rate;
};
// FindVideoFormat compares the rates as exact doubles, so they must be spelled with the same
// literals as in kFrameRates; 23.98 here would never match.
constexpr VideoFormatRow kVideoFormats[] = {
    {3, 352, 240, 23.976}, {1, 352, 288, 25}, {2, 352, 240, 29.97}, {4, 480, 576, 25}, {5, 480, 480, 29.97},
};

constexpr uint32_t kPackStart = 0x1BA;
constexpr uint32_t kEndCode = 0x1B9;
constexpr uint32_t kSystemHeader = 0x1BB;
constexpr uint32_t kPrivateStream1 = 0x1BD;
constexpr uint32_t kPaddingStream = 0x1BE;
constexpr uint32_t kPictureStart = 0x100;
constexpr uint32_t kSequenceHeader = 0x1B3;
constexpr uint32_t kGroupStart = 0x1B8;

// Bytes after a sequence header's start code up to its last stored field,
// and with a loaded intra matrix up to the non-intra flag behind it.
constexpr uint32_t kSequenceBytes = 8;
constexpr uint32_t kSequenceWithMatrixBytes = 72;
constexpr uint32_t kGopBytes = 4;
// The picture header up to its coding type.
constexpr uint32_t kPictureBytes = 2;

inline uint32_t Be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Seconds of a count of frames; no frame rate known gives no time.
inline double FramesToSeconds(double frames, double rate)
{
    return rate > 0 ? frames / rate : 0;
}

// The next position at or after from where a start-code prefix 00 00 01
// begins with a whole 32-bit word behind it, or length when none.
uint32_t NextStartCode(const uint8_t* data, uint32_t from, uint32_t length)
{
    while (from + 4 <= length) {
        // Looks for the 01 byte, which is rarer than zeros, and leaves out the buffer's last byte
        // so that a code byte follows any hit. For 00 00 01 B3 and from 0 only data[2] is
        // searched, and the result is 0.
        const void* hit = std::memchr(data + from + 2, 1, length - 1 - (from + 2));
        if (!hit)
            return length;
        const uint32_t one = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[one - 1] == 0 && data[one - 2] == 0)
            return one - 2;
        // The next search starts at from + 2, which is the byte just behind the rejected 01, so
        // the loop moves forward on each turn.
        from = one - 1;
    }
    return length;
}

bool AllZero(const uint8_t* data, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (data[i])
            return false;
    return true;
}

bool IsPacketCode(uint32_t word)
{
    return word == kSystemHeader || word == kPrivateStream1 || word == kPaddingStream ||
           (word >= 0x1C0 && word <= 0x1C2) || (word >= 0x1E0 && word <= 0x1E2);
}

// Takes only codes that IsPacketCode accepts: the last branch counts whatever is left as video, so
// a code added there needs a branch of its own here.
void NotePacket(uint32_t word, PackParseState& state)
{
    if (word == kSystemHeader)
        state.SystemHeaderSeen = 1;
    else if (word == kPrivateStream1)
        state.PrivateStreamSeen = 1;
    else if (word == kPaddingStream)
        state.PaddingSeen = 1;
    else if (word >= 0x1C0 && word <= 0x1C2) {
        state.AudioSeen = 1;
        state.AudioStream[word - 0x1C0] = 1;
    } else {
        state.VideoSeen = 1;
    }
}

// ClearPack wipes the per-pack audio flags, so they are folded into the scan-wide ones before the
// next pack starts.
void CarryAudioFlags(PackParseState& state)
{
    if (state.AudioSeen)
        state.AudioEver = 1;
    for (int i = 0; i < 3; ++i)
        if (state.AudioStream[i])
            state.AudioStreamEver[i] = 1;
}

}  // namespace

void PackParseState::ClearPack()
{
    VideoSeen = AudioSeen = 0;
    std::fill(std::begin(AudioStream), std::end(AudioStream), 0);
    PrivateStreamSeen = PaddingSeen = EndCodeSeen = Empty = SystemHeaderSeen = SystemHeaderStream = 0;
    AccessPointFound = 0;
    AccessPointTime = 0;
    GopSeen = 0;
    GopTime = 0;
    IPictureTemporalReference = LargestTemporalReference = 0;
}

uint32_t ReadBitsMSB(const uint8_t* data, uint32_t bitOffset, uint32_t count)
{
    if (count == 0)
        return 0;
    // Whole bytes on a byte boundary are put together directly; other fields go bit by bit below.
    if (bitOffset % 8 == 0 && count % 8 == 0) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count / 8; ++i)
            value = (value << 8) | data[bitOffset / 8 + i];
        return value;
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bit = bitOffset + i;
        // Bit 0 is the top bit of its byte, hence the shift by 7 minus the bit's place: bit 12 is
        // bit 4 of byte 1, shifted down by 3.
        value = (value << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return static_cast<uint32_t>(value);
}

uint8_t FindVideoFormat(int width, int height, double frameRate)
{
    for (const VideoFormatRow& row : kVideoFormats)
        if (row.width == width && row.height == height && row.rate == frameRate)
            return row.code;
    return 0;
}

uint8_t AudioLayoutOf(const uint8_t seen[3])
{
    if (!seen[0] && !seen[1] && !seen[2])
        return 0;
    if (seen[0] && !seen[1] && !seen[2])
        return 1;
    if (seen[0] && seen[1] && !seen[2])
        return 2;
    if (seen[0] && !seen[1] && seen[2])
        return 3;
    return 0;
}

bool ParseSequenceHeader(const uint8_t* data, uint32_t available, PackParseState& state)
{
    if (available < kSequenceBytes)
        return false;
    // The flag sits in byte 7, so it can be read only after the length check above. Nothing is
    // stored until both checks pass, which keeps a cut-off header from leaving half its fields
    // behind.
    const bool intraMatrix = ReadBitsMSB(data, 62, 1) != 0;
    if (intraMatrix && available < kSequenceWithMatrixBytes)
        return false;
    // The two sizes share the middle byte: 16 01 20 gives a width of 0x160 = 352 and a height of
    // 0x120 = 288.
    state.Width = static_cast<int>(ReadBitsMSB(data, 0, 12));
    state.Height = static_cast<int>(ReadBitsMSB(data, 12, 12));
    state.AspectRatio = kAspectRatios[ReadBitsMSB(data, 24, 4)];
    state.FrameRate = kFrameRates[ReadBitsMSB(data, 28, 4)];
    // The field counts units of 400 bit/s: 2,880 gives 1,152,000. Its 18 bits reach at most
    // 104,857,200, which fits an int.
    state.BitRate = static_cast<int>(ReadBitsMSB(data, 32, 18) * 400);
    // Bit 50 is a marker bit and is passed over. The size is in units of 16,384 bits, so 20 gives
    // 327,680.
    state.VbvBufferSize = static_cast<int>(ReadBitsMSB(data, 51, 10) * 16384);
    state.Constrained = static_cast<uint8_t>(ReadBitsMSB(data, 61, 1));
    state.SequenceParsed = 1;
    return true;
}

bool ParseGOPHeader(const uint8_t* data, uint32_t available, PackParseState& state)
{
    if (available < kGopBytes)
        return false;
    // Bit 0, the drop-frame flag, and bit 12, a marker, are skipped.
    const uint32_t hours = ReadBitsMSB(data, 1, 5);
    const uint32_t minutes = ReadBitsMSB(data, 6, 6);
    const uint32_t seconds = ReadBitsMSB(data, 13, 6);
    const uint32_t pictures = ReadBitsMSB(data, 19, 6);
    // The picture count needs the frame rate of a sequence header parsed earlier; without one it
    // adds nothing. At 25 frames per second, 1 second and 5 pictures give 1.2.
    const double time = FramesToSeconds(pictures, state.FrameRate) + seconds + (minutes + hours * 60.0) * 60.0;
    state.GopTime = time;
    if (!state.FirstGopSeen) {
        state.FirstGopSeen = 1;
        state.FirstGopTime = time;
    }
    state.LargestGopTime = std::max(state.LargestGopTime, time);
    return true;
}

void ParseVideoStream(TOrvelMPEGSource* /*source*/, uint8_t /*streamId*/, const uint8_t* payload, uint32_t length,
                      PackParseState& state)
{
    // Offsets within this one payload, -1 until the code is met. Repeated codes overwrite them, so
    // the last of each kind counts.
    int64_t sequenceAt = -1;
    int64_t gopAt = -1;
    int64_t pictureAt = -1;
    uint32_t iPictureReference = 0;
    for (uint32_t i = NextStartCode(payload, 0, length); i + 4 <= length; i = NextStartCode(payload, i, length)) {
        const uint32_t code = Be32(payload + i);
        const uint8_t* after = payload + i + 4;
        const uint32_t available = length - i - 4;
        if (code == kPictureStart && available >= kPictureBytes) {
            const uint32_t reference = ReadBitsMSB(after, 0, 10);
            state.LargestTemporalReference = std::max(state.LargestTemporalReference, reference);
            // Temporal references number the pictures of a group in display order, while the
            // stream holds them in coding order. A later picture can therefore have an earlier
            // time, and the maximum keeps the latest one.
            state.LastPictureTime =
                std::max(state.LastPictureTime, state.LargestGopTime + FramesToSeconds(reference, state.FrameRate));
            // Coding type 1 is an I-picture, the kind that can be decoded without any other
            // picture.
            if (ReadBitsMSB(after, 10, 3) == 1) {
                iPictureReference = reference;
                state.IPictureTemporalReference = reference;
                pictureAt = i + 4;
            }
        } else if (code == kSequenceHeader) {
            // The first complete header sets the format for the whole scan; a cut-off one leaves
            // SequenceParsed at 0, so the next is tried. Repeated headers still count for the
            // access point below.
            if (!state.SequenceParsed)
                ParseSequenceHeader(after, available, state);
            sequenceAt = i + 4;
        } else if (code == kGroupStart && available >= kGopBytes) {
            ParseGOPHeader(after, available, state);
            state.GopSeen = 1;
            gopAt = i + 4;
        }
        i += 4;
    }
    // All three must stand in this order in the same payload. A missing GOP or picture leaves its
    // offset at -1 and fails the comparison. With a GOP time of 1.2 and an I-picture reference of
    // 2 at 25 frames per second, the access point lies at 1.28 seconds.
    if (sequenceAt >= 0 && sequenceAt < gopAt && gopAt < pictureAt) {
        state.AccessPointFound = 1;
        state.AccessPointTime = state.GopTime + FramesToSeconds(iPictureReference, state.FrameRate);
    }
}

int ParseProgramStream(TOrvelMPEGSource* source, const uint8_t* data, uint32_t count, bool parseVideo,
                       PackParseState& state, int64_t* consumed)
{
    state.ClearPack();
    // Counted before any check, so a pack that is rejected below still takes an index.
    ++state.PacksParsed;
    // Zero filling, such as a track's margins, has no pack header and must be accepted before the
    // pack start is demanded.
    if (AllZero(data, count)) {
        state.Empty = 1;
        *consumed = count;
        return kMpegOk;
    }
    if (count < 4 || Be32(data) != kPackStart) {
        *consumed = -1;
        return kMpegInvalidStream;
    }
    uint32_t n = 0;
    while (n + 4 <= count) {
        const uint32_t word = Be32(data + n);
        if (word == 0) {
            // A start code can begin at the third byte of a zero word, so only two bytes are
            // passed: from 00 00 00 00 01 BA the step lands on 00 00 01 BA. A step of 4 would miss
            // it.
            n += count - n == 4 ? 4 : 2;
        } else if (word == kPictureStart) {
            // The code's own last byte is 00 and may already belong to the next prefix, as in 00
            // 00 01 00 00 01 BA, so it is looked at again.
            n += 3;
        } else if (word == kPackStart) {
            // A second pack start ends this pack and is left for the next call, which needs it as
            // its first word.
            if (n > 0) {
                *consumed = n;
                return kMpegOk;
            }
            // The top two bits behind the start code tell the header's form: 00 is MPEG-1 with 12
            // bytes, 01 is MPEG-2 with 14. Stuffing bytes behind the latter are passed one at a
            // time by the last branch. A buffer that ends at the start code gets 3, which is
            // neither.
            const uint32_t form = count > 4 ? data[4] >> 6 : 3;
            if (form == 0) {
                // The first pack of a known form sets the version for the whole scan.
                if (!state.MpegVersion)
                    state.MpegVersion = 1;
                n += 12;
            } else if (form == 1) {
                if (!state.MpegVersion)
                    state.MpegVersion = 2;
                n += 14;
            } else {
                n += 4;
            }
        } else if (word == kEndCode) {
            state.EndCodeSeen = 1;
            n += 4;
        } else if (IsPacketCode(word)) {
            // A packet whose length field lies beyond the buffer cannot be
            // stepped over: the rest of the buffer is taken as this pack's.
            if (n + 6 > count)
                break;
            // The length counts the bytes behind its own field, hence the 6 for start code and
            // length. At n = 12 the bytes 08 F6 (2,294) give an end of 2,312.
            const uint64_t end = uint64_t{n} + 6 + ((uint32_t{data[n + 4]} << 8) | data[n + 5]);
            // This returns before NotePacket, so a packet that runs past the buffer sets no flags;
            // the caller moves on to its end.
            if (end > count) {
                *consumed = static_cast<int64_t>(end);
                return kMpegOk;
            }
            NotePacket(word, state);
            // A system header lists its streams from byte 12 on, 3 bytes each.
            if (word == kSystemHeader && end >= uint64_t{n} + 13 && !state.SystemHeaderStream)
                state.SystemHeaderStream = data[n + 12];
            // The payload still begins with the packet's own header fields; the start-code search
            // passes over them.
            if (word >= 0x1E0 && word <= 0x1E2 && parseVideo)
                ParseVideoStream(source, static_cast<uint8_t>(word & 0xFF), data + n + 6,
                                 static_cast<uint32_t>(end - n - 6), state);
            CarryAudioFlags(state);
            n = static_cast<uint32_t>(end);
        } else if ((word >> 8) == 1) {
            n += 4;
        } else {
            n += 1;
        }
    }
    *consumed = count;
    return kMpegOk;
}
