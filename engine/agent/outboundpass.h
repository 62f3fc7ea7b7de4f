#pragma once

#include "profilerecord.h"

#include <QString>
#include <QStringList>

class AgentLog;
class AttachmentFile;
class Clock;
class MailSession;
class PassControl;
class PrivateFiles;

// The outbound pass of one profile: every waiting information file is read,
// its message sent, and the file let go (deleted or renamed) only once the
// server took the message; a file that cannot be sent gets the type BAD.
class OutboundPass
{
public:
    // No attachment is ever one of `own`.
    OutboundPass(PassControl& agent, MailSession& session, const AgentLog& log, Clock& clock,
                 const PrivateFiles& own);

    // Runs over `files`, the profile's information files in `folder` as
    // listed before the logon. False when a stop request ended the cycle.
    bool run(const ProfileRecord& profile, const QString& folder, const QStringList& files);

private:
    // Whether a file may be read now: not being written (settled for a
    // second, waiting at most once per pass) and not locked by its writer.
    bool fileReady(const QString& path);
    bool send(const QString& address, const AttachmentFile& attachment, const QString& subject,
              const QString& text, const QByteArray& messageIdLeft);
    // Whether the sent file could be let go as the profile says (its folder
    // takes a change, and the sticky-bit rule allows it); logs why not.
    bool canDispose(const ProfileRecord& entry, const QString& path);
    // Deletes or renames the sent file as the profile says; false (logged)
    // when it cannot.
    bool dispose(const ProfileRecord& entry, const QString& path);

    PassControl& m_agent;
    MailSession& m_session;
    const AgentLog& m_log;
    Clock& m_clock;
    const PrivateFiles& m_own;
    bool m_waitedThisPass = false;
    // The last send failed for a reason that is not the file's: keep the
    // file and end the profile's outbound pass for this cycle.
    bool m_sendDeferred = false;
    // ... and the server put off this message itself (a 4xx to it): after a
    // few times in a row the file is set aside, so that those behind it go.
    bool m_messageDeferred = false;
};
