/*
 * Table-driven tests of FileFunctions and ListFiles. The path helpers run on plain strings. The
 * existence and listing tests run on a fixture built once by initTestCase in a temporary folder:
 * ordinary, read-only, hidden and bracket-named files, directories, symbolic links to a file, a
 * folder and nowhere, a named pipe and a bound Unix socket. In the table rows "@" stands for the
 * fixture root, and at() expands it before each call. The FolderExists and WithExtension rows also
 * give the text expected to be written back into the argument.
 */
#include "filefunctions.h"
#include "filelist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestFileFunctions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void folderOf_data();
    void folderOf();
    void fileNameOf_data();
    void fileNameOf();
    void extensionOf_data();
    void extensionOf();
    void withExtension_data();
    void withExtension();
    void shortenForDisplay_data();
    void shortenForDisplay();

    void fileExists_data();
    void fileExists();
    void folderExists_data();
    void folderExists();
    void listFiles_data();
    void listFiles();

private:
    // Expands "@" to the fixture folder, so the tables read like real paths.
    QString at(const QString& path) const { return QString(path).replace(u'@', root()); }
    // The temporary folder's path; QTemporaryDir removes the folder when m_dir is destroyed.
    QString root() const { return m_dir.path(); }

    QTemporaryDir m_dir;
    // FileFunctions holds no state, so one instance serves every row.
    FileFunctions m_ff;
};

