/*
 * Exercises InfoFile::ReadField and ReadItem through Qt Test data-driven slots. Each *_data slot
 * builds rows of file content, line number and separators, and its paired slot writes the content
 * to a file in a temporary directory and compares the item read back. init supplies that
 * directory, and write gives every file its own name. Beyond values, the tests check what a read
 * costs: peak resident memory on a huge sparse line, open descriptors before and after reads, and
 * that unreadable paths such as named pipes give an empty item within two seconds.
 */
#include "infofile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using InfoFile::MaxLineBytes;
using InfoFile::ReadField;

class TestInfoFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void field_data();
    void field();
    void codePages_data();
    void codePages();
    void mixedLineEnds_data();
    void mixedLineEnds();
    void lineEndAcrossReadBlocks_data();
    void lineEndAcrossReadBlocks();
    void hugeLineIsNotHeld();
    void unreadableFiles_data();
    void unreadableFiles();
    void eachCallReadsTheFileAfresh();

private:
    QString write(const QByteArray& content);

    // Replaced in init; dropping the old QTemporaryDir removes its directory and the files written
    // there.
    std::unique_ptr<QTemporaryDir> m_tmp;
};

namespace {

// Pairs a printable name for row titles with the bytes that replace each LF in a row's content.
struct LineEnd
{
    const char* name;
    QByteArray bytes;
};

const LineEnd LineEnds[] = {{"LF", "\n"_ba}, {"CR", "\r"_ba}, {"CR LF", "\r\n"_ba}};

// Adds the case once per kind of line end when `content` (written with LF)
// has more than one line, else once.
// `cut`: the value is not whole in the part of its line that is kept.
void addRows(const char* name, const QByteArray& content, int lineNo, const QByteArray& sep1,
             const QByteArray& sep2, const QString& value, bool cut = false)
{
    // Content without an LF has one line, so varying the line end would only add identical rows
    // with clashing names.
    if (!content.contains('\n')) {
        QTest::newRow(name) << content << lineNo << sep1 << sep2 << value << cut;
        return;
    }
    // For "a\nb" this adds "name (LF)", "name (CR)" and "name (CR LF)" with content "a\nb", "a\rb"
    // and "a\r\nb".
    for (const LineEnd& end : LineEnds)
        QTest::addRow("%s (%s)", name, end.name) << QByteArray(content).replace('\n', end.bytes)
                                                 << lineNo << sep1 << sep2 << value << cut;
}

// Counts this process's open descriptors by listing /proc/self/fd, which ties these checks to
// Linux.
int openDescriptors()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// ru_maxrss is the peak resident size so far, in KiB on Linux; it never falls, so a difference
// shows only a new peak.
long peakResidentKiB()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

void TestInfoFile::init()
{
    // QVERIFY ends the test function at once if the directory could not be made.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
}

QString TestInfoFile::write(const QByteArray& content)
{
    // The counter is static and never resets, so no two calls in a run share a file name, whatever
    // directory they write to.
    static int n = 0;
    const QString path = m_tmp->filePath(u"info%1.inf"_s.arg(++n));
    QFile f(path);
    // A short write counts as a failure too, so a test never runs against a file that holds only
    // part of its content.
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return path;
}

void TestInfoFile::field_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("lineNo");
    QTest::addColumn<QByteArray>("sep1");
    QTest::addColumn<QByteArray>("sep2");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("cut");

    // Two lines; through addRows every case built from this runs with LF, CR and CR LF between
    // them.
    const QByteArray two = "To:[smith];Cc:[jones]\nSubject:[hello]"_ba;
    addRows("first line", two, 1, "[", "]", u"smith"_s);
    addRows("last line without a line end", two, 2, "[", "]", u"hello"_s);
    addRows("last line with a line end", two + '\n', 2, "[", "]", u"hello"_s);
    addRows("line past the end", two, 3, "[", "]", QString());
    // After a final line end there is no third line, so even an empty Sep1 finds nothing.
    addRows("line past a final line end", two + '\n', 3, "", "]", QString());
    addRows("line 0", two, 0, "[", "]", QString());
    addRows("negative line", two, -1, "[", "]", QString());
    addRows("empty file", QByteArray(), 1, "", "]", QString());

