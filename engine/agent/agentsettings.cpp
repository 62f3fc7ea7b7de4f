/*
 * Fills AgentSettings from the GlobalConfig section of the settings store, reading each number
 * with LeadingNumber, and turns the stored interval into seconds.
 */
#include "agentsettings.h"

#include "leadingnumber.h"
#include "settingsstore.h"

namespace {

QString setting(const QString& name)
{
    return SettingsStore::Value(SettingsStore::GlobalConfig, name);
}

} // namespace

bool AgentSettings::read()
{
    autoExitText = setting(SettingsStore::AutoExit);
    if (LeadingNumber(autoExitText) == -1) {
        autoExit = true;
    } else {
        autoExit = false;
        if (autoExitText.isEmpty())
            return false;
        // The last character is the unit digit and everything before it is the count: "151" gives
        // count 15 and unit 1, which intervalSeconds turns into 900.
        if (!RoundToInt16(LeadingNumber(QStringView(autoExitText).chopped(1)), intervalCount) ||
            !RoundToInt16(LeadingNumber(QStringView(autoExitText).right(1)), intervalUnit))
            return false;
    }
    // Only a value whose leading number is 1 turns these on; any other value leaves them off.
    showErrorBoxes = LeadingNumber(setting(SettingsStore::ShowErrorMsgs)) == 1;
    useLogFile = LeadingNumber(setting(SettingsStore::UseLogFile)) == 1;
    logFileName = setting(SettingsStore::LogFileName);
    profilesFile = setting(SettingsStore::ProfilesConfigFile);
    return true;
}

qint64 AgentSettings::intervalSeconds() const
{
    switch (intervalUnit) {
    case 0:
        return intervalCount;
    case 1:
        return qint64(intervalCount) * 60;
    case 2:
        return qint64(intervalCount) * 3600;
    default:
        return 0;
    }
}
