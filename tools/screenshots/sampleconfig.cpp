/*
 * Fills the configuration folder with sample data in steps, each writing one part and reporting
 * failure through fail(), which prints the part and returns false so that a step can end a chain
 * of && or ||. WriteSampleConfig runs the steps in order and stops at the first failure, leaving
 * whatever was written before it. The steps also fill infoFile and mailProfile in SampleConfig,
 * which the screenshots read later.
 */
#include "sampleconfig.h"

#include "configfolder.h"
#include "demolayout.h"
#include "mailprofilestore.h"
#include "passwordscrambler.h"
#include "profilefile.h"
#include "profilerecord.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Always returns false, so both `return fail(...)` and `ok || fail(...)` yield false after
// printing.
bool fail(const QString& what)
{
    std::fprintf(stderr, "pw-screenshots: cannot write %s\n", qPrintable(what));
    return false;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // Truncate replaces earlier content; a short write counts as failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

bool writeSettings(const SampleConfig& sample, const QString& profilesFile)
{
    using namespace SettingsStore;
    const std::pair<QString, QString> values[] = {
        {AutoInit, u"1"_s},
        // Every 5 minutes: the interval, then the list position of its unit.
        {AutoExit, u"51"_s},
        {ShowErrorMsgs, u"1"_s},
        {InitMinimized, u"0"_s},
        {UseLogFile, u"1"_s},
        {LogFileName, sample.folder + u"/logs/postwick-agent.log"_s}};
    // The profile file's path is written before the other values; a failure stops before any of
    // them.
    if (!WriteProfilesFilePath(profilesFile))
        return fail(u"the profile file's path into the settings"_s);
    for (const auto& [name, value] : values) {
        // Stops at the first setting that cannot be written; the earlier ones stay written.
        if (!WriteValue(GlobalConfig, name, value))
            return fail(u"the setting "_s + name);
    }
    return true;
}

bool writeProfiles(const SampleConfig& sample, const QString& profilesFile)
{
    const QString root = sample.folder;
    ProfileRecord orders;
    orders.Active = Flag::True;
    orders.ProfileName = "Sales orders";
    orders.Password = PasswordScrambler::ScrambleText("sample-password");
    orders.InboundDir = QFile::encodeName(root + u"/orders/in"_s);
    orders.CreateResultFiles = Flag::True;
    orders.InboundFileType = "*.TXT";
    orders.ResultFileType = "*.RES";
    orders.OutboundDir = QFile::encodeName(root + u"/orders/out"_s);
    orders.InfoFileType = "*.INF";
    orders.RenamedFileType = "*.PRC";
    SetDemoLayout(orders);
    orders.DeleteAttachment = Flag::False;

    // A copy of orders, so it keeps the password, the file types and the demo layout; only the
    // fields set below differ.
    ProfileRecord invoices = orders;
    invoices.Active = Flag::False;
    invoices.ProfileName = "Invoices for the accounting department (quarterly)";
    invoices.InboundDir = QFile::encodeName(root + u"/invoices/in"_s);
    invoices.OutboundDir = QFile::encodeName(root + u"/invoices/out"_s);
    invoices.CreateResultFiles = Flag::False;
    invoices.RenamedFileType.clear();
    invoices.DeleteAttachment = Flag::True;

    // Only the name and folders change, so this profile stays active and makes result files, as
    // orders does.
    ProfileRecord support = orders;
    support.ProfileName = "Support";
    support.InboundDir = QFile::encodeName(root + u"/support/in"_s);
    support.OutboundDir = QFile::encodeName(root + u"/support/out"_s);

    // create() runs before the appends, and each append uses a new ProfileFile on the same path;
    // the profiles land in the order orders, invoices, support.
    if (!ProfileFile(profilesFile).create())
        return fail(profilesFile);
    for (ProfileRecord* p : {&orders, &invoices, &support}) {
        if (!ProfileFile(profilesFile).append(*p))
            return fail(profilesFile);
        // The folders are made after the profile is appended, so a failure here leaves that
        // profile in the file.
        if (!QDir().mkpath(QFile::decodeName(p->InboundDir)) ||
            !QDir().mkpath(QFile::decodeName(p->OutboundDir)))
            return fail(u"the folders of "_s + QString::fromUtf8(p->ProfileName));
    }
    return true;
}

bool writeMailProfiles(SampleConfig& sample)
{
    MailProfileFields server;
    server.name = u"Sales orders"_s;
    server.incomingKind = IncomingKind::Imaps;
    server.incomingHost = u"mail.example.com"_s;
    // Both ports come from DefaultPort for their kind rather than fixed numbers.
    server.incomingPort = DefaultPort(IncomingKind::Imaps);
    server.incomingUser = u"orders@example.com"_s;
    server.outgoingKind = OutgoingKind::Smtp;
    server.outgoingHost = u"smtp.example.com"_s;
    server.outgoingPort = DefaultPort(OutgoingKind::Smtp);
    server.outgoingUser = u"orders@example.com"_s;
    server.from = u"orders@example.com"_s;
    server.displayName = u"Order desk"_s;

    MailProfileFields local;
    local.name = u"Local test"_s;
    local.incomingKind = IncomingKind::Maildir;
    local.incomingFolder = sample.folder + u"/mail"_s;
    local.outgoingKind = OutgoingKind::Maildir;
    // The local profile reads and writes the same folder.
    local.outgoingFolder = local.incomingFolder;
    local.from = u"test@localhost.example"_s;

    MailProfileStore store;
    // If the first save fails, the second is not tried.
    if (!store.save(server) || !store.save(local))
        return fail(u"the messaging profiles"_s);
    // Set only when both profiles were saved; it names the server profile, which the screenshots
    // load again.
    sample.mailProfile = server.name;
    return true;
}

bool writeInfoFile(SampleConfig& sample)
{
    // The outbound folder of orders is created in writeProfiles, so this step must come after it.
    sample.infoFile = sample.folder + u"/orders/out/ORDER0042.INF"_s;
    // Not only ASCII, and one value longer than a preview box, as real files
    // have them.
    const QByteArray content = "To: purchasing@customer.example;\r\n"
                               "File: report-2024-03.pdf;\r\n"
                               "Subject: Order 42 for M\xc3\xbcller & S\xc3\xb6hne GmbH;\r\n"
                               "Text: Please find the monthly report attached. It covers every "
                               "order placed in March.;\r\n";
    // True when written; otherwise prints the path and gives false.
    return writeFile(sample.infoFile, content) || fail(sample.infoFile);
}

} // namespace

bool WriteSampleConfig(SampleConfig& sample)
{
    // Set before EnsureConfigFolder so that fail() can name the folder.
    sample.folder = ConfigFolder();
    if (!EnsureConfigFolder())
        return fail(sample.folder);
    const QString profilesFile = sample.folder + u'/' + ProfileFile::DefaultName;
    // The order matters: writeProfiles makes orders/out, which writeInfoFile writes into, and the
    // logs folder is the one LogFileName points into.
    return writeSettings(sample, profilesFile) && writeProfiles(sample, profilesFile) &&
           (QDir().mkpath(sample.folder + u"/logs"_s) || fail(u"the log folder"_s)) &&
           writeMailProfiles(sample) && writeInfoFile(sample);
}