    addRows("upper case in the file, lower in the layout", "x\nTO:smith;", 2, "to:", ";",
            u"smith"_s);
    addRows("lower case in the file, upper in the layout", "x\nsubject:hi END", 2,
            "SUBJECT:", " end", u"hi"_s);
    // Braces are not brackets in another case: only letters A-Z fold.
    addRows("only letters fold: [ is not {", "To:{smith}", 1, "[", "]", QString());
    addRows("letters beyond ASCII do not fold", "\xc3\x84rger:x;", 1, "\xc3\xa4rger:", ";",
            QString());
    // The lone byte is not valid UTF-8, so both the file and the separators are Windows-1252 and
    // the bytes match as they stand.
    addRows("single-byte separators match exactly", "\xa7x\xa7", 1, "\xa7", "\xa7", u"x"_s);

    addRows("Sep1 missing", "To smith;", 1, ":", ";", QString());
    addRows("Sep1 only on another line", "To:\nsmith;", 2, ":", ";", QString());
    addRows("Sep2 only on a later line", "To:[smith\n]", 1, "[", "]", QString());
    addRows("Sep1 ends the line", "To:[\n]", 1, "[", "]", QString());
    // Only a Sep2 after Sep1 ends the value; the ] before it is passed over.
    addRows("Sep2 before Sep1 does not count", "];To:[smith]", 1, "[", "]", u"smith"_s);
    addRows("the first Sep1 counts", "To:a:b;", 1, ":", ";", u"a:b"_s);
    // Sep2 right after Sep1 gives an empty value, not the text up to the later ].
    addRows("separators side by side", "To:[]x]", 1, "[", "]", QString());
    addRows("separators longer than a byte", "<<to>>smith<</to>>", 1, "<<TO>>", "<</TO>>",
            u"smith"_s);
    // With equal separators the search for Sep2 starts after Sep1, so the value ends at the second
    // quote: Hello.
    addRows("equal separators", "Subject \"Hello\" and \"bye\"", 1, "\"", "\"", u"Hello"_s);

    addRows("blanks are kept", "To: smith ;", 1, ":", ";", u" smith "_s);
    addRows("quotes are kept", "To:\"smith\";", 1, ":", ";", u"\"smith\""_s);
    addRows("empty Sep1 starts at the beginning", "smith;jones;", 1, "", ";", u"smith"_s);
    addRows("empty Sep2 gives nothing", "To:smith", 1, ":", "", QString());
    addRows("empty line with empty Sep1", "a;\n\nb;", 2, "", ";", QString());
    addRows("UTF-8 passes through",
            "Subject:Gr\xc3\xbc\xc3\x9f"
            "e, \xe6\x9d\xb1\xe4\xba\xac;",
            1, ":", ";", u"Grüße, 東京"_s);
    // The _ba literal keeps the embedded NULs, which a plain C string would end at.
    addRows("NUL bytes are ordinary", "\0To:[a\0b]"_ba, 1, "[", "]", u"a\0b"_s);

    // Only the first MaxLineBytes of a line are kept.
    const QByteArray fill(MaxLineBytes - 5, 'x');
    // Two fills make the line longer than MaxLineBytes, but the value stands near its start, so it
    // is whole and cut stays false.
    addRows("value early in an over-long line", "To:[smith]" + fill + fill, 1, "[", "]",
            u"smith"_s);
    // fill is MaxLineBytes - 5 bytes, so "To:[" (4) + fill + "]" (1) is exactly MaxLineBytes: Sep2
    // is the last kept byte and the value is the whole fill.
    addRows("Sep2 as the last kept byte", "To:[" + fill + "]", 1, "[", "]",
            QString::fromLatin1(fill));
    // One more byte than the row above puts Sep2 at byte MaxLineBytes + 1, just past the kept
    // part, so the value is empty and cut.
    addRows("Sep2 just past the kept bytes", "To:[x" + fill + "]", 1, "[", "]", QString(), true);
    // Sep1 lies past the kept part, so nothing is found and cut says the line was too long to
    // tell.
    addRows("Sep1 past the kept bytes", fill + fill + "To:[smith]", 1, "[", "]", QString(), true);
    addRows("line after an over-long line", fill + fill + fill + "\nTo:[smith]", 2, "[", "]",
            u"smith"_s);
}

