// The check every save to a new file makes before it creates its target:
// creating the target empties whatever file already stands there, so the
// target must be none of the files the new image is read from.
#pragma once

#include <string>

class OrvelISOControl;

// kImageTargetIsSource when target names, by any path (same device and
// inode, links followed), the document's source image, its boot image file
// or a disk file that a file of the tree is read from; 0 otherwise, also
// when nothing exists at target yet.
int CheckSaveTarget(const OrvelISOControl* document, const std::string& target);
