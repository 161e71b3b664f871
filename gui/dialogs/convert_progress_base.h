// What the two convert progress dialogs share: a gauge, a running animation
// and a Cancel button over one worker thread.  The worker reports range and
// position from its thread; they reach the gauge on the user-interface
// thread.  Cancel (the button, Escape or the close box) only raises the flag
// and disables the button: the dialog closes through the worker's end alone,
// also when that end arrives before the dialog is shown.
#pragma once

#include <QDialog>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

class OrvelConvertProgressBase : public QDialog {
    Q_OBJECT
public:
    // Joins the worker: it has reported its end already (or is told to stop
    // waiting for an answer), so it is only leaving its routine.
    ~OrvelConvertProgressBase() override;

    QProgressBar* ExtractProgressBar = nullptr;
    QLabel* Animate1 = nullptr;
    QPushButton* CancelBitBtn = nullptr;

    // Written by the user-interface thread only; read by the worker before
    // each step.
    std::atomic<bool> CancelRequested{false};

    // From the worker thread.
    void ReportRange(uint64_t maximum);
    void ReportPosition(uint64_t position);
    // Runs ask on the user-interface thread and waits for its answer; false
    // without asking once the dialog is going away.
    bool AskOnUserThread(const std::function<bool()>& ask);

    bool Finished() const { return finished_; }

protected:
    OrvelConvertProgressBase(QWidget* owner, const char* name, const QString& caption);

    // Tells a worker waiting for an answer to stop waiting, raises the cancel
    // flag and joins the worker.  A subclass whose members the worker uses
    // calls it first thing in its destructor.
    void StopWorker();
    // Starts body on the worker thread; false when the thread cannot be made.
    bool StartWorker(std::function<void()> body);
    // On the user-interface thread: the worker's end with the modal result.
    void Finish(int modalResult);
    // Posts Finish to the user-interface thread; for the worker's last act.
    void PostFinish(const std::function<int()>& resultOnUserThread);

    void CancelBitBtnClick();
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    std::thread worker_;
    bool finished_ = false;
    int pendingResult_ = 0;
    uint64_t scale_ = 1;  // the gauge counts in int: large ranges are scaled down
    std::mutex askLock_;
    std::condition_variable askDone_;
    bool abandoned_ = false;
};
