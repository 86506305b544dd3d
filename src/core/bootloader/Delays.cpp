#include "bootloader/Delays.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Where waiting for events ends and the exact part of a pause begins.
constexpr nanoseconds kEventWaitMargin = std::chrono::microseconds(3000);
// A sleep ends late by the timer slack and the wake-up; the last stretch is
// spent watching the clock instead, so that a pause ends on time.
constexpr nanoseconds kSpinTail = std::chrono::microseconds(150);

DelayClock gClock = nullptr;

std::chrono::steady_clock::time_point Now()
{
    return gClock ? gClock() : std::chrono::steady_clock::now();
}

bool CanProcessEvents()
{
    return QCoreApplication::instance() != nullptr && QAbstractEventDispatcher::instance() != nullptr;
}

}  // namespace

void SetDelayClock(DelayClock clock)
{
    gClock = clock;
}

void PlainSleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Delay(int ms)
{
    if (ms <= 0)
        return;
    if (!CanProcessEvents()) {
        PlainSleep(ms);
        return;
    }
    const auto end = Now() + milliseconds(ms);
    // Most of the pause waits for events, woken by a timer shortly before the
    // end: few event-loop turns per page, whatever the window has to do. The
    // time left is read once per turn: a wait is armed only with a wake-up of
    // at least a millisecond, so a preemption between two readings can never
    // leave the loop waiting for an event that does not come.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (QCoreApplication::closingDown())
            return;
        const auto wait = std::chrono::duration_cast<milliseconds>(end - Now() - kEventWaitMargin);
        if (wait < milliseconds(1))
            break;
        wake.start(wait);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    wake.stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The rest is too short for the event loop's millisecond timers: sleep,
    // then watch the clock, so that the pause ends on time.
    const auto left = end - Now();
    if (left > kSpinTail)
        std::this_thread::sleep_for(left - kSpinTail);
    while (Now() < end) {
    }
}
