#include "imagefiles/uif_decompress.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/sibling_path.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_format.h"
#include "imagefiles/uif_run_decoder.h"
#include "platform/file.h"

using namespace orvel::uif;

namespace {

uint32_t Le32At(const std::string& bytes, size_t at)
{
    return orvel::bytes::Le32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The name on a FILE line from position (after the keyword): quoted or up
// to the next blank.  npos in *end when the quote is not closed.
std::string CueFileName(const std::string& line, size_t position, size_t* end)
{
    while (position < line.size() && IsBlank(line[position])) ++position;
    if (position < line.size() && line[position] == '"') {
        const size_t close = line.find('"', position + 1);
        *end = close == std::string::npos ? close : close + 1;
        return close == std::string::npos ? std::string() : line.substr(position + 1, close - position - 1);
    }
    size_t stop = position;
    while (stop < line.size() && !IsBlank(line[stop]) && line[stop] != '\r' && line[stop] != '\n') ++stop;
    *end = stop;
    return line.substr(position, stop - position);
}

bool IsFileLine(const std::string& line, size_t* afterKeyword)
{
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (line.size() < at + 5 || !IsBlank(line[at + 4]))
        return false;
    for (size_t i = 0; i < 4; ++i)
        if ((line[at + i] & ~0x20) != "FILE"[i])
            return false;
    *afterKeyword = at + 4;
    return true;
}

// Kind 3: two lengths, then the CCD text and the SUB bytes, all inside the
// block.  Each written only when it has bytes: an image without subchannel
// data gets no ".sub".
bool PlanCcdAndSub(const std::string& data, const std::string& base, UIFRestorePlan& plan)
{
    if (data.size() < 8)
        return false;
    const uint64_t ccd = Le32At(data, 0);
    const uint64_t sub = Le32At(data, 4);
    if (8 + ccd + sub > data.size())
        return false;
    if (ccd)
        plan.SideFiles.emplace_back(base + ".ccd", data.substr(8, size_t(ccd)));
    if (sub)
        plan.SideFiles.emplace_back(base + ".sub", data.substr(size_t(8 + ccd), size_t(sub)));
    plan.DataPath = base + ".img";
    return true;
}

bool PlanMultiTrack(const std::string& blss, const std::string& base, UIFRestorePlan& plan)
{
    if (blss.size() < 4)
        return false;
    const std::string data = blss.substr(4);
    switch (Le32At(blss, 0)) {
    case kStoredCueSheet: {
        plan.DataPath = base + ".bin";
        // The sheet named the data file it was made with; beside the
        // restored one it must name that.
        std::string sheet;
        if (!RenameCueSheetDataFile(data, FileNameOf(plan.DataPath), sheet))
            return false;
        plan.SideFiles.emplace_back(base + ".cue", sheet);
        return true;
    }
    case kStoredMds:
        plan.SideFiles.emplace_back(base + ".mds", data);
        plan.DataPath = base + ".mdf";
        return true;
    case kStoredCcdAndSub:
        return PlanCcdAndSub(data, base, plan);
    case kStoredNrg:
        plan.DataPath = base + ".nrg";
        return true;
    default:
        return false;
    }
}

// The password prompt of the reader: event 100 asks, every other event is
// not ours to answer.
struct PasswordContext {
    const UIFDecompressHooks* Hooks;
    bool GaveUp = false;
};

int AnswerPassword(OrvelFile* file, int event, uintptr_t argument, int* /*value*/)
{
    if (event != kUIFPasswordEvent)
        return 0;
    auto* uif = dynamic_cast<OrvelUIFFile*>(file);
    if (!uif)
        return 1;
    auto* context = static_cast<PasswordContext*>(file->CallbackUser);
    std::string password;
    if (!context->Hooks->AskPassword || !context->Hooks->AskPassword(int(argument), &password) ||
        password.empty()) {
        context->GaveUp = true;
        return 1;
    }
    uif->SetPassword(password.c_str());
    WipeSecret(password.data(), password.size());
    return 0;
}

struct VerifyContext {
    const UIFDecompressHooks* Hooks;
};

uint8_t VerifyProgress(void* context, uint64_t total, uint64_t done)
{
    const auto* hooks = static_cast<VerifyContext*>(context)->Hooks;
    return !hooks->Progress || hooks->Progress(kUIFDecompressPhaseVerify, done, total) ? 1 : 0;
}

bool WriteSideFile(const std::string& path, const std::string& bytes)
{
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen(path.c_str(), "wb"));
    return file && file->Write(bytes.data(), 1, bytes.size()) == bytes.size();
}

// The copy's progress, reported after every step of kUIFDecompressStep
// bytes (the last one shorter) whatever pieces the bytes come in.
class StepWriter {
public:
    StepWriter(OrvelFile& target, uint64_t total, const UIFDecompressHooks& hooks)
        : target_(target), total_(total), hooks_(hooks)
    {
    }

