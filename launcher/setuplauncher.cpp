#include "setuplauncher.h"

#include "configurationentry.h"
#include "engineclient.h"
#include "messageboxes.h"
#include "settingsstore.h"

using namespace Qt::StringLiterals;

int LaunchConfiguration(const QDBusConnection& bus)
{
    {
        // Held only for this question, so that the engine may end again
        // while the windows are open.
        ClsAgentState state(bus);
        const int running = state.agentState();
        if (running == Running) {
            MessageBoxes::Show(
                u"Postwick is active. To access configuration you must stop it first"_s,
                MessageBoxes::Icon::Exclamation);
            return 0;
        }
        // Without an answer the agent may be running all the same; changing
        // its profiles under it is not safe.
        if (running != NotRunning) {
            MessageBoxes::Show(u"Postwick cannot tell whether the agent is running, so the "
                               u"configuration cannot be opened: "_s +
                                   state.errorText(),
                               MessageBoxes::Icon::Exclamation);
            return 1;
        }
    }
    SettingsStore::RecordAppPath();
    qint16 modal = -1;
    ConfigurationEntry().ShowWindow(modal);
    return 0;
}
