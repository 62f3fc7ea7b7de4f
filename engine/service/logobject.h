#pragma once

#include <QObject>

class AgentHost;

// A client's way to the engine's temporary log.
class LogObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString GetTempLogFileName READ temporaryLogName)

public:
    LogObject(const AgentHost& host, QObject* parent);
    QString temporaryLogName() const;

private:
    const AgentHost& m_host;
};
