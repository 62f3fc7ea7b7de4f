/*
 * Reads the profile file into the table. Record 1 is a header whose RecordNo is the last record
 * number, and records 2 to last become entries 0 to last-2. Each active profile whose renamed
 * files would match its information type is switched off. Each remaining active profile has both
 * folders checked and every missing one reported. A read error ends the call with false at once.
 */
#include "profiletable.h"

#include "agentlog.h"
#include "filefunctions.h"
#include "filetype.h"
#include "profilefile.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

const QString ConfigReadError = u"Error reading configuration file: \"PWick2Pf.cfg\""_s;
const QString NoProfiles = u"There are no configured profiles"_s;

// Checks one folder of an active profile; keeps the trimmed name.
bool checkFolder(const FileFunctions& ff, QByteArray& folder, const QString& missingText,
                 const AgentLog& log)
{
    QString name = QFile::decodeName(folder);
    const bool found = ff.FolderExists(name);
    // Written back whether or not the folder exists, so the record holds the name as FolderExists
    // left it.
    folder = QFile::encodeName(name);
    if (!found)
        log.reportError(missingText + name);
    return found;
}

} // namespace

bool ReadProfileTable(const QString& path, const AgentLog& log, ProfileTable& table)
{
    log.write(AgentLog::Information + u"Reading Configuration File: \"PWick2Pf.cfg\"");
    const FileFunctions ff;
    // A missing profile file returns false and leaves the table as it was.
    if (!ff.FileExists(path)) {
        log.write(AgentLog::Information + NoProfiles);
        log.box(NoProfiles);
        return false;
    }

    ProfileRecord header;
    if (!ProfileFile(path).read(header, 1)) {
        log.reportError(ConfigReadError);
        return false;
    }
    const qint32 last = header.RecordNo;
    // A RecordNo of 1 means only the header: an empty table, and true.
    if (last <= 1) {
        log.write(AgentLog::Information + NoProfiles);
        log.box(NoProfiles);
        table.clear();
        log.write(AgentLog::Information + u"Configuration File OK");
        return true;
    }

    // For example, a RecordNo of 4 gives three entries, from records 2, 3 and 4.
    table.assign(size_t(last - 1), ProfileRecord());
    bool allFound = true;
    for (qint32 n = 2; n <= last; ++n) {
        ProfileRecord record;
        if (!ProfileFile(path).read(record, n)) {
            log.reportError(ConfigReadError);
            // Entries not yet read stay default-constructed.
            return false;
        }
        if (record.Active && !record.RenamedFileType.isEmpty() &&
            RenamedFileMatchesType(QString::fromUtf8(record.InfoFileType),
                                   QString::fromUtf8(record.RenamedFileType))) {
            // Each sent file would be taken again under its new name and sent
            // at every cycle: the profile is left out of this run.
            log.reportError(u"Profile Not Used, Its Renamed Files Would Be Sent Again: "_s +
                            QString::fromUtf8(record.ProfileName) + u" ("_s +
                            QString::fromUtf8(record.InfoFileType) + u" renamed to "_s +
                            QString::fromUtf8(record.RenamedFileType) + u')');
            // Switched off rather than dropped, so entry positions still match record numbers.
            record.Active = Flag::False;
        }
        if (record.Active) {
            // Both folders are checked, so that both are reported.
            const bool inbound =
                checkFolder(ff, record.InboundDir, u"Inbound Directory Not Found: "_s, log);
            const bool outbound =
                checkFolder(ff, record.OutboundDir, u"Outbound Directory Not Found: "_s, log);
            allFound = allFound && inbound && outbound;
        }
        table[size_t(n - 2)] = std::move(record);
    }
    // On false the table is still fully filled.
    if (!allFound)
        return false;
    log.write(AgentLog::Information + u"Configuration File OK");
    return true;
}
