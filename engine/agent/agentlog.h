#pragma once

#include "outcome.h"

#include <QString>
#include <QStringList>

class Clock;
struct AgentSettings;

// The agent's log. Every line goes to the temporary log, which the console
// shows, and, when the settings say so, to the permanent log file:
//
//   12-12-2026 14:05:31 » INFORMATION: Postwick Agent Started
//
// Each line is appended by opening, writing and closing the file, so that a
// reader may open the file between any two lines. Lines end in CR LF.
//
// One message is always one line: what a message carries from outside (file
// names, server answers) could otherwise end a line and forge the next one,
// or drive the terminal of whoever reads the log. Control characters (C0
// other than TAB, DEL and C1) are therefore written as "\xHH", one escape per
// byte of their UTF-8 form (a line feed is "\x0A", the C1 CSI "\xC2\x9B").
// So that "\x" always starts an escape, a backslash followed by "x" is
// itself written "\x5C"; every other backslash stays as it is (a file name
// "a\b" reads "a\b", "a\x41" reads "a\x5Cx41").
// A byte of a file name that is not UTF-8 (see FileNameBytes) is written the
// same way, as that byte ("caf\xE9.INF").
//
// Errors go to the log and, when the settings ask for it, to a message box.
class AgentLog
{
public:
    static inline const QString Separator = QString(88, u'#');
    static inline const QString Information = QStringLiteral("INFORMATION: ");
    static inline const QString Error = QStringLiteral("ERROR:       ");
    // Past this size the temporary log drops its older half, so that an
    // engine that runs for years does not fill the temporary folder; its
    // readers see a file made anew, under the same name.
    static inline qint64 TemporaryLogLimit = 4 * 1024 * 1024;

    // `temporaryFileName` belongs to the engine process, not to one agent:
    // made with the first line, kept for the life of the process and
    // re-created under the same name when an agent loaded again writes to it
    // (under a new one when another file has taken the name meanwhile); ""
    // until then.
    AgentLog(const AgentSettings& settings, const Clock& clock, QString& temporaryFileName);

    // Writes one message (Separator, or Information/Error + text). Lets other
    // work run before and after. A failure is shown in a box, whatever the
    // settings say, and loses the line for the file that failed only. A file
    // name that is not UTF-8 (FileNameBytes) shows its stray bytes as "\xE9",
    // here and in boxes.
    void write(const QString& message) const;

    // While `lines` is set, messages are added to it, dated, instead of
    // being written (by a pass that writes them later, in the order it means
    // them to stand); boxes are still shown at once.
    void holdLines(QStringList* lines) const { m_heldLines = lines; }
    // Writes lines held so, with the time they were held.
    void writeHeld(const QStringList& lines) const;

    // Separator, then "Starting Postwick Agent".
    void writeAgentStart() const;
    // "Postwick Agent Stopped".
    void writeAgentStop() const;

    // A message box of the agent: shown only when the settings ask for boxes.
    void box(const QString& text) const;
    // An error line, and the same text in a box.
    void reportError(const QString& text) const;
    // An error without a reaction of its own: the line "number description"
    // and the box "Error :number", a line break, the description.
    void reportOutcome(const Outcome& status) const;

    const QString& temporaryFileName() const { return m_temporaryFileName; }

    // The dated form of a message, as written to the files (without line end).
    QString datedLine(const QString& message) const;
    // The message as one line: control characters escaped, see above.
    static QString Escaped(const QString& message);

    // A new, empty, private file "PWQ??????.TMP" in the temporary folder,
    // held by this process (see TemporaryLogFile); "" when none can be made.
    static QString MakeTemporaryFileName();

private:
    // Writes a dated line (or the separator) to the logs.
    void writeToLogs(const QString& line) const;
    // Appends the line to the temporary log, under a new name when another
    // file has taken the place of the log; false (after the box) when it
    // failed.
    bool appendTemporaryLine(const QString& line) const;
    // Keeps the temporary log, open as `fd` and `size` bytes long, below
    // TemporaryLogLimit.
    void boundTemporaryLog(int fd, qint64 size) const;

    const AgentSettings& m_settings;
    const Clock& m_clock;
    QString& m_temporaryFileName;
    mutable QStringList* m_heldLines = nullptr;
};
