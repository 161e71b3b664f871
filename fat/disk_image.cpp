/*
 * Opens a disk image as a document that owns its file and a tree of nodes, and gives a save
 * bounded writes and progress reports. File system operations such as saving, renaming or
 * extracting answer 1 here, meaning not done, and are left to derived classes. A save writes
 * through the output context, which checks the range against its limit and then calls WriteAt on
 * its target. That target starts as the document's own file until OpenTarget puts another in its
 * place. Progress advances separately, when the caller reports bytes.
 */
#include "fat/disk_image.h"

#include <strings.h>

#include <cstdio>

#include "core/background_work.h"
#include "imagefiles/raw_file.h"

// ---- OrvelDIRawFile -------------------------------------------------------

OrvelDIRawFile::~OrvelDIRawFile()
{
    Close();
}

bool OrvelDIRawFile::Open(const char* path, const char* mode)
{
    Close();
    file_ = RawFileOpen(path, mode);
    if (!file_)
        return false;
    file_->Seek(0, 2);
    const int64_t end = file_->Tell();
    // A failed Tell gives a negative value, which counts as size 0 instead of wrapping to a huge
    // unsigned number.
    size_ = end > 0 ? uint64_t(end) : 0;
    file_->Seek(0, 0);
    return true;
}

bool OrvelDIRawFile::Create(const char* path)
{
    Close();
    file_ = RawFileOpen(path, "wb");
    return file_ != nullptr;
}

size_t OrvelDIRawFile::Read(void* buffer, size_t length)
{
    return file_ ? file_->Read(buffer, 1, length) : 0;
}

size_t OrvelDIRawFile::Write(const void* buffer, size_t length)
{
    return file_ ? file_->Write(buffer, 1, length) : 0;
}

int OrvelDIRawFile::Seek(uint32_t low, int32_t high, int origin)
{
    if (!file_)
        return 1;
    // The high half goes through uint32_t so that its sign bits don't spread before the shift: low
    // 0xFFFFFFFE with high -1 gives -2, two bytes back from the origin.
    const int64_t offset = int64_t((uint64_t(uint32_t(high)) << 32) | low);
    return file_->Seek(offset, origin);
}

int64_t OrvelDIRawFile::Tell()
{
    return file_ ? file_->Tell() : -1;
}

void OrvelDIRawFile::Close()
{
    if (file_)
        RawFileClose(file_);
    file_ = nullptr;
    size_ = 0;
}

bool OrvelDIRawFile::IsOpen()
{
    return file_ != nullptr;
}

size_t OrvelDIRawFile::ReadAt(uint64_t offset, void* buffer, size_t length)
{
    // Seek takes a signed offset, so larger values are refused before the cast. The read moves the
    // same file position that Read, Write and Tell use.
    if (!file_ || offset > uint64_t(INT64_MAX) || file_->Seek(int64_t(offset), 0) != 0)
        return 0;
    return file_->Read(buffer, 1, length);
}

size_t OrvelDIRawFile::WriteAt(uint64_t offset, const void* buffer, size_t length)
{
    if (!file_ || offset > uint64_t(INT64_MAX) || file_->Seek(int64_t(offset), 0) != 0)
        return 0;
    const size_t written = file_->Write(buffer, 1, length);
    // The size grows by what was really written, and only past the old end: size 1000 with 200
    // bytes written at 900 becomes 1100.
    if (offset + written > size_)
        size_ = offset + written;
    return written;
}

// ---- OrvelDIControl -------------------------------------------------------

OrvelDIControl::OrvelDIControl()
{
    ResetBase();
}

OrvelDIControl::~OrvelDIControl()
{
    ResetBase();
}

// Not virtual, so the constructor and destructor can share it with Reset. The tree goes before the
// file, so RawFile is still valid while node destructors run.
void OrvelDIControl::ResetBase()
{
    VolumeLabel.clear();
    ImagePath.clear();
    Modified = false;
    Opened = false;
    CancelRequested = false;
    AllocationUnit = 512;
    AllocationMask = 511;
    delete Root;
    Root = nullptr;
    delete RawFile;
    RawFile = nullptr;
}

void OrvelDIControl::Reset()
{
    ResetBase();
}

int OrvelDIControl::CreateNew(int)
{
    return 1;
}

int OrvelDIControl::Open(const char* path)
{
    // The previous document is dropped before the new file is tried, so a failed open leaves an
    // empty one. The path must not point into ImagePath, which is cleared here.
    Reset();
    auto* file = new OrvelDIRawFile;
    if (!path || !file->Open(path, "rb+")) {
        delete file;
        return DI_ERR_OPEN_FAILED;
    }
    ImagePath = path;
    RawFile = file;
    Opened = true;
    return 0;
}

int OrvelDIControl::SaveAs(const char*, DiskOutputEvent, void*)
{
    return 1;
}

int OrvelDIControl::Save(DiskOutputEvent, void*)
{
    return 1;
}

int OrvelDIControl::Close()
{
    Reset();
    return 0;
}

bool OrvelDIControl::IsOpen()
{
    return Opened;
}

int OrvelDIControl::GetSpace(uint64_t*, uint64_t*)
{
    return 1;
}

bool OrvelDIControl::IsNew()
{
    return NewImage;
}

