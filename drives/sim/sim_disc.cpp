/*
 * Models a disc as a track list, runs of sectors that point into files, and a map of sectors
 * written since, which wins over the files. ReadStored picks where a sector comes from, and
 * ReadUser and ReadRaw convert it to 2048 or 2352 bytes. NextWritable derives the append position
 * from the last track, the open-session flag and the session gap. Image files are referenced by
 * path and not copied, so a saved state needs them to stay in place.
 */
#include "drives/sim/sim_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "imagefiles/edc_ecc.h"
#include "imagefiles/raw_sector.h"

namespace orvel::sim {

namespace {

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;
// Lead-in, first lead-out and pre-gap of a CD session, in blocks.
constexpr int32_t kFirstSessionGap = 6750 + 4500 + 150;
// By these sums a second CD session starts 11400 blocks after the first ends, and a third starts
// 6900 blocks after the second.
constexpr int32_t kLaterSessionGap = 2250 + 4500 + 150;

// Holds for 0 to 99: 59 becomes 5 * 16 + 9, which is 0x59.
uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) * 16 + value % 10); }

bool FileSize(const std::string& path, uint64_t* size)
{
    struct stat info {};
    // Directories and devices are turned away here, so the size taken below is that of a regular
    // file.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t length)
{
    // pread may return fewer bytes than asked for, so the loop goes on until the length is used
    // up. Reaching the end of the file counts as failure: a sector cut short by the file's end is
    // not padded.
    while (length != 0) {
        ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n <= 0) return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string Trim(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// The user data of a stored raw sector: Mode 1 from byte 16, Mode 2 Form 1
// from byte 24.
const uint8_t* UserDataOf(const std::vector<uint8_t>& stored)
{
    if (stored.size() == kUserSector) return stored.data();
    // Byte 15 of a raw sector is the mode byte of its header. Mode 2 has an 8-byte sub-header
    // before the data, hence 24 and not 16.
    return stored.data() + (stored[15] == 2 ? 24 : 16);
}

}  // namespace

// A range test, which relies on the three CD profiles having neighbouring values.
bool IsCdProfile(uint16_t profile) { return profile >= kCdRom && profile <= kCdRw; }

// Lists the exceptions, so a new read-only profile must be added here or it will count as
// recordable.
bool IsRecordable(uint16_t profile) { return profile != kCdRom && profile != kDvdRom && profile != kNoMedia; }

bool IsErasable(uint16_t profile)
{
    return profile == kCdRw || profile == kDvdRwOverwrite || profile == kDvdRwSequential || profile == kDvdPlusRw;
}

bool IsRandomWritable(uint16_t profile) { return profile == kDvdPlusRw || profile == kDvdRwOverwrite; }

uint16_t ProfileFromName(const std::string& name)
{
    static const std::pair<const char*, uint16_t> kNames[] = {
        {"none", kNoMedia},      {"CD-ROM", kCdRom},         {"CD-R", kCdR},
        {"CD-RW", kCdRw},        {"DVD-ROM", kDvdRom},       {"DVD-R", kDvdR},
        {"DVD-RW", kDvdRwSequential}, {"DVD-RW-RO", kDvdRwOverwrite}, {"DVD+RW", kDvdPlusRw},
        {"DVD+R", kDvdPlusR},
    };
    for (const auto& [text, value] : kNames)
        if (name == text) return value;
    // Base 0 accepts decimal and hexadecimal: "27" and "0x1B" both give the DVD+R profile.
    // Trailing text or a value above 0xFFFF makes the name unknown.
    char* end = nullptr;
    unsigned long value = std::strtoul(name.c_str(), &end, 0);
    if (!name.empty() && end && *end == 0 && value <= 0xFFFF) return static_cast<uint16_t>(value);
    return 0xFFFF;
}

int32_t SessionGap(uint16_t profile, int closedSessions)
{
    if (!IsCdProfile(profile)) return 0;
    // The longer gap applies while at most one session exists, because it includes the first
    // session's longer lead-out.
    return closedSessions <= 1 ? kFirstSessionGap : kLaterSessionGap;
}

void LbaToMsf(int32_t lba, uint8_t* m, uint8_t* s, uint8_t* f)
{
    // The offset puts block 0 at 00:02:00 and block 16 at 00:02:16. Block -150 is 00:00:00, and
    // block -151 gives -1 frames, which wraps to 99:59:74.
    int32_t frames = lba + 150;
    if (frames < 0) frames += 450000;  // the pre-gap of the first track counts from 90:00:00 down
    *m = static_cast<uint8_t>(frames / 4500);
    *s = static_cast<uint8_t>((frames / 75) % 60);
    *f = static_cast<uint8_t>(frames % 75);
}

// The inverse for times from 00:00:00 on: 00:02:16 gives block 16, and 00:00:00 gives -150, where
// the first pre-gap starts.
int32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f) { return (int32_t{m} * 60 + s) * 75 + f - 150; }

void SimDisc::MakeBlank(uint16_t newProfile, uint32_t newCapacity)
{
    profile = newProfile;
    capacity = newCapacity;
    // Of the media made here only DVD+RW starts unformatted; writes to it are refused until FORMAT
    // UNIT, or LoadIso, sets the flag.
    formatted = !(newProfile == kDvdPlusRw);
    finalized = false;
    tracks.clear();
    sources.clear();
    written.clear();
}

bool SimDisc::LoadIso(const std::string& path, uint16_t newProfile, std::string* error)
{
    uint64_t size = 0;
    if (!FileSize(path, &size) || size < kUserSector) {
        *error = "cannot read " + path;
        return false;
    }
    // A tail shorter than a sector is dropped: 5000 bytes give 2 blocks. The upper limit keeps the
    // count within the signed 32-bit block addresses.
    uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(size / kUserSector, 0x7FFFFFFF));
    // Read-only media become exactly as large as the image. Other media hold at least 359849
    // blocks, so a small image leaves free space.
    MakeBlank(newProfile, std::max<uint32_t>(blocks, newProfile == kCdRom || newProfile == kDvdRom ? 0 : 359849));
    formatted = true;
    if (newProfile == kCdRom || newProfile == kDvdRom) capacity = blocks;
    SimTrack track;
    track.length = blocks;
    tracks.push_back(track);
    sources.push_back(SimSource{0, blocks, 0, kUserSector, kUserSector, path});
    // Random-writable media have no sessions to close and stay writable; the others count as
    // complete discs.
    finalized = !IsRandomWritable(newProfile);
    return true;
}

