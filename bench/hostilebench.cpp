// Measures what hostile received messages cost the inbox pass: for each kind
// of message, one agent cycle over it (from a maildir, with result files),
// in a process of its own so that its peak memory is its own (the messages
// are made beforehand, by the parent). Prints the time, the resident memory
// before the cycle and at its peak, and how the pass ended.
//
//   pw-bench-hostile            every case, as a table

#include "agent.h"
#include "agentfixture.h"
#include "hostilemail.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace HostileMail;

namespace {

// A subject of `count` encoded-words, each in a charset name never seen
// before (`first` on): every one of them is looked up by name.
QByteArray charsetNamesSubject(int first, int count)
{
    QByteArray subject;
    for (int i = first; i < first + count; ++i)
        subject += "=?x-charset-" + QByteArray::number(i) + "?Q?a?= ";
    return subject;
}

QByteArray base64Of(qsizetype bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = char(i * 7919 >> 3);
    return data.toBase64();
}

struct Case
{
    const char* name;
    std::function<QList<QByteArray>()> messages;
};

// A message of one small attachment, with this subject.
QByteArray small(const QByteArray& subject = "Order")
{
    return mixed({attachment("; filename=\"a.pdf\"", "eA==")}, subject);
}

const QList<Case>& cases()
{
    static const QList<Case> all{
        {"one small message", [] { return QList<QByteArray>{small()}; }},
        {"50 MB attachment",
         [] {
             return QList<QByteArray>{
                 mixed({attachment("; filename=\"big.bin\"", base64Of(50 << 20))})};
         }},
        {"300,000 nested multiparts", [] { return QList<QByteArray>{deepMultipart(300000)}; }},
        {"300,000 nested embedded messages",
         [] { return QList<QByteArray>{deepEmbedded(300000)}; }},
        {"20,000 attachments", [] { return QList<QByteArray>{manyParts(20000)}; }},
        {"20,000 attachments of one name",
         [] { return QList<QByteArray>{manyParts(20000, "scan.pdf")}; }},
        {"50 MB body on one line",
         [] {
             return QList<QByteArray>{head() + "Content-Type: text/plain\r\n\r\n" +
                                      QByteArray(50 << 20, 'x') + "\r\n"};
         }},
        {"10 MB subject", [] { return QList<QByteArray>{small(QByteArray(10 << 20, 's'))}; }},
        {"60,000 charset names in one subject",
         [] { return QList<QByteArray>{small(charsetNamesSubject(0, 60000))}; }},
        {"500 messages, 2,000 new charset names each",
         [] {
             QList<QByteArray> list;
             for (int m = 0; m < 500; ++m)
                 list.append(small(charsetNamesSubject(m * 2000, 2000)));
             return list;
         }},
    };
    return all;
}

// The peak resident memory of this process image: VmHWM, which, unlike
// getrusage's figure, starts afresh at exec instead of carrying the parent's.
double peakRssMb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The messages of case `k` as files in `folder`, in delivery order.
bool writeMessages(int k, const QString& folder)
{
    int n = 0;
    for (const QByteArray& m : cases().at(k - 1).messages()) {
        QFile file(folder + u"/%1.test"_s.arg(++n, 6, 10, QChar(u'0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(m) != m.size())
            return false;
    }
    return true;
}

// One agent cycle over the messages in `folder` (moved into the inbox).
int runCase(int k, const QString& folder)
{
    AgentFixture f;
    ProfileRecord profile = f.profile(u"Sales"_s);
    profile.CreateResultFiles = Flag::True;
    f.writeProfiles({profile});
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (!QFile::rename(folder + u'/' + name, f.path(u"Sales/mail/new/"_s + name)))
            return 1;
    }
    const double before = peakRssMb();

    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Agent> agent(f.load());
    while (agent->state() != Agent::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 ms = timer.elapsed();

    const qsizetype processed = f.log().count(u"INFORMATION: Message Successfully Processed"_s);
    std::printf("%-44s %5lld %9.2f %9.1f %9.1f   %lld processed\n", cases().at(k - 1).name,
                qlonglong(names.size()), ms / 1000.0, before, peakRssMb(), qlonglong(processed));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == u"run")
        return runCase(args[1].toInt(), args[2]);
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: pw-bench-hostile\n");
        return 2;
    }
    std::printf("%-44s %5s %9s %9s %9s\n", "case", "msgs", "seconds", "RSS MB", "peak MB");
    std::fflush(stdout);
    int rc = 0;
    for (int k = 1; k <= cases().size(); ++k) {
        QTemporaryDir folder;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        if (writeMessages(k, folder.path())) {
            child.start(QCoreApplication::applicationFilePath(),
                        {u"run"_s, QString::number(k), folder.path()});
        }
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "case %d failed\n", k);
            rc = 1;
        }
    }
    return rc;
}
