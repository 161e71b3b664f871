// Extraction out of a document into a disk folder: the options dialog
// (TISOExtractForm), the progress dialog (TISOExtractNotifyForm) and its
// worker (TISOExtractThread).  One progress dialog extracts one kind of item:
// image nodes, disk-image objects or audio tracks.
//
// Other windows extract a list of image nodes with progress and Cancel
// through ExtractImageNodes below.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class OrvelDIControl;
class OrvelDIObject;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelMultiLanguage;
class QCheckBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeView;
class TISOExtractNotifyForm;
class TOrvelAudioControl;
class TOrvelAudioTrack;

// Extracts nodes (of one document) below destination, overwriting existing
// files when overwrite is set, while a progress dialog over owner shows each
// item and offers Cancel.  Returns 0 on success and after Cancel (cancelled,
// when given, tells which), else the status code of the failed item; items
// written before a failure or Cancel stay on disk.  An empty list returns 0
// at once.  The caller shows a non-zero code.
int ExtractImageNodes(QWidget* owner, const std::vector<OrvelISONodeObject*>& nodes, bool overwrite,
                      const std::string& destination, const OrvelMultiLanguage* language = nullptr,
                      bool* cancelled = nullptr);

// The worker: calls each item's own extract operation in turn, stopping at
// the first error or when the document's cancel flag is set; image nodes go
// through one extraction of the whole list, on several threads.  It reports
// progress to the dialog without waiting for it: the dialog shows the latest
// report whenever it paints.
class TISOExtractThread {
public:
    explicit TISOExtractThread(TISOExtractNotifyForm* form);
    ~TISOExtractThread();
    void Start();
    void Wait();

    // The item being written and its bytes (audio: sectors) done; for image
    // nodes done and total are those of the whole extraction.
    void Report(const void* item, uint64_t done, uint64_t total = 0);

    TISOExtractNotifyForm* Form;

private:
    void Execute();

    std::thread thread_;
};

class TISOExtractNotifyForm : public QDialog {
    Q_OBJECT
    // Read by the drags, which wait for the extraction window to go without
    // knowing its class.
    Q_PROPERTY(bool running READ Running)
public:
    TISOExtractNotifyForm(QWidget* owner, const std::vector<OrvelISONodeObject*>& items, bool overwrite,
                          const std::string& destination, const OrvelMultiLanguage* language = nullptr);
    TISOExtractNotifyForm(QWidget* owner, const std::vector<OrvelDIObject*>& items, bool overwrite,
                          const std::string& destination, const OrvelMultiLanguage* language = nullptr);
    TISOExtractNotifyForm(QWidget* owner, bool useMp3, const std::vector<TOrvelAudioTrack*>& tracks, bool overwrite,
                          const std::string& destination, const OrvelMultiLanguage* language = nullptr);
    ~TISOExtractNotifyForm() override;

    // Starts the worker and runs the modal loop: 1 when the items were
    // walked (see the result member of the kind), 2 after Cancel.
    int exec() override;
    void CancelBitBtnClick();
    // Esc is Cancel; the window closes only when the worker has ended.
    void reject() override { CancelBitBtnClick(); }
    bool Running() const { return Thread != nullptr; }

    std::string DestFolder;
    bool Overwrite = false;
    std::vector<OrvelISONodeObject*> ImageItems;
    OrvelISOControl* ImageDocument = nullptr;
    int ImageResult = 0;
    std::vector<OrvelDIObject*> DiskItems;
    OrvelDIControl* DiskDocument = nullptr;
    int DiskResult = 0;
    std::vector<TOrvelAudioTrack*> AudioTracks;
    TOrvelAudioControl* AudioDocument = nullptr;
    int AudioResult = 0;
    bool UseMp3 = false;
    std::unique_ptr<TISOExtractThread> Thread;

    QLabel* Animate1 = nullptr;
    QLabel* NameLabel = nullptr;
    QProgressBar* ExtractProgressBar = nullptr;
    QPushButton* CancelBitBtn = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TISOExtractThread;
    void BuildComponents(const OrvelMultiLanguage* language);
    void RequestCancel();
    bool CancelSet() const;
    void ClearCancel();
    void ThreadTerminate();
    // Shows the worker's latest report (window thread), then lets the next
    // one be shown no sooner than a short while later.
    void ShowProgress();
    // The end of that while: a report that came meanwhile is shown.
    void ShowingPaused();

    // The worker's latest report and whether a showing of it is queued.
    std::mutex reportLock_;
    const void* reportItem_ = nullptr;
    uint64_t reportDone_ = 0;
    uint64_t reportTotal_ = 0;
    uint64_t reportSerial_ = 0;
    uint64_t shownSerial_ = 0;
    std::atomic<bool> showQueued_{false};
    const void* shownItem_ = nullptr;
};

// The options of an extraction: the destination folder, selected or all
// items, overwriting, opening the folder afterwards and, for audio tracks,
// MP3 instead of WAV.  The caller reads them after an OK result.
class TISOExtractForm : public QDialog {
    Q_OBJECT
public:
    // hasSelection: the pane the command came from has selected items (else
    // only "All files" can be chosen); audio adds the MP3 choice.
    TISOExtractForm(QWidget* owner, bool hasSelection, bool audio = false,
                    const OrvelMultiLanguage* language = nullptr);

    // The chosen folder; empty while none is chosen.
    QString SelectedPath() const;
    // Selects a folder in the tree as the user would.
    void SelectFolder(const QString& path);
    void ExtractShellTreeChange();
    void SpeedButton1Click();

    QLabel* Label1 = nullptr;
    QLabel* PathLabel = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QTreeView* ExtractShellTree = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* SelRadioButton = nullptr;
    QRadioButton* AllRadioButton = nullptr;
    QCheckBox* FolderCheckBox = nullptr;
    QCheckBox* OWCheckBox = nullptr;
    QCheckBox* Mp3CheckBox = nullptr;
    QPushButton* OkBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // The folder the last extraction of this run went to; the next dialog
    // starts there.
    static QString LastFolder;

private:
    QFileSystemModel* model_ = nullptr;
};
