#include "bootloader/Delays.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <thread>

namespace {

// Short enough that a window never feels stuck, long enough to cost nothing.
constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(1);
// A sleep ends late by the timer slack and the wake-up; the last stretch is
// spent watching the clock instead, so that a pause ends on time.
constexpr std::chrono::nanoseconds kSpinTail = std::chrono::microseconds(150);

bool CanProcessEvents()
{
    return QCoreApplication::instance() != nullptr && QAbstractEventDispatcher::instance() != nullptr;
}

}  // namespace

void PlainSleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Delay(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    if (!CanProcessEvents()) {
        PlainSleep(milliseconds);
        return;
    }
    // Sleeping in short slices instead of waiting on a timer keeps the pause
    // exact to a fraction of a millisecond; every programmed page pays it.
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    for (;;) {
        if (QCoreApplication::closingDown())
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const auto remaining = std::chrono::nanoseconds(deadline.remainingTimeNSecs());
        if (remaining <= std::chrono::nanoseconds::zero())
            return;
        if (remaining > kSpinTail)
            std::this_thread::sleep_for(std::min(remaining - kSpinTail, kSlice));
    }
}
