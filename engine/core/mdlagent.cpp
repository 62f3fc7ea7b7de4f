/*
 * Reads the engine's settings and profile table into the shared state of mdlagent.h, and gives the
 * engine its shared error reports and event pump. ReadGlobalSettings fills AutoExit, the interval,
 * the log switches and ProfilesFile from the GlobalConfig section. LoadProfiles reads the file
 * that ProfilesFile names, so the settings must be read first. ReportError and ReportStatus always
 * write a log line and leave the box to AgentBox.
 */
#include "mdlagent.h"

#include "agentlog.h"
#include "filefunctions.h"
#include "leadingnumber.h"
#include "messageboxes.h"
#include "profilefile.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QFile>

using namespace Qt::StringLiterals;
using AgentLog::WriteLog;

namespace MdlAgent {
namespace {

const QString ConfigReadError = u"Error reading configuration file: \"PWick2Pf.cfg\""_s;
const QString NoProfiles = u"There are no configured profiles"_s;

QString setting(const QString& name)
{
    return SettingsStore::Value(SettingsStore::GlobalConfig, name);
}

// Checks one folder of an active profile; keeps the trimmed name.
bool checkFolder(const FileFunctions& ff, QByteArray& folder, const QString& missingText)
{
    // FolderExists gets the name as a non-const reference and may change it; whatever it leaves is
    // encoded back into the record, so the table keeps that form.
    QString name = QFile::decodeName(folder);
    const bool found = ff.FolderExists(name);
    folder = QFile::encodeName(name);
    if (!found)
        ReportError(missingText + name);
    return found;
}

} // namespace

bool ReadGlobalSettings()
{
    const QString autoExit = setting(SettingsStore::AutoExit);
    // A leading number of -1 means one cycle per start. Otherwise the last character is the unit
    // and the rest is the count: "100" gives count 10 and unit 0, so IntervalSeconds returns 10.
    if (LeadingNumber(autoExit) == -1) {
        AutoExit = true;
    } else {
        AutoExit = false;
        if (autoExit.isEmpty())
            return false;
        // If either part does not round into 16 bits, the whole read fails, with AutoExit already
        // set to false.
        if (!RoundToInt16(LeadingNumber(QStringView(autoExit).chopped(1)), IntervalCount) ||
            !RoundToInt16(LeadingNumber(QStringView(autoExit).right(1)), IntervalUnit))
            return false;
    }
    // Only a leading number of 1 turns a switch on; empty or other values leave it off.
    ShowErrorMsgs = LeadingNumber(setting(SettingsStore::ShowErrorMsgs)) == 1;
    UseLogFile = LeadingNumber(setting(SettingsStore::UseLogFile)) == 1;
    LogFileName = setting(SettingsStore::LogFileName);
    ProfilesFile = setting(SettingsStore::ProfilesConfigFile);
    return true;
}

bool LoadProfiles()
{
    WriteLog(AgentLog::Information + u"Reading Configuration File: \"PWick2Pf.cfg\"");
    const FileFunctions ff;
    if (!ff.FileExists(ProfilesFile)) {
        WriteLog(AgentLog::Information + NoProfiles);
        AgentBox(NoProfiles);
        return false;
    }

    ProfileRecord header;
    // Record 1 is a header whose RecordNo is the number of the last record; the profiles are
    // records 2 to RecordNo.
    if (!ProfileFile(ProfilesFile).read(header, 1)) {
        ReportError(ConfigReadError);
        return false;
    }
    const qint32 last = header.RecordNo;
    // A file with only its header is not an error: the box says there are no profiles, the table
    // is emptied and the load succeeds.
    if (last <= 1) {
        WriteLog(AgentLog::Information + NoProfiles);
        AgentBox(NoProfiles);
        ProfileTable.clear();
        ProfileCount = 0;
        WriteLog(AgentLog::Information + u"Configuration File OK");
        return true;
    }

    ProfileCount = last - 1;
    ProfileTable.assign(size_t(ProfileCount), ProfileRecord());
    bool allFound = true;
    for (qint32 n = 2; n <= last; ++n) {
        ProfileRecord record;
        if (!ProfileFile(ProfilesFile).read(record, n)) {
            ReportError(ConfigReadError);
            return false;
        }
        if (record.Active) {
            // Both folders are checked, so that both are reported.
            const bool inbound =
                checkFolder(ff, record.InboundDir, u"Inbound Directory Not Found: "_s);
            const bool outbound =
                checkFolder(ff, record.OutboundDir, u"Outbound Directory Not Found: "_s);
            allFound = allFound && inbound && outbound;
        }
        ProfileTable[size_t(n - 2)] = std::move(record);
    }
    // The load fails only after the whole table is filled, so every missing folder of every active
    // profile has already been reported.
    if (!allFound)
        return false;
    WriteLog(AgentLog::Information + u"Configuration File OK");
    return true;
}

qint64 IntervalSeconds()
{
    switch (IntervalUnit) {
    // Example: count 5 with unit 2 gives 5 * 3600 = 18000.
    case 0:
        return IntervalCount;
    case 1:
        return qint64(IntervalCount) * 60;
    case 2:
        return qint64(IntervalCount) * 3600;
    default:
        return 0;
    }
}

void AgentBox(const QString& text)
{
    if (ShowErrorMsgs)
        MessageBoxes::Show(text, MessageBoxes::Icon::Exclamation);
}

void ReportError(const QString& text)
{
    WriteLog(AgentLog::Error + text);
    AgentBox(text);
}

void ReportStatus(const Outcome& status)
{
    const QString number = QString::number(status.number());
    WriteLog(AgentLog::Error + number + u' ' + status.description);
    AgentBox(u"Error :" + number + u'\n' + status.description);
}

void Pump()
{
    // Runs the calling thread's pending events and returns, so timers and queued calls are served
    // inside long loops.
    QCoreApplication::processEvents();
}

} // namespace MdlAgent