void TestFileFunctions::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Creates an empty file; the QFile closes it when the lambda returns.
    const auto touch = [this](const QString& rel) {
        QFile f(root() + u'/' + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    // sub.dir shows that a dot inside a folder name is accepted.
    QVERIFY(QDir(root()).mkpath(u"in/sub.dir"_s));
    QVERIFY(QDir(root()).mkpath(u"out"_s));
    QVERIFY(QDir(root()).mkpath(u".hiddendir"_s));
    // Each of these folders gets entries that match "*.inf" but must never be accepted, so a
    // pattern there must find nothing.
    QVERIFY(QDir(root()).mkpath(u"only-hidden"_s));
    QVERIFY(QDir(root()).mkpath(u"only-special"_s));
    // x.inf here is a directory, not a file.
    QVERIFY(QDir(root()).mkpath(u"only-dirs/x.inf"_s));
    touch(u"out/order.inf"_s);
    touch(u"out/REPORT.TXT"_s);
    touch(u"out/readonly.inf"_s);
    // Owner read permission only, so existence must not depend on write access.
    QVERIFY(QFile::setPermissions(root() + u"/out/readonly.inf"_s, QFile::ReadOwner));
    touch(u"only-hidden/.secret.inf"_s);
    touch(u".hiddenfile"_s);
    // Brackets are no wildcard to MatchesFileType.
    touch(u"[x].inf"_s);
    // The links are linked.inf to a file, linkeddir to a folder, and dangling.inf to a name never
    // created.
    QVERIFY(QFile::link(root() + u"/out/order.inf"_s, root() + u"/linked.inf"_s));
    QVERIFY(QFile::link(root() + u"/in"_s, root() + u"/linkeddir"_s));
    QVERIFY(QFile::link(root() + u"/nowhere"_s, root() + u"/only-special/dangling.inf"_s));
    QCOMPARE(::mkfifo(QFile::encodeName(root() + u"/only-special/pipe.inf"_s).constData(), 0600),
             0);

    // A socket file appears only when a Unix socket is bound to the path. The path plus its
    // terminating zero must fit sun_path, hence the size check. The file remains after close.
    const QByteArray sock = QFile::encodeName(root() + u"/only-special/sock.inf"_s);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    QVERIFY(size_t(sock.size()) < sizeof addr.sun_path);
    qstrcpy(addr.sun_path, sock.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

void TestFileFunctions::folderOf_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file in directory") << u"/in/a.inf"_s << u"/in/"_s;
    QTest::newRow("bare file name") << u"agent.log"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ends with separator") << u"/in/"_s << u"/in/"_s;
    // Only "/" separates, so this path has no folder part.
    QTest::newRow("backslash is an ordinary character") << u"C:\\in\\a.inf"_s << QString();
}

void TestFileFunctions::folderOf()
{
    QFETCH(QString, arg);
    QFETCH(QString, expected);
    QCOMPARE(m_ff.FolderOf(arg), expected);
}

void TestFileFunctions::fileNameOf_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file in directory") << u"/in/a.inf"_s << u"a.inf"_s;
    // FileNameOf looks only after a separator.
    QTest::newRow("bare file name gives nothing") << u"agent.log"_s << QString();
    QTest::newRow("ends with separator") << u"/in/"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestFileFunctions::fileNameOf()
{
    QFETCH(QString, arg);
    QFETCH(QString, expected);
    QCOMPARE(m_ff.FileNameOf(arg), expected);
}

void TestFileFunctions::extensionOf_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("last dot wins") << u"a.tar.gz"_s << u"gz"_s;
    // ExtensionOf does not stop at separators.
    QTest::newRow("dot in a directory counts") << u"/dir.old/file"_s << u"old/file"_s;
    QTest::newRow("name ending in a dot") << u"name."_s << QString();
    QTest::newRow("no dot") << u"name"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestFileFunctions::extensionOf()
{
    QFETCH(QString, arg);
    QFETCH(QString, expected);
    QCOMPARE(m_ff.ExtensionOf(arg), expected);
}

void TestFileFunctions::withExtension_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("newExtension");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("writtenBack");
    QTest::newRow("dotted extension")
        << u"/out/MSG1.INF"_s << u".PRC"_s << u"/out/MSG1.PRC"_s << u"PRC"_s;
    QTest::newRow("file type pattern")
        << u"/out/MSG1.INF"_s << u"*.PRC"_s << u"/out/MSG1.PRC"_s << u"PRC"_s;
    QTest::newRow("bare extension, name without one")
        << u"/in/MSG1"_s << u"TXT"_s << u"/in/MSG1.TXT"_s << u"TXT"_s;
    // The written-back extension keeps its later dots.
    QTest::newRow("only the first dot is dropped")
        << u"x.inf"_s << u"a.b.c"_s << u"x.b.c"_s << u"b.c"_s;
    QTest::newRow("name ending in a dot") << u"MSG1."_s << u"BAD"_s << u"MSG1.BAD"_s << u"BAD"_s;
    // The dot of the old extension stays.
    QTest::newRow("empty extension leaves the dot")
        << u"MSG1.INF"_s << QString() << u"MSG1."_s << QString();
    // The last dot lies in the folder, so the rest of the path is replaced.
    QTest::newRow("dot in a directory is taken as the extension")
        << u"/in.box/file"_s << u"TXT"_s << u"/in.TXT"_s << u"TXT"_s;
}

void TestFileFunctions::withExtension()
{
    QFETCH(QString, fileName);
    QFETCH(QString, newExtension);
    QFETCH(QString, expected);
    QFETCH(QString, writtenBack);
    QCOMPARE(m_ff.WithExtension(fileName, newExtension), expected);
    QCOMPARE(newExtension, writtenBack);
}

void TestFileFunctions::shortenForDisplay_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<int>("maxLen");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short enough") << u"/a/b.log"_s << 8 << u"/a/b.log"_s;
    QTest::newRow("first directory, dots, file name")
        << u"/opt/Program Files/Agent/Logs/agent.log"_s << 30 << u"/opt/.../agent.log"_s;
    QTest::newRow("drive colon is passed over")
        << u"C:/Program Files/Agent/Logs/agent.log"_s << 30 << u"C:/Program Files/.../agent.log"_s;
    QTest::newRow("result may be longer than the argument")
        << u"C:/dir/f.txt"_s << 8 << u"C:/dir/.../f.txt"_s;
    QTest::newRow("file name alone too long") << u"C:/f.txt"_s << 3 << u"f.txt"_s;
    // The only separator follows ':', so there is no head.
    QTest::newRow("no head: unchanged") << u"C:/abcdef.txt"_s << 10 << u"C:/abcdef.txt"_s;
    QTest::newRow("network path keeps server")
        << u"//server/share/dir/file.txt"_s << 20 << u"//server/.../file.txt"_s;
    QTest::newRow("no separator at all") << u"abcdefghij"_s << 12 << u"abcdefghij"_s;
    // A bare name has an empty file name, so that rule does not fire; with no tail the path stays
    // whole.
    QTest::newRow("no separator, too long: unchanged") << u"abcdefghij"_s << 5 << u"abcdefghij"_s;
    // Size 0 fits a limit of 0.
    QTest::newRow("empty") << QString() << 0 << QString();
}

void TestFileFunctions::shortenForDisplay()
{
    QFETCH(QString, arg);
    QFETCH(int, maxLen);
    QFETCH(QString, expected);
    QCOMPARE(m_ff.ShortenForDisplay(arg, qint16(maxLen)), expected);
}

