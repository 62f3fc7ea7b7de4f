#include "mailstores.h"

#include "filecopy.h"
#include "fileerrors.h"
#include "imapstore.h"
#include "pop3store.h"
#include "smtpsender.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MaildirIncoming::MaildirIncoming(const QString& path)
    : m_maildir(path)
{}

namespace {

// A folder that is not there may be on a disk not mounted yet: try again
// later rather than create an empty mailbox in its place.
Outcome requireFolder(const Maildir& maildir)
{
    if (!maildir.exists())
        return Outcome::failure(ErrorCode::NetworkError,
                                u"Mail folder not found: " + maildir.path());
    return Outcome::success();
}

// Refused for good: it stays where it is, and the messages behind it go on.
Outcome notAMessage(const QString& file)
{
    return Outcome::failure(ErrorCode::MessageRefused,
                            u"Not a message file (no regular file): " + file);
}

} // namespace

Outcome MaildirIncoming::open()
{
    return requireFolder(m_maildir);
}

Outcome MaildirIncoming::list(QStringList& keys)
{
    return m_maildir.List(keys);
}

Outcome MaildirIncoming::fetch(const QString& key, const QString& spoolPath)
{
    const QString file = m_maildir.FileOf(key);
    if (file.isEmpty())
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: " + key);
    // The spool is a copy, so that a reader moving the file meanwhile does
    // not matter.
    // Only a regular file is a message. Anything else a maildir may hold
    // (a named pipe, a device, a link) is never opened in a way that can
    // wait: the open of a named pipe waits for a writer for ever.
    const int from =
        ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (from < 0 && errno == ELOOP)
        return notAMessage(file);
    if (from < 0 && errno == ENOENT)
        return Outcome::failure(ErrorCode::NotFound, u"Message not found: " + key);
    // A file this user may not read is that message's trouble (the rule for
    // messages that keep failing sets it aside); the others go on.
    if (from < 0)
        return Outcome::failure(ErrorCode::MessageRefused,
                                u"Cannot read message " + file + u": " + SystemErrorText(errno));
    struct stat st;
    if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(from);
        return notAMessage(file);
    }
    const int to = ::open(QFile::encodeName(spoolPath).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    QString error = SystemErrorText(errno);
    const bool copied = to >= 0 && CopyFileDescriptor(from, to, error);
    ::close(from);
    if (to >= 0)
        ::close(to);
    if (!copied)
        return Outcome::failure(ErrorCode::CallFailed,
                                u"Cannot read message " + file + u": " + error);
    return Outcome::success();
}

Outcome MaildirIncoming::remove(const QString& key)
{
    return m_maildir.Remove(key);
}

QByteArray MaildirIncoming::lastingKey(const QString& key) const
{
    // The name without its flags: it stays when a reader moves the file.
    return QFile::encodeName(key);
}

MaildirOutgoing::MaildirOutgoing(const QString& path)
    : m_maildir(path)
{}

Outcome MaildirOutgoing::open()
{
    return requireFolder(m_maildir);
}

Outcome MaildirOutgoing::send(const QString&, const QStringList&, const QString& spoolPath, qint64)
{
    return m_maildir.Deliver(spoolPath);
}

Outcome RefusedForTheMessage(Outcome result, const Outcome& connectionFailure)
{
    if (result.error == ErrorCode::NetworkError && connectionFailure.ok())
        result.error = ErrorCode::MessageRefused;
    return result;
}

std::unique_ptr<IncomingStore> MakeIncomingStore(const MailProfile& profile,
                                                 const QByteArray& password, PumpFunction pump,
                                                 QSet<QByteArray>& uncommitted)
{
    const QString scheme = profile.incoming.scheme();
    if (scheme == u"maildir")
        return std::make_unique<MaildirIncoming>(profile.incoming.path());
    if (scheme.startsWith(u"imap"))
        return std::make_unique<ImapStore>(profile, password, std::move(pump));
    if (scheme.startsWith(u"pop3"))
        return std::make_unique<Pop3Store>(profile, password, std::move(pump), uncommitted);
    return nullptr;
}

std::unique_ptr<OutgoingTransport>
MakeOutgoingTransport(const MailProfile& profile, const QByteArray& password, PumpFunction pump)
{
    const QString scheme = profile.outgoing.scheme();
    if (scheme == u"maildir")
        return std::make_unique<MaildirOutgoing>(profile.outgoing.path());
    if (scheme.startsWith(u"smtp"))
        return std::make_unique<SmtpSender>(profile, password, std::move(pump));
    return nullptr;
}
