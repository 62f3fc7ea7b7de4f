#include "maildir.h"

#include "filecopy.h"
#include "fileerrors.h"
#include "newfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

bool isDirectory(const QString& path)
{
    struct stat st;
    return ::stat(encoded(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The usual maildir name: seconds, then what makes it unique on this host
// (microseconds, process, a counter), then the host. "/" and ":" may not
// appear in a host part. The fields are padded so that the names of one
// process sort in the order of delivery.
QString uniqueName()
{
    static std::atomic<quint64> counter{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString host = QSysInfo::machineHostName();
    host.replace(u'/', u"\\057"_s).replace(u':', u"\\072"_s);
    if (host.isEmpty())
        host = u"localhost"_s;
    return QString::number(now / 1000) + u".M" +
           u"%1"_s.arg((now % 1000) * 1000, 6, 10, QLatin1Char('0')) + u'P' +
           QString::number(::getpid()) + u'Q' + u"%1"_s.arg(++counter, 10, 10, QLatin1Char('0')) +
           u'.' + host;
}

// A name that begins with ":" has no key before its flags: the whole name is
// its key, since an empty key would name the folder itself.
QString keyOf(const QString& fileName)
{
    const qsizetype colon = fileName.indexOf(u':');
    return colon <= 0 ? fileName : fileName.left(colon);
}

} // namespace

Maildir::Maildir(const QString& path)
    : m_path(QDir::cleanPath(path))
{}

bool Maildir::exists() const
{
    return isDirectory(m_path + u"/tmp") && isDirectory(m_path + u"/new") &&
           isDirectory(m_path + u"/cur");
}

Outcome Maildir::Deliver(const QString& sourceFile)
{
    if (!exists())
        return Outcome::failure(ErrorCode::NetworkError, u"Mail folder not found: " + m_path);

    const int from = ::open(encoded(sourceFile).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return Outcome::failure(ErrorCode::CallFailed,
                                u"Cannot read " + sourceFile + u": " + SystemErrorText(errno));

    const QString name = uniqueName();
    const QString tmpPath = m_path + u"/tmp/" + name;
    const int to =
        ::open(encoded(tmpPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        return Outcome::failure(ErrorCode::Busy, u"Cannot write to mail folder " + m_path + u": " +
                                                     SystemErrorText(error));
    }
    QString error;
    bool copied = CopyFileDescriptor(from, to, error);
    if (copied && ::fsync(to) != 0) {
        copied = false;
        error = SystemErrorText(errno);
    }
    ::close(from);
    if (::close(to) != 0 && copied) {
        copied = false;
        error = SystemErrorText(errno);
    }
    if (!copied) {
        ::unlink(encoded(tmpPath).constData());
        return Outcome::failure(ErrorCode::Busy,
                                u"Cannot write to mail folder " + m_path + u": " + error);
    }

    // link() fails rather than replace a message that has the same name.
    const QString newPath = m_path + u"/new/" + name;
    const bool linked = ::link(encoded(tmpPath).constData(), encoded(newPath).constData()) == 0;
    const int linkError = errno;
    ::unlink(encoded(tmpPath).constData());
    if (!linked || !SyncFolder(m_path + u"/new"))
        return Outcome::failure(ErrorCode::Busy, u"Cannot deliver into mail folder " + m_path +
                                                     u": " + SystemErrorText(linkError));
    return Outcome::success();
}

Outcome Maildir::List(QStringList& keys) const
{
    keys.clear();
    if (!exists())
        return Outcome::failure(ErrorCode::NetworkError, u"Mail folder not found: " + m_path);
    for (const char16_t* sub : {u"/new", u"/cur"}) {
        const QDir dir(m_path + sub);
        const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names)
            keys.append(keyOf(name));
    }
    // Names begin with the delivery time in seconds: in name order, oldest
    // first (a message moved to cur/ keeps its place).
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return Outcome::success();
}

QString Maildir::FileOf(const QString& key) const
{
    if (key.isEmpty() || key.contains(u'/'))
        return {};
    const QString inNew = m_path + u"/new/" + key;
    if (QFile::exists(inNew) && !isDirectory(inNew))
        return inNew;
    const QDir cur(m_path + u"/cur");
    const QStringList names = cur.entryList({key + u":*", key}, QDir::Files);
    for (const QString& name : names) {
        // Not QDir::filePath: it takes a name beginning with ":" for a
        // resource path and returns it alone.
        if (keyOf(name) == key)
            return m_path + u"/cur/" + name;
    }
    return {};
}

Outcome Maildir::Remove(const QString& key)
{
    // A reader may move the file from new/ to cur/ at any moment: look again
    // when it vanished under us.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString file = FileOf(key);
        if (file.isEmpty())
            return Outcome::success();
        if (::unlink(encoded(file).constData()) == 0) {
            SyncFolder(file.left(file.lastIndexOf(u'/')));
            return Outcome::success();
        }
        if (errno != ENOENT)
            return Outcome::failure(ErrorCode::CallFailed, u"Cannot delete message " + file +
                                                               u": " + SystemErrorText(errno));
    }
    return Outcome::success();
}