void TestFileFunctions::fileExists_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("regular file") << u"@/out/order.inf"_s << true;
    QTest::newRow("read-only file") << u"@/out/readonly.inf"_s << true;
    // An exact name goes straight to stat, which compares bytes exactly.
    QTest::newRow("exact name is letter-case exact") << u"@/out/ORDER.INF"_s << false;
    QTest::newRow("pattern ignores letter case") << u"@/out/*.INF"_s << true;
    // Case is ignored both ways: "*.txt" matches "REPORT.TXT".
    QTest::newRow("pattern matching upper-case name") << u"@/out/*.txt"_s << true;
    QTest::newRow("pattern matching nothing") << u"@/out/*.BAD"_s << false;
    QTest::newRow("question mark") << u"@/out/orde?.inf"_s << true;
    // FilesOnly refuses directories.
    QTest::newRow("directory is not a file") << u"@/in"_s << false;
    QTest::newRow("pattern matching only directories") << u"@/only-dirs/*.inf"_s << false;
    QTest::newRow("hidden file by name") << u"@/.hiddenfile"_s << false;
    QTest::newRow("hidden files are not matched") << u"@/only-hidden/*.inf"_s << false;
    // The pipe, the socket and the dangling link are all refused.
    QTest::newRow("special entries are not matched") << u"@/only-special/*.inf"_s << false;
    QTest::newRow("fifo by name") << u"@/only-special/pipe.inf"_s << false;
    QTest::newRow("dangling link") << u"@/only-special/dangling.inf"_s << false;
    // stat follows the link to order.inf.
    QTest::newRow("link to a file counts as the file") << u"@/linked.inf"_s << true;
    QTest::newRow("brackets are ordinary characters") << u"@/[x].inf"_s << true;
    QTest::newRow("missing directory") << u"@/nowhere/*.inf"_s << false;
    // Only the last component is a pattern; "o*" is taken as a literal folder that does not exist.
    QTest::newRow("wildcard in the directory part") << u"@/o*/order.inf"_s << false;
    // The last component is empty, which is refused.
    QTest::newRow("ends with separator") << u"@/out/"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestFileFunctions::fileExists()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QCOMPARE(m_ff.FileExists(at(path)), expected);
}

void TestFileFunctions::folderExists_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("writtenBack");
    QTest::newRow("directory") << u"@/in"_s << true << u"@/in"_s;
    // Spaces are trimmed first, then one closing "/" is removed.
    QTest::newRow("spaces and closing separator are removed") << u"  @/in/ "_s << true << u"@/in"_s;
    QTest::newRow("two closing separators") << u"@/in//"_s << false << u"@/in/"_s;
    // Refused before any separator is chopped, so the text is unchanged.
    QTest::newRow("ends with a dot") << u"@/in/sub.dir/."_s << false << u"@/in/sub.dir/."_s;
    QTest::newRow("dot in the name is fine") << u"@/in/sub.dir"_s << true << u"@/in/sub.dir"_s;
    // FilesAndDirectories accepts a regular file too.
    QTest::newRow("regular file also counts")
        << u"@/out/order.inf"_s << true << u"@/out/order.inf"_s;
    QTest::newRow("missing") << u"@/nowhere"_s << false << u"@/nowhere"_s;
    QTest::newRow("hidden directory") << u"@/.hiddendir"_s << false << u"@/.hiddendir"_s;
    // The closing "/" is removed, then stat follows the link to "in".
    QTest::newRow("link to a directory") << u"@/linkeddir/"_s << true << u"@/linkeddir"_s;
    // A wildcard in the last component matches "only-dirs" and the other "only-" folders.
    QTest::newRow("pattern finds a directory") << u"@/only-d*"_s << true << u"@/only-d*"_s;
    // Trimming leaves nothing, and the empty text is written back.
    QTest::newRow("only spaces") << u"   "_s << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
    // The tab stays, and no folder has that name.
    QTest::newRow("tabs are not trimmed") << u"@/in\t"_s << false << u"@/in\t"_s;
}

void TestFileFunctions::folderExists()
{
    QFETCH(QString, arg);
    QFETCH(bool, expected);
    QFETCH(QString, writtenBack);
    QString name = at(arg);
    QCOMPARE(m_ff.FolderExists(name), expected);
    // The written-back text is compared after "@" is expanded on both sides.
    QCOMPARE(name, at(writtenBack));
}

void TestFileFunctions::listFiles_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    // REPORT.TXT does not match "*.INF", and the result is sorted.
    QTest::newRow("by type, in name order, any letter case")
        << u"@/out"_s << u"*.INF"_s << QStringList{u"order.inf"_s, u"readonly.inf"_s};
    QTest::newRow("upper-case name for a lower-case type")
        << u"@/out"_s << u"*.txt"_s << QStringList{u"REPORT.TXT"_s};
    // At the root, directories, ".hiddenfile" and "linkeddir" are left out, and "linked.inf"
    // counts as its target. "[" sorts before "l" by code value.
    QTest::newRow("directories, hidden and special entries left out")
        << u"@"_s << u"*"_s << QStringList{u"[x].inf"_s, u"linked.inf"_s};
    // An unreadable folder gives an empty list.
    QTest::newRow("missing folder") << u"@/nowhere"_s << u"*.INF"_s << QStringList();
}

void TestFileFunctions::listFiles()
{
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    QCOMPARE(ListFiles(at(folder), pattern), expected);
}

// No GUI is needed, so no widgets are set up.
QTEST_GUILESS_MAIN(TestFileFunctions)
#include "tst_filefunctions.moc"
