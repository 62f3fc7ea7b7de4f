#pragma once

#include "outcome.h"

#include <QList>

// A set of message numbers or UIDs as the server sent it, as ranges: "1:4294967295" is one
// range of four billion numbers and costs a few bytes until someone expands it.
class NumberSet
{
public:
    struct Range
    {
        quint32 first = 0;
        quint32 last = 0; // first <= last

        friend bool operator==(const Range&, const Range&) = default;
    };

    // Adds first:last (in either order). A range that continues the last one
    // ascending is merged into it, so that "1 2 3 4" is kept as 1:4.
    void add(quint32 first, quint32 last);
    void add(quint32 number) { add(number, number); }

    const QList<Range>& ranges() const { return m_ranges; }
    bool isEmpty() const { return m_ranges.isEmpty(); }
    // How many numbers the ranges cover, counting a number once per range
    // that holds it.
    qint64 count() const { return m_count; }
    bool contains(quint32 number) const;

    // Every number, range by range; an error (nothing expanded) when that
    // would be more than `limit` numbers.
    Outcome expand(qint64 limit, QList<quint32>& numbers) const;

    friend bool operator==(const NumberSet& a, const NumberSet& b)
    {
        return a.m_ranges == b.m_ranges;
    }

private:
    QList<Range> m_ranges;
    qint64 m_count = 0;
};
