// Measures the agent's passes on the loopback test servers: one cycle that
// sends 1,000 information files with a 100 KB attachment each, and one cycle
// that takes 1,000 messages from the inbox to files. Each phase runs in its
// own process, so that its peak memory is its own.
//
//   pw-bench-agent outbound|inbound
//
// Needs POSTWICK_TEST_MAILSERVERS (bench/agent sets it up).

#include "agentfixture.h"
#include "frmagent.h"
#include "mdl_crypto.h"
#include "mdlagent.h"
#include "mdlregistry.h"
#include "testmailservers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int Files = 1000;
constexpr int AttachmentBytes = 100 * 1024;

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString phase = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    TestMailServers servers;
    if (!servers.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(servers.why()));
        return 2;
    }
    if (phase != u"outbound" && phase != u"inbound") {
        std::fprintf(stderr, "usage: pw-bench-agent outbound|inbound\n");
        return 2;
    }

    AgentFixture f;
    ProfileRecord p = f.profile(u"Bench"_s);
    p.ProfileName = "BenchServers";
    p.Password = Mdl_Crypto::ScrambleText("pass1");
    p.CreateResultFiles = Flag::True;
    const QString imap = u"imap://user1@127.0.0.1:"_s + servers.value(u"IMAP_PORT"_s);
    const QString empty = u"maildir://"_s + f.path(u"Bench/mail"_s);
    f.mailProfiles(u"[BenchServers]\nIncoming="_s + (phase == u"inbound" ? imap : empty) +
                   u"\nOutgoing=smtp://user1@127.0.0.1:"_s + servers.value(u"SUBMISSION_PORT"_s) +
                   u"\nFrom=user1@postwick.test\nTimeoutSeconds=60\nCaFile="_s +
                   servers.value(u"CA_FILE"_s) + u'\n');
    f.writeProfiles({p});

    qint64 bytes = 0;
    if (phase == u"outbound") {
        QByteArray data(AttachmentBytes, Qt::Uninitialized);
        for (int i = 0; i < Files; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()),
                                                  data.size() / 4);
            const QString n = QString::number(i);
            f.writeFile(u"Bench/out/data"_s + n + u".bin"_s, data);
            f.writeFile(u"Bench/out/F"_s + n + u".INF"_s, "TO:[user1@postwick.test]\nFILE:[data" +
                                                              n.toLatin1() + ".bin]\nSUBJ:[" +
                                                              n.toLatin1() + "]\n");
            bytes += data.size();
        }
    }

    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<FrmAgent> agent(FrmAgent::Load());
    while (MdlAgent::AgentRunning != MdlAgent::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 ms = timer.elapsed();

    const QStringList log = f.log();
    int done = 0;
    if (phase == u"outbound") {
        done = int(log.count(u"INFORMATION: Message Successfully Sent"_s));
    } else {
        done = int(log.count(u"INFORMATION: Message Successfully Processed"_s));
        for (const QFileInfo& file : QDir(f.path(u"Bench/in"_s)).entryInfoList(QDir::Files))
            bytes += file.size();
    }
    const QStringList errors = log.filter(u"ERROR:"_s);
    std::printf("%-9s %5d files %8.1f MB %7.2f s %8.1f files/s  peak RSS %ld MB%s\n",
                qPrintable(phase), done, bytes / 1048576.0, ms / 1000.0, done * 1000.0 / ms,
                peakRssMb(), errors.isEmpty() ? "" : qPrintable(u"  first error: "_s + errors[0]));
    return done == Files ? 0 : 1;
}
