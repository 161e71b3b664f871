// The Finder information and resource forks of a hybrid's Apple volume for
// a tree taken from another file system.
#pragma once

#include <vector>

class OrvelISOControl;
class OrvelISOMemMgr;
struct NodeForkExtent;

// When the document's tree came from ISO 9660, Joliet or UDF and the image
// also holds an HFS or HFS+ volume: the Apple tree is loaded on the side and
// laid over the document's.  Every file of the document that shares its
// data with a file of that volume (or, without data, is named by the
// associated file that holds the file's resource fork, or has its name and
// size beside it) takes the file's catalog data and resource fork
// (SourceAppleInfo, the fork held in the sector map) and its Apple name
// (SourceAppleName); every folder whose matched files and folders all lie in
// one Apple folder, or that has its name, takes that folder's name.  What
// the Apple volume holds and the document does not (a file hidden from ISO
// 9660, the desktop database) is copied into the document, kept off the ISO
// 9660 side (kNodeNotOnISO); what the document holds and the Apple volume
// does not is kept off the Apple one (kNodeNotOnApple).  The side tree is
// let go again with its sectors and its share of the count.  Associated
// files whose fork a node took leave the tree; the node writes one again.
// With showAppleNames (a tree of ISO 9660 names alone, which say less) the
// nodes show their Apple names and keep their ISO 9660 names for its writer
// (SourceISOName); otherwise the document's names stay its own and the
// Apple names serve the Apple writers only.  Without primaryTreeShown (the
// document shows Joliet or UDF, which list no associated files) the primary
// ISO 9660 tree's associated files are read on the side: each file whose
// fork one of them held writes one again, and a file without data is found
// by the path of the associated file's owner.  Nothing changes when the
// volume cannot be read.
void CarryAppleCatalogInfo(OrvelISOControl* document, bool showAppleNames, bool primaryTreeShown);

// Holds every piece of a fork once more in the map (shared where others
// hold it too).  kImageNoSpace, with nothing held, when a piece cannot be
// taken.
int HoldForkPieces(OrvelISOMemMgr& map, std::vector<NodeForkExtent>& fork);
