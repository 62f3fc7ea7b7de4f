#include "clock.h"

#include "pumpevents.h"

#include <QDeadlineTimer>
#include <QThread>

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

void SystemClock::wait(qint64 ms)
{
    const QDeadlineTimer done(ms);
    while (!done.hasExpired()) {
        PumpEvents();
        QThread::msleep(20);
    }
}
