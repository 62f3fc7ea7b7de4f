#pragma once

#include <QtGlobal>

#include <functional>

class FrmAgent;

// The one agent window of the engine process and the start and stop requests
// that the engine's clients make of it.
namespace AgentControl {

// The loaded agent window, or null.
FrmAgent* Window();

// Nothing while the agent runs (also during its start); otherwise starts the
// loaded agent window again, or loads it (which starts it).
void StartRequest();

// Asks a running agent to stop at its next check point; nothing otherwise.
void StopRequest();

// Closes the agent window (its temporary log is deleted, its name kept).
void UnloadWindow();

// A client let go of the agent window: a running agent is asked to stop and
// the window closes once it has stopped, so that no file or message is left
// half done; a stopped one closes at once. Both happen from the event loop,
// never inside the agent's own work.
void ReleaseWindow();

// Called with the new state after every change of the running flag, of
// whichever agent window is loaded.
void SetStateListener(std::function<void(qint32)> listener);

} // namespace AgentControl
