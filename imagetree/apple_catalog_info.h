// The Finder information of a hybrid's Apple volume for a tree taken from
// another file system.
#pragma once

class OrvelISOControl;

// When the document's tree came from ISO 9660, Joliet or UDF and the image
// also holds an HFS or HFS+ volume: the Apple tree is loaded on the side,
// every file of the document that shares its data with a file of that
// volume takes the file's catalog data (SourceAppleInfo) and its Apple name
// (SourceAppleName), every folder whose matched files and folders all lie
// in one Apple folder takes that folder's name, and the side tree is let go
// again with its sectors and its share of the count.  The document's names
// stay its own; the Apple names serve the Apple writers only.  Nothing
// changes when the volume cannot be read.
void CarryAppleCatalogInfo(OrvelISOControl* document);
