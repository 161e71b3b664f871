// The progress window through which the program saves its documents: the
// image (or the Video CD or DVD-Video document in its place), the disk image
// and the audio CD.  It starts TISOSaveThread, which runs the document's own
// save and hands its reports to the window; when the save returns the worker
// queues the save-done call with the result, which ends the modal loop.  A
// save cannot be cancelled, so the window has no close box and ignores Esc.
//
// Calling order: construct, exec(), read the result member of the kind,
// delete.  A non-zero result is the caller's to show.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class OrvelDIControl;
class OrvelDIOuputControl;
class OrvelISOControl;
class OrvelMultiLanguage;
class OrvelOuputControl;
class OrvelPrompter;
class QLabel;
class QProgressBar;
class TISOSaveForm;
class TOrvelAudioControl;

class TISOSaveThread {
public:
    enum Kind { kImage, kDisk, kAudio };

    explicit TISOSaveThread(TISOSaveForm* form);
    ~TISOSaveThread();
    void Start();
    void Wait();

    // The progress filters the writers call (on the worker thread).
    static int ImageFilter(OrvelOuputControl* output, void* user, int event, uint64_t value1, uint64_t value2);
    static int DiskFilter(OrvelDIOuputControl* output, void* user, int event, uintptr_t value1, uintptr_t value2);
    static int AudioFilter(TOrvelAudioControl* document, void* user, int event, uint32_t done, uint32_t total);
    // What the filters share: progress reaches the window only when the whole
    // percentage changes (worked out in 64 bits: disk saves count bytes);
    // node status is dropped for images and disks, and so are failures
    // reported on the way (the result says why a save failed, once); the
    // image writer's placement questions are answered 1 (the writer places
    // data itself); everything else is shown while the worker waits, except
    // progress from the worker: the latest step is handed on with at most
    // one showing queued, so the writer never waits for the window to be
    // scheduled.  The writer's answer.
    int Filter(Kind kind, int event, uint64_t value1, uint64_t value2);

    TISOSaveForm* Form;
    int Event = 0;
    uint64_t Value1 = 0;
    uint64_t Value2 = 0;
    int64_t LastPercent = -1;

private:
    void Execute();
    // Shows the latest progress handed on (window thread).
    void ShowProgress();

    std::thread thread_;
    std::mutex progressLock_;
    Kind progressKind_ = kImage;
    uint64_t progressDone_ = 0;
    uint64_t progressTotal_ = 0;
    std::atomic<bool> progressQueued_{false};
};

class TISOSaveForm : public QDialog {
    Q_OBJECT
public:
    // targetPath null: the document is saved in place.  The path is not
    // copied: it must outlive the window.
    TISOSaveForm(QWidget* owner, OrvelPrompter& prompter, const char* targetPath, OrvelISOControl* document,
                 const OrvelMultiLanguage* language = nullptr);
    TISOSaveForm(QWidget* owner, OrvelPrompter& prompter, const char* targetPath, OrvelDIControl* document,
                 const OrvelMultiLanguage* language = nullptr);
    TISOSaveForm(QWidget* owner, OrvelPrompter& prompter, const char* targetPath, TOrvelAudioControl* document,
                 const OrvelMultiLanguage* language = nullptr);
    ~TISOSaveForm() override;

    // Starts the save (after the name question where the document's image
    // cannot be rewritten in place) and runs the modal loop: 1 saved, 2 not.
    int exec() override;
    void reject() override {}
    // The save ended with code (the worker queues it; also the early ends).
    void SaveDone(int code);
    // Shows one report handed on by the filters (window thread).
    void Display(TISOSaveThread::Kind kind, int event, uint64_t value1, uint64_t value2);
    // The file written: the target, the name chosen, or the document's own.
    std::string WrittenPath() const;

    int AudioResult = 0;
    int ImageResult = 0;
    int DiskResult = 0;
    bool CloseAllowed = false;
    const char* TargetPath;
    std::string ChosenPath;
    OrvelISOControl* ImageDocument = nullptr;
    OrvelDIControl* DiskDocument = nullptr;
    TOrvelAudioControl* AudioDocument = nullptr;

    QLabel* Animate1 = nullptr;
    QLabel* NameLabel = nullptr;
    QProgressBar* SaveProgressBar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildComponents();
    // false when the save ended before it began (the result is set).
    bool FormCreate();
    void EndEarly();
    QString Text(const char* key, const char* english) const;

    OrvelPrompter& prompter_;
    const OrvelMultiLanguage* language_;
    std::unique_ptr<TISOSaveThread> thread_;
};
