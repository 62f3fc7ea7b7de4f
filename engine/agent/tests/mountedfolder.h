#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// A file system of its own mounted on a folder, for as long as it lives, so
// that the folder behaves as a real disk that lets its user down: a small
// one that fills up (or is read-only from the start), or the folder itself,
// content and all, seen read-only (a bind mount). Mounting needs root; a
// test that cannot mount says why and skips.
class MountedFolder
{
public:
    enum class Kind
    {
        SmallDisk,
        ReadOnlySmallDisk,
        ReadOnlyView
    };
    MountedFolder(const QString& folder, Kind kind, const char* size = "1m")
        : m_folder(QFile::encodeName(folder))
    {
        const char* f = m_folder.constData();
        const QByteArray options = QByteArray("size=") + size;
        const bool mounted =
            kind == Kind::ReadOnlyView
                ? ::mount(f, f, nullptr, MS_BIND, nullptr) == 0
                : ::mount("pwtest", f, "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
        if (!mounted) {
            m_why = "a file system cannot be mounted here (it needs root): " +
                    QByteArray(std::strerror(errno));
            return;
        }
        m_mounted = true;
        const unsigned long readOnly = kind == Kind::ReadOnlyView
                                           ? MS_REMOUNT | MS_BIND | MS_RDONLY
                                           : MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV;
        if (kind != Kind::SmallDisk && ::mount(nullptr, f, nullptr, readOnly, nullptr) != 0)
            m_why = "the mount cannot be made read-only: " + QByteArray(std::strerror(errno));
    }
    ~MountedFolder() { unmount(); }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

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
