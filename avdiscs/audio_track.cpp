/*
 * Turns one sound file or one stretch of the loaded image into sectors, and writes its audio out
 * as WAV or MP3. SetSourceFile or SetPosition fixes the kind and length of the track, OpenSource
 * readies it, ReadSectors delivers audio followed by silence, and CloseSource drops the decoder.
 * File tracks read through their own decoder, with Position holding the sector it stands at; image
 * tracks have none and read through the document. Both extractions read only up to AudioSectors,
 * so the trailing silence stays out of their output, and they look at the document's cancel flag
 * before each block.
 */
#include "avdiscs/audio_track.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "avdiscs/audio_control.h"
#include "avdiscs/audio_file_names.h"
#include "avdiscs/mp3_bin_file.h"
#include "avdiscs/mp3_encoder.h"
#include "avdiscs/wave_bin_file.h"
#include "avdiscs/wave_header.h"
#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "platform/file.h"

namespace {

// Sectors per block of the extractions.
constexpr uint32_t kExtractBlock = 100;

struct FileCloser {
    OrvelRAWFile* file;
    ~FileCloser() { RawFileClose(file); }
};

bool WriteAll(OrvelRAWFile* file, const void* data, size_t length)
{
    // The encoder may hand back no bytes for a chunk, which counts as written.
    return length == 0 || RawFileWrite(data, 1, length, file) == length;
}

// The sector count of a source of `bytes` bytes plus the trailing silence,
// or false when it does not fit a track.  A partial last sector counts: its
// samples are the end of the user's sound, and the read pads it with zeros.
bool TrackLength(uint64_t bytes, int pregap, uint32_t& length)
{
    // Rounds up to whole sectors: 5000 bytes with a pregap of 150 give 7351 / 2352 = 3 audio
    // sectors, 153 in all.
    const uint64_t sectors = (bytes + kAudioSectorSize - 1) / kAudioSectorSize + static_cast<uint64_t>(pregap);
    if (sectors > std::numeric_limits<uint32_t>::max())
        return false;
    length = static_cast<uint32_t>(sectors);
    return true;
}

bool CancelAsked(const TOrvelAudioControl* document)
{
    return document != nullptr && document->CancelRequested.load() != 0;
}

}  // namespace

// Pregap is copied once, so a later change in the document does not alter the length of this
// track.
TOrvelAudioTrack::TOrvelAudioTrack(TOrvelAudioControl* document)
    : Pregap(document ? document->Pregap : 0), Document(document)
{
}

TOrvelAudioTrack::~TOrvelAudioTrack()
{
    CloseSource();
}

uint32_t TOrvelAudioTrack::AudioSectors() const
{
    // A track of 153 sectors with a pregap of 150 has 3 of audio. The comparison keeps a track
    // whose length is still 0 from wrapping round.
    return Length >= static_cast<uint32_t>(Pregap) ? Length - static_cast<uint32_t>(Pregap) : Length;
}

int TOrvelAudioTrack::SetPosition(int number, uint32_t startSector, uint32_t length)
{
    if (!Document)
        return 1;
    Name = "Track " + std::to_string(number);
    FromFile = 0;
    Number = number;
    StartSector = startSector;
    Length = length + static_cast<uint32_t>(Pregap);
    return 0;
}

int TOrvelAudioTrack::SetSourceFile(const char* path)
{
    // Results stay in locals until every test has passed, so a refused file leaves the track's
    // fields as they were.
    uint32_t dataLength = 0;
    uint32_t length = 0;
    if (ReadWaveHeader(path, &dataLength, nullptr) == kWaveAccepted) {
        if (!TrackLength(dataLength, Pregap, length))
            return 1;
    } else {
        // A RIFF file is a WAV (or another RIFF form) that is not CD audio;
        // the MP3 decoder would find frame syncs in its samples.
        if (IsRiffFile(path))
            return 1;
        // This decoder only measures the file and goes at the end of the block; OpenSource makes
        // the one that is read.
        mp3binfile probe;
        if (probe.OpenFile(path) != 0 || probe.SampleRate < kMp3MinimumSampleRate || probe.Length() == 0)
            return 1;
        if (!TrackLength(probe.Length(), Pregap, length))
            return 1;
    }
    Name = FileNamePart(path);
    FromFile = 1;
    SourcePath = path;
    Length = length;
    return 0;
}

int TOrvelAudioTrack::OpenSource()
{
    // Closing first lets a repeated call start over at sector 0 without leaking the previous
    // decoder.
    CloseSource();
    if (!FromFile)
        return Document && Document->ImageDataOpen() ? 0 : 1;
    uint32_t dataLength = 0;
    wavebinfile* wave = nullptr;
    // The file is examined again because it may have changed since the track was made.
    if (ReadWaveHeader(SourcePath.c_str(), &dataLength, &wave) == kWaveAccepted) {
        Decoder = wave;
        return 0;
    }
    if (IsRiffFile(SourcePath.c_str()))
        return 1;
    auto* mp3 = new mp3binfile;
    if (mp3->OpenFile(SourcePath.c_str()) != 0 || mp3->SampleRate < kMp3MinimumSampleRate) {
        delete mp3;
        return 1;
    }
    Decoder = mp3;
    return 0;
}

