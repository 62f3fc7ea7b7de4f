#pragma once

#include "outcome.h"

#include <QByteArray>
#include <QDateTime>

class StateStore;

// The items of one kind (messages of an inbox, information files of a
// folder) that failed, remembered across cycles and restarts in the state
// store, so that one that keeps failing is set aside instead of blocking
// everything behind it: after TriesBeforeSettingAside failures in a row it
// is skipped until a pause has passed, then tried once more; each further
// failure doubles the pause, up to MaxPause. A success forgets the item.
//
// Changes are part of the store's current group: commit() makes them
// durable. Without a store (none could be opened) nothing is remembered and
// nothing is set aside.
class RepeatedFailures
{
public:
    static constexpr int TriesBeforeSettingAside = 3;
    static constexpr qint64 FirstPauseSeconds = 15 * 60;
    static constexpr qint64 MaxPauseSeconds = 24 * 60 * 60;

    // `space` names the kind of item in the store ("failed-messages").
    RepeatedFailures(StateStore* store, const QByteArray& space);

    // Whether `key` is set aside at `now`: skip it, and say so.
    bool isSetAside(const QByteArray& key, const QDateTime& now) const;
    // Counts one more failure of `key`; true when that sets it aside.
    bool recordFailure(const QByteArray& key, const QDateTime& now);
    // Forgets `key` (it went through, or it is gone).
    void forget(const QByteArray& key);
    // Failures in a row so far (0 for an item that never failed).
    int failures(const QByteArray& key) const;
    // The keys remembered now, to name each set-aside item every cycle.
    QList<QByteArray> keys() const;

    Outcome commit();

private:
    struct Entry
    {
        int failures = 0;
        qint64 retryAt = 0; // seconds since the epoch; 0 while not set aside
    };
    Entry entry(const QByteArray& key) const;

    StateStore* m_store;
    QByteArray m_space;
};
