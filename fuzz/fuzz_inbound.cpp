// The inbound path, from the raw bytes of a received message to attachment
// and result files. The input becomes one message (or two copies) in the
// maildir inbox of a profile on the embedded default; one cycle of the agent
// runs; then what it left is checked:
//
// - every file written lies in the inbound folder, under the name the log
//   announced, as a regular file with a name that is neither hidden nor
//   carries control characters; nothing appeared, vanished or changed
//   anywhere else under the fixture (the spool and temporary files are gone);
// - files that were there before are untouched;
// - every message left the inbox, and with it its files complete: each
//   attachment file announced exists, and each result file holds the
//   message's sender and lists exactly its attachment entries (so no message
//   blocks the inbox, and none leaves it without its files);
// - an embedded message's marker is followed by the .eml file that keeps it;
// - the log holds no error but the one for an unsupported attachment.
//
// Byte 0 of the input sets the profile and the folder (bit 0: result files
// on; bit 1: result type equal to the inbound type; bit 2: files of the
// likely names already in the inbound folder; bit 3: the message delivered
// twice); the rest is the message. Seeds start with a digit, whose low bits
// are these.
//
// One fixture serves the whole run; the folders are emptied between inputs.

#include "agent.h"
#include "agentlog.h"
#include "clock.h"
#include "fuzzcheck.h"
#include "inboundmessage.h"
#include "mailprofile.h"
#include "messageboxes.h"
#include "profilefile.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <sys/stat.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The agent runs its cycle on a 100 ms tick. The fuzzer calls the tick's
// handler itself, so that an input costs its pass and not the wait. The
// handler is private; an explicit instantiation may name it all the same.
using TickHandler = void (Agent::*)();
TickHandler tickHandler();
template <TickHandler Handler>
struct ExposeTick
{
    friend TickHandler tickHandler() { return Handler; }
};
template struct ExposeTick<&Agent::tick>;

class SilentBoxes final : public MessageBoxes::Presenter
{
public:
    MessageBoxes::Answer present(const QString&, MessageBoxes::Icon,
                                 MessageBoxes::Buttons buttons) override
    {
        return buttons == MessageBoxes::Buttons::YesNo ? MessageBoxes::Answer::No
                                                       : MessageBoxes::Answer::Ok;
    }
};

const QByteArray Hashes(75, '#');
const QByteArray Marker = UnsupportedAttachment.toUtf8();
const QByteArray Arrow = " \xc2\xbb ";
const QByteArray ProcessingFrom = "INFORMATION: Processing New Message From: ";
const QByteArray CreatingFile = "INFORMATION: Creating File: ";
const QByteArray Processed = "INFORMATION: Message Successfully Processed";
const QByteArray Unsupported = "ERROR:       The Message Contains an Attachment Type Not Supported";

// Names an attachment or result file of the seeds would take first.
const QStringList LikelyNames{u"MSG.RES"_s,     u"NO_NAME.TXT"_s, u"NO_NAME.RES"_s,
                              u"message.TXT"_s, u"report.TXT"_s,  u"report.RES"_s};
const QByteArray OldContents = "old";

struct Entry
{
    mode_t type = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const Entry&) const = default;
};

// One message as the log tells it.
struct Logged
{
    QByteArray sender;
    QList<QByteArray> entries;   // attachment files and markers, in order
    QList<QByteArray> keptWhole; // the files of its embedded messages
    int files = 0;
    bool processed = false;
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(),
               path + u": "_s + f.errorString());
}

bool lstatOf(const QString& path, struct stat& st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void emptyFolder(const QString& path)
{
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // Not QDir::filePath: it takes a name starting with ':' for a
        // resource path and leaves it as it is.
        const QString entry = path + u'/' + name;
        struct stat st;
        if (lstatOf(entry, st) && S_ISDIR(st.st_mode))
            QDir(entry).removeRecursively();
        else
            QFile::remove(entry);
    }
}

