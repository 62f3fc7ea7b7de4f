#pragma once

#include <QDateTime>

#include <functional>

// The agent's one source of the present moment and of waiting, so that tests
// can move time on (intervals of hours, midnight, a wall clock stepped back)
// and let a wait pass without spending it.
class Clock
{
public:
    // Says whether a wait is to end early (a stop request).
    using Interrupted = std::function<bool()>;

    virtual ~Clock() = default;
    // The wall clock: for dates in the log and in stored records.
    virtual QDateTime now() const = 0;
    // The present in nanoseconds since the epoch, to hold against the times
    // the file system keeps (how long ago a file changed).
    virtual qint64 fileTimeNowNs() const = 0;
    // Milliseconds on a clock that only moves forward and goes on counting
    // while the machine is suspended: what intervals are measured on, so
    // that a wall clock stepped back (NTP, a restored virtual machine)
    // never holds the cycles back.
    virtual qint64 elapsedMs() const = 0;
    // Lets `ms` milliseconds pass, serving the engine's clients meanwhile;
    // ends early, returning false, as soon as `interrupted` says so.
    virtual bool wait(qint64 ms, const Interrupted& interrupted) = 0;
};

// The machine's clock: real time, real waits.
class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    qint64 fileTimeNowNs() const override;
    qint64 elapsedMs() const override;
    bool wait(qint64 ms, const Interrupted& interrupted) override;
};
