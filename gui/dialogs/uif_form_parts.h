// Pieces the UIF windows share: naming a component so that screen readers
// and tests find it, running a step on the window's thread from a worker,
// and the gauge's int range for 64-bit counts.
#pragma once

#include "gui/common/named_component.h"

#include <QString>
#include <cstdint>
#include <functional>

class QObject;
class QProgressBar;
class QWidget;

namespace orvel::uifforms {

// Runs step on target's thread and returns when it ran (a blocking-queued
// call); on that thread it runs at once.
void RunBlocking(QObject* target, const std::function<void()>& step);

// Sets maximum and position, both scaled down together while the maximum
// does not fit the gauge's int.
void SetGauge(QProgressBar* gauge, uint64_t maximum, uint64_t position);

// The message of a password mismatch, with its quotation marks.
inline QString PasswordMismatchText()
{
    return QStringLiteral("Can not match \"Password\" and \"Confirm Password\"");
}

}  // namespace orvel::uifforms
