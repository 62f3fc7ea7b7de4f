/*
 * Keeps a replaceable clock in a function-local static; Now() uses it when set, otherwise the
 * system time.
 */
#include "agentclock.h"

namespace AgentClock {
namespace {

std::function<QDateTime()>& source()
{
    static std::function<QDateTime()> now;
    return now;
}

} // namespace

QDateTime Now()
{
    return source() ? source()() : QDateTime::currentDateTime();
}

void SetNow(std::function<QDateTime()> now)
{
    source() = std::move(now);
}

} // namespace AgentClock
