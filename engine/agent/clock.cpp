/*
 * Gives the machine's clock: wall time from Qt, file time in nanoseconds from CLOCK_REALTIME,
 * intervals from CLOCK_BOOTTIME, and waits that poll.
 */
#include "clock.h"

#include "pumpevents.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

#include <ctime>

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 SystemClock::fileTimeNowNs() const
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 SystemClock::elapsedMs() const
{
    timespec now;
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool SystemClock::wait(qint64 ms, const Interrupted& interrupted)
{
    const QDeadlineTimer done(ms);
    for (;;) {
        PumpEvents();
        if (interrupted && interrupted())
            return false;
        if (done.hasExpired())
            return true;
        // Sleeps between 1 and 20 ms per round, so events are pumped and a stop request is noticed
        // within about 20 ms.
        QThread::msleep(quint32(std::min<qint64>(20, std::max<qint64>(1, done.remainingTime()))));
    }
}