// ---- OrvelDIObject --------------------------------------------------------

OrvelDIObject::OrvelDIObject(OrvelDIControl* owner) : Owner(owner) {}

// Deletes the whole subtree by recursion but does not remove the node from its parent's Children;
// whoever deletes a single node must do that.
OrvelDIObject::~OrvelDIObject()
{
    // Not the virtual call: a derived part is already gone here.
    for (OrvelDIObject* child : Children)
        delete child;
    Children.clear();
}

int OrvelDIObject::LoadEntry(const uint8_t*, const char*)
{
    return 1;
}

int OrvelDIObject::SetLocalSource(const char*)
{
    return 1;
}

int OrvelDIObject::Discard()
{
    return 1;
}

int OrvelDIObject::Rename(const char*)
{
    return 1;
}

int OrvelDIObject::WriteToImage(OrvelDIOuputControl*)
{
    return 1;
}

int OrvelDIObject::ExtractTo(const char*, bool, DiskExtractEvent, void*)
{
    return 1;
}

int OrvelDIObject::FolderCommand(int, const void*, OrvelDIObject**)
{
    return 1;
}

bool OrvelDIObject::CanModify()
{
    return true;
}

void OrvelDIObject::DeleteChildren()
{
    for (OrvelDIObject* child : Children)
        delete child;
    Children.clear();
}

OrvelDIObject* OrvelDIObject::FindChild(const char* name) const
{
    if (!name)
        return nullptr;
    // With duplicate names the first in Children order wins.
    for (OrvelDIObject* child : Children) {
        if (strcasecmp(child->Name.c_str(), name) == 0)
            return child;
    }
    return nullptr;
}

void OrvelDIObject::RefreshTexts()
{
    TypeText.clear();
    if (Kind == KindFile) {
        const size_t dot = Name.find('.');
        if (dot != std::string::npos)
            TypeText = Name.substr(dot + 1);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", Time.year, Time.month, Time.day, Time.hour,
                  Time.minute);
    DateText = text;
}

int GetPath(const OrvelDIObject* node, std::string& out, bool useShortNames)
{
    // The chain runs from node up to root and is then read backwards: file A.TXT in folder DOCS
    // gives "\DOCS\A.TXT". A null node or the root leaves the text empty, which becomes "\" at the
    // end.
    std::vector<const OrvelDIObject*> chain;
    for (const OrvelDIObject* at = node; at; at = at->Parent)
        chain.push_back(at);
    out.clear();
    // The root itself is left out: it is only the leading "\".
    for (size_t i = chain.size(); i-- > 0;) {
        if (i + 1 == chain.size())
            continue;
        out += '\\';
        const std::string& part = useShortNames ? chain[i]->ShortName : chain[i]->Name;
        out += part.empty() ? chain[i]->Name : part;
    }
    if (out.empty())
        out = "\\";
    return 0;
}

// ---- OrvelDIOuputControl --------------------------------------------------

OrvelDIOuputControl::OrvelDIOuputControl(OrvelDIControl* control, DiskOutputEvent callback, void* user)
    : Callback(callback), User(user), Control(control), Target(control ? control->RawFile : nullptr)
{
    uint64_t used = 0, total = 0;
    if (control && control->GetSpace(&used, &total) == 0)
        Total = used;
}

OrvelDIOuputControl::~OrvelDIOuputControl()
{
    // The document's own file is recognised by comparing pointers, so the document must outlive
    // this object and keep the same RawFile; otherwise that file would be deleted twice.
    if (Target && (!Control || Target != Control->RawFile))
        delete Target;
}

int OrvelDIOuputControl::OpenTarget(const char* path)
{
    auto* file = new OrvelDIRawFile;
    // The new file is opened before the old target is released, so a failure keeps the old target
    // in use.
    if (!path || !file->Open(path, "rb+")) {
        delete file;
        return 1;
    }
    if (Target && (!Control || Target != Control->RawFile))
        delete Target;
    Target = file;
    return 0;
}

int OrvelDIOuputControl::WriteAt64(uint64_t offset, const void* buffer, size_t length)
{
    // Subtracting after the offset check avoids the overflow that offset + length could have. With
    // limit 1000 and offset 900, 100 bytes pass and 101 are refused before anything is written.
    if (!Target || offset > Limit || length > Limit - offset)
        return 1;
    return Target->WriteAt(offset, buffer, length) == length ? 0 : 1;
}

int OrvelDIOuputControl::WriteAt(const void* buffer, uint32_t low, uint32_t high, uint32_t length)
{
    return WriteAt64((uint64_t(high) << 32) | low, buffer, length);
}

void OrvelDIOuputControl::ReportNode(OrvelDIObject* node)
{
    if (Callback)
        Callback(this, User, 3, reinterpret_cast<uintptr_t>(node), 0);
}

void OrvelDIOuputControl::AdvanceProgress(uint64_t bytes)
{
    Done += bytes;
    // Done is capped so that a callback never sees more than Total; when GetSpace failed, Total is
    // 0 and Done stays 0 too.
    if (Done > Total)
        Done = Total;
    if (Callback)
        Callback(this, User, 1, uintptr_t(Done), uintptr_t(Total));
}

void DeleteDiskControlInBackground(OrvelDIControl* control)
{
    DeleteInBackground(control);
}
