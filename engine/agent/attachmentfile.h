#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

class PrivateFiles;

// The file an information file asks to attach, opened once: from then on the
// message and the deletion reach that very file, whatever becomes of its
// name meanwhile.
class AttachmentFile
{
public:
    enum class Status
    {
        Opened,
        NotFound,
        Refused // one of the agent's own files: refusal() says which
    };

    AttachmentFile() = default;
    ~AttachmentFile();
    AttachmentFile(const AttachmentFile&) = delete;
    AttachmentFile& operator=(const AttachmentFile&) = delete;

    // Opens the first of `names` that is a regular, non-hidden file, unless
    // it is one of `own`.
    Status open(const QStringList& names, const PrivateFiles& own);

    // The name it was opened by.
    const QString& path() const { return m_path; }
    // Why it was refused.
    const QString& refusal() const { return m_refusal; }
    // A name that opens this file and no other, for the message to read.
    QString source() const;

    // Deletes the name it was opened by, when that still names this file (or
    // a link to it) and lies outside the agent's own folders: a file written
    // anew under that name meanwhile is not the one that was sent.
    bool remove(const PrivateFiles& own) const;

private:
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QString m_path;
    QString m_refusal;
};
