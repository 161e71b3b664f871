// OrvelRAWFile: the one way the core reads and writes file bytes, and the
// small file routines beside it (file times, the volume serial number and its
// options, recording dates as file times).
//
// Its operations are virtual so that the raw-disc and raw-image readers and
// the UIF block view can stand in for a plain file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/file_time.h"

class OrvelRAWFile {
public:
    OrvelRAWFile() = default;
    virtual ~OrvelRAWFile();
    OrvelRAWFile(const OrvelRAWFile&) = delete;
    OrvelRAWFile& operator=(const OrvelRAWFile&) = delete;

    // Modes, compared without regard to case:
    //   "wb", "ww"  read and write; the file is created or emptied
    //   "rb"        read only; the file must exist
    //   "rb+", "a+" read and write; the file must exist and keeps its contents
    //               ("a+" starts at offset 0 and appends nothing by itself)
    // Any other mode fails.  An open file is closed first.
    virtual bool Open(const char* path, const char* mode);
    // Opens a duplicate of descriptor ("rb" or "rb+" only): the file it
    // names, whatever name leads there now.
    bool OpenDuplicate(int descriptor, const char* mode);
    virtual void Close();
    // whence 0 from the start, 1 from the current position, 2 from the end.
    // 0 on success; 1 for another whence, a position below 0, or a closed file
    // (the position does not move then).  Positions past the end are allowed;
    // a write there leaves a hole.
    virtual int Seek(int64_t offset, int whence);
    // Bytes transferred (not elements): elementSize * count when all went,
    // fewer at end of file or on an error.
    virtual size_t Read(void* buffer, size_t elementSize, size_t count);
    virtual size_t Write(const void* buffer, size_t elementSize, size_t count);
    // Current byte position; -1 while closed.
    virtual int64_t Tell();
    // printf-style text, written without its terminator through this class's
    // own write (not an override).  A text longer than 256 KiB - 1 is cut
    // there.  Returns the bytes written, or -1 for a bad format or closed file.
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual bool IsOpen();
    virtual int VPrintf(const char* format, va_list args);
    // The open file's descriptor (-1 while closed), for positioned reads
    // that leave the position alone.
    int Descriptor() const { return file_.Descriptor(); }

protected:
    // The descriptor and position of the open file, for subclasses that add
    // operations of their own.
    orvel::platform::File file_;
    uint64_t position_ = 0;
};

// The largest text one formatted write produces (with its terminator).
constexpr size_t kRawFilePrintfBuffer = 262144;

// Creates and opens a file in one step; null (nothing left behind) when it
// cannot be opened in the mode.
OrvelRAWFile* RawFileOpen(const char* path, const char* mode);
OrvelRAWFile* RawFileOpenDuplicate(int descriptor, const char* mode);
// Closes and deletes the file; null is ignored.
void RawFileClose(OrvelRAWFile* file);
int RawFileSeek(OrvelRAWFile* file, int64_t offset, int whence);
size_t RawFileRead(void* buffer, size_t elementSize, size_t count, OrvelRAWFile* file);
size_t RawFileWrite(const void* buffer, size_t elementSize, size_t count, OrvelRAWFile* file);
int64_t RawFileTell(OrvelRAWFile* file);
// As OrvelRAWFile::Printf, but writes through the file's (possibly
// overridden) Write.
int RawFilePrintf(OrvelRAWFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sets the times of an existing file; a null time keeps that time.  Linux
// keeps no settable creation time, so creation is accepted and ignored.
// Nonzero on success; 0 when the file does not exist or the times cannot be
// set (nothing is created).
int SetFileTimes(const char* path, const orvel::platform::FileTime* creation,
                 const orvel::platform::FileTime* lastAccess, const orvel::platform::FileTime* lastWrite);

// The 4-lane byte sum that serves as a volume's serial number: byte i is
// added to lane (length - 1 - i) mod 4; lane k is bits 8k to 8k+7.
uint32_t ComputeVolumeSerial(const uint8_t* data, size_t length);

// Rewrites the last four bytes of buffer so that ComputeVolumeSerial of the
// whole buffer gives wanted.  Returns the four bytes written (byte length-1 in
// bits 0-7, length-2 in bits 8-15, ...); below 4 bytes changes nothing and
// returns 0.
uint32_t PatchVolumeSerial(uint8_t* buffer, size_t length, uint32_t wanted);

// The process-wide volume serial-number options, edited by the properties
// dialog and read by the in-place writer.
struct _SERIAL_NUMBER_OPTIONS {
    uint8_t SameTextForJoliet;           // copy the ISO 9660 volume texts to Joliet
    uint8_t Reserved;
    uint8_t CorrectPrimarySerial;        // the in-place writer patches the primary descriptor
    uint8_t CorrectSupplementarySerial;  // ... and the supplementary (Joliet) one
    uint8_t KeepPrimarySerial;           // restore the serial the image had when opened (if non-zero)
    uint8_t KeepSupplementarySerial;
    uint32_t PrimarySerial;              // written when not keeping
    uint32_t SupplementarySerial;
};

extern _SERIAL_NUMBER_OPTIONS SerialNumberOptions;

// Defaults: same text 1, correct 0 and 0, keep 1 and 1, values 0.
void InitSerialNumberOptions(_SERIAL_NUMBER_OPTIONS* options);

// The 7-byte recording date of directory records and nodes (years since 1900,
// month, day, hour, minute, second, offset from Greenwich) as a file time.
// The offset is ignored.  An invalid date leaves out untouched.  Returns 0.
int IsoDateToFileTime(const uint8_t* date, orvel::platform::FileTime* out);
