// The progress window of a save or an extraction of a disk image: the work
// runs on a worker thread while the window is shown modally; the window
// closes (and the thread is joined) only after the work has ended.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

class OrvelDiskWorkForm : public QDialog {
    Q_OBJECT

public:
    // cancel, when given, is the flag the work polls; the Cancel button sets
    // it.  Without it the work cannot be stopped (a save must not be cut
    // short).
    OrvelDiskWorkForm(QWidget* owner, const QString& caption, volatile bool* cancel);
    ~OrvelDiskWorkForm() override;

    // Runs work on the worker thread while the window is shown; the status
    // the work returned.
    int Run(std::function<int(OrvelDiskWorkForm&)> work);

    // From the worker: the progress (any units) and the item being worked on.
    void Progress(uint64_t done, uint64_t total);
    void Status(const QString& text);

    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void reject() override;

private:
    void Finished();

    volatile bool* cancel_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    int result_ = 0;
};
