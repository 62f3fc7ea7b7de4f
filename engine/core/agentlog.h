#pragma once

#include <QString>

// The agent's log. Every line goes to the temporary log, which the console
// shows, and, when UseLogFile is set, to the permanent log file LogFileName:
//
//   12-12-2026 14:05:31 » INFORMATION: Postwick Agent Started
//
// Each line is appended by opening, writing and closing the file, so that a
// reader may open the file between any two lines. Lines end in CR LF.
namespace AgentLog {

inline const QString Separator = QString(88, u'#');
inline const QString Information = QStringLiteral("INFORMATION: ");
inline const QString Error = QStringLiteral("ERROR:       ");

// The temporary log of this engine process: made with the first line, kept
// for the life of the process (re-created under the same name when the agent
// window deleted it), "" until then.
inline QString TempLogFileName;

// Writes one message (Separator, or Information/Error + text). Lets other
// work run before and after. A failure is shown in a box, whatever the
// settings say, and loses the line for the file that failed and the next.
void WriteLog(const QString& message);

// Separator, then "Starting Postwick Agent".
void LogAgentStart();
// "Postwick Agent Stopped".
void LogAgentStop();

// A new, empty, private file "PWQ??????.TMP" in the temporary folder; "" when
// none can be made.
QString MakeTempLogFileName();

// The dated form of a message, as written to the files (without line end).
QString DatedLine(const QString& message);

} // namespace AgentLog
