// The control files of a Video CD: INFO, ENTRIES, LOT, PSD and, for a Super
// Video CD, TRACKS.SVD, SEARCH.DAT and SCANDATA.DAT.  They are generated
// nodes of the document; each writer builds its file from the current track
// list when the image writer asks for the node's size (control code 0),
// serves reads from that content, and drops it at control code 1.  All
// multi-byte integers are big-endian, all times and addresses BCD MSF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class OrvelISONodeObject;
class TOrvelMPEGSource;
class TOrvelVCDControl;

// The writers, reached through ProvideVCDFileContent by the node's tag.  0,
// or 1 for a read while no content is built, or an unknown control code.
int WriteVCDInfoFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode, void* buffer,
                     uint32_t count, uint64_t* value);
int WriteVCDEntriesFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode,
                        void* buffer, uint32_t count, uint64_t* value);
int WriteVCDLotFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode, void* buffer,
                    uint32_t count, uint64_t* value);
int WriteVCDPsdFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode, void* buffer,
                    uint32_t count, uint64_t* value);
int WriteSVCDTracksFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode,
                        void* buffer, uint32_t count, uint64_t* value);
int WriteSVCDSearchFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode,
                        void* buffer, uint32_t count, uint64_t* value);
int WriteVCDScanDataFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode,
                         void* buffer, uint32_t count, uint64_t* value);

// The content each writer builds, for the burner and the tests.
void BuildVCDInfo(const TOrvelVCDControl* document, uint8_t* sector);
void BuildVCDEntries(const TOrvelVCDControl* document, uint8_t* sector);
std::vector<uint8_t> BuildVCDLot(const TOrvelVCDControl* document);
std::vector<uint8_t> BuildVCDPsd(const TOrvelVCDControl* document);
std::vector<uint8_t> BuildSVCDTracks(const TOrvelVCDControl* document);
std::vector<uint8_t> BuildSVCDSearch(const TOrvelVCDControl* document);
std::vector<uint8_t> BuildVCDScanData(const TOrvelVCDControl* document);

// For each half second of a track (TrackScanPointCount values), the pack
// index, counted from the track's first pack, of the access point nearest
// to it.  A track without access points points at its first pack.
std::vector<int> TrackScanPoints(const TOrvelVCDControl* document, const TOrvelMPEGSource* source);
// For each half second of the disc (SearchPointCount values), the image
// sector of the access point nearest to it, over all tracks.
void BuildSearchTable(const TOrvelVCDControl* document, std::vector<int>& table);

// The image sector of pack index of a track (its front margin counted).
uint32_t TrackPackSector(const TOrvelVCDControl* document, const TOrvelMPEGSource* source, uint32_t index);

uint8_t BinaryToBcd(unsigned value);
// BCD minutes, seconds and frames of a count of sectors (75 a second).
void FramesToBcdMsf(uint32_t sectors, uint8_t* out);
// Sets bit n mod 8 of byte n / 8.
void SetBit(uint8_t* bytes, unsigned n);
// At most length characters of text, the rest of the field spaces.
void CopyPadded(uint8_t* field, const char* text, size_t length);
