// The "Scanning ..." dialog: MPEG files are opened and scanned on a worker
// thread and added as tracks of a Video CD document, or the opened tracks of
// a reloaded Video CD image are rescanned.  The dialog closes by itself with
// result 1 when the worker ends; the caller then reads CurrentIndex (where
// the run stopped) and ResultCode (0, or 2, 3, 5 of the MPEG sources) and
// shows its own message.
#pragma once

#include <QDialog>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class OrvelTreeEditGuard;
class TOrvelMPEGSource;
class TOrvelVCDControl;
class TOrvelVCDObject;
class TVCDTrackAddForm;

// The worker of the dialog: scans one file or source after the other,
// showing its progress in the dialog through blocking calls on the
// user-interface thread.
class TVCDScanThread {
public:
    explicit TVCDScanThread(TVCDTrackAddForm* form);
    ~TVCDScanThread();
    TVCDScanThread(const TVCDScanThread&) = delete;
    TVCDScanThread& operator=(const TVCDScanThread&) = delete;

    void Start();
    void Join();
    // Tells a worker waiting on the dialog to go on without it (the dialog
    // is going away).
    void Abandon();

    TVCDTrackAddForm* Form;
    std::atomic<int64_t> ProgressTotal{100};
    std::atomic<int64_t> ProgressPosition{0};

private:
    void Execute();
    void ScanFiles();
    void RescanTracks();
    int ScanSource(TOrvelMPEGSource* source);
    void ShowProgress();
    static int SourceProgress(TOrvelVCDObject* source, int event, intptr_t total, intptr_t position);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable shown_;
    bool pending_ = false;
    bool abandoned_ = false;
};

class TVCDTrackAddForm : public QDialog {
    Q_OBJECT
public:
    // Adds the files at paths as tracks of document.  A guard, when given,
    // stops the tree's walkers first: the worker renumbers the track files.
    TVCDTrackAddForm(QWidget* owner, TOrvelVCDControl* document, const std::vector<std::string>& paths,
                     OrvelTreeEditGuard* guard = nullptr);
    // Rescans sources (they stay their owner's).
    TVCDTrackAddForm(QWidget* owner, const std::vector<TOrvelMPEGSource*>& sources);
    ~TVCDTrackAddForm() override;

    std::vector<std::string> Paths;
    std::vector<TOrvelMPEGSource*> Sources;
    TOrvelVCDControl* Document = nullptr;
    uint8_t RescanMode = 0;
    std::atomic<int> CurrentIndex{0};
    std::atomic<uint8_t> CancelRequested{0};
    std::atomic<uint8_t> CanClose{1};
    std::atomic<int> ResultCode{0};

    QLabel* fcLabel2 = nullptr;
    QLabel* TrackLabel = nullptr;
    QLabel* FilesLabel = nullptr;
    QLabel* TrackStatusLabel = nullptr;
    QProgressBar* TrackScanGauge = nullptr;
    QProgressBar* FileGauge = nullptr;
    QPushButton* CancelBtn = nullptr;

    void CancelBtnClick();
    // Runs on the user-interface thread when the worker has ended.
    void ScanThreadTerminate();

signals:
    // After each progress display (on the user-interface thread).
    void ProgressShown();

public slots:
    // Escape closes only what the close box may close.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TVCDScanThread;
    void BuildComponents();
    void FormCreate();
    bool FormCloseQuery() const { return CanClose.load() != 0; }

    TVCDScanThread scanThread_;
};

// Entry points for the main window.  Both show the dialog modally and
// answer through *currentIndex and *resultCode.
void AddVCDTrackFiles(QWidget* owner, TOrvelVCDControl* document, const std::vector<std::string>& paths,
                      OrvelTreeEditGuard* guard, int* currentIndex, int* resultCode);
void RescanVCDTracks(QWidget* owner, const std::vector<TOrvelMPEGSource*>& sources, int* currentIndex,
                     int* resultCode);
