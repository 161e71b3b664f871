// The project file: loading, saving and reading one boot image back.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/multi_boot_image.h"
#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_node_file.h"

namespace {

// A saved file begins with these bytes and ReadHeader compares them, so a change to the spelling
// would make existing projects unreadable.
constexpr char kSignature[] = "OrvelISO Mulit-Boot Image";
// The header is 60 bytes: a 32-byte signature padded with zeros, then seven little-endian 32-bit
// fields (32 + 7 * 4 = 60): the version, the file offsets of header lines, help lines, items and
// images, the wait flag and the timeout.
constexpr size_t kHeaderSize = 60;
constexpr size_t kSignatureSize = 32;
constexpr size_t kVersionAt = 32;
constexpr size_t kHeaderLinesAt = 36;
constexpr size_t kHelpLinesAt = 40;
constexpr size_t kItemsAt = 44;
constexpr size_t kImagesAt = 48;
constexpr size_t kWaitForAt = 52;
constexpr size_t kTimeoutAt = 56;
// Bytes of an item record after its length field, besides the title.
constexpr uint32_t kItemFixedBytes = 16;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct FileCloser {
    void operator()(OrvelRAWFile* file) const { RawFileClose(file); }
};
using FilePtr = std::unique_ptr<OrvelRAWFile, FileCloser>;

// Reads fields from a project file, refusing any length or count that the
// bytes left in the file cannot hold, so a crafted file never makes us
// allocate or loop by a number it merely states.
class ProjectReader {
public:
    explicit ProjectReader(OrvelRAWFile* file) : file_(file)
    {
        // The size is measured once, up front. If that fails it stays 0, and the read of any field
        // then fails instead of running without a bound.
        if (RawFileSeek(file_, 0, SEEK_END) == 0)
            size_ = static_cast<uint64_t>(std::max<int64_t>(RawFileTell(file_), 0));
        RawFileSeek(file_, 0, SEEK_SET);
    }
    bool Seek(uint64_t at)
    {
        // Seeking to the very end is allowed, as Text does after a title that closes the file. On
        // failure position_ keeps its value, so it stays at or below size_ and Left() cannot wrap.
        if (at > size_ || RawFileSeek(file_, static_cast<int64_t>(at), SEEK_SET) != 0)
            return false;
        position_ = at;
        return true;
    }
    bool Bytes(void* out, uint64_t count)
    {
        if (count > Left() || RawFileRead(out, 1, count, file_) != count)
            return false;
        position_ += count;
        return true;
    }
    bool U32(uint32_t& value)
    {
        uint8_t raw[4];
        if (!Bytes(raw, 4))
            return false;
        value = Le32(raw);
        return true;
    }
    bool U16(uint16_t& value)
    {
        uint8_t raw[2];
        if (!Bytes(raw, 2))
            return false;
        value = static_cast<uint16_t>(raw[0] | raw[1] << 8);
        return true;
    }
    bool U8(uint8_t& value) { return Bytes(&value, 1); }
    // A text of a stated length; kept up to limit bytes, the rest skipped.
    bool Text(uint32_t length, std::string& text, size_t limit)
    {
        if (length > Left())
            return false;
        text.assign(std::min<size_t>(length, limit), '\0');
        if (!Bytes(text.data(), text.size()))
            return false;
        // Moves past the part that was not kept: a length of 2000 with a limit of 1023 reads 1023
        // bytes and skips 977.
        return Seek(position_ + (length - text.size()));
    }
    // A count of records of at least minBytes each.
    bool Count(uint32_t& count, uint32_t minBytes)
    {
        // The product is taken in 64 bits, so a stated count near 2^32 cannot wrap to a small
        // number and pass. Left() is asked after U32 and so no longer includes the count itself.
        return U32(count) && uint64_t{count} * minBytes <= Left();
    }
    uint64_t Left() const { return size_ - position_; }

private:
    OrvelRAWFile* file_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

struct ProjectHeader {
    uint32_t HeaderLines = 0, HelpLines = 0, Items = 0, Images = 0, WaitFor = 0;
    int32_t Timeout = 0;
};

int ReadHeader(ProjectReader& reader, ProjectHeader& header)
{
    uint8_t raw[kHeaderSize];
    if (!reader.Bytes(raw, sizeof raw))
        return kMultiBootBadProject;
    // The whole 32 bytes are compared, zero padding included. An older version number is accepted,
    // a newer one refused.
    char signature[kSignatureSize] = {};
    std::memcpy(signature, kSignature, sizeof kSignature);
    if (std::memcmp(raw, signature, kSignatureSize) != 0 || Le32(raw + kVersionAt) > OrvelMultiBootImage::kVersion)
        return kMultiBootBadProject;
    header.HeaderLines = Le32(raw + kHeaderLinesAt);
    header.HelpLines = Le32(raw + kHelpLinesAt);
    header.Items = Le32(raw + kItemsAt);
    header.Images = Le32(raw + kImagesAt);
    header.WaitFor = Le32(raw + kWaitForAt);
    header.Timeout = static_cast<int32_t>(Le32(raw + kTimeoutAt));
    return 0;
}

int ReadLines(ProjectReader& reader, uint32_t at, std::vector<std::string>& lines)
{
    uint32_t count = 0;
    // A line takes at least the 4 bytes of its length field, even when it is empty. Lines read
    // before a failure stay in the list.
    if (!reader.Seek(at) || !reader.Count(count, 4))
        return kMultiBootBadProject;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        std::string line;
        if (!reader.U32(length) || length > kMultiBootMaxImage || !reader.Text(length, line, length))
            return kMultiBootBadProject;
        lines.push_back(std::move(line));
    }
    return 0;
}

int ReadItem(ProjectReader& reader, _ORVEL_BOOT_ITEM& item, uint8_t& isDefault)
{
    // The || chain reads the fields in file order and stops at the first failure. recordLength is
    // read to step over it; the end of the title decides where the next record starts.
    uint32_t recordLength = 0, type = 0, titleLength = 0, index = 0;
    if (!reader.U32(recordLength) || !reader.U8(isDefault) || !reader.U8(item.BiosDrive) || !reader.U32(index) ||
        !reader.U32(type) || !reader.U16(item.HotKey) || !reader.U32(titleLength))
        return kMultiBootBadProject;
    // A title longer than an item holds is cut, and its remaining bytes are
    // skipped so that they are not taken for the next record.
    if (!reader.Text(titleLength, item.Title, OrvelMultiBootImage::kTextMax))
        return kMultiBootBadProject;
    item.Type = type;
    // An index stored as 0xFFFFFFFF comes back as -1, which WriteItems gives to items that have no
    // image in the project file.
    item.ImageIndex = static_cast<int32_t>(index);
    return 0;
}

// The bytes of a boot image from a local file or a node of the open image.
int ReadItemImage(const _ORVEL_BOOT_ITEM& item, std::vector<uint8_t>& image)
{
    if (item.Source == _ORVEL_BOOT_ITEM::kSourceLocalFile) {
        FilePtr file(RawFileOpen(item.ImagePath.c_str(), "rb"));
        if (!file || RawFileSeek(file.get(), 0, SEEK_END) != 0)
            return kImageCannotOpenFile;
        // The size is held to the 20 MiB limit before the buffer is allocated; the file then has
        // to deliver exactly that many bytes.
        const int64_t size = RawFileTell(file.get());
        if (size < 0)
            return kImageCannotOpenFile;
        if (static_cast<uint64_t>(size) > kMultiBootMaxImage)
            return kImageFileTooLarge;
        image.resize(static_cast<size_t>(size));
        if (RawFileSeek(file.get(), 0, SEEK_SET) != 0 || RawFileRead(image.data(), 1, image.size(), file.get()) != image.size())
            return kImageReadFailed;
        return 0;
    }
    if (!item.ImageNode)
        return kImageCannotOpenFile;
    const uint64_t size = item.ImageNode->Size;
    if (size > kMultiBootMaxImage)
        return kImageFileTooLarge;
    image.resize(static_cast<size_t>(size));
    return OrvelISONodeFile::ReadData(item.ImageNode, image.data(), 0, static_cast<uint32_t>(size));
}

// Sequential writes that remember the first failure.
class ProjectWriter {
public:
    explicit ProjectWriter(OrvelRAWFile* file) : file_(file) {}
    void Bytes(const void* data, size_t count)
    {
        if (ok_ && count && RawFileWrite(data, 1, count, file_) != count)
            ok_ = false;
        position_ += count;
    }
    void U32(uint32_t value)
    {
        uint8_t raw[4];
        PutLe32(raw, value);
        Bytes(raw, 4);
    }
    void U16(uint16_t value)
    {
        const uint8_t raw[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        Bytes(raw, 2);
    }
    void U8(uint8_t value) { Bytes(&value, 1); }
    void Seek(uint64_t at)
    {
        if (ok_ && RawFileSeek(file_, static_cast<int64_t>(at), SEEK_SET) != 0)
            ok_ = false;
        position_ = at;
    }
    uint64_t Position() const { return position_; }
    bool Ok() const { return ok_ && position_ <= 0xFFFFFFFFu; }

private:
    OrvelRAWFile* file_;
    uint64_t position_ = 0;
    bool ok_ = true;
};

void WriteHeader(ProjectWriter& out, const OrvelMultiBootImage& project, const uint32_t offsets[4])
{
    // SaveToFile calls this twice: first with zero offsets to take up the 60 bytes, then with the
    // real ones. The offsets come in the order of the fields, so entry 2 lands at 36 + 4 * 2 = 44,
    // the items field.
    uint8_t raw[kHeaderSize] = {};
    std::memcpy(raw, kSignature, sizeof kSignature);
    PutLe32(raw + kVersionAt, OrvelMultiBootImage::kVersion);
    for (int i = 0; i < 4; ++i) PutLe32(raw + kHeaderLinesAt + 4 * i, offsets[i]);
    PutLe32(raw + kWaitForAt, project.WaitFor ? 1 : 0);
    PutLe32(raw + kTimeoutAt, static_cast<uint32_t>(project.Timeout));
    out.Bytes(raw, sizeof raw);
}

void WriteLines(ProjectWriter& out, const std::vector<std::string>& lines)
{
    out.U32(static_cast<uint32_t>(lines.size()));
    for (const std::string& line : lines) {
        out.U32(static_cast<uint32_t>(line.size()));
        out.Bytes(line.data(), line.size());
    }
}

void WriteItems(ProjectWriter& out, const OrvelMultiBootImage& project, std::vector<_ORVEL_BOOT_ITEM*>& images)
{
    out.U32(static_cast<uint32_t>(project.Items.size()));
    for (const auto& item : project.Items) {
        // Image items are numbered in the order they enter images, which is also the order of the
        // offset table and of the image data: image, reboot, image get 0, -1 and 1.
        int32_t index = -1;
        if (item->Type == _ORVEL_BOOT_ITEM::kTypeImage) {
            index = static_cast<int32_t>(images.size());
            images.push_back(item.get());
        }
        // The length counts what follows it: 1 + 1 + 4 + 4 + 2 + 4 = 16 fixed bytes plus the
        // title, so 21 for a title of 5 bytes.
        out.U32(static_cast<uint32_t>(item->Title.size()) + kItemFixedBytes);
        out.U8(item.get() == project.DefaultItem ? 1 : 0);
        out.U8(item->BiosDrive);
        out.U32(static_cast<uint32_t>(index));
        out.U32(item->Type);
        out.U16(item->HotKey);
        out.U32(static_cast<uint32_t>(item->Title.size()));
        out.Bytes(item->Title.data(), item->Title.size());
    }
}

bool SameFile(const std::string& a, const char* b)
{
    // Compares device and inode, so two spellings of a path, or a link to the file, count as the
    // same; a path that does not exist matches nothing.
    struct stat sa{}, sb{};
    return !a.empty() && stat(a.c_str(), &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

void OrvelMultiBootImage::Clear()
{
    FileName.clear();
    HelpEnabled = false;
    // Points into Items, so it must not survive their removal.
    DefaultItem = nullptr;
    WaitFor = true;
    Timeout = 20;
    HeaderLines.clear();
    HelpLines.clear();
    Items.clear();
}

_ORVEL_BOOT_ITEM* OrvelMultiBootImage::AddItem()
{
    // Items are held by pointer, so the address returned stays valid while the list grows, until
    // the item is removed or Clear runs.
    Items.push_back(std::make_unique<_ORVEL_BOOT_ITEM>());
    return Items.back().get();
}

int OrvelMultiBootImage::LoadFromFile(const char* path)
{
    // The old project goes before anything is read. A failed load therefore leaves whatever was
    // read so far, with FileName empty, so ReadBootImage finds no file to open.
    Clear();
    FilePtr file(path ? RawFileOpen(path, "rb") : nullptr);
    if (!file)
        return kImageCannotOpenFile;
    ProjectReader reader(file.get());
    ProjectHeader header;
    if (int status = ReadHeader(reader, header))
        return status;
    WaitFor = header.WaitFor != 0;
    Timeout = header.Timeout;
    if (int status = ReadLines(reader, header.HeaderLines, HeaderLines))
        return status;
    int helpStatus = ReadLines(reader, header.HelpLines, HelpLines);
    HelpEnabled = !HelpLines.empty();
    if (helpStatus)
        return helpStatus;
    uint32_t count = 0;
    if (!reader.Seek(header.Items) || !reader.Count(count, 4 + kItemFixedBytes))
        return kMultiBootBadProject;
    for (uint32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<_ORVEL_BOOT_ITEM>();
        uint8_t isDefault = 0;
        if (int status = ReadItem(reader, *item, isDefault))
            return status;
        Items.push_back(std::move(item));
        if (isDefault)
            DefaultItem = Items.back().get();
    }
    FileName = path;
    return 0;
}

int OrvelMultiBootImage::ReadBootImage(int32_t index, std::vector<uint8_t>& image) const
{
    image.clear();
    // The file is opened anew on each call, so an item's ImageIndex has a meaning just against the
    // table of the file that FileName names.
    FilePtr file(FileName.empty() ? nullptr : RawFileOpen(FileName.c_str(), "rb"));
    if (!file)
        return kImageCannotOpenFile;
    ProjectReader reader(file.get());
    ProjectHeader header;
    if (int status = ReadHeader(reader, header))
        return status;
    uint32_t count = 0;
    if (!reader.Seek(header.Images) || !reader.U32(count))
        return kMultiBootBadProject;
    if (index < 0 || static_cast<uint32_t>(index) >= count)
        return kMultiBootNoSuchImage;
    uint32_t offset = 0, size = 0;
    // The table follows a 4-byte count and holds 4 bytes per image: with the section at 200, the
    // entry of index 2 is at 200 + 4 + 8 = 212. The entry leads to the image's size, and its bytes
    // come right after that.
    if (!reader.Seek(uint64_t{header.Images} + 4 + 4 * uint64_t(index)) || !reader.U32(offset) ||
        !reader.Seek(offset) || !reader.U32(size))
        return kMultiBootBadProject;
    if (size > kMultiBootMaxImage || size > reader.Left())
        return kMultiBootBadProject;
    image.resize(size);
    if (!reader.Bytes(image.data(), size)) {
        image.clear();
        return kMultiBootBadProject;
    }
    return 0;
}

int OrvelMultiBootImage::SaveToFile(const char* path)
{
    if (!path || !*path)
        return kImageBootImageWriteFailed;
    // The new file is written beside the target and takes its place only
    // when complete: a failed save leaves nothing behind, and a project whose
    // images come from the target itself can still read them while saving.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return kImageBootImageWriteFailed;
    close(descriptor);
    // mkstemp makes the file private; a project is an ordinary document.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is 0 for a moment and then put back; a mask
    // of 022 turns 0666 into 0644.
    umask(mask);
    chmod(temporary.c_str(), 0666 & ~mask);
    FilePtr file(RawFileOpen(temporary.c_str(), "wb"));
    if (!file) {
        unlink(temporary.c_str());
        return kImageBootImageWriteFailed;
    }
    ProjectWriter out(file.get());
    uint32_t offsets[4] = {};
    WriteHeader(out, *this, offsets);
    // Each offset is taken just before its section is written. A project without lines or items
    // gives 60, 64, 68 and 72, since a section has at least its 4-byte count.
    offsets[0] = static_cast<uint32_t>(out.Position());
    WriteLines(out, HeaderLines);
    offsets[1] = static_cast<uint32_t>(out.Position());
    WriteLines(out, HelpLines);
    offsets[2] = static_cast<uint32_t>(out.Position());
    std::vector<_ORVEL_BOOT_ITEM*> images;
    WriteItems(out, *this, images);
    offsets[3] = static_cast<uint32_t>(out.Position());
    out.U32(static_cast<uint32_t>(images.size()));
    // Reserves the offset table, whose values are known only once the images are written.
    for (size_t k = 0; k < images.size(); ++k) out.U32(0);
    std::vector<uint32_t> imageOffsets;
    int status = 0;
    for (_ORVEL_BOOT_ITEM* item : images) {
        std::vector<uint8_t> image;
        // An index other than -1 means the image still sits in the project file that FileName
        // names; otherwise it comes from a local file or a node.
        status = item->ImageIndex != -1 ? ReadBootImage(item->ImageIndex, image) : ReadItemImage(*item, image);
        if (status)
            break;
        imageOffsets.push_back(static_cast<uint32_t>(out.Position()));
        out.U32(static_cast<uint32_t>(image.size()));
        out.Bytes(image.data(), image.size());
    }
    if (!status) {
        // Steps over the image count to fill the reserved table, then goes back to write the
        // header over its placeholder.
        out.Seek(offsets[3] + 4);
        for (uint32_t offset : imageOffsets) out.U32(offset);
        out.Seek(0);
        WriteHeader(out, *this, offsets);
        if (!out.Ok())
            status = kImageBootImageWriteFailed;
    }
    file.reset();
    // Asked before the rename, because afterwards path names a different file than the one the
    // project was loaded from.
    const bool overOwnFile = SameFile(FileName, path);
    if (!status && rename(temporary.c_str(), path) != 0)
        status = kImageBootImageWriteFailed;
    if (status) {
        unlink(temporary.c_str());
        return status;
    }
    // The images now stand in the new file in the order of its table.
    if (overOwnFile)
        for (size_t k = 0; k < images.size(); ++k) images[k]->ImageIndex = static_cast<int32_t>(k);
    return 0;
}
