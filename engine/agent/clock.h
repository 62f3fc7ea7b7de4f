#pragma once

#include <QDateTime>

// The agent's one source of the present moment and of waiting, so that tests
// can move time on (intervals of hours, midnight) and let a wait pass without
// spending it.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The present in nanoseconds since the epoch, to hold against the times
    // the file system keeps (how long ago a file changed).
    virtual qint64 fileTimeNowNs() const = 0;
    // Lets `ms` milliseconds pass, serving the engine's clients meanwhile.
    virtual void wait(qint64 ms) = 0;
};

// The machine's clock: real time, real waits.
class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    qint64 fileTimeNowNs() const override;
    void wait(qint64 ms) override;
};
