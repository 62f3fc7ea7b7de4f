#include "agentcontrol.h"

#include "frmagent.h"
#include "mdlagent.h"

#include <QPointer>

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
    });
}

void StopRequest()
{
    if (MdlAgent::AgentRunning == MdlAgent::Running && window())
        window()->CmdStopStart_Click();
}

void UnloadWindow()
{
    delete window().data();
    window() = nullptr;
}

void SetStateListener(std::function<void(qint32)> notify)
{
    listener() = std::move(notify);
}

} // namespace AgentControl
