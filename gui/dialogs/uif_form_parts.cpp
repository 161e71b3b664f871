/*
 * Lets worker code drive a window: steps run on the window's thread, and 64-bit counts are fitted
 * to a gauge.
 */
#include "gui/dialogs/uif_form_parts.h"

#include <QMetaObject>
#include <QObject>
#include <QProgressBar>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace orvel::uifforms {

void RunBlocking(QObject* target, const std::function<void()>& step)
{
    if (QThread::currentThread() == target->thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(target, [&step] { step(); }, Qt::BlockingQueuedConnection);
}

void SetGauge(QProgressBar* gauge, uint64_t maximum, uint64_t position)
{
    // A maximum of 4294967296 with position 2147483648 is halved twice, to 1073741824 and
    // 536870912, so the ratio stays.
    while (maximum > uint64_t(INT_MAX)) {
        maximum >>= 1;
        position >>= 1;
    }
    gauge->setRange(0, int(maximum));
    gauge->setValue(int(std::min(position, maximum)));
}

}  // namespace orvel::uifforms
