// Folders and files that extraction writes into.  Names from inside an image
// are single path components that the caller has already made safe; these
// routines add that nothing already in the target is followed: a link in the
// target is neither entered nor written through, and a file that is replaced
// is unlinked first, so a hard link to a file elsewhere is never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_time.h"

namespace orvel::platform {

class ExtractFile;
class File;
struct FileStatus;

class ExtractFolder {
public:
    enum class Entry { None, File, Folder, Link, Other };

    ExtractFolder() = default;
    ~ExtractFolder();
    ExtractFolder(const ExtractFolder&) = delete;
    ExtractFolder& operator=(const ExtractFolder&) = delete;

    // The folder the user chose; links in this path are the user's own and
    // are followed.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // What is at name in this folder, without following a link.
    Entry Lookup(const std::string& name) const;
    // What extracting a file to name does with what stands there: a file or
    // link is replaced only when overwriting is asked for and kept
    // otherwise; a folder or anything else refuses the file.
    enum class FileTarget { Write, Keep, Refuse };
    FileTarget TargetForFile(const std::string& name, bool overwrite) const;
    // Device and inode of the file at name (false when there is none).
    bool Identity(const std::string& name, uint64_t* device, uint64_t* inode) const;
    // Whether name already is the file source describes (the same file by
    // any path): writing it would destroy the data about to be copied.
    bool HoldsFile(const std::string& name, const FileStatus& source) const;
    // Enters the folder name, creating it when missing.  False when a link,
    // a file or anything else is there, or it cannot be made.
    bool EnterFolder(const std::string& name, ExtractFolder& out) const;
    // A new empty file at name; a file or link there is removed first.
    bool CreateFile(const std::string& name, ExtractFile& out) const;
    // TargetForFile and CreateFile in one: Write with out open on a new
    // empty file, or Keep or Refuse as TargetForFile says (Refuse also when
    // the file cannot be made).  A name still free costs one call.
    FileTarget CreateFileFor(const std::string& name, bool overwrite, ExtractFile& out) const;
    // Removes the file (or link) at name itself.
    bool RemoveFile(const std::string& name) const;
    // For a file at name that could not be written whole, which must not
    // pass for the whole one: what came (written bytes) is kept as
    // name.incomplete, where that name is still free; otherwise, and when
    // nothing came at all, the file goes.
    void SetAsideIncomplete(const std::string& name, uint64_t written) const;

private:
    // A file made at name, only where nothing is there yet.
    bool CreateNew(const std::string& name, ExtractFile& out) const;

    int fd_ = -1;
};

class ExtractFile {
public:
    ExtractFile() = default;
    ~ExtractFile();
    ExtractFile(const ExtractFile&) = delete;
    ExtractFile& operator=(const ExtractFile&) = delete;

    // The whole buffer, or false.
    bool Write(const void* data, size_t size);
    // The whole of the open file in, read in large blocks; false when a
    // read or a write fails.
    bool CopyFrom(File& in);
    // Appends size bytes of the file open as descriptor from offset on,
    // copied inside the kernel where both files allow it and through a
    // buffer otherwise.  Short when the source ends first; Failed when a
    // read or a write fails.  The source's position is neither used nor
    // moved, so several threads may copy from one descriptor at once.
    enum class CopyResult { Done, Short, Failed };
    CopyResult CopyRange(int descriptor, uint64_t offset, uint64_t size);
    // Gives the file its final size before its data goes in from the
    // start: the file system then need not grow the file with every write,
    // which makes a large copy measurably faster.  The writes and copies
    // above still go to the position, not to the end.
    bool SetSize(uint64_t size);
    // Cuts the file back to what has been written (its position), so that a
    // file sized first and then not filled does not pass for a whole one.
    bool CutToWritten();
    // How far the writes and copies have come: the file's position.
    uint64_t Written() const;
    // Last-access and last-write times (creation time cannot be set here).
    bool SetTimes(FileTime lastAccess, FileTime lastWrite);
    // False when data could not be put on disk.
    bool Close();

private:
    friend class ExtractFolder;
    int fd_ = -1;
};

}  // namespace orvel::platform