void TestInfoFile::field()
{
    QFETCH(QByteArray, content);
    QFETCH(int, lineNo);
    QFETCH(QByteArray, sep1);
    QFETCH(QByteArray, sep2);
    QFETCH(QString, value);
    QFETCH(bool, cut);

    const QString path = write(content);
    QVERIFY(!path.isEmpty());
    // The overload without `cut` must give the same value.
    QCOMPARE(ReadField(path, qint16(lineNo), sep1, sep2), value);
    // wasCut starts as the opposite of the expected value, so the comparison proves that ReadField
    // set it.
    bool wasCut = !cut;
    QCOMPARE(ReadField(path, qint16(lineNo), sep1, sep2, wasCut), value);
    QCOMPARE(wasCut, cut);
}

namespace {

// One row of codePages(): the item on `lineNo` between `sep1` and `sep2`.
void addCodePageRow(const char* name, const QByteArray& content, const QString& text,
                    const QByteArray& bytes, bool windows1252, int lineNo = 1,
                    const QByteArray& sep1 = "["_ba, const QByteArray& sep2 = "]"_ba)
{
    QTest::newRow(name) << content << lineNo << sep1 << sep2 << text << bytes << windows1252;
}

} // namespace

void TestInfoFile::codePages_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("lineNo");
    QTest::addColumn<QByteArray>("sep1");
    QTest::addColumn<QByteArray>("sep2");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("windows1252");

    // "Grüße" as the two code pages write it.
    const QByteArray utf8 = "Gr\xc3\xbc\xc3\x9f"
                            "e"_ba;
    const QByteArray latin1 = "Gr\xfc\xdf"
                              "e"_ba;

    addCodePageRow("UTF-8 reads as UTF-8", "S:[" + utf8 + ']', u"Grüße"_s, utf8, false);
    addCodePageRow("Latin-1 reads as Windows-1252", "S:[" + latin1 + ']', u"Grüße"_s, latin1, true);
    addCodePageRow("euro sign and curly quotes of Windows-1252",
                   "S:[\x80 5, \x93quoted\x94 \x91x\x92]", u"€ 5, “quoted” ‘x’"_s,
                   "\x80 5, \x93quoted\x94 \x91x\x92", true);
    addCodePageRow("the five undefined bytes are C1 controls", "S:[\x81\x8d\x8f\x90\x9d]",
                   u"\u0081\u008d\u008f\u0090\u009d"_s, "\x81\x8d\x8f\x90\x9d", true);
    // One file, one code page: a stray byte anywhere, even past the line
    // read, makes every line Windows-1252.
    addCodePageRow("mostly UTF-8 with one stray byte after the line",
                   "S:[" + utf8 + "]\nT:[caf\xe9]", u"GrÃ¼ÃŸe"_s, utf8, true);
    addCodePageRow("a file that ends inside a character is not UTF-8", "S:[\xc3\xbc]\n\xc3",
                   u"Ã¼"_s, "\xc3\xbc", true);
    addCodePageRow("a character across two read blocks is UTF-8",
                   QByteArray(65535, 'x') + "\xc3\xbc\nS:[\xc3\xbc]", u"ü"_s, "\xc3\xbc", false, 2);
    // The separators are valid UTF-8, so they are text; encoded to Windows-1252 for this file,
    // each becomes the file's single byte.
    addCodePageRow("UTF-8 separators in a Windows-1252 file", "\xa7" + latin1 + "\xa7", u"Grüße"_s,
                   latin1, true, 1, "\xc2\xa7", "\xc2\xa7");
    // The separators are not valid UTF-8, so they are read as Windows-1252 and looked for as UTF-8
    // writes them, matching the file's two-byte forms.
    addCodePageRow("Latin-1 separators in a UTF-8 file", "\xc2\xab" + utf8 + "\xc2\xbb", u"Grüße"_s,
                   utf8, false, 1, "\xab", "\xbb");
    // The file's first byte makes it Windows-1252, and Sep1 holds a character that code page has
    // no byte for, so nothing is found.
    addCodePageRow("a separator that Windows-1252 cannot write is not found", "\xe9 [x]", QString(),
                   QByteArray(), true, 1, "\xe2\x86\x92[");
    // In a UTF-8 file the lone-byte Sep1 is looked for in its two-byte UTF-8 form, which does not
    // occur, so it never matches the first byte of the file's character.
    addCodePageRow("a Latin-1 separator never matches half of a UTF-8 character", "x\xc3\xa9y",
                   QString(), QByteArray(), false, 1, "\xc3", "y");
}