void TOrvelAudioTrack::CloseSource()
{
    // Deleting null does nothing, so closing twice is harmless. Position returns to 0 to match the
    // start of the next decoder.
    delete Decoder;
    Decoder = nullptr;
    Position = 0;
}

// With 3 audio sectors and 150 of silence, reading 10 from position 2 copies 1 audio sector, moves
// to position 3 and adds 9 of silence. A position at or past Length delivers 0.
uint32_t TOrvelAudioTrack::ReadSectors(uint32_t position, uint32_t count, uint8_t* buffer)
{
    const uint32_t audio = AudioSectors();
    uint32_t delivered = 0;
    if (position < audio) {
        const uint32_t wanted = std::min(count, audio - position);
        const size_t bytes = size_t(wanted) * kAudioSectorSize;
        if (FromFile) {
            if (!Decoder)
                return 0;
            // Reading in sequence finds the decoder already in place and skips the seek.
            if (position != Position) {
                Decoder->Seek(uint64_t(position) * kAudioSectorSize);
                Position = position;
            }
            // A short read is filled up and counted in full. For 5000 bytes of sound the third
            // sector holds 296 bytes and 2056 zeros.
            const size_t got = Decoder->Read(buffer, bytes);
            std::memset(buffer + got, 0, bytes - got);
            delivered = wanted;
        } else {
            if (!Document)
                return 0;
            delivered = Document->ReadImageSectors(uint64_t(StartSector) + position, wanted, buffer);
            std::memset(buffer + size_t(delivered) * kAudioSectorSize, 0, bytes - size_t(delivered) * kAudioSectorSize);
            // Unlike a decoder's early end, missing image sectors are reported, so that the
            // document can record the failure.
            if (delivered < wanted)
                return delivered;
        }
        Position += wanted;
        position += wanted;
    }
    // Reached after the audio part as well as by a read that begins inside the silence.
    if (delivered < count && Pregap != 0 && position >= audio && position < Length) {
        const uint32_t silent = std::min(Length - position, count - delivered);
        std::memset(buffer + size_t(delivered) * kAudioSectorSize, 0, size_t(silent) * kAudioSectorSize);
        delivered += silent;
    }
    return delivered;
}

std::string TOrvelAudioTrack::OutputPath(const char* folder, const char* extension) const
{
    std::string path = folder;
    // An empty folder is the current one, not the root.
    if (!path.empty() && path.back() != '/')
        path += '/';
    // Folder "/music", Name "Song.mp3" and extension ".wav" give "/music/Song.wav".
    return path + WithoutExtension(Name) + extension;
}

// Only looks and creates nothing. The source test comes before the overwrite test, so a clash with
// a source is reported even where an existing file would be skipped. A path that does not exist
// yet passes.
int TOrvelAudioTrack::PrepareOutput(const std::string& path, bool overwrite, bool& skip) const
{
    skip = false;
    if (auto status = orvel::platform::StatPath(path)) {
        if (status->isDirectory)
            return 1;
        // Writing the output would empty the very file the track is read
        // from before a byte of it was read.
        if (Document ? Document->ReadsFile(path) : SameFile(path, SourcePath))
            return kImageTargetIsSource;
        if (!overwrite) {
            skip = true;
            return 0;
        }
    }
    return 0;
}

int TOrvelAudioTrack::ExtractToWave(const char* folder, bool overwrite, AudioTrackProgress progress, void* form)
{
    if (progress)
        progress(form, this, 0);
    const std::string path = OutputPath(folder, ".wav");
    bool skip = false;
    if (int status = PrepareOutput(path, overwrite, skip); status || skip)
        return status;
    // Asked before the file is opened, so a stop at this point leaves an existing file whole.
    if (CancelAsked(Document))
        return kAudioCancelled;
    const uint32_t audio = AudioSectors();
    const uint64_t dataBytes = uint64_t(audio) * kAudioSectorSize;
    // The size field of a RIFF file is 32 bits wide and counts the data plus 36 bytes of header.
    if (dataBytes > std::numeric_limits<uint32_t>::max() - 36)
        return 1;  // more than a WAV file can describe
    FileCloser file{RawFileOpen(path.c_str(), "wb")};
    if (!file.file)
        return 1;
    uint8_t header[kWaveHeaderSize];
    // The header can go first because the sector count already fixes the data size.
    BuildWaveHeader(static_cast<uint32_t>(dataBytes), header);
    if (!WriteAll(file.file, header, sizeof header))
        return 1;
    if (audio == 0)
        return 0;
    if (OpenSource() != 0)
        return 1;
    std::vector<uint8_t> buffer(size_t(kExtractBlock) * kAudioSectorSize);
    int result = 0;
    for (uint32_t position = 0; position < audio;) {
        if (CancelAsked(Document)) {
            result = kAudioCancelled;
            break;
        }
        const uint32_t n = std::min(kExtractBlock, audio - position);
        const uint32_t r = ReadSectors(position, n, buffer.data());
        // A short read is written and the loop resumes at the new position; only a read of nothing
        // ends it as a failure.
        if (r == 0 || !WriteAll(file.file, buffer.data(), size_t(r) * kAudioSectorSize)) {
            result = 1;
            break;
        }
        position += r;
        if (progress)
            progress(form, this, position);
    }
    // Also reached after a stop or an error, so no decoder stays open.
    CloseSource();
    // A stopped extraction leaves no half-written file behind.
    if (result == kAudioCancelled)
        unlink(path.c_str());
    return result;
}

