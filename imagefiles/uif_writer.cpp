/*
 * Streams an image into a UIF file: runs first, then the chunk chain, then the trailer. The order
 * is forced by the data: a run learns its file offset when it is written, the run table needs
 * those offsets, and the trailer needs the digest of all that precedes it. UIFWriter::Run drives
 * the stages and shares one TargetSink among them, which tracks position and hash; the trailer
 * alone bypasses it. A stage that fails leaves its code in the options and returns false, which
 * ends the run.
 */
#include "imagefiles/uif_writer.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/descriptor_image.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/sibling_path.h"
#include "imagefiles/uif_block_compressor.h"
#include "imagefiles/uif_format.h"
#include "platform/file.h"

using namespace orvel::uif;

namespace {

// Progress at most this often while blocks stream through (a window redraw
// per 256 KiB block costs more than the compression of it on fast machines).
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// Everything written goes through here: it counts the position, hashes the
// bytes for the trailer while they pass (when the file starts at offset 0) and
// turns a short write into an error instead of a damaged file.
class TargetSink {
public:
    // The digest must cover the file from offset 0. With a later start the bytes in front never
    // pass through here, so hashing is off and FinishDigest reads the file back instead.
    TargetSink(OrvelFile* target, uint64_t start) : target_(target), position_(start), hashing_(start == 0)
    {
        MD5Init(&md5_);
    }
    bool Write(const void* data, size_t length)
    {
        if (length == 0)
            return true;
        // Hash and position move on after a complete write, so they never count bytes that did not
        // arrive.
        if (target_->Write(data, length) != length)
            return false;
        if (hashing_)
            MD5Update(data, length, &md5_);
        position_ += length;
        return true;
    }
    uint64_t Position() const { return position_; }
    bool Hashing() const { return hashing_; }
    // Ends the hash, so it belongs after the last Write.
    void Digest(uint8_t digest[kMD5DigestSize]) { MD5Final(&md5_, digest); }

private:
    OrvelFile* target_;
    uint64_t position_;
    bool hashing_;
    MD5Context md5_;
};

class ProgressThrottle {
public:
    explicit ProgressThrottle(UIFWriteOptions* options) : options_(options) {}
    // False when the user cancelled.
    bool Report(uint64_t total, uint64_t done, bool force)
    {
        // Without a callback nothing can cancel.
        if (!options_->Progress)
            return true;
        auto now = std::chrono::steady_clock::now();
        // A skipped report counts as "go on"; a cancel is noticed at the next report that reaches
        // the callback.
        if (!force && now - last_ < kProgressInterval)
            return true;
        last_ = now;
        return options_->Progress(options_->ProgressContext, total, done) != 0;
    }

private:
    UIFWriteOptions* options_;
    std::chrono::steady_clock::time_point last_{};
};

// Where the image bytes come from: an object, or the source callback.
struct Source {
    OrvelFile* Object = nullptr;
    UIFSourceCallback Callback = nullptr;
    uintptr_t User = 0;

