// The four CD-i files of a Video CD 1.1 or 2.0 (the player application a
// CD-i player runs).  The configuration text is built here; the three binary
// files are data supplied with the program and copied byte for byte from the
// folder that the CD-i files setting names.  Without that folder (or without
// a file in it) the disc carries only the configuration text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kCDiFileCount = 4;
constexpr int kCDiConfigIndex = 0;

// Names as they stand on the disc, by index.
const char* CDiFileName(int index);
// The configuration text CDI_VCD.CFG (key=value lines ended by CR CR LF,
// nothing after the last).
const std::string& CDiConfigText();

// The process-wide setting: the folder holding CDI_TEXT.FNT, CDI_VCD.APP and
// CDI_IMAG.RTF (empty: none).
void SetCDiFilesFolder(const std::string& folder);
std::string CDiFilesFolder();

// Size of the CD-i file index as it would be copied; false when there is none.
bool CDiFileSize(int index, uint64_t* size);
// The whole CD-i file index; false when it is missing, unreadable or larger
// than any CD-i file can be.
bool LoadCDiFile(int index, std::vector<uint8_t>& data);
