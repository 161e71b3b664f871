// TBurnThread: the worker of the burn dialog.  One object runs one action:
// erase a rewritable disc, or burn an image file (or the image open in the
// main window) onto a blank disc.  It takes the dialog's settings once at
// its start, picks the routine, reports progress back to the dialog, asks
// for the password of a protected image, and leaves a status code.
//
// The dialog reaches it through BurnDialogLink: every call on the link runs
// on the user-interface thread (blocking-queued), and the burn dialog's
// window implements it; tests script it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "drive_commands/cdc_request.h"
#include "drives/burn_settings.h"
#include "imagefiles/orvel_file.h"

struct ISOFileCache;
class OrvelCDMemMgr;
class OrvelISOControl;
class OrvelOuputControl;
struct _CDC_DISC_INFO;

// The status line of a write loop: "done / total", with the ring's fill
// when the data comes through one.
std::string BurnProgressText(uint32_t done, uint32_t total, ISOFileCache* ring);

// The settings of the burn form after the dialog's refresh.
struct BurnFormSettings {
    _CDC_HANDLE1* Drive = nullptr;
    uint8_t BurnEnabled = 0;
    std::string ImagePath;
    uint8_t TestWrite = 0;
    uint8_t Mode1 = 1;
    uint8_t Finalize = 0;
    uint8_t BurnProof = 0;
    uint16_t WriteSpeed = 0xFFFF;   // no chosen speed: the drive's maximum
    uint32_t MaxTransfer = 65536;   // of the chosen drive's list entry
};

struct EraseFormSettings {
    _CDC_HANDLE1* Drive = nullptr;
    uint8_t EraseEnabled = 0;
};

class BurnDialogLink {
public:
    virtual ~BurnDialogLink() = default;
    // The burn form and the erase form of the settings snapshot: refresh
    // the dialog for the disc in the drive now, disable its controls and
    // hand over what the thread runs with.
    virtual BurnFormSettings TakeBurnSettings() = 0;
    virtual EraseFormSettings TakeEraseSettings() = 0;
    virtual bool Cancelled() = 0;
    // The gauge's range and position (the dialog also expands to show it).
    virtual void SetRange(int32_t minimum, int32_t maximum, int32_t position) = 0;
    virtual void SetStatus(const std::string& text, int32_t position) = 0;
    // The password prompt; attempt is 0 first, non-zero after a wrong
    // password.  The typed text, empty when the prompt was cancelled.
    virtual std::string AskPassword(int attempt) = 0;
    // Open-image mode: the main window's document; null in image-file mode.
    virtual OrvelISOControl* OpenDocument() { return nullptr; }
    // The run's temporary folder (where a block store keeps its spill file).
    virtual std::string TempFolder() { return std::string(); }
    // A numbered text of the language file, with its English default.
    virtual std::string Text(const char* /*number*/, const char* english) { return english; }
    // The warning before a further session goes onto a write-once DVD: true
    // when the user chose to burn anyway.  A refusal also sets the dialog's
    // cancel flag.  A dialog that cannot ask refuses.
    virtual bool ConfirmNewDVDSession() { return false; }
};

class TBurnThread {
public:
    TBurnThread(BurnDialogLink* form, bool eraseOnly, bool appendSession);
    ~TBurnThread();
    TBurnThread(const TBurnThread&) = delete;
    TBurnThread& operator=(const TBurnThread&) = delete;

    // Runs the action on a thread of its own; OnTerminate (when set) runs on
    // that thread at its end.  WaitFor joins it and returns Result.
    void Start();
    int WaitFor();
    std::function<void(TBurnThread&)> OnTerminate;

    // The thread body: erase, append, or burn.
    void Execute();

    void SetRange(int32_t minimum, int32_t maximum);
    void SetStatus(const std::string& text, int32_t position);
    void EraseDisc();
    void BurnImageFile();
    void BurnCueImage();
    void BurnMultiTrackImage();
    // Appending the edited disc that the open document was read from: a
    // new session on CD, DVD-R and DVD+R, growth in place on DVD-RW and
    // DVD+RW.  A blank disc is burned whole by BurnImageFile.
    void BurnCompilation();
    void BurnCompilationDVDMinusRW();
    void BurnCompilationDVDPlusRW();
    void BurnCompilationDVDPlusR();
    void BurnCompilationDVDMinusR();
    // The write-once DVD warning, synchronised; true to go on.
    bool ConfirmNewDVDSession();

    // The generation progress callback (user value: the thread).
    static int GenerateProgress(OrvelOuputControl* output, void* user, int event, uint64_t value1, uint64_t value2);
    // The image readers' callback while an image opens (user value: the
    // thread): the password of a protected UIF image.
    static int AskImagePassword(OrvelFile* file, int event, uintptr_t attempt, int* value);

    BurnDialogLink* Form;
    uint8_t EraseOnly = 0;
    uint8_t AppendSession = 0;
    _CDC_HANDLE1* Drive = nullptr;
    uint8_t EraseEnabled = 0;
    uint8_t BurnEnabled = 0;
    std::string ImagePath;  // at most 1023 characters
    uint8_t TestWrite = 0;
    uint8_t Mode1 = 1;
    uint8_t Finalize = 0;
    uint16_t WriteSpeed = 0xFFFF;
    uint8_t BurnProof = 0;
    uint32_t MaxTransfer = 65536;
    int32_t RangeMax = 0, RangeMin = 0;
    int32_t Position = 0;
    int32_t LastPercent = -1;
    int32_t Result = 0;
    std::string PasswordText;  // at most 1023 characters, empty between prompts
    int32_t PasswordAttempt = 0;

private:
    void TakeFormSettings();
    BurnSettings Settings() const;
    // Opens the image-file object for ImagePath with the password callback;
    // a status code, or 0 with *file set (owned by the caller).
    int OpenImageObject(OrvelFile** file);
    // The data source of a burn without a cue sheet: 0 with *source set;
    // *owned when this routine must delete it.
    int OpenDataSource(OrvelFile** source, bool* owned);
    void Finish(int status);
    // Generates the document into a new block store in the chosen temporary
    // folder whose first block is first, showing the preparing step; grows
    // sets the store's volume-set expansion.  0 with *store set, or the
    // generation's status.
    int GenerateIntoStore(OrvelISOControl* document, uint32_t first, bool grows,
                          std::unique_ptr<OrvelCDMemMgr>* store);
    // The four DVD routines share one body; kind is the medium's profile.
    void BurnCompilationDVD(uint16_t kind);
    // Its steps that talk to the dialog as well as the drive; each gives 0
    // or the status the burn ends with.
    int PrepareDvdGrowth(uint16_t kind);
    int WriteDvdSession(OrvelCDMemMgr& store, uint16_t kind, uint32_t next, uint32_t count, uint32_t total,
                        uint32_t per);
    void CloseDvdSession(uint16_t kind, const _CDC_DISC_INFO& info, uint32_t newTrack);

    std::thread thread_;
};
