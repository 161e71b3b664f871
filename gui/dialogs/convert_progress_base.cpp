/*
 * Runs a worker thread beside a modal dialog and carries its reports across. The worker's calls
 * are queued to the user-interface thread, where the gauge, scale_ and the finish state are
 * touched. Questions go the same way, but the worker then sleeps on askDone_ until an answer is
 * stored or StopWorker gives up the wait. The worker must end with PostFinish, since cancelling
 * alone does not close the dialog.
 */
#include "gui/dialogs/convert_progress_base.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"

OrvelConvertProgressBase::OrvelConvertProgressBase(QWidget* owner, const char* name, const QString& caption)
    : QDialog(owner)
{
    setObjectName(QLatin1String(name));
    setWindowTitle(caption);
    Animate1 = NamedComponent(new QLabel, "Animate1", tr("Copying files"));
    Animate1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    ExtractProgressBar = NamedComponent(new QProgressBar, "ExtractProgressBar", tr("Progress"));
    // An empty range shows a busy indicator until the worker reports its maximum.
    ExtractProgressBar->setRange(0, 0);
    CancelBitBtn = NamedComponent(new QPushButton(tr("Cancel")), "CancelBitBtn");
    auto* top = new QHBoxLayout;
    top->addWidget(Animate1);
    top->addWidget(ExtractProgressBar, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(420, sizeHint().height());
    connect(CancelBitBtn, &QPushButton::clicked, this, &OrvelConvertProgressBase::CancelBitBtnClick);
}

OrvelConvertProgressBase::~OrvelConvertProgressBase()
{
    // Does nothing more when a subclass has stopped the worker already, as the thread is then no
    // longer joinable.
    StopWorker();
}

void OrvelConvertProgressBase::StopWorker()
{
    {
        // Set under the lock that the waiting worker checks its condition with; otherwise the
        // wake-up could fall between its check and its sleep, and the join would hang.
        std::lock_guard<std::mutex> hold(askLock_);
        abandoned_ = true;
        CancelRequested = true;
    }
    askDone_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

bool OrvelConvertProgressBase::StartWorker(std::function<void()> body)
{
    try {
        worker_ = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void OrvelConvertProgressBase::ReportRange(uint64_t maximum)
{
    QMetaObject::invokeMethod(this, [this, maximum] {
        // The scale keeps the range within int: a maximum of 5,000,000,000 gives 5,000,000,000 /
        // 2,147,483,647 + 1 = 3 and a range up to 1,666,666,666. Smaller maxima keep scale 1.
        scale_ = maximum / INT_MAX + 1;
        ExtractProgressBar->setRange(0, static_cast<int>(maximum / scale_));
        ExtractProgressBar->setValue(0);
    }, Qt::QueuedConnection);
}

void OrvelConvertProgressBase::ReportPosition(uint64_t position)
{
    QMetaObject::invokeMethod(this, [this, position] {
        ExtractProgressBar->setValue(static_cast<int>(std::min<uint64_t>(position / scale_, INT_MAX)));
    }, Qt::QueuedConnection);
}

bool OrvelConvertProgressBase::AskOnUserThread(const std::function<bool()>& ask)
{
    // Shared between both threads because the queued call may still run after the worker has
    // stopped waiting and left this function.
    auto state = std::make_shared<std::pair<bool, bool>>(false, false);  // answered, answer
    QMetaObject::invokeMethod(this, [this, ask, state] {
        // ask runs before the lock is taken, so the lock covers only the storing of the answer.
        bool answer = ask();
        std::lock_guard<std::mutex> hold(askLock_);
        *state = {true, answer};
        askDone_.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(askLock_);
    askDone_.wait(hold, [&] { return state->first || abandoned_; });
    // An answer stored before the dialog was abandoned still counts; without one the result is
    // false.
    return state->first && state->second;
}

void OrvelConvertProgressBase::PostFinish(const std::function<int()>& resultOnUserThread)
{
    QMetaObject::invokeMethod(this, [this, resultOnUserThread] { Finish(resultOnUserThread()); },
                              Qt::QueuedConnection);
}

void OrvelConvertProgressBase::Finish(int modalResult)
{
    finished_ = true;
    pendingResult_ = modalResult;
    // Before the modal loop runs, done() would be undone by the show that
    // starts it; showEvent takes the result over then.
    if (isVisible())
        done(modalResult);
}

void OrvelConvertProgressBase::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Deferred to the event loop, so that done() comes after the show is complete.
    if (finished_)
        QTimer::singleShot(0, this, [this] { done(pendingResult_); });
}

void OrvelConvertProgressBase::CancelBitBtnClick()
{
    CancelRequested = true;
    CancelBitBtn->setEnabled(false);
}

void OrvelConvertProgressBase::reject()
{
    // Escape and the close box ask the worker to stop; its end closes us.
    if (!finished_)
        CancelBitBtnClick();
}