bool SimDisc::AppendIsoSession(const std::string& path, std::string* error)
{
    uint64_t size = 0;
    if (!FileSize(path, &size) || size < kUserSector) {
        *error = "cannot read " + path;
        return false;
    }
    uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(size / kUserSector, 0x7FFFFFFF));
    // Already includes the session gap: after a first CD session of 1000 blocks this is 1000 +
    // 11400 = 12400.
    int32_t start = NextWritable();
    // Added in 64 bits, so a large start and block count cannot wrap round and pass the test.
    if (start < 0 || uint64_t(start) + blocks > capacity) {
        *error = "the session does not fit on the disc";
        return false;
    }
    SimTrack track;
    // Number and session are both taken from the last track, so they must be read before the new
    // one is appended.
    track.number = LastTrackNumber() + 1;
    track.session = SessionCount() + 1;
    track.start = start;
    track.length = blocks;
    tracks.push_back(track);
    sources.push_back(SimSource{start, blocks, 0, kUserSector, kUserSector, path});
    return true;
}

bool SimDisc::LoadBinCue(const std::string& cuePath, uint16_t newProfile, std::string* error)
{
    std::ifstream cue(cuePath);
    if (!cue) {
        *error = "cannot read " + cuePath;
        return false;
    }
    // Without a slash find_last_of returns npos, and adding 1 gives 0. The folder is then empty
    // and the data file is looked up in the working directory.
    std::string folder = cuePath.substr(0, cuePath.find_last_of('/') + 1);
    std::string binPath;
    // Tracks are gathered here and the disc is replaced only after the last check, so a bad cue
    // sheet leaves the old disc as it was.
    std::vector<SimTrack> found;
    std::string line;
    while (std::getline(cue, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "FILE") {
            size_t open = line.find('"'), close = line.rfind('"');
            // With a single quote on the line both searches find the same place, which the
            // comparison of close with open catches.
            if (!binPath.empty() || open == std::string::npos || close <= open) {
                *error = "only one quoted FILE per cue sheet is simulated";
                return false;
            }
            binPath = line.substr(open + 1, close - open - 1);
            if (binPath.empty() || binPath[0] != '/') binPath = folder + binPath;
        } else if (keyword == "TRACK") {
            int number = 0;
            std::string kind;
            words >> number >> kind;
            if (number < 1 || number > 99 || found.size() >= 99) {
                *error = "bad TRACK line";
                return false;
            }
            SimTrack track;
            track.number = number;
            track.control = kind == "AUDIO" ? 0 : 4;
            track.mode = kind == "AUDIO" ? 0 : kind.rfind("MODE2", 0) == 0 ? 2 : 1;
            // AUDIO tracks carry no size suffix and are 2352 bytes per sector anyway.
            if (kind.find("/2352") == std::string::npos && kind != "AUDIO") {
                *error = "only 2352-byte tracks are simulated from a cue sheet";
                return false;
            }
            found.push_back(track);
        } else if (keyword == "INDEX" && !found.empty()) {
            int index = -1, m = 0, s = 0, f = 0;
            char c1 = 0, c2 = 0;
            words >> index >> m >> c1 >> s >> c2 >> f;
            // Cue times count from the start of the data file, so the 150-frame offset is not
            // taken off: 00:10:05 is block 755. Other index numbers are ignored.
            if (index == 1) found.back().start = (m * 60 + s) * 75 + f;
        }
    }
    uint64_t size = 0;
    if (found.empty() || binPath.empty() || !FileSize(binPath, &size)) {
        *error = "the cue sheet names no readable data file or no track";
        return false;
    }
    uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(size / kRawSector, 0x7FFFFFFF));
    for (size_t i = 0; i < found.size(); ++i) {
        // A track runs to the next one's INDEX 01, so that one's pre-gap falls to this track.
        // Starts 0 and 755 in a file of 2000 blocks give lengths 755 and 1245.
        int32_t end = i + 1 < found.size() ? found[i + 1].start : static_cast<int32_t>(blocks);
        if (found[i].start < 0 || end < found[i].start || end > static_cast<int32_t>(blocks)) {
            *error = "track times out of order or past the data file";
            return false;
        }
        found[i].length = static_cast<uint32_t>(end - found[i].start);
    }
    MakeBlank(newProfile, blocks);
    tracks = found;
    // One run serves all tracks, since a block's place in the file equals its address on the disc.
    sources.push_back(SimSource{0, blocks, 0, kRawSector, kRawSector, binPath});
    finalized = true;
    return true;
}

