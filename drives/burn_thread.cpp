/*
 * Runs one disc action on a worker thread: blanking a disc, appending a session, or burning an
 * image. For a burn the dialog's settings are copied into members once, and the burner's
 * BurnSettings are built from those. An open document goes straight down the data path; otherwise
 * the image's class decides between that path and the raw session burner. Progress flows from the
 * burner through DialogObserver to the dialog link, and the outcome is left in Result, to be read
 * once WaitFor has joined the thread.
 */
#include "drives/burn_thread.h"

#include <cstdio>
#include <memory>

#include "core/status_codes.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "drives/data_image_burner.h"
#include "drives/iso_file_cache.h"
#include "drives/raw_session_burner.h"
#include "generation/cd_mem_mgr.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/uif_file.h"
#include "imagetree/document_source_stream.h"
#include "imagetree/iso_control.h"

namespace {

constexpr size_t kTextLimit = 1023;

std::string Cut(const std::string& text) { return text.size() > kTextLimit ? text.substr(0, kTextLimit) : text; }

}  // namespace

std::string BurnProgressText(uint32_t done, uint32_t total, ISOFileCache* ring)
{
    char text[96];
    // The ring's counts are bytes, shown in whole KB rounded down: 1,048,000 buffered bytes read
    // as 1023KB.
    if (ring != nullptr)
        std::snprintf(text, sizeof text, "%u / %u - Cache %uKB / %uKB", done, total, ring->Buffered() / 1024,
                      ring->Size / 1024);
    else
        std::snprintf(text, sizeof text, "%u / %u", done, total);
    return text;
}

namespace {

// The burn routines' progress as the dialog's gauge and status line.
class DialogObserver : public BurnObserver {
public:
    explicit DialogObserver(TBurnThread& thread) : thread_(thread) {}
    bool Cancelled() override { return thread_.Form->Cancelled(); }
    void Preparing() override
    {
        thread_.SetRange(0, 100);
        thread_.SetStatus("Preparing ...", 0);
    }
    void Formatting(uint32_t total) override
    {
        thread_.SetRange(0, static_cast<int32_t>(total));
        thread_.SetStatus("Formatting ... ", 0);
    }
    void Begin(uint32_t total) override
    {
        thread_.SetRange(0, static_cast<int32_t>(total));
        thread_.SetStatus(BurnProgressText(0, total, nullptr), 0);
    }
    void Progress(uint32_t done, uint32_t total, ISOFileCache* ring) override
    {
        thread_.SetStatus(BurnProgressText(done, total, ring), static_cast<int32_t>(done));
    }
    void Closing(uint32_t done) override
    {
        thread_.SetStatus(thread_.Form->Text("43", "Close Session ..."), static_cast<int32_t>(done));
    }

private:
    TBurnThread& thread_;
};

}  // namespace

TBurnThread::TBurnThread(BurnDialogLink* form, bool eraseOnly, bool appendSession)
    : Form(form), EraseOnly(eraseOnly ? 1 : 0), AppendSession(appendSession ? 1 : 0)
{
}

TBurnThread::~TBurnThread()
{
    // Destroying a joinable std::thread would terminate the program, and joining one never started
    // would throw, hence the test. The wait lasts until the action and OnTerminate have ended, so
    // OnTerminate must not destroy this object or call WaitFor: the thread would be joining
    // itself.
    if (thread_.joinable()) thread_.join();
}

void TBurnThread::Start()
{
    thread_ = std::thread([this] {
        Execute();
        if (OnTerminate) OnTerminate(*this);
    });
}

int TBurnThread::WaitFor()
{
    // Joining first makes the worker's Result complete and visible here. A second call finds
    // nothing to join and returns the same value.
    if (thread_.joinable()) thread_.join();
    return Result;
}

void TBurnThread::Execute()
{
    if (EraseOnly) EraseDisc();
    else if (AppendSession) BurnCompilation();
    else BurnImageFile();
}

void TBurnThread::SetRange(int32_t minimum, int32_t maximum)
{
    RangeMax = maximum;
    RangeMin = minimum;
    Position = 0;
    Form->SetRange(RangeMin, RangeMax, Position);
}

void TBurnThread::SetStatus(const std::string& text, int32_t position)
{
    Position = position;
    Form->SetStatus(text, Position);
}

