// The check every save to a new file makes before it creates its target:
// creating the target empties whatever file already stands there, so the
// target must be none of the files the new image is read from.
#pragma once

#include <string>

#include "imagefiles/image_lock.h"

class OrvelISOControl;

// kImageTargetIsSource when target names, by any path (same device and
// inode, links followed), the document's source image, its boot image file
// or a disk file that a file of the tree is read from; 0 otherwise, also
// when nothing exists at target yet.
int CheckSaveTarget(const OrvelISOControl* document, const std::string& target);

// Where a save to a new file writes.  Over a regular file (a link is
// followed to the file it names) the image is written to a new file beside
// it, which takes the file's place only once the save has succeeded: a save
// that fails leaves what stood there as it was.  A new name is written
// under a hidden name the same way, so that no half-written image ever
// carries it.  Anything else there (a device) is written directly.
class SaveTargetFile {
public:
    explicit SaveTargetFile(const std::string& target);
    ~SaveTargetFile();
    SaveTargetFile(const SaveTargetFile&) = delete;
    SaveTargetFile& operator=(const SaveTargetFile&) = delete;

    // 0, or why nothing may be written: kImageSaveInProgress while another
    // program saves the file there in place, kImageOpenElsewhere when it
    // is to be written as it is and another program has it open.
    int Status() const { return status_; }
    // The path to write the image to: the file beside the target, or the
    // target itself where none could be made.
    const std::string& WritePath() const { return writePath_; }
    // Puts the written file in the target's place (with the mode the file
    // there had).  0, or kImageCannotWrite.
    int Commit();

private:
    std::string finalPath_;
    std::string writePath_;
    bool beside_ = false;
    bool committed_ = false;
    bool hadFile_ = false;
    unsigned mode_ = 0;
    int status_ = 0;
    orvel::ImageFileLock lock_;
};
