#pragma once

#include "outcome.h"

#include <QString>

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
    // re-created under the same name when an agent loaded again writes to it;
    // "" until then.
    AgentLog(const AgentSettings& settings, const Clock& clock, QString& temporaryFileName);

    // Writes one message (Separator, or Information/Error + text). Lets other
    // work run before and after. A failure is shown in a box, whatever the
    // settings say, and loses the line for the file that failed only. A file
    // name that is not UTF-8 (FileNameBytes) shows its stray bytes as "\xE9",
    // here and in boxes.
    void write(const QString& message) const;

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

    // A new, empty, private file "PWQ??????.TMP" in the temporary folder; ""
    // when none can be made.
    static QString MakeTemporaryFileName();

private:
    // Keeps the temporary log below TemporaryLogLimit.
    void boundTemporaryLog() const;

    const AgentSettings& m_settings;
    const Clock& m_clock;
    QString& m_temporaryFileName;
};