void TBurnThread::TakeFormSettings()
{
    BurnFormSettings s = Form->TakeBurnSettings();
    Drive = s.Drive;
    BurnEnabled = s.BurnEnabled;
    ImagePath = Cut(s.ImagePath);
    TestWrite = s.TestWrite;
    Mode1 = s.Mode1;
    Finalize = s.Finalize;
    BurnProof = s.BurnProof;
    WriteSpeed = s.WriteSpeed;
    MaxTransfer = s.MaxTransfer;
}

BurnSettings TBurnThread::Settings() const
{
    // DvdPadding, UseRing and DvdPlusRClosePauseMs do not come from the dialog and keep their
    // defaults: 160 blocks, the ring in use, 2000 ms.
    BurnSettings s;
    s.TestWrite = TestWrite;
    s.Mode1 = Mode1;
    s.Finalize = Finalize;
    s.BurnProof = BurnProof;
    s.WriteSpeed = WriteSpeed;
    s.MaxTransfer = MaxTransfer;
    return s;
}

// Sets Result directly instead of through Finish, so no start-stop command follows a blanking.
void TBurnThread::EraseDisc()
{
    EraseFormSettings s = Form->TakeEraseSettings();
    Drive = s.Drive;
    EraseEnabled = s.EraseEnabled;
    // A disc that cannot be blanked, or a blank the drive refused, is a
    // failed erase and is reported as one.
    if (!EraseEnabled || Drive == nullptr) {
        Result = kBurnFailed;
        return;
    }
    Result = CDC_Blank(Drive, 0) ? kBurnOk : kBurnFailed;
}

int TBurnThread::GenerateProgress(OrvelOuputControl*, void* user, int event, uint64_t value1, uint64_t value2)
{
    auto* thread = static_cast<TBurnThread*>(user);
    // A total of 0 would divide by zero; the generator never sends one.
    if (event != 1 || thread == nullptr || value2 == 0) return 0;
    // With 50 of 200 done this gives 25. LastPercent begins at -1, so the first report passes even
    // at 0 percent; after that the dialog is called only when the whole percentage changes.
    auto percent = static_cast<int32_t>(static_cast<uint32_t>(value1 * 100 / value2));
    if (percent == thread->LastPercent) return 0;
    thread->LastPercent = percent;
    // From here the gauge runs in the generator's own units, 0 to value2, replacing the 0 to 100
    // range set before generation.
    thread->RangeMax = static_cast<int32_t>(value2);
    thread->RangeMin = 0;
    thread->Position = static_cast<int32_t>(value1);
    thread->Form->SetRange(thread->RangeMin, thread->RangeMax, thread->Position);
    return 0;
}

// Returns 0 for other events and for a password the image accepted; 1 for an empty answer, a
// refused password or an object of the wrong kind.
int TBurnThread::AskImagePassword(OrvelFile* file, int event, uintptr_t attempt, int*)
{
    if (event != kUIFPasswordEvent) return 0;
    auto* uif = dynamic_cast<OrvelUIFFile*>(file);
    auto* thread = static_cast<TBurnThread*>(file->CallbackUser);
    if (uif == nullptr || thread == nullptr) return 1;
    thread->PasswordText.clear();
    thread->PasswordAttempt = static_cast<int32_t>(attempt);
    thread->PasswordText = Cut(thread->Form->AskPassword(thread->PasswordAttempt));
    int answer = 1;
    // The key takes the first 31 characters, whatever was typed.
    if (!thread->PasswordText.empty()) answer = uif->SetPassword(thread->PasswordText.c_str()) ? 0 : 1;
    // clear() alone resets the length and may leave the characters in memory, so they are
    // overwritten first.
    thread->PasswordText.assign(thread->PasswordText.size(), '\0');
    thread->PasswordText.clear();
    return answer;
}

int TBurnThread::OpenImageObject(OrvelFile** out)
{
    *out = nullptr;
    std::unique_ptr<OrvelFile> file;
    const int status =
        OpenImageFileForReading(ImagePath.c_str(), {.Callback = AskImagePassword, .CallbackUser = this}, file);
    if (status == kImageNotFound) return kBurnCannotOpen;
    if (status != kBurnOk) return status;
    // The callback carries a pointer to this object and serves only the opening; detaching it
    // keeps later events of the file from coming back here.
    file->Callback = nullptr;
    file->CallbackUser = nullptr;
    *out = file.release();
    return kBurnOk;
}

