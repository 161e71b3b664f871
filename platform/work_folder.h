// Work folders: folders for temporary files that this process makes and
// later removes with everything in them.
//
// Only a folder that this process made here (and that is still the same
// folder, by device and inode) is ever removed.  The removal never follows a
// symbolic link: a link inside the folder is removed as a link, and what it
// points to is not touched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orvel::platform {

// Makes the folder path (mode 0700, the parent must exist) and records it as
// ours.  False when it exists already or cannot be made: the name is then
// taken by someone else, so the caller picks another.
bool MakeWorkFolder(const std::string& path);

// Makes a new folder in TempPath() named prefix followed by 16 upper-case
// hexadecimal digits (the current file time, counted up past names that are
// taken).  Returns its path without a trailing '/', or an empty text when no
// folder could be made in tries attempts.
std::string CreateWorkFolder(const std::string& prefix, int tries = 16);

// True when path is a folder that this process made and has not removed.
bool IsWorkFolder(const std::string& path);

// Removes a work folder made by this process with its contents.  True when
// the folder is gone; false when it is not ours (nothing is touched then) or
// something in it could not be removed (the rest is removed all the same).
bool RemoveWorkFolder(const std::string& path);

// Who asks to take a folder over: the user that must own it and the process
// that must not be its sender.
struct WorkFolderTaker {
    uid_t user;
    pid_t process;
};

// This process as the taker.
WorkFolderTaker CurrentWorkFolderTaker();

// The rule for a folder that another running copy hands over (a drop of its
// extracted items): the folder lies directly in TempPath(), is named
// "OrvelISO_" and 16 hexadecimal digits, is a real folder (not a link) owned
// by the taker's user, and the sender is a process other than the taker.
// Anything else may be a path crafted to make us delete what is not ours.
bool MayAdoptWorkFolder(const std::string& path, int64_t senderProcess, const WorkFolderTaker& taker);

// Takes over a folder handed over by another process: when the rule allows
// it, the folder is recorded as ours (by device and inode, as it stands now),
// so RemoveWorkFolder removes it.  False when refused; nothing is recorded.
bool AdoptWorkFolder(const std::string& path, int64_t senderProcess,
                     const WorkFolderTaker& taker = CurrentWorkFolderTaker());

}  // namespace orvel::platform
