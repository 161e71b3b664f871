// A file system switched off in a save in place must not stay readable: its
// old structures lie in sectors the new image no longer uses, and a reader
// that finds them shows the old tree, deleted files included.  Before the
// save lays out anything, the structures readers look for are overwritten
// with zeros wherever nothing of the document still holds their sectors:
// the UDF anchors, recognition sequence and descriptor sequences, the HFS
// and HFS+ volume headers and the Apple partition map, and the volume
// descriptors (a Joliet one among them) past the new descriptor set.
#pragma once

class OrvelISOControl;
class OrvelOuputControl;

// 0, or the status of a read or write that failed.
int EraseSwitchedOffVolumes(OrvelISOControl* document, OrvelOuputControl* output);
