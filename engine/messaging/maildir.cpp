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

bool isThere(const QString& path)
{
    struct stat st;
    return ::stat(encoded(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void placeIfNew(QHash<QString, QString>& places, const QString& key, const QString& place)
{
    if (!places.contains(key))
        places.insert(key, place);
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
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

Outcome Maildir::List(QStringList& keys)
{
    keys.clear();
    m_places.clear();
    if (!exists())
        return Outcome::failure(ErrorCode::NetworkError, u"Mail folder not found: " + m_path);
    // new/ first: a message in both is found there, as it always was.
    for (const QString& sub : {u"new"_s, u"cur"_s}) {
        for (const QString& name : namesIn(m_path + u'/' + sub)) {
            const QString key = keyOf(name);
            keys.append(key);
            placeIfNew(m_places, key, sub + u'/' + name);
        }
    }
    // Names begin with the delivery time in seconds: in name order, oldest
    // first (a message moved to cur/ keeps its place).
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return Outcome::success();
}

QString Maildir::FileOf(const QString& key)
{
    if (key.isEmpty() || key.contains(u'/'))
        return {};
    // (Not QDir::filePath: it takes a name beginning with ":" for a resource
    // path and returns it alone.)
    const auto known = m_places.constFind(key);
    if (known != m_places.cend()) {
        if (known->isEmpty())
            return {};
        if (isThere(m_path + u'/' + *known))
            return m_path + u'/' + *known;
    }
    // Not where it was, or never listed: delivered since, moved to cur/,
    // flagged anew, or gone.
    const QString inNew = m_path + u"/new/" + key;
    if (isThere(inNew)) {
        m_places.insert(key, u"new/"_s + key);
        return inNew;
    }
    lookAgain();
    const QString place = m_places.value(key);
    return place.isEmpty() ? QString() : m_path + u'/' + place;
}

void Maildir::lookAgain()
{
    // Every message known is placed anew at once, so that one that moved
    // costs one more listing, not one for each message after it. new/ is
    // checked before cur/ is listed: a message moved in between is then
    // in that listing.
    QHash<QString, QString> places;
    for (auto known = m_places.cbegin(); known != m_places.cend(); ++known) {
        if (known->startsWith(u"new/") && isThere(m_path + u'/' + *known))
            places.insert(known.key(), *known);
    }
    for (const QString& name : namesIn(m_path + u"/cur"))
        placeIfNew(places, keyOf(name), u"cur/"_s + name);
    for (auto known = m_places.cbegin(); known != m_places.cend(); ++known)
        placeIfNew(places, known.key(), QString());
    m_places = std::move(places);
}

Outcome Maildir::Remove(const QString& key)
{
    // A reader may move the file from new/ to cur/ at any moment: look again
    // when it vanished under us.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString file = FileOf(key);
        if (file.isEmpty() && attempt == 0) {
            // Taken for gone by a listing, which may have missed it while a
            // reader renamed it: a message left behind would be taken again.
            m_places.remove(key);
            file = FileOf(key);
        }
        if (file.isEmpty())
            return Outcome::success();
        if (::unlink(encoded(file).constData()) == 0) {
            SyncFolder(file.left(file.lastIndexOf(u'/')));
            // Gone: asked for again, it costs no listing.
            m_places.insert(key, QString());
            return Outcome::success();
        }
        if (errno != ENOENT)
            return Outcome::failure(ErrorCode::CallFailed, u"Cannot delete message " + file +
                                                               u": " + SystemErrorText(errno));
    }
    return Outcome::success();
}
