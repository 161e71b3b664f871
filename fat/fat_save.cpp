// Making blank floppies and saving a FAT image in place or to a new file.
#include <cstdio>
#include <vector>

#include "fat/fat_control.h"
#include "fat/fat_layout.h"
#include "fat/fat_nodes.h"
#include "fat/floppy_templates.h"
#include "imagefiles/raw_file.h"
#include "platform/file.h"

namespace {

// Tells whether two paths lead to the same file by device and inode, which also catches different
// spellings and hard links. A path that does not exist equals nothing, not even another missing
// one, so a new save target never matches the image.
struct Identity {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity& other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

Identity IdentityOf(const std::string& path)
{
    Identity id;
    if (auto status = orvel::platform::StatPath(path)) {
        id.exists = true;
        id.device = status->device;
        id.inode = status->inode;
    }
    return id;
}

// Walks the tree depth first and gathers the files added from outside. The pointers still belong
// to the tree, and the cast relies on every KindFile node being an OrvelFATFileObject.
void CollectAddedFiles(OrvelDIObject* node, std::vector<OrvelFATFileObject*>& out)
{
    if (node->Kind == OrvelDIObject::KindFile) {
        if (node->Flags & OrvelDIObject::FlagFromOutside)
            out.push_back(static_cast<OrvelFATFileObject*>(node));
        return;
    }
    for (OrvelDIObject* child : node->Children)
        CollectAddedFiles(child, out);
}

}  // namespace

int OrvelFATControl::CreateNew(int kind)
{
    std::vector<uint8_t> image = BuildBlankFloppy(kind);
    // An unknown kind gives an empty image and ends here, before any file is made.
    if (image.empty() || DiskImageTempFolder().empty())
        return 1;
    uint64_t now = orvel::platform::FileTimeNow().value;
    std::string path;
    // Two images made within one tick must not share a file.
    for (;; ++now) {
        // The 64-bit time is printed as two 32-bit halves, giving 16 hex digits:
        // 0x01DC000000000001 becomes "/01dc000000000001.ima".
        char name[64];
        std::snprintf(name, sizeof name, "/%08x%08x.ima", unsigned(now >> 32), unsigned(now & 0xFFFFFFFF));
        path = DiskImageTempFolder() + name;
        if (!orvel::platform::StatPath(path, false))
            break;
    }
    OrvelRAWFile* file = RawFileOpen(path.c_str(), "wb");
    if (!file)
        return 1;
    const bool written = file->Write(image.data(), 1, image.size()) == image.size();
    RawFileClose(file);
    if (!written) {
        std::remove(path.c_str());
        return 1;
    }
    NewImage = true;
    NewImagePath = path;
    return Open(path.c_str());
}

// A null target means saving in place, and output is then the image itself. CheckSource may refit
// chains in the in-memory FAT, so this has to run before WriteTree writes that table.
int OrvelFATControl::PrepareSave(const char* target)
{
    if (!Opened || !Root || !RawFile)
        return 1;
    if (const int damaged = CheckEditable())
        return damaged;
    const Identity image = IdentityOf(ImagePath);
    const Identity output = target ? IdentityOf(target) : image;
    // Copying the image onto itself would leave nothing to copy from.
    if (target && output == image)
        return 1;
    std::vector<OrvelFATFileObject*> files;
    CollectAddedFiles(Root, files);
    // Every source is checked before anything is written, so a save that
    // cannot finish leaves the image as it was.
    for (OrvelFATFileObject* file : files) {
        const Identity source = IdentityOf(file->SourcePath);
        // An added file that is also the image or the target would be overwritten while it is
        // being read.
        if (source == image || source == output)
            return 1;
        if (const int result = file->CheckSource())
            return result;
    }
    return 0;
}

// Writes the tree, then the volume label, then the FAT copies. A failure does not stop the later
// steps; the first one in that order is what the caller gets.
int OrvelFATControl::WriteTree(OrvelDIOuputControl& output)
{
    output.SetLimit(VolumeBytes);
    const int result = Root->WriteToImage(&output);
    const int label = WriteVolumeLabel(&output);
    int fats = 0;
    for (uint32_t i = 0; i < Bpb.FatCount; ++i) {
        // The FAT copies follow the reserved sectors one after another: with 512-byte sectors, 1
        // reserved and 9 per FAT, they start at 512 and 5120.
        const uint64_t at = uint64_t(Bpb.BytesPerSector) * (Bpb.ReservedSectors + uint64_t(i) * Bpb.SectorsPerFat);
        if (output.WriteAt64(at, FATManager->Table(), FATManager->TableBytes()) != 0)
            fats = 1;
    }
    if (output.Callback)
        output.Callback(&output, output.User, 4, 0, 0);
    return result ? result : label ? label : fats;
}

int OrvelFATControl::Save(DiskOutputEvent callback, void* user)
{
    if (const int result = PrepareSave(nullptr))
        return result;
    int result = 0;
    {
        OrvelDIOuputControl output(this, callback, user);
        result = WriteTree(output);
    }
    RawFile->Close();
    // Reopening is tried even after a failed write, but its failure does not replace an earlier
    // error.
    if (!RawFile->Open(ImagePath.c_str(), "rb+") && result == 0)
        result = DI_ERR_OPEN_FAILED;
    return result;
}

int OrvelFATControl::SaveAs(const char* path, DiskOutputEvent callback, void* user)
{
    if (!path)
        return 1;
    // Must come before the target is opened with "wb", which empties an existing file.
    if (const int result = PrepareSave(path))
        return result;
    OrvelRAWFile* copy = RawFileOpen(path, "wb");
    if (!copy)
        return 1;
    std::vector<uint8_t> block(1 << 20);
    bool copied = true;
    // Copies the whole image in pieces of 1 MiB, so data that WriteTree does not rewrite is in the
    // new file too. The last piece is shorter: 1474560 bytes go as 1048576 and 425984.
    for (uint64_t at = 0; copied && at < RawFile->Size(); at += block.size()) {
        const size_t want = size_t(std::min<uint64_t>(block.size(), RawFile->Size() - at));
        copied = RawFile->ReadAt(at, block.data(), want) == want && copy->Write(block.data(), 1, want) == want;
    }
    // Closed before OpenTarget opens the same path, so the copy is complete on file when WriteTree
    // changes it.
    RawFileClose(copy);
    if (!copied)
        return 1;
    OrvelDIOuputControl output(this, callback, user);
    if (output.OpenTarget(path) != 0)
        return 1;
    return WriteTree(output);
}
