// The Finder information and resource forks of a hybrid's Apple volume for
// a tree taken from another file system.
#pragma once

#include <vector>

class OrvelISOControl;
class OrvelISOMemMgr;
struct NodeForkExtent;

// When the document's tree came from ISO 9660, Joliet or UDF and the image
// also holds an HFS or HFS+ volume: the Apple tree is loaded on the side,
// every file of the document that shares its data with a file of that
// volume (or, without data, is named by the associated file that holds the
// file's resource fork) takes the file's catalog data and resource fork
// (SourceAppleInfo, the fork held in the sector map) and its Apple name
// (SourceAppleName), every folder whose matched files and folders all lie
// in one Apple folder takes that folder's name, and the side tree is let go
// again with its sectors and its share of the count.  Associated files
// whose fork a node took are left out of the tree.  The document's names
// stay its own; the Apple names serve the Apple writers only.  Nothing
// changes when the volume cannot be read.  False when a resource fork of
// the volume went onto no node: a save would lose it.
bool CarryAppleCatalogInfo(OrvelISOControl* document);

// Holds every piece of a fork once more in the map (shared where others
// hold it too).  kImageNoSpace, with nothing held, when a piece cannot be
// taken.
int HoldForkPieces(OrvelISOMemMgr& map, std::vector<NodeForkExtent>& fork);