SimFileCache::~SimFileCache()
{
    for (auto& [path, fd] : open_)
        if (fd >= 0) ::close(fd);
}

int SimFileCache::Get(const std::string& path)
{
    auto hit = open_.find(path);
    // The hit may be -1 from an earlier failed open, so a missing file is not tried again as long
    // as this cache lives.
    if (hit != open_.end()) return hit->second;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    open_[path] = fd;
    return fd;
}

const SimSource* SimDisc::SourceAt(int32_t lba) const
{
    // The first matching run wins. The end is computed in 64 bits because start plus count may
    // pass the signed 32-bit range.
    for (const SimSource& source : sources)
        if (lba >= source.start && int64_t(lba) < int64_t(source.start) + source.count) return &source;
    return nullptr;
}

bool SimDisc::ReadSource(const SimSource& source, int32_t lba, uint8_t* out, uint32_t length, uint32_t skip) const
{
    int fd = files_.Get(source.path);
    if (fd < 0) return false;
    // For a raw source that starts at block 0, block 10 begins at 10 * 2352 = 23520 bytes past the
    // source's offset.
    uint64_t offset = source.offset + uint64_t(lba - source.start) * source.stride + skip;
    return ReadAt(fd, offset, out, length);
}

bool SimDisc::ReadStored(int32_t lba, std::vector<uint8_t>* out) const
{
    // Written sectors come first, so that an overwritten block of a loaded image returns its new
    // content.
    auto hit = written.find(lba);
    if (hit != written.end()) {
        *out = hit->second;
        return true;
    }
    const SimSource* source = SourceAt(lba);
    // A block can lie inside a track and still have no bytes, as on a freshly formatted DVD+RW.
    // The drive reports that as a medium error.
    if (source == nullptr) return false;
    out->assign(source->sectorSize, 0);
    return ReadSource(*source, lba, out->data(), source->sectorSize, 0);
}

