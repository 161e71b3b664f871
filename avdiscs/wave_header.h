// WAV files of CD audio: the acceptance test of a source file and the
// 44-byte header of the files tracks are extracted to.
#pragma once

#include <cstddef>
#include <cstdint>

class wavebinfile;

// Results of ReadWaveHeader.
constexpr int kWaveAccepted = 0;
constexpr int kWaveCannotOpen = 1;
constexpr int kWaveNotWave = 2;      // not RIFF WAVE, or no "data" chunk
constexpr int kWaveNotCdAudio = 3;   // not 16-bit stereo PCM at 44,100 Hz

constexpr size_t kWaveHeaderSize = 44;

// Tests whether path is a WAV file whose samples are CD audio as they stand:
// PCM, 2 channels, 16 bits, 44,100 Hz.  Anything else would be written to a
// disc as if it were CD audio and play at the wrong speed or as noise, so it
// is refused.  On acceptance *dataLength is the length of the "data" chunk
// (cut to the bytes the file really holds), and with a stream wanted a new
// wavebinfile viewing that chunk goes to *stream (the result is then that
// of its opening).
int ReadWaveHeader(const char* path, uint32_t* dataLength, wavebinfile** stream);

// Whether the file begins with "RIFF": such a file is a WAV or some other
// RIFF form, never an MP3, however its WAV test ends.
bool IsRiffFile(const char* path);

// The header of a WAV file holding dataLength bytes of CD audio.
void BuildWaveHeader(uint32_t dataLength, uint8_t header[kWaveHeaderSize]);
