#pragma once

// Waiting in Qt tests: the event loop keeps running, so queued signals and timers are delivered.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace tarvelo::test {

// Runs the event loop until pred holds (true) or timeoutMs have passed (false).
template <typename Pred>
bool spinUntil(Pred pred, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

} // namespace tarvelo::test