    bool Size(uint64_t* size)
    {
        if (Object) {
            if (Object->Seek(0, 2) != 0)
                return false;
            *size = Object->Tell();
            // Back to the start, because Read takes an object's bytes from wherever it stands.
            return Object->Seek(0, 0) == 0;
        }
        uint64_t value = 0;
        if (!Callback(User, kUIFSourceSize, &value, sizeof value))
            return false;
        *size = value;
        return true;
    }
    bool Read(uint8_t* buffer, uint64_t position, size_t length)
    {
        // An object is read sequentially and position is ignored, so callers must ask for
        // adjoining ranges in order. The callback gets the position explicitly.
        if (Object)
            return Object->Read(buffer, length) == length;
        UIFSourceReadRecord record{buffer, position, uint32_t(length)};
        // The length is compared again after the call, so a callback that lowers it to report a
        // short read makes this fail.
        return Callback(User, kUIFSourceRead, &record, sizeof record) && record.Length == length;
    }
};

// The payload of a chunk as stored: compressed into a buffer of the data's
// own size when that works, else the data itself; then encrypted.
struct StoredPayload {
    std::vector<uint8_t> Bytes;
    // Goes into the chunk's first field: 1 for a zlib stream, 0 for the data as it was.
    uint32_t Compressed = 0;
};

StoredPayload PackPayload(const uint8_t* data, size_t length, int level, const DESKeySchedule* key)
{
    StoredPayload out;
    uLongf packed = uLongf(length);
    out.Bytes.resize(length);
    // The output buffer is no larger than the input, so zlib reports an error for data that would
    // grow, and the plain copy is stored. packed holds the capacity before the call and the
    // compressed size after it.
    if (length > 0 && compress2(out.Bytes.data(), &packed, data, uLong(length), level) == Z_OK) {
        out.Bytes.resize(packed);
        out.Compressed = 1;
    } else {
        // Assigned afresh, since a failed compression may have left partial output in the buffer.
        out.Bytes.assign(data, data + length);
    }
    // Encryption comes last because encrypted bytes hardly compress; done in place, it keeps the
    // size.
    if (key)
        EncryptRange(*key, out.Bytes.data(), out.Bytes.size());
    return out;
}

bool WriteChunk(TargetSink& sink, uint32_t tag, const std::vector<uint32_t>& fields, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> head(kChunkHeaderSize + 4 * fields.size());
    PutLe32(head.data(), tag);
    // The length leaves out the 8-byte header: two fields and a 100-byte payload give 108, and the
    // chunk takes 116 bytes in the file.
    PutLe32(head.data() + 4, uint32_t(4 * fields.size() + payload.size()));
    for (size_t i = 0; i < fields.size(); ++i)
        PutLe32(head.data() + 8 + 4 * i, fields[i]);
    return sink.Write(head.data(), head.size()) && sink.Write(payload.data(), payload.size());
}

std::string Extension(const std::string& path)
{
    size_t dot = path.rfind('.');
    // A dot in a directory name does not count: "a.b/disc" has no extension, while "a.b/disc.CUE"
    // gives "cue".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(uint8_t(c)));
    return ext;
}

// What became of a describing file the writer wanted to keep.
enum class Gathered { Kept, NoneToKeep, TooLarge, Unreadable };

// Reads a whole file of at most limit bytes.  One that is there but is no
// regular file, cannot be opened or reads short is unreadable: the image
// would lose it for good were it stored without.
Gathered ReadSmallFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& out)
{
    out.clear();
    const auto status = orvel::platform::StatPath(path);
    if (!status)
        return Gathered::NoneToKeep;
    if (!status->isRegular)
        return Gathered::Unreadable;
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path.c_str(), "rb"));
    if (!file || file->Seek(0, 2) != 0)
        return Gathered::Unreadable;
    int64_t size = file->Tell();
    if (size < 0 || file->Seek(0, 0) != 0)
        return Gathered::Unreadable;
    // Tested before the buffer is sized, so an oversized file costs no memory. A file of exactly
    // limit bytes is accepted.
    if (uint64_t(size) > limit)
        return Gathered::TooLarge;
    out.resize(size_t(size));
    return file->Read(out.data(), 1, out.size()) == out.size() ? Gathered::Kept : Gathered::Unreadable;
}

constexpr uint64_t kCueAndMdsLimit = 5242880;
// 40 MiB, against 5 MiB for a sheet. It bounds the control file, the subchannel file, and both
// together with their 8 bytes of sizes.
constexpr uint64_t kCcdLimit = 41943040;