bool SimDisc::ReadUser(int32_t lba, uint8_t* out) const
{
    // The common case, a sector of a loaded ISO, goes straight to the caller.
    if (written.empty() || written.find(lba) == written.end()) {
        const SimSource* source = SourceAt(lba);
        // Raw sources do not qualify, because their user data must first be cut out of the stored
        // sector below.
        if (source != nullptr && source->sectorSize == kUserSector) return ReadSource(*source, lba, out, kUserSector, 0);
    }
    std::vector<uint8_t> stored;
    if (!ReadStored(lba, &stored)) return false;
    if (stored.size() == kUserSector) {
        std::memcpy(out, stored.data(), kUserSector);
        return true;
    }
    if (stored.size() != kRawSector) return false;
    std::memcpy(out, UserDataOf(stored), kUserSector);
    return true;
}

bool SimDisc::ReadRaw(int32_t lba, uint8_t* out) const
{
    std::vector<uint8_t> stored;
    if (!ReadStored(lba, &stored)) return false;
    if (stored.size() == kRawSector) {
        std::memcpy(out, stored.data(), kRawSector);
        return true;
    }
    if (stored.size() != kUserSector) return false;
    // What a drive reads back from a Mode 1 sector it holds as user data.
    std::memset(out, 0, kRawSector);
    // Together with the zero bytes on either side this forms the 12-byte sync pattern.
    std::memset(out + 1, 0xFF, 10);
    uint8_t m, s, f;
    LbaToMsf(lba, &m, &s, &f);
    out[12] = Bcd(m);
    out[13] = Bcd(s);
    out[14] = Bcd(f);
    out[15] = 1;
    std::memcpy(out + 16, stored.data(), kUserSector);
    // The order matters: the EDC covers bytes 0 to 2063 and is stored low byte first, the P parity
    // covers the EDC, and the Q parity covers the P parity.
    uint32_t edc = ComputeEdc(out, 2064);
    for (int i = 0; i < 4; ++i) out[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
    ComputeEccP(out + 12);
    ComputeEccQ(out + 12);
    return true;
}

const SimTrack* SimDisc::TrackAt(int32_t lba) const
{
    for (const SimTrack& track : tracks) {
        // A reserved track owns its whole reservation, even the part not written yet.
        uint32_t extent = std::max(track.length, track.reserved);
        if (lba >= track.start && int64_t(lba) < int64_t(track.start) + extent) return &track;
    }
    return nullptr;
}

int SimDisc::LastTrackNumber() const { return tracks.empty() ? 0 : tracks.back().number; }

// Like LastTrackNumber this trusts the last list entry to be the newest, so tracks must be
// appended in recording order.
int SimDisc::SessionCount() const { return tracks.empty() ? 0 : tracks.back().session; }

bool SimDisc::HasOpenTrack() const { return !tracks.empty() && !tracks.back().closed; }

bool SimDisc::SessionOpen() const
{
    // Tracks of the last session that is not closed yet: the session of an
    // open track, or a session whose closing has not been recorded.
    return HasOpenTrack() || openSession;
}

int32_t SimDisc::RecordedEnd() const
{
    int32_t end = 0;
    // A reservation counts in full: a track of 200 blocks with 500 reserved ends at block 500 from
    // its start.
    for (const SimTrack& track : tracks)
        end = std::max<int32_t>(end, track.start + static_cast<int32_t>(std::max(track.length, track.reserved)));
    return end;
}

int32_t SimDisc::NextWritable() const
{
    if (IsRandomWritable(profile)) return 0;
    if (tracks.empty()) return 0;
    const SimTrack& last = tracks.back();
    // An open track goes on where its data ends, even if more blocks are reserved.
    if (!last.closed) return last.start + static_cast<int32_t>(last.length);
    // The next track of the same session: after a track-at-once track of 300 blocks from block 0
    // this is 300 + 152 = 452.
    if (SessionOpen()) return RecordedEnd() + static_cast<int32_t>(last.gapAfter);
    // A new session: the same 300 blocks on CD give 300 + 11400 = 11700, while on DVD the gap is
    // 0.
    return RecordedEnd() + SessionGap(profile, SessionCount());
}

int32_t SimDisc::DataEnd() const
{
    // The map is sorted by address, so its last key is the highest block written. Tracks do not
    // count, and a formatted disc without data gives 0.
    int32_t end = written.empty() ? 0 : written.rbegin()->first + 1;
    for (const SimSource& source : sources) end = std::max<int32_t>(end, source.start + static_cast<int32_t>(source.count));
    return end;
}

bool SimDisc::Save(const std::string& path, std::string* error) const
{
    std::ofstream out(path, std::ios::trunc);
    out << "orvel-simdrive 1\n";
    out << "profile " << profile << "\ncapacity " << capacity << "\nformatted " << formatted << "\nfinalized "
        << finalized << "\nopen-session " << openSession << "\n";
    for (const SimTrack& t : tracks)
        out << "track " << t.number << ' ' << t.session << ' ' << t.start << ' ' << t.length << ' ' << int(t.control)
            << ' ' << int(t.mode) << ' ' << t.closed << ' ' << t.reserved << ' ' << t.gapAfter << '\n';
    // The path comes last because it may contain spaces; Load takes the rest of the line for it.
    for (const SimSource& s : sources)
        out << "source " << s.start << ' ' << s.count << ' ' << s.offset << ' ' << s.stride << ' ' << s.sectorSize << ' '
            << s.path << '\n';
    out.close();
    std::ofstream sectors(path + ".sectors", std::ios::binary | std::ios::trunc);
    for (const auto& [lba, bytes] : written) {
        uint8_t header[8];
        // Each record is address, size and bytes, numbers low byte first: block 16 with 2048 bytes
        // starts 10 00 00 00 00 08 00 00. Negative pre-gap addresses survive the casts here and in
        // Load.
        uint32_t address = static_cast<uint32_t>(lba), size = static_cast<uint32_t>(bytes.size());
        for (int i = 0; i < 4; ++i) {
            header[i] = static_cast<uint8_t>(address >> (8 * i));
            header[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        }
        sectors.write(reinterpret_cast<const char*>(header), 8);
        sectors.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    sectors.close();
    // Both streams are closed before this test, so a failure to flush the last buffered bytes is
    // noticed too.
    if (!out || !sectors) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool SimDisc::Load(const std::string& path, std::string* error)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line) || line != "orvel-simdrive 1") {
        *error = path + " is not a simulated drive's state file";
        return false;
    }
    // Filled separately and moved over at the end, so a failed load leaves the current disc alone.
    SimDisc disc;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        // A line whose key matches none of these branches is skipped without an error.
        if (key == "profile") words >> disc.profile;
        else if (key == "capacity") words >> disc.capacity;
        else if (key == "formatted") words >> disc.formatted;
        else if (key == "finalized") words >> disc.finalized;
        else if (key == "open-session") words >> disc.openSession;
        else if (key == "track") {
            SimTrack t;
            // Read as int, because extraction into a uint8_t would take a single character and not
            // a number.
            int control = 0, mode = 0;
            words >> t.number >> t.session >> t.start >> t.length >> control >> mode >> t.closed >> t.reserved;
            // State files of older runs end the line before the gap.
            if (!words.fail() && !(words >> t.gapAfter)) {
                // The failed read also set the stream's fail state; clearing it leaves the check
                // below to judge the required fields alone.
                t.gapAfter = 0;
                words.clear();
            }
            t.control = static_cast<uint8_t>(control);
            t.mode = static_cast<uint8_t>(mode);
            if (words.fail() || t.number < 1 || t.number > 99 || disc.tracks.size() >= 99) {
                *error = "bad track line in " + path;
                return false;
            }
            disc.tracks.push_back(t);
        } else if (key == "source") {
            SimSource s;
            words >> s.start >> s.count >> s.offset >> s.stride >> s.sectorSize;
            std::getline(words, s.path);
            s.path = Trim(s.path);
            if (words.fail() && s.path.empty()) {
                *error = "bad source line in " + path;
                return false;
            }
            // ReadUser and ReadRaw can convert only these two sizes.
            if (s.sectorSize != kUserSector && s.sectorSize != kRawSector) {
                *error = "bad sector size in " + path;
                return false;
            }
            disc.sources.push_back(s);
        }
    }
    // If the companion file is missing the loop ends at once and the disc has no written sectors.
    std::ifstream sectors(path + ".sectors", std::ios::binary);
    uint8_t header[8];
    while (sectors.read(reinterpret_cast<char*>(header), 8)) {
        uint32_t address = 0, size = 0;
        for (int i = 0; i < 4; ++i) {
            address |= uint32_t{header[i]} << (8 * i);
            size |= uint32_t{header[4 + i]} << (8 * i);
        }
        // Checked before the buffer is allocated, so a damaged size cannot ask for gigabytes.
        if (size != kUserSector && size != kRawSector) {
            *error = "bad sector record in " + path + ".sectors";
            return false;
        }
        std::vector<uint8_t> bytes(size);
        if (!sectors.read(reinterpret_cast<char*>(bytes.data()), size)) {
            *error = "short sector record in " + path + ".sectors";
            return false;
        }
        disc.written[static_cast<int32_t>(address)] = std::move(bytes);
    }
    *this = std::move(disc);
    return true;
}