// What an application in another code page writes.
void TestInfoFile::codePages()
{
    QFETCH(QByteArray, content);
    QFETCH(int, lineNo);
    QFETCH(QByteArray, sep1);
    QFETCH(QByteArray, sep2);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, windows1252);

    const QString path = write(content);
    QVERIFY(!path.isEmpty());
    // ReadItem is called directly to see the bytes and the code-page choice as well as the text.
    const InfoFile::Item item = InfoFile::ReadItem(path, qint16(lineNo), sep1, sep2);
    QCOMPARE(item.text, text);
    QCOMPARE(item.bytes, bytes);
    QCOMPARE(item.windows1252, windows1252);
}

void TestInfoFile::mixedLineEnds_data()
{
    QTest::addColumn<int>("lineNo");
    QTest::addColumn<QString>("value");

    QTest::newRow("before CR LF") << 1 << u"1"_s;
    QTest::newRow("before CR") << 2 << u"2"_s;
    QTest::newRow("before LF") << 3 << u"3"_s;
    QTest::newRow("LF then CR LF") << 4 << u"4"_s;
    QTest::newRow("empty line between LF and CR LF") << 5 << QString();
    QTest::newRow("before CR CR") << 6 << u"6"_s;
    QTest::newRow("empty line between two CRs") << 7 << QString();
    QTest::newRow("before LF CR") << 8 << u"8"_s;
    QTest::newRow("LF CR are two line ends") << 9 << QString();
    QTest::newRow("last line") << 10 << u"10"_s;
}

void TestInfoFile::mixedLineEnds()
{
    QFETCH(int, lineNo);
    QFETCH(QString, value);

    const QString path = write("a:1;\r\nb:2;\rc:3;\nd:4;\n\r\nf:6;\r\rh:8;\n\rj:10;");
    QCOMPARE(ReadField(path, qint16(lineNo), ":", ";"), value);
}

// Line ends that fall where the reader's blocks of the file meet: a CR LF cut
// in two must still end one line only.
void TestInfoFile::lineEndAcrossReadBlocks_data()
{
    QTest::addColumn<int>("firstLineBytes");
    QTest::addColumn<QByteArray>("lineEnd");

    // With a first line of 4095, 65535 or 131071 bytes, a CR LF's CR falls just before a
    // power-of-two offset and its LF just after; with 4096 or 65536 the line end starts right at
    // one.
    for (const int bytes : {4095, 4096, 65535, 65536, 131071})
        for (const LineEnd& end : LineEnds)
            QTest::addRow("%d bytes then %s", bytes, end.name) << bytes << end.bytes;
}

void TestInfoFile::lineEndAcrossReadBlocks()
{
    QFETCH(int, firstLineBytes);
    QFETCH(QByteArray, lineEnd);

    const QString path =
        write(QByteArray(firstLineBytes, 'x') + lineEnd + "To:[a]" + lineEnd + "To:[b]");
    // A split CR LF counted as two line ends would insert an empty line and put both lookups one
    // line off.
    QCOMPARE(ReadField(path, 2, "[", "]"), u"a"_s);
    QCOMPARE(ReadField(path, 3, "[", "]"), u"b"_s);
}

