// Where the record of a stopped save is looked for, and how each place is
// opened: beside the image's name, beside its other names in that folder,
// and where the mark on the image file names it; only a regular file is
// opened, never through a link the mark leads to, never waiting on it, and
// only its header is read here.
#include <dirent.h>
#include <fcntl.h>

#include "imagefiles/record_mark.h"

#include "imagefiles/save_record_recovery_parts.h"

namespace orvel::save_record::recovery {

Header ParseHeader(const uint8_t* bytes, uint64_t size)
{
    Header header;
    if (size < 8)
        return header;
    if (HasMagic(bytes, kHeaderMagic))
        header.Version = 4;
    else if (HasMagic(bytes, kWholePiecesHeaderMagic))
        header.Version = 3;
    else if (HasMagic(bytes, kPiecesHeaderMagic))
        header.Version = 2;
    else if (HasMagic(bytes, kSlotsHeaderMagic))
        header.Version = 1;
    else
        return header;
    const size_t crcAt = header.Version >= 3 ? kHeaderCrcAt : kOldHeaderCrcAt;
    if (size < crcAt + 4 || Get32(bytes + crcAt) != Checksum(bytes, crcAt) || Get32(bytes + kSectorAt) != kSector)
        return header;
    header.Intact = true;
    header.Device = Get64(bytes + kDeviceAt);
    header.Inode = Get64(bytes + kInodeAt);
    header.OldLength = Get64(bytes + kOldLengthAt);
    if (header.Version >= 3) {
        header.Layout = {true, static_cast<int64_t>(Get64(bytes + kSixteenAt)), Get32(bytes + kStrideAt),
                         bytes[kCompletionAt], bytes[kSystemAreaAt] != 0};
        header.Fingerprint = Get32(bytes + kFingerprintAt);
    }
    if (header.Version >= 4 && size >= kGrownUsed &&
        std::any_of(bytes + kGrownToAt, bytes + kGrownUsed, [](uint8_t b) { return b != 0; })) {
        const bool holds = Get32(bytes + kGrownCrcAt) == Checksum(bytes, kGrownCrcAt);
        header.Grown = holds ? Header::Growth::Noted : Header::Growth::Damaged;
        header.GrownTo = Get64(bytes + kGrownToAt);
        header.Settled = Get64(bytes + kSettledAt);
    }
    return header;
}

bool OpenRecord(const std::string& path, RecordFile& record, bool lookThroughLink)
{
    record.Path = path;
    struct stat link{};
    if (::lstat(path.c_str(), &link) != 0)
        return false;
    record.Link = S_ISLNK(link.st_mode);
    if (record.Link && !lookThroughLink)
        return true;
    // Only a regular file is ever opened: opening a device, even to look,
    // can act on it (a tape rewinds, a modem answers).
    struct stat target{};
    if (record.Link ? ::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) : !S_ISREG(link.st_mode))
        return true;
    // A link is only looked through, to tell the user what it leads to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (record.Link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (S_ISREG(link.st_mode))
            record.Unreadable = std::strerror(errno);
        return true;
    }
    if (::fstat(fd, &record.Info) != 0 || !S_ISREG(record.Info.st_mode)) {
        ::close(fd);
        return true;
    }
    record.Regular = true;
    record.File.Adopt(fd);
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    record.Head.resize(static_cast<size_t>(std::min(size, kHeaderBytes)));
    errno = 0;
    const int64_t got = record.File.ReadAt(record.Head.data(), record.Head.size(), 0);
    if (got != static_cast<int64_t>(record.Head.size()))
        record.Unreadable = errno ? std::strerror(errno) : "it ends before its size";
    record.Head.resize(static_cast<size_t>(std::max<int64_t>(0, got)));
    record.Parsed = ParseHeader(record.Head.data(), record.Head.size());
    return true;
}

bool NamesImage(const Header& header, const struct stat& image)
{
    return header.Intact && header.Device == static_cast<uint64_t>(image.st_dev) &&
           header.Inode == static_cast<uint64_t>(image.st_ino);
}

bool Trusted(const RecordFile& record)
{
    return record.Regular && !record.Link && record.Info.st_uid == ::geteuid() &&
           record.Info.st_nlink == 1;
}

constexpr char kSuffix[] = ".orvel-save";
constexpr size_t kSuffixBytes = sizeof kSuffix - 1;

// Records of other names in the image's folder that name the image: made
// through a hard link of another name, or before the image was renamed.
std::vector<std::string> OtherRecordsOf(const std::string& primary, const struct stat& image)
{
    std::vector<std::string> found;
    const size_t slash = primary.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : primary.substr(0, slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    const size_t suffix = kSuffixBytes;
    int looked = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= suffix + 1 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
            continue;
        const std::string path = (folder.back() == '/' ? folder : folder + "/") + name;
        if (path == primary)
            continue;
        if (++looked > kMostCandidates)
            break;
        RecordFile record;
        if (OpenRecord(path, record) && record.Regular && !record.Link && NamesImage(record.Parsed, image))
            found.push_back(path);
    }
    ::closedir(dir);
    return found;
}

MarkState StateOfMark(const std::string& marked)
{
    if (marked.empty())
        return MarkState::None;
    struct stat info{};
    if (::lstat(marked.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? MarkState::Gone : MarkState::There;
    return MarkState::There;
}

// The records of the locked file: beside the name it was opened by, those
// of other names in its folder that name it, and the one its mark names,
// last when it is gone.
std::vector<Candidate> RecordsOf(const std::string& primary, const std::string& marked, const struct stat& image)
{
    std::vector<Candidate> candidates;
    struct stat info{};
    if (::lstat(primary.c_str(), &info) == 0)
        candidates.push_back({primary, Lies::BesideThisName});
    for (std::string& other : OtherRecordsOf(primary, image))
        candidates.push_back({std::move(other), Lies::BesideAnotherName});
    const bool listed = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return c.Path == marked; });
    const MarkState mark = StateOfMark(marked);
    if (!listed && mark != MarkState::None)
        candidates.push_back({marked, Lies::WhereMarked, mark == MarkState::Gone});
    return candidates;
}

}  // namespace orvel::save_record::recovery

namespace orvel::save_record {

using namespace recovery;

std::string RecordBeside(const std::string& imagePath)
{
    const std::string primary = RecordPathFor(imagePath);
    struct stat info{};
    if (::lstat(primary.c_str(), &info) == 0)
        return primary;
    struct stat image{};
    if (::stat(imagePath.c_str(), &image) != 0)
        return {};
    // A record the image's mark names for this very file is its own.
    const std::string marked = MarkedRecord(imagePath);
    if (StateOfMark(marked) == MarkState::There) {
        RecordFile record;
        if (OpenRecord(marked, record, false) && record.Regular && !record.Link && NamesImage(record.Parsed, image))
            return marked;
    }
    const std::vector<std::string> others = OtherRecordsOf(primary, image);
    return others.empty() ? std::string() : others.front();
}


}  // namespace orvel::save_record
