#include "desktopnotifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const QString Service = u"org.freedesktop.Notifications"_s;
const QString ObjectPath = u"/org/freedesktop/Notifications"_s;
const QString AppName = u"Postwick"_s;

// Once the bus has said that no one shows notifications, messages go straight
// to standard error - in order, and even if the process ends before its event
// loop runs again - until a server takes the name or this time has passed (a
// server that can only be started, never seen to register, is tried again).
constexpr auto AbsenceRecheck = 30s;

QString iconName(MessageBoxes::Icon icon)
{
    switch (icon) {
    case MessageBoxes::Icon::Critical:
        return u"dialog-error"_s;
    case MessageBoxes::Icon::Question:
        return u"dialog-question"_s;
    case MessageBoxes::Icon::Exclamation:
        return u"dialog-warning"_s;
    case MessageBoxes::Icon::Information:
        break;
    }
    return u"dialog-information"_s;
}

// Servers read the urgency hint as a byte only: 1 normal, 2 critical.
uchar urgency(MessageBoxes::Icon icon)
{
    return icon == MessageBoxes::Icon::Critical ? 2 : 1;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x85:   // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Every kind of line break as one LF.
QString withLineFeeds(const QString& text)
{
    QString result = text;
    result.replace(u"\r\n"_s, u"\n"_s);
    for (QChar& c : result) {
        if (isLineBreak(c))
            c = u'\n';
    }
    return result;
}

// D-Bus strings end at a NUL, markup parsers of some servers refuse the other
// control characters, and on a terminal they are commands.
void replaceControls(QString& text, QChar tab)
{
    for (QChar& c : text) {
        if (c == u'\t')
            c = tab;
        else if (c != u'\n' && c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
}

void writeToStandardError(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

struct DesktopNotifier::Private
{
    struct Recent
    {
        uint id = 0; // 0 until the server told it
        Clock::time_point lastShown;
    };
    struct Unanswered
    {
        QDBusPendingCallWatcher* watcher;
        QString text;
    };

    Private(const QDBusConnection& connection, LineSink lineSink)
        : bus(connection)
        , sink(lineSink ? std::move(lineSink) : LineSink(writeToStandardError))
    {}

    // False when the text must go to standard error now.
    bool send(const QString& text, MessageBoxes::Icon icon);
    // Takes in the server's answer to call `number`, once.
    void answered(quint64 number);
    // What the answer means, with the mutex held: the line for standard error
    // when the message was not shown.
    std::optional<QString> settle(const Unanswered& call, Clock::time_point now);

    QDBusConnection bus;
    const LineSink sink;
    // Lives in the thread that made the notifier: the answers are taken in there.
    QObject context;
    std::unique_ptr<QDBusServiceWatcher> serverWatcher;

    QMutex mutex;
    std::chrono::milliseconds repeatWindow = 10s;
    QHash<QString, Recent> recent;
    std::map<quint64, Unanswered> unanswered;
    quint64 lastCall = 0;
    std::optional<Clock::time_point> absentUntil;
};

bool DesktopNotifier::Private::send(const QString& text, MessageBoxes::Icon icon)
{
    quint64 number = 0;
    bool finishedAlready = false;
    {
        QMutexLocker lock(&mutex);
        if (!bus.isConnected())
            return false;
        const Clock::time_point now = Clock::now();
        if (absentUntil) {
            if (now < *absentUntil)
                return false;
            absentUntil.reset();
        }
        recent.removeIf([&](QHash<QString, Recent>::iterator entry) {
            return now - entry->lastShown >= repeatWindow;
        });
        Recent& seen = recent[text];
        seen.lastShown = now;

        QDBusMessage call =
            QDBusMessage::createMethodCall(Service, ObjectPath, Service, u"Notify"_s);
        const QVariantMap hints{{u"urgency"_s, QVariant::fromValue(urgency(icon))}};
        call.setArguments({AppName, seen.id, iconName(icon), MessageBoxes::Title,
                           notificationBody(text), QStringList(), hints, qint32(-1)});
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        number = ++lastCall;
        unanswered.emplace(number, Unanswered{watcher, text});
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context,
                         [this, number] { answered(number); });
        // A watcher signals in its own thread, and a thread that merely shows a
        // message may never run an event loop.
        if (watcher->thread() != context.thread())
            watcher->moveToThread(context.thread());
        // An answer that came before the watcher was moved may have been
        // announced to this thread only.
        finishedAlready = watcher->isFinished();
    }
    if (finishedAlready)
        answered(number);
    return true;
}

void DesktopNotifier::Private::answered(quint64 number)
{
    std::optional<QString> line;
    {
        QMutexLocker lock(&mutex);
        const auto found = unanswered.find(number);
        if (found == unanswered.end())
            return;
        line = settle(found->second, Clock::now());
        found->second.watcher->deleteLater();
        unanswered.erase(found);
    }
    if (line)
        sink(*line);
}

std::optional<QString> DesktopNotifier::Private::settle(const Unanswered& call,
                                                        Clock::time_point now)
{
    if (!call.watcher->isFinished())
        return standardErrorLine(call.text);
    const QDBusPendingReply<uint> reply = *call.watcher;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        // Nothing owns the name and nothing can be started for it, or what
        // should have been started failed.
        if (error.type() == QDBusError::ServiceUnknown ||
            error.name().startsWith(u"org.freedesktop.DBus.Error.Spawn."_s))
            absentUntil = now + AbsenceRecheck;
        return standardErrorLine(call.text);
    }
    // A server gives the id it was asked to replace, or a new one when that
    // notification had been closed meanwhile.
    const auto seen = recent.find(call.text);
    if (seen != recent.end() && reply.value() != 0)
        seen->id = reply.value();
    return std::nullopt;
}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, LineSink standardError)
    : d(std::make_unique<Private>(bus, std::move(standardError)))
{
    if (!d->bus.isConnected())
        return;
    // A server that starts after we found none is used at once.
    d->serverWatcher = std::make_unique<QDBusServiceWatcher>(
        Service, d->bus, QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(d->serverWatcher.get(), &QDBusServiceWatcher::serviceRegistered, &d->context,
                     [this] {
                         QMutexLocker lock(&d->mutex);
                         d->absentUntil.reset();
                     });
}

DesktopNotifier::~DesktopNotifier()
{
    // What was sent and not known to be shown goes to standard error rather
    // than nowhere; answers that came in but were not taken in yet count.
    QStringList lines;
    {
        QMutexLocker lock(&d->mutex);
        const Clock::time_point now = Clock::now();
        for (const auto& [number, call] : d->unanswered) {
            if (const std::optional<QString> line = d->settle(call, now))
                lines.append(*line);
            delete call.watcher;
        }
        d->unanswered.clear();
    }
    for (const QString& line : lines)
        d->sink(line);
}

MessageBoxes::Answer DesktopNotifier::present(const QString& text, MessageBoxes::Icon icon,
                                              MessageBoxes::Buttons buttons)
{
    if (!d->send(text, icon))
        d->sink(standardErrorLine(text));
    return buttons == MessageBoxes::Buttons::YesNo ? MessageBoxes::Answer::No
                                                   : MessageBoxes::Answer::Ok;
}

void DesktopNotifier::setRepeatWindow(std::chrono::milliseconds window)
{
    QMutexLocker lock(&d->mutex);
    d->repeatWindow = window;
}

int DesktopNotifier::unansweredCount() const
{
    QMutexLocker lock(&d->mutex);
    return static_cast<int>(d->unanswered.size());
}

QString DesktopNotifier::standardErrorLine(const QString& text)
{
    QStringList lines;
    const QString flat = withLineFeeds(text);
    for (const QStringView line : QStringView(flat).split(u'\n')) {
        if (const QStringView trimmed = line.trimmed(); !trimmed.isEmpty())
            lines.append(trimmed.toString());
    }
    QString joined = lines.join(u" / "_s);
    replaceControls(joined, u' ');
    return MessageBoxes::Title + u": "_s + joined;
}

QString DesktopNotifier::notificationBody(const QString& text)
{
    QString body = withLineFeeds(text);
    replaceControls(body, u'\t');
    return body.toHtmlEscaped();
}
