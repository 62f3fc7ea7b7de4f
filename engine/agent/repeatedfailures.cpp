/*
 * Keeps, for each key in one space of the state store, a failure count and a retry moment as one
 * text value "failures retryAt". entry() parses that value, and the other methods read through it
 * or go to the store directly: recordFailure() writes back the new count and, once the count
 * reaches TriesBeforeSettingAside, a retry moment; isSetAside() compares that moment with now;
 * forget() drops the key. Writes take effect only through commit(), and with a null store reads
 * come back empty, writes do nothing and commit() reports success.
 */
#include "repeatedfailures.h"

#include "statestore.h"

#include <algorithm>

RepeatedFailures::RepeatedFailures(StateStore* store, const QByteArray& space)
    : m_store(store)
    , m_space(space)
{}

RepeatedFailures::Entry RepeatedFailures::entry(const QByteArray& key) const
{
    Entry e;
    if (!m_store)
        return e;
    // "failures retryAt": written by us, but read defensively (a value that
    // does not parse counts as no memory).
    const QList<QByteArray> fields = m_store->value(m_space, key).value_or(QByteArray()).split(' ');
    bool countOk = false, timeOk = false;
    const int failures = fields.value(0).toInt(&countOk);
    const qint64 retryAt = fields.value(1).toLongLong(&timeOk);
    if (fields.size() == 2 && countOk && timeOk && failures > 0 && retryAt >= 0) {
        e.failures = failures;
        e.retryAt = retryAt;
    }
    return e;
}

bool RepeatedFailures::isSetAside(const QByteArray& key, const QDateTime& now) const
{
    const Entry e = entry(key);
    if (e.failures < TriesBeforeSettingAside)
        return false;
    const qint64 seconds = now.toSecsSinceEpoch();
    // A clock that went back must not stretch the pause past its longest.
    return seconds < e.retryAt && e.retryAt - seconds <= MaxPauseSeconds;
}

bool RepeatedFailures::recordFailure(const QByteArray& key, const QDateTime& now)
{
    Entry e = entry(key);
    ++e.failures;
    const bool setAside = e.failures >= TriesBeforeSettingAside;
    if (setAside) {
        // The count fixes the pause: the 3rd failure gives 900 s, the 4th 1800 s, the 5th 3600 s,
        // and from the 10th on 900 << 7 is over a day, so MaxPauseSeconds applies; the cap of 16
        // keeps the shift in range for any count.
        const int doublings = std::min(e.failures - TriesBeforeSettingAside, 16);
        const qint64 pause = std::min(FirstPauseSeconds << doublings, MaxPauseSeconds);
        e.retryAt = now.toSecsSinceEpoch() + pause;
    }
    if (m_store)
        m_store->put(m_space, key,
                     QByteArray::number(e.failures) + ' ' + QByteArray::number(e.retryAt));
    return setAside;
}

void RepeatedFailures::forget(const QByteArray& key)
{
    if (m_store)
        m_store->remove(m_space, key);
}

int RepeatedFailures::failures(const QByteArray& key) const
{
    return entry(key).failures;
}

QList<QByteArray> RepeatedFailures::keys() const
{
    return m_store ? m_store->keys(m_space) : QList<QByteArray>();
}

Outcome RepeatedFailures::commit()
{
    return m_store ? m_store->commit() : Outcome::success();
}
