/*
 * Holds the engine's single agent window in a guarded pointer, and a client state listener, both
 * as function-local statics. Client start, stop and release requests become the window's
 * start/stop toggle, a fresh load or its deletion. Unloading after a release always goes through a
 * zero-delay timer, so it runs from the event loop and not inside the agent's own state change.
 */
#include "agentcontrol.h"

#include "frmagent.h"
#include "mdlagent.h"

#include <QPointer>
#include <QTimer>

namespace AgentControl {
namespace {

QPointer<FrmAgent>& window()
{
    static QPointer<FrmAgent> agent;
    return agent;
}

std::function<void(qint32)>& listener()
{
    static std::function<void(qint32)> notify;
    return notify;
}

// Set by ReleaseWindow while the agent runs; the load callback clears it and schedules the unload
// once the agent reports NotRunning.
bool unloadWhenStopped = false;

void unloadLater()
{
    QTimer::singleShot(0, [] { UnloadWindow(); });
}

} // namespace

FrmAgent* Window()
{
    return window();
}

void StartRequest()
{
    if (MdlAgent::AgentRunning != MdlAgent::NotRunning)
        return;
    if (MdlAgent::AgentWindowLoaded && window()) {
        window()->CmdStopStart_Click();
        return;
    }
    // Loading starts the agent, and the first state change already comes
    // from inside Load: the listener must be attached before it.
    window() = FrmAgent::Load(nullptr, [](qint32 state) {
        if (listener())
            listener()(state);
        if (state == MdlAgent::NotRunning && unloadWhenStopped) {
            unloadWhenStopped = false;
            unloadLater();
        }
    });
}

void StopRequest()
{
    if (MdlAgent::AgentRunning == MdlAgent::Running && window())
        window()->CmdStopStart_Click();
}

void UnloadWindow()
{
    unloadWhenStopped = false;
    delete window().data();
    window() = nullptr;
}

void ReleaseWindow()
{
    if (!window())
        return;
    if (MdlAgent::AgentRunning == MdlAgent::Running) {
        unloadWhenStopped = true;
        StopRequest();
    } else {
        unloadLater();
    }
}

void SetStateListener(std::function<void(qint32)> notify)
{
    listener() = std::move(notify);
}

} // namespace AgentControl