int TOrvelAudioTrack::ExtractToMp3(const char* folder, bool overwrite, AudioTrackProgress progress, void* form)
{
    if (progress)
        progress(form, this, 0);
    const std::string path = OutputPath(folder, ".mp3");
    bool skip = false;
    if (int status = PrepareOutput(path, overwrite, skip); status || skip)
        return status;
    if (CancelAsked(Document))
        return kAudioCancelled;
    FileCloser file{RawFileOpen(path.c_str(), "wb")};
    if (!file.file)
        return 1;
    const int result = EncodeMp3(file.file, progress, form);
    if (result == kAudioCancelled)
        unlink(path.c_str());
    return result;
}

// Feeds the audio to the encoder in its chunks.  A chunk that a block of
// sectors ends in the middle of is carried to the front of the buffer and
// completed by the next block; the very last chunk is encoded at its real
// length, so the file holds no silence the track does not have.
int TOrvelAudioTrack::EncodeMp3(OrvelRAWFile* file, AudioTrackProgress progress, void* form)
{
    BE_CONFIG config;
    uint32_t samples = 0, outputSize = 0;
    Mp3Stream stream;
    if (beInitStream(config, &samples, &outputSize, &stream) != 0)
        return 1;
    // From here on every return closes the stream. It is declared before its closer and therefore
    // outlives it.
    std::unique_ptr<Mp3Stream, void (*)(Mp3Stream*)> closer(&stream, beCloseStream);
    // The encoder counts 16-bit samples, the buffer bytes.
    const size_t chunk = size_t(samples) * 2;
    std::vector<uint8_t> output(outputSize);
    const uint32_t audio = AudioSectors();
    int result = 0;
    if (audio != 0 && (result = OpenSource()) == 0) {
        // The carried rest is shorter than one chunk, so a full block always fits behind it.
        std::vector<uint8_t> buffer(size_t(kExtractBlock) * kAudioSectorSize + chunk);
        std::vector<int16_t> pcm(samples);
        size_t carry = 0;
        uint32_t written = 0;
        for (uint32_t position = 0; position < audio && result == 0;) {
            if (CancelAsked(Document)) {
                result = kAudioCancelled;
                break;
            }
            const uint32_t n = std::min(kExtractBlock, audio - position);
            const uint32_t r = ReadSectors(position, n, buffer.data() + carry);
            if (r == 0) {
                result = 1;
                break;
            }
            const size_t avail = carry + size_t(r) * kAudioSectorSize;
            const bool last = position + r >= audio;
            size_t off = 0;
            // With 2304 samples the chunk is 4608 bytes: a full block of 235200 bytes gives 51
            // chunks and carries 192 bytes over. In the last block the rest is encoded as well,
            // however short.
            while (result == 0 && off < avail && (avail - off >= chunk || last)) {
                const size_t piece = std::min(chunk, avail - off);
                // Samples are read straight from the sector bytes, which are
                // little-endian as the encoder takes them on this host.
                std::memcpy(pcm.data(), buffer.data() + off, piece);
                if (beEncodeChunk(&stream, static_cast<uint32_t>(piece / 2), pcm.data(), output.data(), &written) != 0 ||
                    !WriteAll(file, output.data(), written))
                    result = 1;
                off += piece;
            }
            carry = avail - off;
            // The rest and its new place may overlap, which memmove allows and memcpy does not.
            std::memmove(buffer.data(), buffer.data() + off, carry);
            position += r;
            if (progress)
                progress(form, this, position);
        }
        CloseSource();
        // Writes what the encoder still holds, and only after a complete run: a stopped or failed
        // file gets no ending.
        if (result == 0 && (beDeinitStream(&stream, output.data(), &written) != 0 || !WriteAll(file, output.data(), written)))
            result = 1;
    } else if (audio == 0) {
        // A track without audio skips the source and still gets the encoder's closing bytes.
        uint32_t written = 0;
        if (beDeinitStream(&stream, output.data(), &written) != 0 || !WriteAll(file, output.data(), written))
            result = 1;
    }
    return result == 0 || result == kAudioCancelled ? result : 1;
}