    bool Report(uint64_t done) const
    {
        return !hooks_.Progress || hooks_.Progress(kUIFDecompressPhaseCopy, done, total_);
    }

    // Writes length bytes (at most what is left of the stream); 0 or a
    // status code.
    int Put(const uint8_t* bytes, uint64_t length)
    {
        while (length != 0) {
            const uint64_t stepEnd = std::min<uint64_t>(total_, (done_ / kUIFDecompressStep + 1) * kUIFDecompressStep);
            const size_t piece = size_t(std::min<uint64_t>(length, stepEnd - done_));
            if (bytes != nullptr ? !PutBytes(bytes, piece) : !PutZeros(piece))
                return kUIFDecompressWriteFailed;
            done_ += piece;
            length -= piece;
            if (bytes != nullptr)
                bytes += piece;
            if (done_ == stepEnd && !Report(done_))
                return kUIFDecompressCancelled;
        }
        return kUIFDecompressOk;
    }

    uint64_t Done() const { return done_; }

private:
    // In pieces of a few pages: a write of a whole run makes the file
    // system ask for page-cache folios that large, and when memory is taken
    // up by cache the kernel compacts memory inside the write.
    static constexpr size_t kWritePiece = 16384;

    bool PutBytes(const uint8_t* bytes, size_t length)
    {
        for (size_t at = 0; at < length; at += kWritePiece) {
            const size_t piece = std::min(kWritePiece, length - at);
            if (target_.Write(bytes + at, piece) != piece)
                return false;
        }
        return true;
    }

    bool PutZeros(size_t length)
    {
        static const std::vector<uint8_t> zeros(kWritePiece, 0);
        for (size_t at = 0; at < length; at += kWritePiece) {
            const size_t piece = std::min(kWritePiece, length - at);
            if (target_.Write(zeros.data(), piece) != piece)
                return false;
        }
        return true;
    }

    OrvelFile& target_;
    const uint64_t total_;
    const UIFDecompressHooks& hooks_;
    uint64_t done_ = 0;
};

// True when the runs follow each other from sector 0 without a gap or an
// overlap and cover the stream: then the stream is the runs in order.
bool RunsTileStream(const OrvelUIFFile& reader, uint64_t total)
{
    uint64_t sector = 0;
    for (size_t i = 0; i < reader.RunCount(); ++i) {
        if (reader.Run(i).FirstSector != sector)
            return false;
        sector += reader.Run(i).SectorCount;
    }
    return sector * reader.SectorSize() >= total;
}

// Copies the stream run by run, the runs decoded on every core ahead of the
// one being written.
int CopyRuns(const OrvelUIFFile& reader, OrvelFile& target, uint64_t total, const UIFDecompressHooks& hooks)
{
    StepWriter out(target, total, hooks);
    RunDecoder decoder(reader, 0);
    for (size_t i = 0; i < reader.RunCount() && out.Done() < total; ++i) {
        const uint64_t length = std::min<uint64_t>(uint64_t(reader.Run(i).SectorCount) * reader.SectorSize(),
                                                   total - out.Done());
        const std::vector<uint8_t>* data = decoder.Take(i);
        if (data == nullptr)
            return kUIFDecompressShortRead;
        const bool zero = reader.Run(i).Type & kRunIsZero;
        if (!zero && data->size() < length)
            return kUIFDecompressShortRead;
        if (int status = out.Put(zero ? nullptr : data->data(), length))
            return status;
    }
    return out.Done() == total ? kUIFDecompressOk : kUIFDecompressShortRead;
}

// Copies the whole stream into target in steps.  Images whose runs tile the
// stream (all that the writer makes) go run by run over every core;
// anything else through the reader, the next step inflated on a helper
// thread while this one is written.
int CopyStream(OrvelUIFFile& reader, OrvelFile& target, const UIFDecompressHooks& hooks)
{
    if (reader.Seek(0, 2) != 0)
        return kUIFDecompressShortRead;
    const uint64_t total = reader.Tell();
    if (reader.Seek(0, 0) != 0)
        return kUIFDecompressShortRead;
    auto report = [&](uint64_t done) {
        return !hooks.Progress || hooks.Progress(kUIFDecompressPhaseCopy, done, total);
    };
    if (!report(0))
        return kUIFDecompressCancelled;
    if (RunsTileStream(reader, total))
        return CopyRuns(reader, target, total, hooks);
    auto stepAt = [&](uint64_t done) { return size_t(std::min<uint64_t>(kUIFDecompressStep, total - done)); };
    std::vector<uint8_t> current(kUIFDecompressStep), next(kUIFDecompressStep);
    size_t got = total ? reader.Read(current.data(), stepAt(0)) : 0;
    for (uint64_t done = 0; done < total;) {
        const size_t step = stepAt(done);
        if (got != step)
            return kUIFDecompressShortRead;
        const size_t following = done + step < total ? stepAt(done + step) : 0;
        std::future<size_t> pending;
        if (following)
            pending = std::async(std::launch::async, [&reader, &next, following] {
                return reader.Read(next.data(), following);
            });
        const bool written = target.Write(current.data(), step) == step;
        got = following ? pending.get() : 0;
        if (!written)
            return kUIFDecompressWriteFailed;
        done += step;
        if (!report(done))
            return kUIFDecompressCancelled;
        current.swap(next);
    }
    return kUIFDecompressOk;
}

int RestoreFiles(const std::string& source, OrvelUIFFile& reader, const UIFRestorePlan& plan,
                 const UIFDecompressHooks& hooks)
{
    // Checked before anything is created: "wb" would empty the source.
    for (const auto& side : plan.SideFiles)
        if (orvel::platform::IsSameFile(side.first, source))
            return kUIFDecompressCannotCreate;
    if (orvel::platform::IsSameFile(plan.DataPath, source))
        return kUIFDecompressCannotCreate;
    for (const auto& side : plan.SideFiles)
        if (!WriteSideFile(side.first, side.second))
            return kUIFDecompressCannotCreate;
    OrvelFile target;
    if (!target.Open(plan.DataPath.c_str(), "wb"))
        return kUIFDecompressCannotCreate;
    int result = CopyStream(reader, target, hooks);
    if (target.Close() != 0 && result == kUIFDecompressOk)
        result = kUIFDecompressWriteFailed;
    return result;
}

}  // namespace

