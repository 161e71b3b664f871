// Which folders a save in place leaves where they lie (see
// imagetree/kept_directories.h).  The image on disk is the judge: a folder
// is kept only when its ISO 9660 and Joliet directories, as they lie in the
// image now, list exactly its children (names, kinds, data places, sizes,
// dates, attributes), and the same holds for every folder below it.  What
// an edit did is never guessed from flags, so no edit can leave a kept
// directory stale.  Anything unusual keeps nothing, and the save writes
// every directory as a save to a new file does.
#pragma once

#include "imagetree/kept_directories.h"

class OrvelISOControl;

// Fills kept (empty when nothing can be kept), reading the directories
// through the document's source stream before the directory walk writes
// anything.  oldUseKnown: the save holds back every sector the image on
// disk uses, so that nothing it places lands in a kept directory while it
// runs.
void PlanKeptFolders(OrvelISOControl* d, bool oldUseKnown, KeptDirectories& kept);

// Once the save is committed: the kept directories are the image's now,
// and are held in the document's map so that no later save places
// anything there.  A directory held already is not held twice.
void HoldKeptDirectories(OrvelISOControl* d, const KeptDirectories& kept);

// The sector after the last directory the save leaves where it lies (0:
// none).  A directory as read from the image is in no map: until the commit
// it is held back with the rest of the old image, so the map's used end
// does not count it, yet the saved image still lists it.
uint32_t KeptDirectoriesEnd(const KeptDirectories& kept);