void TestInfoFile::hugeLineIsNotHeld()
{
    // 256 MiB of NUL bytes in one line (a sparse file: no disk used), then
    // the wanted line.
    constexpr qint64 HugeBytes = qint64(256) << 20;
    // write({}) creates an empty file; resize then extends it to HugeBytes without writing the
    // bytes.
    const QString path = write({});
    QFile f(path);
    QVERIFY(f.resize(HugeBytes));
    QVERIFY(f.open(QIODevice::Append));
    QVERIFY(f.write("\nTo:[smith]") > 0);
    f.close();

    const long before = peakResidentKiB();
    QCOMPARE(ReadField(path, 1, "", "]"), QString());
    QCOMPARE(ReadField(path, 2, "[", "]"), u"smith"_s);
    // Peak memory may grow by less than 64 MiB, a quarter of the line, so the line must not be
    // held whole.
    QVERIFY2(peakResidentKiB() - before < 64 * 1024,
             qPrintable(u"peak memory grew by %1 KiB"_s.arg(peakResidentKiB() - before)));
}

void TestInfoFile::unreadableFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << u"missing"_s;
    QTest::newRow("empty name") << u"empty"_s;
    QTest::newRow("directory") << u"directory"_s;
    QTest::newRow("name of a readable file cut by a NUL") << u"nul"_s;
    QTest::newRow("named pipe without a writer") << u"fifo"_s;
    // Reading would take what the writer meant for someone else.
    QTest::newRow("named pipe holding a line") << u"fifo with a line"_s;
}

void TestInfoFile::unreadableFiles()
{
    QFETCH(QString, kind);

    QString path;
    int writer = -1;
    // The pipe's write end is closed on every exit, including a failed QVERIFY.
    const auto closeWriter = qScopeGuard([&] {
        if (writer >= 0)
            ::close(writer);
    });
    if (kind == u"missing") {
        path = m_tmp->filePath(u"none.inf"_s);
    } else if (kind == u"directory") {
        path = m_tmp->path();
    } else if (kind == u"nul") {
        // The name holds a NUL right after the path of a readable file; the whole name must still
        // give an empty item.
        path = write("To:[smith]") + u"\0.inf"_s;
    } else if (kind.startsWith(u"fifo")) {
        path = m_tmp->filePath(u"pipe.inf"_s);
        // Opening a FIFO for reading without O_NONBLOCK waits until a writer opens it, which is
        // why the release thread below exists.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    if (kind == u"fifo with a line") {
        // Read and write ends at once: opening does not wait for a reader.
        writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        // The line now waits in the pipe; the call must still give an empty item.
        QCOMPARE(::write(writer, "To:[smith]\n", 11), ssize_t(11));
    }

    // Should the call wait on the pipe for a writer, one comes after five
    // seconds to release it, so that the test fails instead of hanging.
    std::atomic<bool> done = false;
    // After at most 500 sleeps of 10 ms, and only if the call has not returned, one open of the
    // write end releases a reader stuck in open; with O_NONBLOCK that open fails at once when no
    // reader is there.
    std::thread release([&] {
        using namespace std::chrono_literals;
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(10ms);
        if (!done && kind.startsWith(u"fifo")) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });

    // Counted before the call and compared after, so a descriptor left open on any failing path
    // shows.
    const int descriptors = openDescriptors();
    QElapsedTimer timer;
    timer.start();
    const QString value = ReadField(path, 1, "", "]");
    const qint64 elapsed = timer.elapsed();
    // Set before join so that the helper thread stops within one 10 ms sleep.
    done = true;
    release.join();

    QCOMPARE(value, QString());
    // Two seconds is well under the five-second release, so a call that waited on the pipe fails
    // here.
    QVERIFY2(elapsed < 2000, qPrintable(u"took %1 ms"_s.arg(elapsed)));
    QCOMPARE(openDescriptors(), descriptors);
}

void TestInfoFile::eachCallReadsTheFileAfresh()
{
    const QString path = write("To:[smith]");
    const int descriptors = openDescriptors();
    QCOMPARE(ReadField(path, 1, "[", "]"), u"smith"_s);
    QFile f(path);
    // The same path is truncated and rewritten between calls: a result kept from the first read
    // would still say smith.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.write("To:[jones]") > 0);
    f.close();
    QCOMPARE(ReadField(path, 1, "[", "]"), u"jones"_s);
    // Neither read may leave its file open.
    QCOMPARE(openDescriptors(), descriptors);
}

QTEST_GUILESS_MAIN(TestInfoFile)
#include "tst_infofile.moc"
