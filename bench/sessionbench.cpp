// Measures the messaging session against the loopback test servers: many
// small messages over one logon each way, and one very large attachment each
// way. Each phase runs in its own process so that its peak memory is its own.
//
//   pw-bench-session send-many|receive-many|send-large|receive-large
//
// Needs POSTWICK_TEST_MAILSERVERS (bench/session sets it up).

#include "mailprofile.h"
#include "mailsession.h"
#include "testmailservers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// Used by both "many" phases; a receive phase fails unless the inbox already holds at least this
// many messages (one for the large phase), as a send phase leaves them.
constexpr int ManyMessages = 500;
constexpr qint64 SmallAttachment = 100 * 1024;
// 500 MiB; writeRandomFile builds it one 1 MiB block at a time, so the whole attachment is never
// held in memory.
constexpr qint64 LargeAttachment = 500LL * 1024 * 1024;

// ru_maxrss for this process, which report divides by 1024 to print megabytes, so the figure is
// read as kilobytes.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Fills a fresh 1 MiB block with random words on every round and writes only what remains on the
// last one: for 102400 bytes there is one round, writing 102400 of the 1048576 bytes. False on a
// failed open or a short write, with the partial file left in place.
bool writeRandomFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size; done += block.size()) {
        // The block is a whole number of 32-bit words, so block.size() / 4 words fill every byte.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                              block.size() / 4);
        const qint64 n = qMin<qint64>(block.size(), size - done);
        if (f.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Rates are derived from the elapsed milliseconds: 500 messages of 102400 bytes in 10000 ms print
// 48.8 MB, 50.0 msg/s and 4.9 MB/s.
void report(const char* phase, int messages, qint64 bytes, qint64 ms)
{
    const double seconds = ms / 1000.0;
    std::printf("%-14s %5d messages %9.1f MB %8.2f s %8.1f msg/s %8.1f MB/s  peak RSS %ld MB\n",
                phase, messages, bytes / 1048576.0, seconds, messages / seconds,
                bytes / 1048576.0 / seconds, peakRssKb() / 1024);
}

// Prints the outcome's number and description and returns 1, so callers can pass the result on as
// the exit code.
int fail(const Outcome& status)
{
    std::fprintf(stderr, "failed: %d %s\n", status.number(), qPrintable(status.description));
    return 1;
}

// Each message gets one primary recipient, the subject "bench i" and the same attachment file.
int send(MailSession& session, const QString& to, const QString& attachment, int count)
{
    for (int i = 0; i < count; ++i) {
        auto message = session.Outbox().Add();
        Recipient& r = message->Recipients().Add();
        r.Name = to;
        r.Type = Recipient::PrimaryRecipient;
        message->Subject = u"bench "_s + QString::number(i);
        message->Text = u"bench message\r "_s;
        message->Attachments().Add(u"data.bin"_s, attachment);
        // Update runs only if Resolve succeeded and Send only if Update did; the first failure
        // ends the whole loop.
        Outcome status = r.Resolve();
        if (status.ok())
            status = message->Update();
        if (status.ok())
            status = message->Send();
        if (!status.ok())
            return fail(status);
    }
    return 0;
}

// Bytes are counted from the sizes of the files written to `folder`, not from any size the message
// declares.
int receive(MailSession& session, const QString& folder, int expected, qint64& bytes)
{
    Outcome status = session.Inbox().LoadMessages();
    if (!status.ok())
        return fail(status);
    if (session.Inbox().Count() < expected) {
        std::fprintf(stderr, "only %d of %d messages arrived\n", session.Inbox().Count(), expected);
        return 1;
    }
    for (int i = 0; i < expected; ++i) {
        std::unique_ptr<ReceivedMessage> message;
        status = session.Inbox().GetFirst(message);
        // Attachments are numbered from 1 to Count; a failed write ends this message's loop and
        // then the phase.
        for (qsizetype k = 1; status.ok() && k <= message->Attachments().Count(); ++k) {
            const QString path = folder + u"/m"_s + QString::number(i) + u'-' + QString::number(k);
            status = message->Attachments().Item(k).WriteToFile(path);
            bytes += QFile(path).size();
        }
        // Each message is deleted once its attachments have been written, before the next
        // GetFirst.
        if (status.ok())
            status = message->Delete();
        if (!status.ok())
            return fail(status);
    }
    return 0;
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
    QTemporaryDir work;
    // Set before MailProfilesFilePath() and Logon are called below.
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(work.path()));
    const QString domain = servers.value(u"MAIL_DOMAIN"_s);
    QFile conf(MailProfilesFilePath());
    conf.open(QIODevice::WriteOnly);
    conf.write((u"[bench]\nIncoming=imap://user1@127.0.0.1:"_s + servers.value(u"IMAP_PORT"_s) +
                u"\nOutgoing=smtp://user1@127.0.0.1:"_s + servers.value(u"SUBMISSION_PORT"_s) +
                u"\nFrom=user1@"_s + domain + u"\nCaFile="_s + servers.value(u"CA_FILE"_s) +
                u"\nTimeoutSeconds=60\n"_s)
                   .toUtf8());
    conf.close();

    // The phase name picks the load: "send-large" gives one message of 524288000 bytes; any other
    // name gives 500 of 102400. An unknown phase still logs on before the usage line is printed.
    const bool large = phase.endsWith(u"large"_s);
    const int count = large ? 1 : ManyMessages;
    const qint64 size = large ? LargeAttachment : SmallAttachment;

    MailSession session;
    // Uses the profile "bench" written above, with the test servers' password.
    const Outcome logon = session.Logon(u"bench"_s, "pass1");
    if (!logon.ok())
        return fail(logon);

    QElapsedTimer timer;
    if (phase.startsWith(u"send"_s)) {
        const QString attachment = work.path() + u"/data.bin"_s;
        if (!writeRandomFile(attachment, size))
            return 1;
        timer.start();
        // The timer runs through all sends and through Logoff, because elapsed() is read only
        // after Logoff returns.
        if (const int rc = send(session, u"user1@"_s + domain, attachment, count))
            return rc;
        session.Logoff();
        report(qPrintable(phase), count, size * count, timer.elapsed());
        return 0;
    }
    if (phase.startsWith(u"receive"_s)) {
        qint64 bytes = 0;
        timer.start();
        if (const int rc = receive(session, work.path(), count, bytes))
            return rc;
        session.Logoff();
        report(qPrintable(phase), count, bytes, timer.elapsed());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: pw-bench-session send-many|receive-many|send-large|receive-large\n");
    return 2;
}
