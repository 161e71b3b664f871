/*
 * Turns one Disc, a list of tracks holding complete raw sectors, into CCD, MDS and NRG images for
 * tests to read back. Disc::Start and LeadOut derive positions from sector counts and pregaps, and
 * the three writers take their LBAs from them, so the formats describe the same layout. Each
 * writer lays out the sector data and the tables that index it, adding 150 where a table counts
 * frames from 00:00:00 instead of LBA 0. The writers read the first and last track, so a Disc
 * needs at least one.
 */
#include "tests/imagefiles/multitrack_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/imagefiles/cd_sectors.h"
#include "tests/support/test_support.h"

namespace orvel::test {

namespace {

// Overwrites bytes already in the vector, low byte first; the caller must have sized the vector
// beforehand. Le32 and Le64 work the same way.
void Le16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
void Le64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    Le32(b, at, uint32_t(v));
    Le32(b, at + 4, uint32_t(v >> 32));
}
// Appends instead of overwriting, high byte first, and keeps just the low bytes of v: Be(b, 2048,
// 2) adds 08 00.
void Be(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Text(std::vector<uint8_t>& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// Splits a frame count into minute, second and frame at 75 frames a second, as plain binary. LBA 0
// is frame 150 and gives 0, 2, 0.
void Msf(uint32_t frames, uint8_t* out)
{
    out[0] = uint8_t(frames / 4500);
    out[1] = uint8_t(frames / 75 % 60);
    out[2] = uint8_t(frames % 75);
}

// Packs two decimal digits into one byte, so 12 becomes 0x12; v must stay below 100.
uint8_t Bcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

bool IsData(const DiscTrack& t) { return t.Mode != 15; }

// Copies a slice of one sector, which lets the callers drop the sync and headers; from + bytes
// must not exceed the sector's size.
void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& sector, size_t from, size_t bytes)
{
    out.insert(out.end(), sector.begin() + from, sector.begin() + from + bytes);
}

}  // namespace

// Sums the sectors of the earlier tracks and the pregap in front of each later one. With 300
// sectors in track 1 and a pregap of 150 on track 2, Start(1) is 450. The first track's own Pregap
// is not counted, and track must be a valid index because Tracks[i + 1] is read.
uint32_t Disc::Start(size_t track) const
{
    uint32_t lba = 0;
    for (size_t i = 0; i < track; ++i)
        lba += uint32_t(Tracks[i].Raw.size()) + Tracks[i + 1].Pregap;
    return lba;
}

// One past the last sector: a second track of 120 sectors starting at 450 puts it at 570.
uint32_t Disc::LeadOut() const
{
    return Start(Tracks.size() - 1) + uint32_t(Tracks.back().Raw.size());
}

std::vector<uint8_t> Disc::SectorAt(uint32_t lba) const
{
    for (size_t i = 0; i < Tracks.size(); ++i) {
        const uint32_t start = Start(i);
        if (lba >= start && lba < start + Tracks[i].Raw.size())
            return Tracks[i].Raw[lba - start];
    }
    // No track holds this LBA, so it lies in a pregap or at or beyond the lead-out.
    return std::vector<uint8_t>(2352, 0);
}

// Cuts the user data into 2048-byte pieces and wraps each in a full sector; a shorter tail is
// dropped. The lba must equal the Start the track will have in its Disc, or the sector headers
// will disagree with the track tables.
DiscTrack DataTrack(const std::vector<uint8_t>& user, uint32_t lba, uint8_t mode)
{
    DiscTrack track;
    track.Mode = mode;
    for (size_t at = 0; at + 2048 <= user.size(); at += 2048) {
        // Sector headers carry absolute time, in which LBA 0 is frame 150.
        const uint32_t frame = lba + uint32_t(at / 2048) + 150;
        track.Raw.push_back(mode == 2 ? Mode2Form1Sector(frame, user.data() + at) : Mode1Sector(frame, user.data() + at));
    }
    return track;
}

// Sectors are numbered from 0 within the track, not by LBA, so a test can compare the track's
// first sector with AudioSector(0, salt).
DiscTrack AudioTrack(uint32_t count, uint32_t pregap, uint8_t salt)
{
    DiscTrack track;
    track.Mode = 15;
    track.Pregap = pregap;
    for (uint32_t i = 0; i < count; ++i)
        track.Raw.push_back(AudioSector(i, salt));
    return track;
}

std::string CcdText(const Disc& disc, bool withIndex0)
{
    std::string t = "[CloneCD]\r\nVersion=3\r\n";
    const size_t n = disc.Tracks.size();
    // Three entries for the points 0xa0, 0xa1 and 0xa2 come before the n track entries.
    t += "[Disc]\r\nTocEntries=" + std::to_string(n + 3) + "\r\nSessions=1\r\nDataTracksScrambled=0\r\nCDTextLength=0\r\n";
    t += "[Session 1]\r\nPreGapMode=1\r\nPreGapSubC=0\r\n";
    // The position goes out twice, as PMin/PSec/PFrame and as PLBA, which is 150 lower; the
    // remaining address fields are constants.
    auto entry = [&](size_t number, const std::string& point, int control, uint32_t pframes) {
        uint8_t msf[3];
        Msf(pframes, msf);
        t += "[Entry " + std::to_string(number) + "]\r\nSession=1\r\nPoint=" + point + "\r\nADR=0x01\r\nControl=0x0" +
             std::to_string(control) + "\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\nPMin=" +
             std::to_string(msf[0]) + "\r\nPSec=" + std::to_string(msf[1]) + "\r\nPFrame=" + std::to_string(msf[2]) +
             "\r\nPLBA=" + std::to_string(int(pframes) - 150) + "\r\n";
    };
    const int control1 = IsData(disc.Tracks[0]) ? 4 : 0;
    // Points 0xa0 and 0xa1 hold a track number in the minute field. Multiplying by 4500, the
    // frames in a minute, makes Msf yield that number with zero seconds and frames: two tracks
    // give 9000, thus 2, 0, 0.
    entry(0, "0xa0", control1, 1 * 4500);
    entry(1, "0xa1", IsData(disc.Tracks.back()) ? 4 : 0, uint32_t(n) * 4500);
    entry(2, "0xa2", IsData(disc.Tracks.back()) ? 4 : 0, disc.LeadOut() + 150);
    for (size_t i = 0; i < n; ++i)
        entry(3 + i, std::to_string(i + 1), IsData(disc.Tracks[i]) ? 4 : 0, disc.Start(i) + 150);
    for (size_t i = 0; i < n; ++i) {
        const DiscTrack& track = disc.Tracks[i];
        t += "[TRACK " + std::to_string(i + 1) + "]\r\nMODE=" + std::to_string(IsData(track) ? track.Mode : 0) + "\r\n";
        // The first track must keep a Pregap of 0, because its start is LBA 0 and the unsigned
        // subtraction would wrap.
        if (withIndex0 && track.Pregap)
            t += "INDEX 0=" + std::to_string(disc.Start(i) - track.Pregap) + "\r\n";
        t += "INDEX 1=" + std::to_string(disc.Start(i)) + "\r\n";
    }
    return t;
}

void WriteCcdImage(const std::filesystem::path& ccdPath, const Disc& disc, bool withIndex0)
{
    WriteWholeFile(ccdPath, CcdText(disc, withIndex0));
    std::vector<uint8_t> img;
    // Going by LBA rather than by track writes the pregaps as zero sectors too, so sector lba sits
    // at byte lba * 2352 of the .img file.
    for (uint32_t lba = 0; lba < disc.LeadOut(); ++lba) {
        std::vector<uint8_t> sector = disc.SectorAt(lba);
        img.insert(img.end(), sector.begin(), sector.end());
    }
    std::filesystem::path imgPath = ccdPath;
    imgPath.replace_extension(".img");
    WriteWholeFile(imgPath, img.data(), img.size());
}

namespace {

// Builds the data file and appends to offsets where each track's first sector lands, after its
// pregap. With ten data sectors at stride 2048 and an audio track with a 150-sector pregap, the
// second offset is 20480 + 352800 = 373280.
std::vector<uint8_t> MdfData(const Disc& disc, uint32_t dataStride, std::vector<uint64_t>& offsets)
{
    std::vector<uint8_t> data;
    for (const DiscTrack& track : disc.Tracks) {
        // The pregap is kept in the data file before the track, as raw zeros.
        data.insert(data.end(), size_t(track.Pregap) * 2352, 0);
        offsets.push_back(data.size());
        for (const auto& sector : track.Raw) {
            // User data follows 12 sync and 4 header bytes, plus an 8-byte subheader in Mode 2
            // Form 1. A stride other than 2048 stores raw sectors, so dataStride should be 2048 or
            // 2352 to match the value MdsBytes records.
            if (IsData(track) && dataStride == 2048)
                Append(data, sector, track.Mode == 2 ? 24 : 16, 2048);
            else
                Append(data, sector, 0, 2352);
        }
    }
    return data;
}

}  // namespace

std::vector<uint8_t> MdsBytes(const Disc& disc, uint32_t dataStride, const std::string& dataName,
                              std::vector<uint64_t>* trackOffsets)
{
    std::vector<uint64_t> offsets;
    // Run for the offsets alone; the returned data is discarded here.
    MdfData(disc, dataStride, offsets);
    if (trackOffsets)
        *trackOffsets = offsets;
    const size_t n = disc.Tracks.size();
    const size_t entries = n + 3;
    // The blocks follow one another: header, session, entries, one extra block per track, footer,
    // name. Two tracks make 5 entries, so entries start at 112, extras at 512, the footer at 528
    // and the name at 544.
    const size_t sessionAt = 88;
    const size_t entriesAt = sessionAt + 24;
    const size_t extrasAt = entriesAt + 80 * entries;
    const size_t footerAt = extrasAt + 8 * n;
    const size_t nameAt = footerAt + 16;
    // The extra zero byte terminates the name.
    std::vector<uint8_t> b(nameAt + dataName.size() + 1, 0);
    std::memcpy(b.data(), "MEDIA DESCRIPTOR", 16);
    b[16] = 1;
    b[17] = 3;
    b[20] = 1;  // sessions
    Le32(b, 80, uint32_t(sessionAt));
    Le32(b, sessionAt + 0, uint32_t(-150));
    Le32(b, sessionAt + 4, disc.LeadOut());
    Le16(b, sessionAt + 8, 1);
    // The entry count is a single byte, and the next byte counts the three entries that are not
    // tracks.
    b[sessionAt + 10] = uint8_t(entries);
    b[sessionAt + 11] = 3;
    Le16(b, sessionAt + 12, 1);
    Le16(b, sessionAt + 14, uint16_t(n));
    Le32(b, sessionAt + 20, uint32_t(entriesAt));
    // Fills the fields common to all entries and returns the entry's offset, so that the track
    // loop can add the rest. The three lead entries keep zeros there.
    auto entry = [&](size_t index, uint8_t point, bool data, uint32_t pframes) {
        const size_t at = entriesAt + 80 * index;
        // ADR is in the high half and control in the low half, the reverse of the NRG items below.
        b[at + 2] = data ? 0x14 : 0x10;
        b[at + 4] = point;
        Msf(pframes, &b[at + 9]);
        return at;
    };
    entry(0, 0xA0, IsData(disc.Tracks[0]), 1 * 4500);
    entry(1, 0xA1, IsData(disc.Tracks.back()), uint32_t(n) * 4500);
    entry(2, 0xA2, IsData(disc.Tracks.back()), disc.LeadOut() + 150);
    for (size_t i = 0; i < n; ++i) {
        const DiscTrack& track = disc.Tracks[i];
        const size_t at = entry(3 + i, uint8_t(i + 1), IsData(track), disc.Start(i) + 150);
        b[at] = !IsData(track) ? 0xA9 : track.Mode == 1 ? 0xAA : 0xAB;
        Le32(b, at + 12, uint32_t(extrasAt + 8 * i));
        Le16(b, at + 16, uint16_t(IsData(track) ? dataStride : 2352));
        Le32(b, at + 36, disc.Start(i));
        Le64(b, at + 40, offsets[i]);
        Le32(b, at + 48, 1);
        // All tracks point at the same footer, since they share one data file.
        Le32(b, at + 52, uint32_t(footerAt));
        // The first track reports the 150 frames before LBA 0, whatever its Pregap field says.
        Le32(b, extrasAt + 8 * i, i == 0 ? 150 : track.Pregap);
        Le32(b, extrasAt + 8 * i + 4, uint32_t(track.Raw.size()));
    }
    Le32(b, footerAt, uint32_t(nameAt));
    std::memcpy(b.data() + nameAt, dataName.data(), dataName.size());
    return b;
}

void WriteMdsImage(const std::filesystem::path& mdsPath, const Disc& disc, uint32_t dataStride,
                   const std::string& dataName)
{
    // The descriptor and the data file come from separate MdfData runs, so both must get the same
    // disc and stride for the offsets to fit.
    std::vector<uint8_t> mds = MdsBytes(disc, dataStride, dataName);
    WriteWholeFile(mdsPath, mds.data(), mds.size());
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> data = MdfData(disc, dataStride, offsets);
    std::filesystem::path dataPath = mdsPath;
    // The wildcard stands for the descriptor's own base name: raw.mds goes with raw.mdf.
    if (dataName == "*.mdf")
        dataPath.replace_extension(".mdf");
    else
        dataPath.replace_filename(dataName);
    WriteWholeFile(dataPath, data.data(), data.size());
}

void WriteNrgImage(const std::filesystem::path& nrgPath, const Disc& disc)
{
    // Data tracks are stored as user data only (2048 bytes per sector), the
    // usual form for Mode 1, audio as raw frames.
    std::vector<uint8_t> file;
    std::vector<uint64_t> index0, index1, end;
    for (const DiscTrack& track : disc.Tracks) {
        // The pregap is stored at the track's own stride, unlike in the MDF data, where it is raw
        // for data tracks too.
        const size_t stride = IsData(track) ? 2048 : 2352;
        index0.push_back(file.size());
        file.insert(file.end(), size_t(track.Pregap) * stride, 0);
        index1.push_back(file.size());
        for (const auto& sector : track.Raw)
            Append(file, sector, IsData(track) ? (track.Mode == 2 ? 24 : 16) : 0, stride);
        end.push_back(file.size());
    }
    // Taken before a chunk is appended: this is the offset the footer stores to lead a reader to
    // the first chunk.
    const uint64_t chunks = file.size();
    const size_t n = disc.Tracks.size();

    std::vector<uint8_t> cue;
    // One 8-byte CUEX item. Two tracks give a lead-in, two items each and a lead-out: 6 items, 48
    // bytes.
    auto item = [&](uint8_t controlAdr, uint8_t track, uint8_t index, int32_t lba) {
        cue.push_back(controlAdr);
        cue.push_back(track);
        cue.push_back(index);
        cue.push_back(0);
        Be(cue, uint32_t(lba), 4);
    };
    const uint8_t first = IsData(disc.Tracks[0]) ? 0x41 : 0x01;
    item(first, 0x00, 0, -150);  // lead-in
    for (size_t i = 0; i < n; ++i) {
        const uint8_t ca = IsData(disc.Tracks[i]) ? 0x41 : 0x01;
        const int32_t start = int32_t(disc.Start(i));
        // Index 0 marks the start of the pregap. The first track has it at -150; a later track
        // without a pregap gets the same LBA for both indexes.
        item(ca, Bcd(unsigned(i + 1)), 0, i == 0 ? -150 : start - int32_t(disc.Tracks[i].Pregap));
        item(ca, Bcd(unsigned(i + 1)), 1, start);
    }
    item(IsData(disc.Tracks.back()) ? 0x41 : 0x01, 0xAA, 1, int32_t(disc.LeadOut()));
    Text(file, "CUEX");
    Be(file, cue.size(), 4);
    file.insert(file.end(), cue.begin(), cue.end());

    // A 22-byte head, with first and last track in its final two bytes, then 42 bytes per track:
    // 106 for two tracks. The length word can be filled in once the records are appended.
    std::vector<uint8_t> dao(22, 0);
    dao[20] = 1;
    dao[21] = uint8_t(n);
    for (size_t i = 0; i < n; ++i) {
        const DiscTrack& track = disc.Tracks[i];
        std::vector<uint8_t> record(12, 0);  // no ISRC
        Be(record, IsData(track) ? 2048 : 2352, 2);
        record.push_back(IsData(track) ? (track.Mode == 2 ? 0x02 : 0x00) : 0x07);
        record.push_back(0);
        record.push_back(0);
        record.push_back(1);
        Be(record, index0[i], 8);
        Be(record, index1[i], 8);
        Be(record, end[i], 8);
        dao.insert(dao.end(), record.begin(), record.end());
    }
    // The body's first word repeats its length, as the format's writers do.
    dao[0] = uint8_t(dao.size() >> 24);
    dao[1] = uint8_t(dao.size() >> 16);
    dao[2] = uint8_t(dao.size() >> 8);
    dao[3] = uint8_t(dao.size());
    Text(file, "DAOX");
    Be(file, dao.size(), 4);
    file.insert(file.end(), dao.begin(), dao.end());
    Text(file, "SINF");
    Be(file, 4, 4);
    Be(file, n, 4);
    Text(file, "MTYP");
    Be(file, 4, 4);
    Be(file, 1, 4);
    Text(file, "END!");
    Be(file, 0, 4);
    // The footer is the last 12 bytes: the tag and a 64-bit chunk offset.
    Text(file, "NER5");
    Be(file, chunks, 8);
    WriteWholeFile(nrgPath, file.data(), file.size());
}

std::vector<uint8_t> MakeIsoImage(const std::filesystem::path& workDir, const std::string& volumeId, int fileCount)
{
    // The volume id also names the source folder and the ISO, so images with different ids can
    // share one workDir.
    const std::filesystem::path tree = workDir / ("tree_" + volumeId);
    std::filesystem::create_directories(tree / "sub");
    for (int i = 0; i < fileCount; ++i) {
        // Sizes of 3000, 4500, 6000 and so on leave the last sector of a file partly filled, and
        // the letter differs between neighbouring files.
        std::string body(size_t(3000 + i * 1500), char('a' + i % 26));
        WriteWholeFile(tree / (i % 2 ? "sub" : "") / ("file" + std::to_string(i) + ".txt"), body);
    }
    const std::filesystem::path iso = workDir / (volumeId + ".iso");
    CommandResult made = RunCommand("xorriso -as mkisofs -quiet -V " + volumeId + " -o " + ShellQuote(iso.string()) +
                                    " " + ShellQuote(tree.string()));
    // A failed run is reported but does not stop here; the read below still takes place.
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return ReadWholeFile(iso);
}

}  // namespace orvel::test
