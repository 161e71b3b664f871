/*
 * Builds a DVD-Video document from the files beside a manager IFO, and opens images that already
 * hold such a tree. NewFromVideoTS makes a new image, then its two folders, then adds the manager
 * files and the title sets in number order. OpenImage loads through the base class first and then
 * lets IsDVDVideo judge the loaded tree. Both ways mark the two folders as system objects and
 * enable ISO 9660 and UDF together; saving in place is refused.
 */
#include "imagetree/dvd_control.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagetree/dvd_names.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "platform/case_insensitive_path.h"

namespace {

// The folder part of a path: up to its last '/', or the current folder.
std::string FolderOf(const std::string& path)
{
    // "/a/b.ifo" gives "/a" and "b.ifo" gives ".". A file in the root, "/b.ifo", needs its own
    // case, since the part before its slash is empty.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Adds the disk file of the fixed name found in folder (its case ignored:
// folders written on other systems say "video_ts.vob") under that fixed
// name, so the image holds the names players look for.  missing is set and
// 0 returned when there is no such file.
int AddFixedFile(OrvelISONodeTree* target, const std::string& folder, const std::string& name, bool* missing)
{
    *missing = false;
    const std::string found = orvel::platform::FindPathIgnoringCase(folder, name);
    if (found.empty()) {
        *missing = true;
        return 0;
    }
    OrvelISONodeObject* node = nullptr;
    if (int status = target->AddDiskItem(found.c_str(), &node))
        return status;
    if (node->Name != name)
        node->SetName(name.c_str());
    return 0;
}

}  // namespace

TOrvelDVDControl::TOrvelDVDControl() = default;

TOrvelDVDControl::~TOrvelDVDControl() { Placements.Clear(); }

int TOrvelDVDControl::SaveInPlace(WriteProgressCallback, void*) { return kImageFailed; }

int TOrvelDVDControl::NewFromVideoTS(const char* ifoPath)
{
    if (!ifoPath)
        return kImageNothingOpen;
    {
        // The identifier is checked before NewImage, so a wrong or unreadable file leaves the
        // present document as it was. A file of fewer than 16 bytes is refused too.
        OrvelRAWFile* file = RawFileOpen(ifoPath, "rb");
        if (!file)
            return kImageNothingOpen;
        char head[16] = {};
        const size_t got = RawFileRead(head, 1, sizeof head, file);
        RawFileClose(file);
        if (got < sizeof head || !orvel::dvd::HasIdentifier(head, orvel::dvd::kManagerIdentifier))
            return kImageFailed;
    }
    if (int status = NewImage())
        return status;
    UDFEnabled = 1;
    ISO9660Enabled = 1;
    JolietEnabled = 0;
    JolietInUse = 0;

    OrvelISONodeObject* audio = nullptr;
    OrvelISONodeObject* video = nullptr;
    if (int status = RootFolder->NewFolder(&audio, orvel::dvd::kAudioFolder))
        return status;
    if (int status = RootFolder->NewFolder(&video, orvel::dvd::kVideoFolder))
        return status;
    audio->Flags |= kNodeSystemObject;
    video->Flags |= kNodeSystemObject;
    auto* target = static_cast<OrvelISONodeTree*>(video);

    const std::string folder = FolderOf(ifoPath);
    OrvelISONodeObject* ifo = nullptr;
    if (int status = target->AddDiskItem(ifoPath, &ifo))
        return status;
    // The caller's path may carry any file name, as only the content was checked; in the image the
    // file gets the manager's fixed name.
    if (ifo->Name != orvel::dvd::kManagerIfo)
        ifo->SetName(orvel::dvd::kManagerIfo);
    // Here missing is filled but not looked at: a folder without the manager's VOB or BUP still
    // makes an image. Only a failure to add a file that was found ends the call.
    bool missing = false;
    for (const char* name : {orvel::dvd::kManagerVob, orvel::dvd::kManagerBup})
        if (int status = AddFixedFile(target, folder, name, &missing))
            return status;

    // Title sets are taken from 1 up to the first number without an IFO: with IFOs for 1, 2 and 4,
    // sets 1 and 2 go in. The IFO alone decides, so a set that lacks its BUP is still added.
    for (int set = 1; set <= orvel::dvd::kMaxTitleSets; ++set) {
        if (orvel::platform::FindPathIgnoringCase(folder, orvel::dvd::TitleSetIfo(set)).empty())
            break;
        if (int status = AddFixedFile(target, folder, orvel::dvd::TitleSetIfo(set), &missing))
            return status;
        if (int status = AddFixedFile(target, folder, orvel::dvd::TitleSetBup(set), &missing))
            return status;
        // The menu VOB (number 0) is optional: a title set without menus has
        // none, and its title VOBs still count from 1 up to the first gap.
        if (int status = AddFixedFile(target, folder, orvel::dvd::TitleSetVob(set, 0), &missing))
            return status;
        // The loop has no upper bound of its own. It relies on AddFixedFile setting missing at the
        // first absent part, or returning an error.
        for (int part = 1;; ++part) {
            if (int status = AddFixedFile(target, folder, orvel::dvd::TitleSetVob(set, part), &missing))
                return status;
            if (missing)
                break;
        }
    }
    return 0;
}

// The audio folder only has to exist and may be empty. The video folder must hold the manager IFO,
// whose first 12 bytes are read from the image and must carry the identifier; a failed read counts
// as no DVD-Video.
bool TOrvelDVDControl::IsDVDVideo()
{
    if (!HasImage())
        return false;
    if (!orvel::dvd::FindFolder(RootFolder, orvel::dvd::kAudioFolder))
        return false;
    OrvelISONodeTree* video = orvel::dvd::FindFolder(RootFolder, orvel::dvd::kVideoFolder);
    OrvelISONodeFile* ifo = video ? orvel::dvd::FindFile(video, orvel::dvd::kManagerIfo) : nullptr;
    if (!ifo)
        return false;
    char head[12] = {};
    return OrvelISONodeFile::ReadData(ifo, head, 0, sizeof head) == 0 &&
           orvel::dvd::HasIdentifier(head, orvel::dvd::kManagerIdentifier);
}

int TOrvelDVDControl::OpenImage(const char* path, bool forceGeneric, ImageFileCallback callback, void* callbackUser)
{
    // Every failure of the base class comes back as kImageFailed, so its own status code doesn't
    // reach the caller.
    if (OrvelISOControl::OpenImage(path, forceGeneric, callback, callbackUser) != 0)
        return kImageFailed;
    // The base class has loaded the image by now and nothing here closes it again, so a caller
    // that gets kImageDvdMissingFiles still has a document with that tree.
    if (!IsDVDVideo())
        return kImageDvdMissingFiles;
    // Marks the source to match SaveInPlace, which fails for this kind of document.
    if (SourceFile)
        SourceFile->NoSaveInPlace = 1;
    for (const char* name : {orvel::dvd::kVideoFolder, orvel::dvd::kAudioFolder})
        if (OrvelISONodeTree* folder = orvel::dvd::FindFolder(RootFolder, name))
            folder->Flags |= kNodeSystemObject;
    ISO9660Enabled = 1;
    UDFEnabled = 1;
    return 0;
}
