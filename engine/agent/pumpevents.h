#pragma once

#include <QCoreApplication>

// Lets the engine's clients in: pending calls and timers are served here, in
// the middle of the agent's long work.
inline void PumpEvents()
{
    QCoreApplication::processEvents();
}