QStringList entriesOf(const QString& path)
{
    QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

bool hasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

class Fixture
{
public:
    Fixture()
    {
        FUZZ_CHECK(m_root.isValid(), m_root.errorString());
        for (const char16_t* sub : {u"config", u"state", u"tmp", u"Sales/in", u"Sales/out",
                                    u"Sales/mail/tmp", u"Sales/mail/new", u"Sales/mail/cur"})
            FUZZ_CHECK(QDir().mkpath(path(QString::fromUtf16(sub))), path(QString::fromUtf16(sub)));
        // Spool files and the temporary log go into the fixture too, where
        // what is left of them shows.
        qputenv("TMPDIR", QFile::encodeName(path(u"tmp"_s)));
        qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(path(u"config"_s)));
        // The agent's memory (which message it is reading, which keep
        // failing) changes with every message: a folder of its own.
        qputenv("POSTWICK_STATE_DIR", QFile::encodeName(path(u"state"_s)));
        MessageBoxes::SetPresenter(&m_boxes);

        FUZZ_CHECK(SettingsStore::WriteValue(SettingsStore::GlobalConfig, SettingsStore::AutoExit,
                                             u"-1"_s),
                   u"settings"_s);
        FUZZ_CHECK(SettingsStore::WriteValue(SettingsStore::GlobalConfig,
                                             SettingsStore::ProfilesConfigFile, profilesFile()),
                   u"settings"_s);
        const QString mail = path(u"Sales/mail"_s);
        writeFile(MailProfilesFilePath(), ("[Sales]\nIncoming=maildir://" +
                                           QFile::encodeName(mail) + "\nOutgoing=maildir://" +
                                           QFile::encodeName(mail) + "\nFrom=sales@example.com\n"));
    }

    ~Fixture() { delete m_agent; } // which deletes the temporary log

    QString path(const QString& relative) const { return m_root.path() + u'/' + relative; }
    QString in() const { return path(u"Sales/in"_s); }
    QString profilesFile() const { return path(u"config/PWick2Pf.cfg"_s); }

    void setProfile(bool results, bool sameTypes)
    {
        const int key = int(results) | int(sameTypes) << 1;
        if (key == m_profileKey)
            return;
        ProfileRecord r;
        r.Active = Flag::True;
        r.ProfileName = "Sales";
        r.Password = "\x01"; // empty, scrambled
        r.InboundDir = QFile::encodeName(in());
        r.OutboundDir = QFile::encodeName(path(u"Sales/out"_s));
        r.CreateResultFiles = Flag::From(results);
        r.InboundFileType = "*.TXT";
        r.ResultFileType = sameTypes ? "*.TXT" : "*.RES";
        r.InfoFileType = "*.INF";
        r.AddressLine = 1;
        r.AddressSep1 = "TO:[";
        r.AddressSep2 = "]";
        r.FileLine = 2;
        r.FileSep1 = "FILE:[";
        r.FileSep2 = "]";
        QFile::remove(profilesFile());
        FUZZ_CHECK(ProfileFile(profilesFile()).create() && ProfileFile(profilesFile()).append(r),
                   profilesFile());
        m_profileKey = key;
    }

    // Everything under the fixture but the folders the pass works in.
    QMap<QString, Entry> outside() const
    {
        static const QStringList busy{
            u"Sales/in"_s, u"Sales/mail/tmp"_s, u"Sales/mail/new"_s, u"Sales/mail/cur"_s,
            u"tmp"_s,      u"state"_s};
        QMap<QString, Entry> entries;
        QDirIterator it(m_root.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            const QString relative = entry.mid(m_root.path().size() + 1);
            bool inside = false;
            for (const QString& b : busy)
                inside = inside || relative.startsWith(b + u'/');
            if (inside)
                continue;
            struct stat st;
            FUZZ_CHECK(lstatOf(entry, st), entry);
            // A busy folder itself changes with what it holds: only that it
            // is still a folder counts.
            if (busy.contains(relative))
                entries.insert(relative, Entry{mode_t(st.st_mode & S_IFMT), 0, 0});
            else
                entries.insert(relative,
                               Entry{mode_t(st.st_mode & S_IFMT), qint64(st.st_size),
                                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
        }
        return entries;
    }

    // Runs one cycle of the agent; the first input loads it, later ones
    // start it again, as the console's start button does.
    void runCycle()
    {
        if (!m_agent) {
            m_agent = new Agent(m_clock, m_logName);
            m_agent->start();
        } else {
            m_agent->startOrStop();
        }
        FUZZ_CHECK(m_agent->state() == Agent::Running, u"the agent did not start"_s);
        (m_agent->*tickHandler())();
        FUZZ_CHECK(m_agent->state() == Agent::NotRunning,
                   u"the agent did not stop after its one cycle"_s);
    }

    void clear()
    {
        emptyFolder(in());
        for (const char16_t* sub : {u"Sales/mail/tmp", u"Sales/mail/new", u"Sales/mail/cur"})
            emptyFolder(path(QString::fromUtf16(sub)));
        if (!m_logName.isEmpty())
            QFile::resize(m_logName, 0);
    }

    const QString& logName() const { return m_logName; }

private:
    QTemporaryDir m_root;
    SilentBoxes m_boxes;
    int m_profileKey = -1;
    SystemClock m_clock;
    QString m_logName;
    Agent* m_agent = nullptr; // kept for the whole run
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The log's messages, without their date and time.
QList<QByteArray> logMessages()
{
    QList<QByteArray> messages;
    const QByteArray log = readAll(fixture().logName());
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        FUZZ_CHECK(line.endsWith('\r'), u"a log line without CR LF: "_s + Printable(line));
        const qsizetype arrow = line.indexOf(Arrow);
        FUZZ_CHECK(arrow == 19, u"a log line without its date: "_s + Printable(line));
        messages.append(line.mid(arrow + Arrow.size()).chopped(1));
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Made first, so that it outlives the fixture.
    static QCoreApplication app(*argc, *argv);
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Fixture& f = fixture();
    const quint8 mode = data[0];
    const bool results = mode & 1;
    const bool sameTypes = mode & 2;
    const bool existing = mode & 4;
    const int copies = mode & 8 ? 2 : 1;
    const QByteArray message(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    f.clear();
    f.setProfile(results, sameTypes);
    if (existing) {
        for (const QString& name : LikelyNames)
            writeFile(f.in() + u'/' + name, OldContents);
    }
    for (int k = 1; k <= copies; ++k)
        writeFile(f.path(u"Sales/mail/new/%1.fuzz"_s.arg(k, 4, 10, QChar(u'0'))), message);
    const QMap<QString, Entry> before = f.outside();

    f.runCycle();

    // The log, message by message.
    QList<Logged> logged;
    // The file announced right after a marker holds that embedded message.
    bool afterMarker = false;
    for (const QByteArray& line : logMessages()) {
        const bool wasAfterMarker = std::exchange(afterMarker, false);
        if (line.startsWith(ProcessingFrom)) {
            logged.append(Logged{line.mid(ProcessingFrom.size()), {}, {}, 0, false});
            continue;
        }
        FUZZ_CHECK(!line.startsWith("ERROR:") || line == Unsupported,
                   u"the pass logged an error: "_s + Printable(line));
        if (logged.isEmpty())
            continue;
        Logged& m = logged.last();
        if (line.startsWith(CreatingFile) && wasAfterMarker) {
            m.keptWhole.append(line.mid(CreatingFile.size()));
            FUZZ_CHECK(m.keptWhole.last().endsWith(".eml"),
                       u"an embedded message kept as "_s + Printable(m.keptWhole.last()));
        } else if (line.startsWith(CreatingFile)) {
            m.entries.append(line.mid(CreatingFile.size()));
            ++m.files;
        } else if (line == Unsupported) {
            m.entries.append(Marker);
            afterMarker = true;
        } else if (line == Processed) {
            m.processed = true;
        }
    }

    // Every message processed and out of the inbox; nothing left in the
    // maildir's tmp/, nothing but the log in the temporary folder.
    FUZZ_CHECK(logged.size() == copies, u"%1 messages logged"_s.arg(logged.size()));
    for (const Logged& m : std::as_const(logged))
        FUZZ_CHECK(m.processed, u"a message was not processed"_s);
    for (const char16_t* sub : {u"Sales/mail/tmp", u"Sales/mail/new", u"Sales/mail/cur"}) {
        const QString folder = f.path(QString::fromUtf16(sub));
        FUZZ_CHECK(entriesOf(folder).isEmpty(),
                   folder + u" holds "_s + entriesOf(folder).join(u", "_s));
    }
    const QStringList temporary = entriesOf(f.path(u"tmp"_s));
    FUZZ_CHECK(temporary == QStringList{QFileInfo(fixture().logName()).fileName()},
               u"the temporary folder holds "_s + temporary.join(u", "_s));

    // Nothing new, gone or changed outside the inbound folder.
    const QMap<QString, Entry> after = f.outside();
    if (after != before) {
        QStringList changed;
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (before.value(it.key(), Entry{}) != it.value())
                changed.append(it.key());
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!after.contains(it.key()))
                changed.append(it.key() + u" (gone)"_s);
        }
        FUZZ_CHECK(false, u"changed outside the inbound folder: "_s + changed.join(u", "_s));
    }

    // The inbound folder: what was there before, the attachment files the
    // log announced, and the result files.
    QSet<QString> announced;
    for (const Logged& m : std::as_const(logged)) {
        for (const QByteArray& entry : m.entries + m.keptWhole) {
            if (entry == Marker)
                continue;
            const QString file = QString::fromUtf8(entry);
            FUZZ_CHECK(QFileInfo(file).path() == f.in() && !QFileInfo(file).fileName().isEmpty(),
                       u"an attachment file outside the inbound folder: "_s + Printable(entry));
            FUZZ_CHECK(!announced.contains(file), u"two attachments written as "_s + file);
            announced.insert(file);
        }
    }
    // Result files by what they say: the sender and the entries listed.
    QHash<QByteArray, int> resultFiles;
    for (const QString& name : entriesOf(f.in())) {
        const QString file = f.in() + u'/' + name;
        struct stat st;
        FUZZ_CHECK(lstatOf(file, st) && S_ISREG(st.st_mode), u"not a regular file: "_s + file);
        FUZZ_CHECK(!name.startsWith(u'.'), u"a hidden file is left: "_s + file);
        FUZZ_CHECK(!hasControlCharacter(name),
                   u"a control character in "_s + Printable(name.toUtf8()));
        if (existing && LikelyNames.contains(name)) {
            FUZZ_CHECK(readAll(file) == OldContents, u"a file that was there changed: "_s + file);
            continue;
        }
        if (announced.remove(file))
            continue;
        FUZZ_CHECK(results, u"a file nobody announced: "_s + file);

        QList<QByteArray> lines = readAll(file).split('\n');
        FUZZ_CHECK(lines.size() >= 11 && lines.takeLast().isEmpty(),
                   u"a result file cut short: "_s + file);
        for (QByteArray& line : lines) {
            FUZZ_CHECK(line.endsWith('\r'), u"a result file line without CR LF: "_s + file);
            line.chop(1);
            // As the log shows it, which is what it is matched with.
            line = AgentLog::Escaped(QString::fromUtf8(line)).toUtf8();
        }
        FUZZ_CHECK(lines[0] == "From: " && lines[2] == Hashes && lines[3] == "Subject: " &&
                       lines[5] == Hashes && lines[6] == "Message: ",
                   u"a result file's head is wrong: "_s + file);
        bool matched = false;
        for (const Logged& m : std::as_const(logged)) {
            const qsizetype k = m.entries.size();
            if (lines[1] != m.sender || lines.size() < 10 + k)
                continue;
            if (lines.mid(lines.size() - k) == m.entries &&
                lines[lines.size() - k - 1] == "Attachment(s) File(s): " &&
                lines[lines.size() - k - 2] == Hashes) {
                ++resultFiles[m.sender + '\n' + m.entries.join('\n')];
                matched = true;
                break;
            }
        }
        FUZZ_CHECK(matched, u"a result file of no message: "_s + file);
    }
    FUZZ_CHECK(announced.isEmpty(),
               u"announced but not there: "_s +
                   QStringList(announced.cbegin(), announced.cend()).join(u", "_s));

    // One result file per attachment file; one for a message without
    // attachment files.
    QHash<QByteArray, int> expected;
    for (const Logged& m : std::as_const(logged)) {
        const int count = !results ? 0 : m.files > 0 ? m.files : 1;
        if (count > 0)
            expected[m.sender + '\n' + m.entries.join('\n')] += count;
    }
    FUZZ_CHECK(resultFiles == expected, u"result files missing or too many"_s);
    return 0;
}