bool SimDisc::ExportIso(const std::string& path, std::string* error) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    int32_t end = 0;
    for (const SimTrack& track : tracks)
        if (track.control & 4) end = std::max<int32_t>(end, track.start + static_cast<int32_t>(track.length));
    std::vector<uint8_t> sector(kUserSector);
    // Block n must land at byte n * 2048, so audio tracks, session gaps and unreadable sectors are
    // written as zeros and not left out. A second session at block 12400 thus begins at byte
    // 25395200.
    for (int32_t lba = 0; lba < end; ++lba) {
        const SimTrack* track = TrackAt(lba);
        if (track == nullptr || !(track->control & 4) || !ReadUser(lba, sector.data()))
            std::fill(sector.begin(), sector.end(), 0);
        out.write(reinterpret_cast<const char*>(sector.data()), kUserSector);
    }
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool SimDisc::ExportBinCue(const std::string& binPath, const std::string& cuePath, std::string* error) const
{
    std::ofstream bin(binPath, std::ios::binary | std::ios::trunc);
    std::ofstream cue(cuePath, std::ios::trunc);
    std::string binName = binPath.substr(binPath.find_last_of('/') + 1);
    cue << "FILE \"" << binName << "\" BINARY\n";
    std::vector<uint8_t> sector(kRawSector);
    // Counts the blocks put into the BIN file, and hides the member map of the same name in this
    // method.
    uint32_t written = 0;
    for (const SimTrack& track : tracks) {
        char index[16];
        // Index times follow the position in the file and not the disc address, since gaps between
        // sessions are not written. Block 755 of the file prints as 00:10:05.
        std::snprintf(index, sizeof index, "%02u:%02u:%02u", written / 4500, (written / 75) % 60, written % 75);
        const char* kind = track.control & 4 ? (track.mode == 2 ? "MODE2/2352" : "MODE1/2352") : "AUDIO";
        char number[4];
        std::snprintf(number, sizeof number, "%02d", track.number);
        cue << "  TRACK " << number << ' ' << kind << "\n    INDEX 01 " << index << "\n";
        for (uint32_t i = 0; i < track.length; ++i) {
            if (!ReadRaw(track.start + static_cast<int32_t>(i), sector.data())) std::fill(sector.begin(), sector.end(), 0);
            bin.write(reinterpret_cast<const char*>(sector.data()), kRawSector);
        }
        // The run-out and pregap a drive leaves between tracks written at
        // once are blocks of the disc: empty Mode 2 sectors, so that the next
        // track lies in the file where it lies on the disc.
        const int32_t gapStart = track.start + static_cast<int32_t>(track.length);
        for (uint32_t i = 0; i < track.gapAfter; ++i) {
            std::fill(sector.begin(), sector.end(), 0);
            LayRawSectorHeader(sector.data(), static_cast<uint32_t>(gapStart + static_cast<int32_t>(i) + 150), 2);
            // Clears everything after the sync and header, whatever the call above placed there.
            std::fill(sector.begin() + 16, sector.end(), 0);
            bin.write(reinterpret_cast<const char*>(sector.data()), kRawSector);
        }
        // The gap is counted too: a first track of 300 blocks with a gap of 152 puts the next
        // INDEX 01 at 00:06:02.
        written += track.length + track.gapAfter;
    }
    if (!bin || !cue) {
        *error = "cannot write " + binPath;
        return false;
    }
    return true;
}

}  // namespace orvel::sim
