/*
 * Holds numbers as ranges in the order they were added, merging a new range into the previous one
 * only when it continues that range upward, and keeps a running count. expand() lists the numbers
 * only within a caller's limit, so a vast range stays a few bytes.
 */
#include "numberset.h"

#include <algorithm>

void NumberSet::add(quint32 first, quint32 last)
{
    if (first > last)
        std::swap(first, last);
    // Counted in 64 bits: adding 0:4294967295 adds 4294967296.
    m_count += qint64(last) - first + 1;
    if (!m_ranges.isEmpty()) {
        Range& previous = m_ranges.last();
        // The first test keeps the unsigned subtraction from wrapping. add(1) then add(2) gives
        // 1:2, while add(5) then add(3) keeps two ranges.
        if (previous.last < first && first - previous.last == 1) {
            previous.last = last;
            return;
        }
    }
    m_ranges.append({first, last});
}

bool NumberSet::contains(quint32 number) const
{
    return std::any_of(m_ranges.cbegin(), m_ranges.cend(), [number](const Range& range) {
        return range.first <= number && number <= range.last;
    });
}

Outcome NumberSet::expand(qint64 limit, QList<quint32>& numbers) const
{
    if (m_count > limit)
        return Outcome::failure(ErrorCode::NetworkError,
                                QStringLiteral("The server's set of %1 numbers is more than the "
                                               "%2 that may be expanded")
                                    .arg(m_count)
                                    .arg(limit));
    numbers.clear();
    numbers.reserve(m_count);
    for (const Range& range : m_ranges) {
        // A 64-bit counter is used because a 32-bit one would wrap from 4294967295 to 0 and never
        // end the loop.
        for (quint64 n = range.first; n <= range.last; ++n)
            numbers.append(quint32(n));
    }
    return Outcome::success();
}
