// Measures the agent's passes on the loopback test servers: one cycle that
// sends 1,000 information files with a 100 KB attachment each, and one cycle
// that takes 1,000 messages from the inbox to files. Each phase runs in its
// own process, so that its peak memory is its own.
//
//   pw-bench-agent outbound [FOLDER]
//   pw-bench-agent inbound [COUNT]
//
// With FOLDER, the outbound folder gets hard links to FOLDER's information
// files and attachments instead of generated ones (so that other programs can
// be measured on the very same files), and every information file there must
// be sent. COUNT is the number of messages expected in the inbox (1,000).
// The result line gives the cycle's wall time, its CPU time (user + system)
// and the peak memory of the process.
//
// Needs POSTWICK_TEST_MAILSERVERS (bench/agent and bench/compare set it up).

#include "agent.h"
#include "agentfixture.h"
#include "passwordscrambler.h"
#include "settingsstore.h"
#include "testmailservers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int Files = 1000;
constexpr int AttachmentBytes = 100 * 1024;

rusage selfUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

double cpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Hard links to every file of `from` in `to`; returns the number of
// information files, or -1 (with the reason on stderr).
int linkFolder(const QString& from, const QString& to)
{
    int infos = 0;
    for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files)) {
        const QByteArray target = QFile::encodeName(to + u'/' + file.fileName());
        if (::link(QFile::encodeName(file.filePath()).constData(), target.constData()) != 0) {
            std::fprintf(stderr, "cannot link %s: %s\n", target.constData(), std::strerror(errno));
            return -1;
        }
        if (file.suffix() == u"INF")
            ++infos;
    }
    return infos;
}

// Generates the information files and their attachments; returns their bytes.
qint64 generateFiles(AgentFixture& f)
{
    qint64 bytes = 0;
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
    return bytes;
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
    const QString argument = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    bool countOk = true;
    const int inboxCount = phase == u"inbound" && argc > 2 ? argument.toInt(&countOk) : Files;
    if ((phase != u"outbound" && phase != u"inbound") || argc > 3 || !countOk) {
        std::fprintf(stderr, "usage: pw-bench-agent outbound [FOLDER] | inbound [COUNT]\n");
        return 2;
    }

    AgentFixture f;
    f.clock.realWaits = true; // measured as on the machine: a young file is waited for
    ProfileRecord p = f.profile(u"Bench"_s);
    p.ProfileName = "BenchServers";
    p.Password = PasswordScrambler::ScrambleText("pass1");
    p.CreateResultFiles = Flag::True;
    const QString imap = u"imap://user1@127.0.0.1:"_s + servers.value(u"IMAP_PORT"_s);
    const QString empty = u"maildir://"_s + f.path(u"Bench/mail"_s);
    f.mailProfiles(u"[BenchServers]\nIncoming="_s + (phase == u"inbound" ? imap : empty) +
                   u"\nOutgoing=smtp://user1@127.0.0.1:"_s + servers.value(u"SUBMISSION_PORT"_s) +
                   u"\nFrom=user1@postwick.test\nTimeoutSeconds=60\nCaFile="_s +
                   servers.value(u"CA_FILE"_s) + u'\n');
    f.writeProfiles({p});

    qint64 bytes = 0;
    int expected = inboxCount;
    if (phase == u"outbound" && argc > 2) {
        expected = linkFolder(argument, f.path(u"Bench/out"_s));
        if (expected < 0)
            return 2;
        for (const QFileInfo& file : QDir(argument).entryInfoList({u"*.bin"_s}, QDir::Files))
            bytes += file.size();
    } else if (phase == u"outbound") {
        bytes = generateFiles(f);
    }

    const rusage before = selfUsage();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Agent> agent(f.load());
    while (agent->state() != Agent::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 ms = timer.elapsed();
    const rusage after = selfUsage();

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
    std::printf("%-9s %5d files %8.1f MB %7.2f s %8.1f files/s  cpu %.2f s  peak RSS %.1f MB%s\n",
                qPrintable(phase), done, bytes / 1048576.0, ms / 1000.0, done * 1000.0 / ms,
                cpuSeconds(after) - cpuSeconds(before), after.ru_maxrss / 1024.0,
                errors.isEmpty() ? "" : qPrintable(u"  first error: "_s + errors[0]));
    return done == expected ? 0 : 1;
}