// The describing files of a multi-track image compressed from its path, as
// the "blss" kind and data.  A file beyond its limit leaves the chunk out
// (NoneToKeep); one that is there and does not read is Unreadable.  The
// subchannel file of a CCD image is found as the CCD reader finds its data
// file, whatever the case of its name.
Gathered GatherPathFiles(const std::string& path, uint32_t* kind, std::vector<uint8_t>& data)
{
    const std::string ext = Extension(path);
    data.clear();
    auto settled = [](Gathered g) { return g == Gathered::TooLarge ? Gathered::NoneToKeep : g; };
    if (ext == "cue" || ext == "mds") {
        *kind = ext == "cue" ? kStoredCueSheet : kStoredMds;
        const Gathered sheet = ReadSmallFile(path, kCueAndMdsLimit, data);
        // The sheet was just parsed: gone now, it cannot be kept either.
        return sheet == Gathered::NoneToKeep ? Gathered::Unreadable : settled(sheet);
    }
    if (ext == "nrg") {
        *kind = kStoredNrg;
        // Kept with empty data: the chunk is still written and records just the kind.
        return Gathered::Kept;
    }
    if (ext != "ccd")
        return Gathered::NoneToKeep;
    *kind = kStoredCcdAndSub;
    std::vector<uint8_t> ccd, sub;
    const Gathered control = ReadSmallFile(path, kCcdLimit, ccd);
    if (control != Gathered::Kept)
        return control == Gathered::NoneToKeep ? Gathered::Unreadable : settled(control);
    // A missing .sub file counts as empty; one that is there must read whole.
    const Gathered subchannel = ReadSmallFile(FindSidecar(path, ".sub"), kCcdLimit, sub);
    // NoneToKeep falls through here with sub empty, which is how a missing file gets a size of 0.
    if (subchannel == Gathered::Unreadable || subchannel == Gathered::TooLarge)
        return settled(subchannel);
    // Two files that each pass can still be too much together: a subchannel file of exactly 40 MiB
    // leaves no room for any control text.
    if (8 + ccd.size() + sub.size() > kCcdLimit)
        return Gathered::NoneToKeep;
    // With 300 bytes of control text and 1000 of subchannel data the result is 1308 bytes, the
    // text at 8 and the subchannel data at 308.
    data.resize(8);
    PutLe32(data.data(), uint32_t(ccd.size()));
    PutLe32(data.data() + 4, uint32_t(sub.size()));
    data.insert(data.end(), ccd.begin(), ccd.end());
    data.insert(data.end(), sub.begin(), sub.end());
    return Gathered::Kept;
}

class UIFWriter {
public:
    UIFWriter(OrvelFile* source, OrvelFile* target, UIFWriteOptions* options)
        : options_(options), target_(target), progress_(options)
    {
        source_.Object = source;
    }
    // Runs however the write ended, so the writer's own copy of the key does not outlive it.
    ~UIFWriter() { WipeSecret(&key_, sizeof key_); }

    bool Run();

private:
    bool Fail(int32_t code)
    {
        options_->Error = code;
        return false;
    }
    bool SettleSource();
    bool WriteRuns(TargetSink& sink);
    bool WriteBlock(TargetSink& sink, const UIFBlock& block);
    bool WriteChain(TargetSink& sink, UIFTrailer& trailer);
    bool WriteStoredFiles(TargetSink& sink);
    bool FinishDigest(TargetSink& sink, uint8_t digest[kMD5DigestSize]);
    // Null stands for "store in the clear"; PackPayload skips encryption on it.
    const DESKeySchedule* Key() const { return encrypt_ ? &key_ : nullptr; }

    UIFWriteOptions* options_;
    OrvelFile* target_;
    ProgressThrottle progress_;
    Source source_;
    // source_.Object borrows this file, so it has to stay open until the last read.
    std::unique_ptr<OrvelFile> dataFile_;  // opened from the descriptor's data path
    bool fromPath_ = false;
    // Empty for a plain stream. When filled, it makes the image multi-track and adds the
    // descriptor chunk.
    std::vector<uint8_t> descriptor_;
    // The describing files of an image compressed from its path, read
    // before the first byte is written.
    Gathered pathFiles_ = Gathered::NoneToKeep;
    uint32_t pathFilesKind_ = 0;
    std::vector<uint8_t> pathFilesData_;
    bool encrypt_ = false;
    DESKeySchedule key_{};
    uint64_t imageSize_ = 0;
    size_t blockBytes_ = 0;
    // Filled by WriteBlock in the order the runs are written, then serialised as the run table.
    std::vector<_ISO_COMPRESS_BLOCK_ITEM> runs_;
};

bool UIFWriter::SettleSource()
{
    // An object passed in wins over a path, and a path over the callback. All this happens before
    // any output, so an unusable source leaves the target untouched.
    if (source_.Object)
        return true;
    if (!options_->SourcePath.empty()) {
        std::vector<uint8_t> record = OpenDescriptorImage(options_->SourcePath.c_str(), 0, 1);
        if (record.empty())
            return Fail(kUIFErrorNoDescriptor);
        if (record[kSourceRecordKind] != kSourceRecordMultiTrack)
            return Fail(kUIFErrorNotMultiTrack);
        // Header and tail belong to the record that carries the descriptor and are not stored.
        descriptor_.assign(record.begin() + kSourceRecordHeader, record.end() - kSourceRecordTail);
        std::string dataPath = StoredDescriptorDataPath(descriptor_);
        dataFile_ = std::make_unique<OrvelFile>();
        if (dataPath.empty() || !dataFile_->Open(dataPath.c_str(), "rb"))
            return Fail(kUIFErrorDataFile);
        pathFiles_ = GatherPathFiles(options_->SourcePath, &pathFilesKind_, pathFilesData_);
        // NoneToKeep is no error; the image is then written without its describing files.
        if (pathFiles_ == Gathered::Unreadable)
            return Fail(kUIFErrorSource);
        source_.Object = dataFile_.get();
        fromPath_ = true;
        return true;
    }
    if (!options_->SourceCallback)
        return Fail(kUIFErrorNoSource);
    source_.Callback = options_->SourceCallback;
    source_.User = options_->SourceUser;
    return true;
}

