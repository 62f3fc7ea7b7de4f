#pragma once

#include <QDateTime>

#include <functional>

// The engine's one source of the present moment, so that tests can move
// time on (intervals of hours, midnight) without waiting for it.
namespace AgentClock {

QDateTime Now();

// Replaces the clock; an empty function restores the system clock.
void SetNow(std::function<QDateTime()> now);

} // namespace AgentClock
