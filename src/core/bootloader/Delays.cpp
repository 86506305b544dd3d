#include "bootloader/Delays.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

// Where waiting for events ends and the exact part of a pause begins.
constexpr std::chrono::nanoseconds kEventWaitMargin = std::chrono::microseconds(3000);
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
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    auto remaining = [&] { return std::chrono::nanoseconds(deadline.remainingTimeNSecs()); };
    // Most of the pause waits for events, woken by a timer shortly before the
    // end: few event-loop turns per page, whatever the window has to do.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (remaining() > kEventWaitMargin) {
        if (QCoreApplication::closingDown())
            return;
        wake.start(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(remaining() - kEventWaitMargin).count()));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    wake.stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The rest is too short for the event loop's millisecond timers: sleep,
    // then watch the clock, so that the pause ends on time.
    if (remaining() > kSpinTail)
        std::this_thread::sleep_for(remaining() - kSpinTail);
    while (remaining() > std::chrono::nanoseconds::zero()) {
    }
}