bool UIFWriter::Run()
{
    options_->Error = kUIFErrorNone;
    options_->Phase = 0;
    // To zlib, level 0 means no compression at all; here it selects the default level, -1.
    if (options_->ZlibLevel == 0)
        options_->ZlibLevel = -1;
    const uint32_t sectorSize = options_->SectorSize;
    // Zero would divide by zero below. The product is formed in 64 bits because 65536 x 65536
    // would wrap to 0 in 32; 65536 x 1024 is exactly the 64 MiB limit and passes.
    if (sectorSize == 0 || sectorSize > kMaxSectorSize || options_->SectorsPerBlock <= 0 ||
        uint64_t(sectorSize) * uint64_t(options_->SectorsPerBlock) > kMaxRunBytes)
        return Fail(kUIFErrorBadOptions);
    blockBytes_ = size_t(sectorSize) * size_t(options_->SectorsPerBlock);
    if (!SettleSource())
        return false;
    if (options_->Flags & kUIFWriteEncrypt) {
        encrypt_ = true;
        // A ready schedule is used as it is, and the password is then ignored.
        if (options_->UseKeySchedule == 1)
            key_ = options_->KeySchedule;
        else
            MakeKeySchedule(options_->Password, &key_);
    }
    if (!source_.Size(&imageSize_))
        return Fail(kUIFErrorSource);
    // Sector numbers are 32 bits in the run table and the trailer.
    if ((imageSize_ + sectorSize - 1) / sectorSize > UINT32_MAX)
        return Fail(kUIFErrorSource);

    // The position starts where the target stands now, so run and chain offsets count from the
    // start of the file even when writing begins further in.
    TargetSink sink(target_, target_->Tell());
    // Forced, so the callback can cancel before the first byte is written.
    if (!progress_.Report(imageSize_, 0, true))
        return Fail(kUIFErrorCancelled);
    if (!WriteRuns(sink))
        return false;

    UIFTrailer trailer;
    trailer.Flags = options_->Flags;
    // 3000 bytes in sectors of 2048 give 2 sectors with 952 bytes in the last; 4096 bytes give 2
    // with 0, which means a full one.
    trailer.SectorCount = uint32_t((imageSize_ + sectorSize - 1) / sectorSize);
    trailer.SectorSize = sectorSize;
    trailer.LastSectorBytes = uint32_t(imageSize_ % sectorSize);
    // Taken between the last run and the first chunk, and before WriteChain, which copies the
    // trailer into the password check.
    trailer.ChainOffset = sink.Position();
    if (!WriteChain(sink, trailer))
        return false;

    options_->Phase = 1;
    if (!FinishDigest(sink, trailer.Digest))
        return Fail(kUIFErrorChecksum);
    // The chain length includes the trailer still to come: a chain from 1000 with the sink at 1200
    // gives 264.
    trailer.ChainLength = uint32_t(sink.Position() + kTrailerSize - trailer.ChainOffset);
    uint8_t bytes[kTrailerSize];
    WriteTrailer(bytes, trailer);
    // Written past the sink, since the digest inside it covers what comes before the trailer.
    if (target_->Write(bytes, sizeof bytes) != sizeof bytes)
        return Fail(kUIFErrorWrite);
    return true;
}

