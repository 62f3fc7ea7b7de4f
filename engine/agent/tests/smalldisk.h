#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// A small file system of its own mounted on a folder, for as long as it
// lives: it fills up, or it is made read-only, as a real disk would be.
class SmallDisk
{
public:
    SmallDisk(const QString& folder, bool readOnly)
        : m_folder(QFile::encodeName(folder))
    {
        if (::mount("pwtest", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") !=
            0) {
            m_why = "a tmpfs cannot be mounted here (it needs root): " +
                    QByteArray(std::strerror(errno));
            return;
        }
        m_mounted = true;
        if (readOnly && ::mount(nullptr, m_folder.constData(), nullptr,
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
            m_why = "the tmpfs cannot be made read-only: " + QByteArray(std::strerror(errno));
    }
    ~SmallDisk() { unmount(); }

    const QByteArray& why() const { return m_why; }
    bool ready() const { return m_mounted && m_why.isEmpty(); }
    void unmount()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
        m_mounted = false;
    }

private:
    QByteArray m_folder;
    QByteArray m_why;
    bool m_mounted = false;
};