bool RenameCueSheetDataFile(const std::string& sheet, const std::string& dataName, std::string& out)
{
    if (dataName.find('"') != std::string::npos)
        return false;
    out.clear();
    int files = 0;
    for (size_t start = 0; start < sheet.size();) {
        size_t end = sheet.find('\n', start);
        end = end == std::string::npos ? sheet.size() : end + 1;
        std::string line = sheet.substr(start, end - start);
        size_t afterKeyword = 0, nameEnd = 0;
        if (IsFileLine(line, &afterKeyword)) {
            ++files;
            CueFileName(line, afterKeyword, &nameEnd);
            if (nameEnd == std::string::npos)
                return false;
            line = line.substr(0, afterKeyword) + " \"" + dataName + "\"" + line.substr(nameEnd);
        }
        out += line;
        start = end;
    }
    return files == 1;
}

int PlanUIFRestore(uint16_t imageType, const std::string* blss, const std::string& target, UIFRestorePlan& plan)
{
    plan = UIFRestorePlan();
    // Only the file name's extension goes: a dot in a folder name stays.
    const std::string base = ReplaceFileExtension(target, "");
    if (imageType != kImageTypeMultiTrack) {
        plan.DataPath = base + ".iso";
        return kUIFDecompressOk;
    }
    if (!blss || !PlanMultiTrack(*blss, base, plan)) {
        plan = UIFRestorePlan();
        return kUIFDecompressCannotRestore;
    }
    return kUIFDecompressOk;
}

int DecompressUIFImage(const std::string& source, const std::string& target, const UIFDecompressHooks& hooks)
{
    uint16_t imageType = 0;
    if (!IsUIFImage(source.c_str(), &imageType))
        return kUIFDecompressNotUIF;
    VerifyContext verify{&hooks};
    if (!VerifyUIFImage(source.c_str(), &VerifyProgress, &verify))
        return kUIFDecompressVerifyFailed;

    OrvelUIFFile reader;
    PasswordContext password{&hooks};
    reader.Callback = &AnswerPassword;
    reader.CallbackUser = &password;
    if (!reader.Open(source.c_str(), "rb"))
        return password.GaveUp ? kUIFDecompressNoPassword : kUIFDecompressOpenFailed;

    std::string blss;
    bool haveBlss = false;
    if (imageType == kImageTypeMultiTrack) {
        _bufferPtr<char> block;
        haveBlss = reader.ReadBlock(kTagStoredFiles, block);
        if (haveBlss)
            blss.assign(block.GetData(), size_t(block.GetSize()));
    }
    UIFRestorePlan plan;
    if (int status = PlanUIFRestore(imageType, haveBlss ? &blss : nullptr, target, plan))
        return status;
    return RestoreFiles(source, reader, plan, hooks);
}