bool UIFWriter::WriteRuns(TargetSink& sink)
{
    BlockSettings settings;
    settings.SectorSize = options_->SectorSize;
    settings.BlockBytes = blockBytes_;
    settings.ZlibLevel = options_->ZlibLevel;
    // Points into this writer, which outlives the local compressor.
    settings.Key = Key();
    UIFBlockCompressor compressor(settings, options_->Threads);
    const uint32_t sectorsPerBlock = uint32_t(options_->SectorsPerBlock);
    uint64_t taken = 0;
    uint32_t firstSector = 0;
    // An empty image skips the loop and ends with an empty run table.
    while (taken < imageSize_) {
        UIFBlock* finished = nullptr;
        UIFBlock* block = compressor.NextFree(&finished);
        // A finished block has to be written before the next one is filled and submitted; the
        // calls to WriteBlock also settle the order of the run table.
        if (finished && !WriteBlock(sink, *finished))
            return false;
        const size_t length = size_t(std::min<uint64_t>(blockBytes_, imageSize_ - taken));
        if (!source_.Read(block->Input.data(), taken, length))
            return Fail(kUIFErrorSource);
        // The last block is padded with zeros to a whole sector.
        const uint32_t sectorSize = options_->SectorSize;
        // 3000 bytes with 2048-byte sectors become (3000 + 2047) / 2048 = 2 sectors, or 4096
        // bytes.
        block->Length = (length + sectorSize - 1) / sectorSize * sectorSize;
        block->FirstSector = firstSector;
        compressor.Submit(block);
        taken += length;
        // A short last block advances this too far, but no block follows it.
        firstSector += sectorsPerBlock;
        if (!progress_.Report(imageSize_, taken, taken == imageSize_))
            return Fail(kUIFErrorCancelled);
    }
    // Blocks still in the compressor when the source is used up are collected here; without this
    // the end of the image would be lost.
    while (UIFBlock* finished = compressor.Drain())
        if (!WriteBlock(sink, *finished))
            return false;
    return true;
}

bool UIFWriter::WriteBlock(TargetSink& sink, const UIFBlock& block)
{
    for (const BlockRun& run : block.Runs) {
        // A copy, because the block is const and the offset is known only now. With the sink at
        // 500, a run of 300 stored bytes gets offset 500 and the next one 800. Zero runs enter the
        // table without writing anything.
        _ISO_COMPRESS_BLOCK_ITEM item = run.Item;
        if (item.Type != kRunTypeZero) {
            item.FileOffset = sink.Position();
            if (!sink.Write(block.Output.data() + run.OutputOffset, item.StoredBytes))
                return Fail(kUIFErrorWrite);
        }
        runs_.push_back(item);
    }
    return true;
}

bool UIFWriter::WriteChain(TargetSink& sink, UIFTrailer& trailer)
{
    // A callback source may supply a descriptor of its own; declining leaves the image a plain
    // stream.
    if (!fromPath_ && source_.Callback) {
        std::vector<uint8_t> buffer(kUIFDescriptorBufferSize);
        if (source_.Callback(source_.User, kUIFSourceDescriptor, buffer.data(), uint32_t(buffer.size()))) {
            uint32_t size = Le32(buffer.data());
            // The leading u32 is the size of the whole descriptor, itself included, hence the
            // minimum of 4. A size outside the buffer is treated like no descriptor.
            if (size >= 4 && size <= buffer.size())
                descriptor_.assign(buffer.begin(), buffer.begin() + size);
        }
    }
    // Set ahead of the password check, so that the copy encrypted there carries the final image
    // type.
    if (!descriptor_.empty())
        trailer.ImageType = kImageTypeMultiTrack;
    if (encrypt_) {
        uint8_t check[kTrailerSize];
        WriteTrailer(check, trailer);  // chain length and digest are still zero
        // The 64 bytes are eight whole cipher units, so none of the check stays in the clear.
        EncryptRange(key_, check, sizeof check);
        if (!WriteChunk(sink, kTagPasswordCheck, {}, std::vector<uint8_t>(check, check + kTrailerSize)))
            return Fail(kUIFErrorWrite);
    }
    std::vector<uint8_t> table(runs_.size() * kRunItemSize);
    for (size_t i = 0; i < runs_.size(); ++i)
        WriteRunItem(table.data() + i * kRunItemSize, runs_[i]);
    StoredPayload packedTable = PackPayload(table.data(), table.size(), options_->ZlibLevel, Key());
    // The count gives the unpacked size, which the packed payload does not show: 10 runs are 240
    // bytes.
    if (!WriteChunk(sink, kTagRunTable, {packedTable.Compressed, uint32_t(runs_.size())}, packedTable.Bytes))
        return Fail(kUIFErrorWrite);
    if (descriptor_.empty())
        return true;
    StoredPayload packed = PackPayload(descriptor_.data(), descriptor_.size(), options_->ZlibLevel, Key());
    if (!WriteChunk(sink, kTagDescriptor, {packed.Compressed, uint32_t(descriptor_.size())}, packed.Bytes))
        return Fail(kUIFErrorWrite);
    return WriteStoredFiles(sink);
}