// On failure *source stays null, so the caller may delete it whatever *owned says.
int TBurnThread::OpenDataSource(OrvelFile** source, bool* owned)
{
    *source = nullptr;
    *owned = false;
    OrvelISOControl* document = Form->OpenDocument();
    if (document == nullptr) {
        *owned = true;
        return OpenImageObject(source);
    }
    // The unmodified image is burnt from its own file, read as the document's
    // other readers (a search, an extraction) read it: one at a time.
    if (document->Modified.load() == 0 && document->SourceFile != nullptr) {
        *source = new DocumentSourceStream(document);
        *owned = true;
        return kBurnOk;
    }
    // A modified or never-saved document is generated into the block store:
    // file data stays in its files and is read as the burner streams it.
    std::unique_ptr<OrvelCDMemMgr> store;
    if (int status = GenerateIntoStore(document, 0, false, &store)) return status;
    *source = store.release();
    *owned = true;
    return kBurnOk;
}

// *store is filled before generation starts, so after a failure the caller still holds the store
// and must drop it. An empty folder name is passed on as null.
int TBurnThread::GenerateIntoStore(OrvelISOControl* document, uint32_t first, bool grows,
                                   std::unique_ptr<OrvelCDMemMgr>* store)
{
    const std::string folder = Form->TempFolder();
    *store = std::make_unique<OrvelCDMemMgr>(2048, folder.empty() ? nullptr : folder.c_str(), first,
                                             OrvelCDMemMgr::kDefaultBlockCount);
    (*store)->ExpandsVolumeSet = grows;
    SetRange(0, 100);
    SetStatus("Preparing ...", 0);
    return document->GenerateToStore(store->get(), &TBurnThread::GenerateProgress, this);
}

// The start command is sent after failed burns as well as good ones, and its outcome does not
// change the status. Without a drive only Result is set.
void TBurnThread::Finish(int status)
{
    if (Drive != nullptr) CDC_StartStopUnit(Drive, 1);
    Result = status;
}

void TBurnThread::BurnImageFile()
{
    TakeFormSettings();
    if (!BurnEnabled || Drive == nullptr) return Finish(kBurnFailed);
    if (Form->OpenDocument() == nullptr) {
        // The probe serves only to learn the image's class and is then dropped; the chosen routine
        // opens the image anew through OpenImageObject, with the password callback.
        std::unique_ptr<OrvelFile> probe(CreateImageFile(ImagePath.c_str(), 0));
        if (!probe) return Finish(kBurnWrongKind);
        // A multi-track image is tested first: its class derives from the
        // cue-sheet reader.
        if (dynamic_cast<OrvelImageFile*>(probe.get()) != nullptr) return BurnMultiTrackImage();
        if (dynamic_cast<OrvelCUEFile*>(probe.get()) != nullptr) return BurnCueImage();
    }
    OrvelFile* source = nullptr;
    bool owned = false;
    int status = OpenDataSource(&source, &owned);
    if (status == kBurnOk) {
        // The burner lives only inside this block, so it is gone before the source it reads from
        // is deleted.
        DialogObserver observer(*this);
        DataImageBurner burner(Drive, Settings(), observer, source);
        status = burner.Burn();
    }
    if (owned) delete source;
    Finish(status);
}

void TBurnThread::BurnCueImage()
{
    OrvelFile* file = nullptr;
    int status = OpenImageObject(&file);
    std::unique_ptr<OrvelFile> owned(file);
    auto* cue = dynamic_cast<OrvelCUEFile*>(file);
    // The wrong-kind code is set only after a successful open. A failed open also gives a null
    // cue, and its own code must stand: 2 remains 2 and does not turn into 26.
    if (status == kBurnOk && cue == nullptr) status = kBurnWrongKind;
    if (status == kBurnOk) {
        DialogObserver observer(*this);
        status = RawSessionBurner(Drive, Settings(), observer).BurnCue(*cue);
    }
    Finish(status);
}

void TBurnThread::BurnMultiTrackImage()
{
    OrvelFile* file = nullptr;
    int status = OpenImageObject(&file);
    // Takes ownership at once, so the image is deleted on return whether or not it was burnt.
    std::unique_ptr<OrvelFile> owned(file);
    auto* image = dynamic_cast<OrvelImageFile*>(file);
    if (status == kBurnOk && image == nullptr) status = kBurnWrongKind;
    if (status == kBurnOk) {
        DialogObserver observer(*this);
        status = RawSessionBurner(Drive, Settings(), observer).BurnMultiTrack(*image);
    }
    Finish(status);
}
