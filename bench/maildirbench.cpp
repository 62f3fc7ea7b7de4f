// Measures the agent's inbox pass over a maildir: one cycle that takes COUNT
// messages from cur/ (flagged, as a mail reader leaves them) to files. Run
// for growing counts, the time per message should stay about the same.
//
//   pw-bench-maildir COUNT
//
// The result line gives the cycle's wall time, its CPU time (user + system)
// and the time per message. Needs no mail server.

#include "agent.h"
#include "agentfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool ok = argc == 2;
    const int count = ok ? QString::fromLocal8Bit(argv[1]).toInt(&ok) : 0;
    if (!ok || count <= 0) {
        std::fprintf(stderr, "usage: pw-bench-maildir COUNT\n");
        return 2;
    }

    AgentFixture f;
    const ProfileRecord p = f.profile(u"Bench"_s);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray name =
            QByteArray::number(1700000000 + i) + ".M" + n.rightJustified(6, '0') + "P1Q1.bench:2,S";
        f.writeFile(u"Bench/mail/cur/"_s + QString::fromLatin1(name),
                    "From: Sender <sender@example.com>\r\nTo: bench@example.com\r\nSubject: " + n +
                        "\r\n\r\nMessage " + n + "\r\n");
    }
    f.writeProfiles({p});

    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Agent> agent(f.load());
    while (agent->state() != Agent::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 ms = timer.elapsed();
    const double cpu = cpuSeconds() - cpuBefore;

    const QStringList log = f.log();
    const auto done = log.count(u"INFORMATION: Message Successfully Processed"_s);
    const QStringList errors = log.filter(u"ERROR:"_s);
    std::printf("%6lld messages %8.2f s  cpu %7.2f s  %6.3f ms/message%s\n",
                static_cast<long long>(done), ms / 1000.0, cpu, done ? double(ms) / done : 0.0,
                errors.isEmpty() ? "" : qPrintable(u"  first error: "_s + errors[0]));
    return done == count ? 0 : 1;
}