bool UIFWriter::WriteStoredFiles(TargetSink& sink)
{
    uint32_t kind = 0;
    std::vector<uint8_t> data;
    if (fromPath_) {
        if (pathFiles_ != Gathered::Kept)
            return true;
        kind = pathFilesKind_;
        // Moved out, as the chain is written once per writer.
        data = std::move(pathFilesData_);
    } else if (source_.Callback) {
        std::vector<uint8_t> buffer(kUIFFileBufferSize);
        UIFSourceFileRecord record{buffer.data(), 0, UINT32_MAX};
        if (!source_.Callback(source_.User, kUIFSourceFiles, &record, sizeof record))
            return true;
        // A size beyond the buffer leaves the chunk out, and the image is still written.
        if (record.Size > buffer.size())
            return true;
        kind = record.Kind;
        data.assign(buffer.begin(), buffer.begin() + record.Size);
    } else {
        return true;
    }
    StoredPayload packed = PackPayload(data.data(), data.size(), options_->ZlibLevel, Key());
    if (!WriteChunk(sink, kTagStoredFiles, {packed.Compressed, uint32_t(data.size()), kind}, packed.Bytes))
        return Fail(kUIFErrorWrite);
    return true;
}

bool UIFWriter::FinishDigest(TargetSink& sink, uint8_t digest[kMD5DigestSize])
{
    const uint64_t length = sink.Position();
    if (sink.Hashing()) {
        // Every byte went through the hash on its way out; report the pass so
        // the caller's window still shows it.
        sink.Digest(digest);
        return progress_.Report(length, length, true);
    }
    // The bytes are read back from offset 0, so the target must be readable as well as writable.
    return target_->RawFile &&
           ComputeFileMD5(target_->RawFile, 0, length, digest, options_->Progress, options_->ProgressContext);
}

}  // namespace

void InitUIFWriteOptions(UIFWriteOptions* options)
{
    *options = UIFWriteOptions{};
    // 2048 x 128 makes blocks of 262144 bytes.
    options->SectorSize = 2048;
    options->SectorsPerBlock = 128;
    options->ZlibLevel = -1;
}

bool WriteUIFImage(OrvelFile* source, OrvelFile* target, UIFWriteOptions* options)
{
    if (!options)
        return false;
    if (!target) {
        options->Error = kUIFErrorWrite;
        return false;
    }
    // source may be null; the options' path or callback then supplies the image.
    UIFWriter writer(source, target, options);
    return writer.Run();
}

bool ComputeFileMD5(OrvelRAWFile* file, uint64_t start, uint64_t length, uint8_t digest[kMD5DigestSize],
                    UIFProgressCallback progress, void* context)
{
    if (!file)
        return false;
    if (progress && !progress(context, length, 0))
        return false;
    // The caller's position, put back once the digest is done.
    const int64_t saved = file->Tell();
    if (file->Seek(int64_t(start), 0) != 0)
        return false;
    // Large pieces, whole 64-byte blocks straight to the hash; the digest is
    // the same as for any other cut.
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> buffer(kPiece);
    MD5Context md5;
    MD5Init(&md5);
    uint64_t done = 0;
    // A length of 0 reads nothing and yields the digest of empty input.
    while (done < length) {
        const size_t piece = size_t(std::min<uint64_t>(kPiece, length - done));
        if (file->Read(buffer.data(), 1, piece) != piece) {
            file->Seek(saved, 0);
            return false;
        }
        // 1 MiB is 16384 whole blocks of 64 bytes. A shorter piece can only be the last, so the
        // blocks hashed directly never follow a partial one.
        if (piece == kPiece)
            MD5HashBlocks(buffer.data(), piece, &md5);
        else
            MD5Update(buffer.data(), piece, &md5);
        done += piece;
        if (progress && !progress(context, length, done))
            return false;
    }
    MD5Final(&md5, digest);
    file->Seek(saved, 0);
    return true;
}
