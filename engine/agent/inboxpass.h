#pragma once

#include <QString>

class AgentLog;
class MailSession;
class PassControl;
struct InboundMessage;

// The inbox pass of one profile: every message of the inbox to files in the
// inbound folder (its attachments and, when asked for, its result files),
// and out of the inbox only once they are all on disk.
class InboxPass
{
public:
    InboxPass(PassControl& agent, MailSession& session, const AgentLog& log);

    // `fileType` is given to the attachment files, `resultFileType` to the
    // result files. False when the pass ended on an error.
    bool run(const QString& inboundFolder, const QString& fileType, bool withResultFiles,
             const QString& resultFileType);

private:
    bool writeResultFiles(const QString& inboundFolder, const InboundMessage& message,
                          const QString& resultFileType);

    PassControl& m_agent;
    MailSession& m_session;
    const AgentLog& m_log;
};
