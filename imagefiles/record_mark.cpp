#include "imagefiles/record_mark.h"

#include <sys/xattr.h>

#include <cerrno>
#include <climits>

namespace orvel::save_record {

namespace {

// In the user's own namespace: ext4, XFS, Btrfs and tmpfs keep it for any
// regular file its owner can write.
constexpr char kMarkName[] = "user.orvel.save-record";

std::string MarkText(ssize_t length, const char* buffer)
{
    // A mark of another length than a path has is no mark of ours.
    if (length <= 1 || length >= PATH_MAX || buffer[0] != '/')
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

bool MarkRecord(int imageDescriptor, const std::string& recordPath)
{
    if (imageDescriptor < 0 || recordPath.empty() || recordPath[0] != '/')
        return false;
    return ::fsetxattr(imageDescriptor, kMarkName, recordPath.data(), recordPath.size(), 0) == 0;
}

bool KeepsRecordMarks(int imageDescriptor)
{
    if (imageDescriptor < 0)
        return false;
    char buffer[PATH_MAX];
    // ramfs, and tmpfs before Linux 6.6, refuse every user attribute.
    return ::fgetxattr(imageDescriptor, kMarkName, buffer, sizeof buffer) >= 0 ||
           (errno != ENOTSUP && errno != EOPNOTSUPP);
}

std::string MarkedRecord(int imageDescriptor)
{
    if (imageDescriptor < 0)
        return {};
    char buffer[PATH_MAX];
    return MarkText(::fgetxattr(imageDescriptor, kMarkName, buffer, sizeof buffer), buffer);
}

std::string MarkedRecord(const std::string& imagePath)
{
    char buffer[PATH_MAX];
    return MarkText(::getxattr(imagePath.c_str(), kMarkName, buffer, sizeof buffer), buffer);
}

bool ClearRecordMark(int imageDescriptor, const std::string& recordPath)
{
    if (imageDescriptor < 0)
        return false;
    if (!recordPath.empty() && MarkedRecord(imageDescriptor) != recordPath)
        return true;
    // No mark there, or a file system that keeps none: nothing leads anywhere.
    return ::fremovexattr(imageDescriptor, kMarkName) == 0 || errno == ENODATA || errno == ENOTSUP ||
           errno == EOPNOTSUPP;
}

}  // namespace orvel::save_record
