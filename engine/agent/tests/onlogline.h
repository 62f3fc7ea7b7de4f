#pragma once

#include "agentfixture.h"
#include "agentlog.h"

#include <QFileInfo>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs an action once, from inside the in-process agent's own pumping, as
// soon as the log holds `line` `times` times: at the first pump after that
// line was written, the moment where another program or a failing server can
// step in between two steps of a pass.
class OnLogLine : public QObject
{
public:
    OnLogLine(const AgentFixture& f, const QString& line, qsizetype times,
              std::function<void()> action)
    {
        // Due at every pump; the log is read again only when it grew.
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this, &f, line, times, action] {
            const QString& log = f.logName;
            const qint64 size = log.isEmpty() ? 0 : QFileInfo(log).size();
            if (size == m_seen)
                return;
            m_seen = size;
            if (f.log().count(line) < times)
                return;
            m_timer.stop();
            action();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
    qint64 m_seen = 0;
};
