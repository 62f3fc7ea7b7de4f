#pragma once

#include "mailsession.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

// The agent: it starts (settings, profiles), then repeats at the configured
// interval (or once) a cycle over the active profiles: log on, outbound pass,
// inbox pass, log off. A stop request only sets a flag that the cycle honours
// at its next check point, so no file or message is ever left half done.
//
// It never shows anything: its boxes go through MessageBoxes (desktop
// notifications in the engine), its lines through the log.
// What the inbox pass learns of one message, for its result file.
struct InboundMessage
{
    QString SenderText; // "name - address", or "???"
    QString SubjectText;
    QString BodyText;
    qint16 AttachmentCount = 0;
    // Per attachment, in order: the file written, or UnsupportedAttachment.
    QStringList AttachmentFiles;
};

inline const QString UnsupportedAttachment =
    QStringLiteral("ERROR: The Message Contains an Attachment Type Not Supported");

class FrmAgent : public QObject
{
    Q_OBJECT

public:
    // Loading the agent starts it. `onStateChange`, when given, hears every
    // change of the running flag from the first one on.
    static FrmAgent* Load(QObject* parent = nullptr,
                          std::function<void(qint32)> onStateChange = {});
    // Unloading deletes the temporary log (its name is kept for the next load).
    ~FrmAgent() override;

    // The start/stop toggle: asks a running agent to stop, starts a stopped one.
    void CmdStopStart_Click();

    bool StopRequested() const { return m_stopRequested; }

    // Information line "Processing File: " + the file.
    static void writelogInitProcessMsg(const QString& FileName);
    // Information line "Starting Session with the Profile: " + the profile.
    static void writelogInitSecionProfile(const QString& Prfname);

Q_SIGNALS:
    // After every change of the running flag, synchronously.
    void AgentStateChanged(qint32 state);

private:
    explicit FrmAgent(QObject* parent);

    bool StartAgent();
    bool InitPostwick();
    void Timer1_Timer();
    void ExecMailProccess();
    bool ProccessStopAgent();

    void setAgentRunning(qint32 state);
    // Opens the profile's log section when the log switches to it.
    void switchProfileLogSection();
    bool stopPending() const;
    // Logs on with entry k; false when the profile is to be skipped.
    bool logonProfile(qint32 k, qint32& skipped);
    void logoff();

    // The passes of one profile, run while its logon is open. The outbound
    // pass returns false when a stop request ended the cycle.
    bool ProcessOutboundFiles(qint32 k);
    bool ExecSendMail(const QString& DestAdreess, const QString& FileToSend,
                      const QString& MsgSubject, const QString& MsgText);
    bool ExecGetMail(const QString& InboundDir, const QString& FileExtention,
                     bool CreateInfFileInboundMsgs, const QString& ResFilesExtention);
    bool WriteMessageFile(const QString& InboundDir, const InboundMessage& message,
                          const QString& ResFilesExtention);

public:
    // The file renamed to the given type ("*.PRC", "BAD"), under a name not
    // taken yet; "" (after an error line) when it could not be renamed.
    QString ChangeFileType(const QString& FileName, const QString& NewType);
    // FileName, or, when a file of that name exists, the same folder with
    // "1-", "2-", ... in front of the name; FileName itself on any failure.
    QString MakeUniqueFileName(const QString& FileName);

private:
    // Whether a file may be read now: not being written (settled for a
    // second, waiting at most once per pass) and not locked by its writer.
    bool fileReady(const QString& path);

    MailSession m_mapiSession;
    // InfFiles: the information files of the profile being processed, taken
    // once before its logon.
    QString m_infFilesPath;
    QStringList m_infFiles;
    bool m_waitedThisPass = false;
    // The last ExecSendMail failed for a reason that is not the file's: keep
    // the file and end the profile's outbound pass for this cycle.
    bool m_sendDeferred = false;
    QTimer m_timer1;
    bool m_stopRequested = false;
    bool m_sessionActive = false;
    QString m_currentProfile;
    QString m_loggedProfile;
    QDateTime m_waitStart; // null: not waiting
    bool m_firstCycleDone = false;
};
