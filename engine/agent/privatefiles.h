#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

// The agent's own files, which an information file must never have it mail,
// nor delete: the profile file holds every mail password, and the state
// store what was sent. They are everything inside the configuration folder
// and the state store's folder, wherever a link or ".." leads there, and the
// profile file, the messaging profiles, the settings and the state log,
// wherever they are and under whatever name (a hard link is the same file).
//
// Judged by what the system opened, never by the text of a name: a link
// changed between a check and the use of what it names changes nothing.
class PrivateFiles
{
public:
    // A folder or a file, and the reason given when something is it or lies
    // in it ("It Is The Profile File").
    struct Place
    {
        QString path;
        QString reason;
    };

    // Places that do not exist are left out.
    PrivateFiles(const QList<Place>& folders, const QList<Place>& files);

    // The agent's own files, as they are now.
    static PrivateFiles OfAgent(const QString& profilesFile, const QString& stateLog);

    // Why the open file or folder `fd` is one of them, or lies inside one of
    // the folders; "" when it is none of them.
    QString refusal(int fd) const;

private:
    struct Folder
    {
        QByteArray realPath; // with no "/" at its end
        QString reason;
    };
    struct File
    {
        dev_t device;
        ino_t inode;
        QString reason;
    };
    QList<Folder> m_folders;
    QList<File> m_files;
};
