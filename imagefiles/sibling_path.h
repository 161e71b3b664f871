// Paths of the files that lie beside an image's description file: the data
// file of a CCD or MDS image, named after it or inside it.
#pragma once

#include <string>

// path with the file name's extension (from its last ".") replaced by
// extension (which starts with "."), or extension appended when the name has
// none.  Dots in folder names do not count.
std::string ReplaceFileExtension(const std::string& path, const std::string& extension);

// name in the folder of path (name alone when path has no folder).
std::string PathBeside(const std::string& path, const std::string& name);

// path when it exists; otherwise the entry of its folder whose name equals
// its file name without regard to ASCII case (images made on systems that
// ignore case name "GAME.IMG" for "game.img"); otherwise path unchanged, so
// that opening it fails as usual.
std::string FindFileIgnoringCase(const std::string& path);

// The file that lies beside path under the same name with extension (which
// starts with ".") in place of its own: the ".img" and ".sub" of a ".ccd",
// the ".mdf" of a ".mds".  Found as FindFileIgnoringCase finds it, so every
// reader and writer of a set agrees on its files whatever case each was
// given ("game.ccd" beside "game.SUB").
std::string FindSidecar(const std::string& path, const std::string& extension);
