/*
 * Implements the engine's three public classes over process-wide state. Start and stop go to
 * AgentControl, and the property reads go to MdlAgent and AgentLog. A static set of live
 * ClsAgentState objects, kept by their constructor and destructor, lets FireEventAgentState signal
 * each one.
 */
#include "engineobjects.h"

#include "agentcontrol.h"
#include "agentlog.h"
#include "mdlagent.h"

namespace EngineObjects {
namespace {

QSet<ClsAgentState*>& stateObjects()
{
    static QSet<ClsAgentState*> objects;
    return objects;
}

} // namespace

void ClsStartStopEng::StartMailAgent()
{
    AgentControl::StartRequest();
}

void ClsStartStopEng::StopMailAgent()
{
    AgentControl::StopRequest();
}

ClsAgentState::ClsAgentState(QObject* parent)
    : QObject(parent)
{
    stateObjects().insert(this);
}

ClsAgentState::~ClsAgentState()
{
    stateObjects().remove(this);
}

int ClsAgentState::agentState() const
{
    return MdlAgent::AgentRunning;
}

QString ClsGetLog::tempLogFileName() const
{
    return AgentLog::TempLogFileName;
}

void FrmAgentState::FireEventAgentState()
{
    // Raised at every call, also when the state did not change.
    const auto objects = stateObjects();
    // Loops over a copy of the set, so a receiver that creates or destroys a state object does not
    // change the set being iterated.
    for (ClsAgentState* object : objects)
        Q_EMIT object->AgentState(MdlAgent::AgentRunning);
}

} // namespace EngineObjects
