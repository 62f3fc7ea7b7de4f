#include "messagedigest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Line ends do not tell two copies of a message apart; anything else does,
// wherever it falls among the reads of the file.
class TestMessageDigest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineEnds_data();
    void lineEnds();
    void unreadableFile();

private:
    QByteArray digestOf(const QByteArray& bytes);

    QTemporaryDir m_dir;
};

QByteArray TestMessageDigest::digestOf(const QByteArray& bytes)
{
    const QString path = m_dir.filePath(u"message"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    return MessageDigest(path);
}

void TestMessageDigest::lineEnds_data()
{
    // A read of the file takes 256 KiB: `pad` bytes come first, so that
    // what follows them falls across the boundary.
    constexpr int Chunk = 256 * 1024;
    QTest::addColumn<QByteArray>("one");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<bool>("alike");

    QTest::newRow("CRLF and LF alike") << "a\r\nb\r\n"_ba
                                       << "a\nb\n"_ba << true;
    QTest::newRow("a lone CR is part of the message") << "a\rb\n"_ba
                                                      << "ab\n"_ba << false;
    QTest::newRow("CR CR LF is a lone CR and a line end") << "a\r\r\n"_ba
                                                          << "a\r\n"_ba << false;
    QTest::newRow("a CR at the very end stays") << "a\r"_ba
                                                << "a"_ba << false;
    QTest::newRow("CR LF across two reads")
        << QByteArray(Chunk - 1, 'x') + "\r\nz"_ba << QByteArray(Chunk - 1, 'x') + "\nz"_ba << true;
    QTest::newRow("a lone CR at the end of a read stays")
        << QByteArray(Chunk - 1, 'x') + "\rz"_ba << QByteArray(Chunk - 1, 'x') + "z"_ba << false;
    QTest::newRow("another byte") << "a\r\nb"_ba
                                  << "a\r\nc"_ba << false;
}

void TestMessageDigest::lineEnds()
{
    QFETCH(QByteArray, one);
    QFETCH(QByteArray, other);
    QFETCH(bool, alike);
    const QByteArray first = digestOf(one);
    QCOMPARE(first.size(), 32);
    QCOMPARE(first == digestOf(other), alike);
}

void TestMessageDigest::unreadableFile()
{
    QCOMPARE(MessageDigest(m_dir.filePath(u"absent"_s)), QByteArray());
}

QTEST_GUILESS_MAIN(TestMessageDigest)
#include "tst_messagedigest.moc"
