#include "pwsetup.h"

#include "engineclient.h"
#include "mdlregistry.h"
#include "msgbox.h"
#include "pwickconf.h"

using namespace Qt::StringLiterals;

int PWSetupMain(const QDBusConnection& bus)
{
    {
        // Held only for this question, so that the engine may end again
        // while the windows are open.
        ClsAgentState state(bus);
        const int running = state.agentState();
        if (running == Running) {
            MsgBox::Show(u"Postwick is active. To access configuration you must stop it first"_s,
                         MsgBox::Icon::Exclamation);
            return 0;
        }
        // Without an answer the agent may be running all the same; changing
        // its profiles under it is not safe.
        if (running != NotRunning) {
            MsgBox::Show(u"Postwick cannot tell whether the agent is running, so the "
                         u"configuration cannot be opened: "_s +
                             state.errorText(),
                         MsgBox::Icon::Exclamation);
            return 1;
        }
    }
    MdlRegistry::InitAppPath();
    qint16 modal = -1;
    PWickConf().ShowConf(modal);
    return 0;
}
