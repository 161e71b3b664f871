/*
 * Keeps a modal dialog responsive while one job runs on a second thread. Run enters the dialog's
 * event loop, a zero timer starts the thread there, and the worker reaches the widgets only
 * through calls queued to the dialog's own thread. The last of these, Finished, joins the thread
 * and closes the dialog, after which Run returns the job's result.
 */
#include "fat/forms/disk_work_form.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

OrvelDiskWorkForm::OrvelDiskWorkForm(QWidget* owner, const QString& caption, volatile bool* cancel)
    : QDialog(owner), cancel_(cancel)
{
    setObjectName(QStringLiteral("OrvelDiskWorkForm"));
    setWindowTitle(caption);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setAccessibleDescription(QStringLiteral("StatusLabel"));
    StatusLabel->setMinimumWidth(360);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setAccessibleName(caption);
    ProgressBar->setAccessibleDescription(QStringLiteral("ProgressBar"));
    // Progress reports in thousandths, so the two scales must change together.
    ProgressBar->setRange(0, 1000);
    ProgressBar->setValue(0);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAccessibleDescription(QStringLiteral("CancelBtn"));
    CancelBtn->setEnabled(cancel_ != nullptr);
    connect(CancelBtn, &QPushButton::clicked, this, &OrvelDiskWorkForm::reject);
    layout->addWidget(StatusLabel);
    layout->addWidget(ProgressBar);
    layout->addWidget(CancelBtn, 0, Qt::AlignRight);
}

// Destroying a std::thread that is still joinable terminates the program.
OrvelDiskWorkForm::~OrvelDiskWorkForm()
{
    if (worker_.joinable())
        worker_.join();
}

int OrvelDiskWorkForm::Run(std::function<int(OrvelDiskWorkForm&)> work)
{
    // Set before the loop starts, so a close request that comes ahead of the thread does not end
    // the dialog.
    running_ = true;
    // The thread starts once the modal loop runs, so its end always finds
    // the loop to close.
    QTimer::singleShot(0, this, [this, work = std::move(work)]() mutable {
        worker_ = std::thread([this, work = std::move(work)] {
            // result_ needs no lock: it is written before the thread ends and read by Run after
            // the join.
            result_ = work(*this);
            QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
        });
    });
    exec();
    if (worker_.joinable())
        worker_.join();
    return result_;
}

void OrvelDiskWorkForm::Progress(uint64_t done, uint64_t total)
{
    // 512 of 2048 gives 250; done is capped at total, so 3000 of 2048 gives 1000. A total of 0
    // shows no progress.
    const int value = total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(done, total) * 1000 / total);
    QMetaObject::invokeMethod(this, [this, value] { ProgressBar->setValue(value); }, Qt::QueuedConnection);
}

void OrvelDiskWorkForm::Status(const QString& text)
{
    // The text is captured by value, as the call runs after Status has returned.
    QMetaObject::invokeMethod(this, [this, text] { StatusLabel->setText(text); }, Qt::QueuedConnection);
}

void OrvelDiskWorkForm::Finished()
{
    // Cleared first, so that reject can close the dialog again.
    running_ = false;
    if (worker_.joinable())
        worker_.join();
    accept();
}

// Closing the window asks the work to stop; the window stays until the
// work has ended.
void OrvelDiskWorkForm::reject()
{
    if (!running_) {
        QDialog::reject();
        return;
    }
    // Only the flag is set here; Finished closes the window once the work returns.
    if (cancel_)
        *cancel_ = true;
}
