#include "platform/extract_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file.h"

namespace orvel::platform {

ExtractFolder::~ExtractFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ExtractFolder::Open(const std::string& path)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0;
}

ExtractFolder::Entry ExtractFolder::Lookup(const std::string& name) const
{
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Entry::None;
    if (S_ISLNK(st.st_mode))
        return Entry::Link;
    if (S_ISDIR(st.st_mode))
        return Entry::Folder;
    if (S_ISREG(st.st_mode))
        return Entry::File;
    return Entry::Other;
}

ExtractFolder::FileTarget ExtractFolder::TargetForFile(const std::string& name, bool overwrite) const
{
    switch (Lookup(name)) {
    case Entry::None:
        return FileTarget::Write;
    case Entry::File:
    case Entry::Link:
        return overwrite ? FileTarget::Write : FileTarget::Keep;
    case Entry::Folder:
    case Entry::Other:
        break;
    }
    return FileTarget::Refuse;
}

bool ExtractFolder::Identity(const std::string& name, uint64_t* device, uint64_t* inode) const
{
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    *device = static_cast<uint64_t>(st.st_dev);
    *inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool ExtractFolder::HoldsFile(const std::string& name, const FileStatus& source) const
{
    uint64_t device = 0;
    uint64_t inode = 0;
    return Identity(name, &device, &inode) && device == static_cast<uint64_t>(source.device) &&
           inode == static_cast<uint64_t>(source.inode);
}

bool ExtractFolder::EnterFolder(const std::string& name, ExtractFolder& out) const
{
    if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST)
        return false;
    // O_NOFOLLOW: a link put where the folder should be is not entered.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (out.fd_ >= 0)
        ::close(out.fd_);
    out.fd_ = fd;
    return true;
}

bool ExtractFolder::CreateNew(const std::string& name, ExtractFile& out) const
{
    // O_EXCL with O_NOFOLLOW: whatever stands at name, a link included, is
    // neither opened nor followed.
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (out.fd_ >= 0)
        ::close(out.fd_);
    out.fd_ = fd;
    return true;
}

bool ExtractFolder::CreateFile(const std::string& name, ExtractFile& out) const
{
    // Most names are free: the look at what stands there comes only when
    // something does.
    if (CreateNew(name, out))
        return true;
    if (errno != EEXIST)
        return false;
    const Entry existing = Lookup(name);
    if (existing == Entry::Folder || existing == Entry::Other)
        return false;
    if (existing != Entry::None && ::unlinkat(fd_, name.c_str(), 0) != 0)
        return false;
    return CreateNew(name, out);
}

ExtractFolder::FileTarget ExtractFolder::CreateFileFor(const std::string& name, bool overwrite,
                                                       ExtractFile& out) const
{
    if (CreateNew(name, out))
        return FileTarget::Write;
    if (errno != EEXIST)
        return FileTarget::Refuse;
    const FileTarget target = TargetForFile(name, overwrite);
    if (target != FileTarget::Write)
        return target;
    return CreateFile(name, out) ? FileTarget::Write : FileTarget::Refuse;
}

bool ExtractFolder::RemoveFile(const std::string& name) const
{
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

// The bytes before a bad sector may be what the user is after, so they are
// kept rather than thrown away; a name taken (perhaps by a file of the
// user's) is never replaced.
void ExtractFolder::SetAsideIncomplete(const std::string& name, uint64_t written) const
{
    const std::string aside = name + ".incomplete";
    if (written == 0 || ::renameat2(fd_, name.c_str(), fd_, aside.c_str(), RENAME_NOREPLACE) != 0)
        ::unlinkat(fd_, name.c_str(), 0);
}

ExtractFile::~ExtractFile()
{
    Close();
}

bool ExtractFile::Write(const void* data, size_t size)
{
    return WriteAll(fd_, data, size);
}

ExtractFile::CopyResult ExtractFile::CopyRange(int descriptor, uint64_t offset, uint64_t size)
{
    loff_t from = static_cast<loff_t>(offset);
    while (size > 0) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 30));
        const ssize_t n = ::copy_file_range(descriptor, &from, fd_, nullptr, step, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;  // the pair cannot be copied in the kernel, or it failed: the buffer says which
        if (n == 0)
            return CopyResult::Short;
        size -= static_cast<uint64_t>(n);
    }
    if (size == 0)
        return CopyResult::Done;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
    while (size > 0) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        const ssize_t got = ::pread(descriptor, buffer.data(), step, from);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return CopyResult::Failed;
        if (got == 0)
            return CopyResult::Short;
        if (!Write(buffer.data(), static_cast<size_t>(got)))
            return CopyResult::Failed;
        from += got;
        size -= static_cast<uint64_t>(got);
    }
    return CopyResult::Done;
}

bool ExtractFile::CopyFrom(File& in)
{
    // Inside the kernel first, up to the end of the file.  Files whose size
    // the kernel makes up as they are read say nothing at all there: they are
    // read through the buffer.
    loff_t from = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in.Descriptor(), &from, fd_, nullptr, size_t{1} << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && from > 0)
            return true;
        if (n <= 0)
            break;
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t offset = static_cast<uint64_t>(from);;) {
        int64_t got = in.ReadAt(buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == ESPIPE) {
            // A pipe or a terminal has no offsets: it is read as it comes.
            do
                got = ::read(in.Descriptor(), buffer.data(), buffer.size());
            while (got < 0 && errno == EINTR);
        }
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!Write(buffer.data(), static_cast<size_t>(got)))
            return false;
        offset += static_cast<uint64_t>(got);
    }
}

bool ExtractFile::SetSize(uint64_t size)
{
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool ExtractFile::CutToWritten()
{
    const off_t written = ::lseek(fd_, 0, SEEK_CUR);
    return written >= 0 && ::ftruncate(fd_, written) == 0;
}

uint64_t ExtractFile::Written() const
{
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at > 0 ? static_cast<uint64_t>(at) : 0;
}

bool ExtractFile::SetTimes(FileTime lastAccess, FileTime lastWrite)
{
    const timespec times[2] = {FileTimeToTimespec(lastAccess), FileTimeToTimespec(lastWrite)};
    return ::futimens(fd_, times) == 0;
}

bool ExtractFile::Close()
{
    if (fd_ < 0)
        return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

}  // namespace orvel::platform
