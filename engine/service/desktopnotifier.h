#pragma once

#include "messageboxes.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The engine has no windows: its message boxes become desktop notifications
// (org.freedesktop.Notifications), titled MessageBoxes::Title. Install it with
// MessageBoxes::SetPresenter.
//
// Show never waits for the notification server: the call goes out
// asynchronously and its answer (the notification's id) is taken in by the
// event loop of the thread that made the notifier. Any thread may show.
//
// A notification cannot ask anything: a question is shown and answered No.
//
// Where no one shows notifications - no bus, or nothing owns the name and
// nothing can be started for it - each message becomes one line on standard
// error, "Postwick V2.0: <text>", see standardErrorLine(). So does every
// message whose notification failed or was still unanswered when the notifier
// went away: a message may then appear in both places, but is never lost.
//
// The same text again within the repeat window replaces the notification
// that showed it (once the server told its id) instead of stacking another
// one up. Lines on standard error are never merged or dropped.
class DesktopNotifier final : public MessageBoxes::Presenter
{
public:
    // Takes one line, without line end; called from the thread that showed
    // the message or from the notifier's own.
    using LineSink = std::function<void(const QString& line)>;

    // Make it after the QCoreApplication, in the thread that runs the event
    // loop. An empty sink writes to standard error.
    explicit DesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             LineSink standardError = {});
    // In the thread that made it.
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    MessageBoxes::Answer present(const QString& text, MessageBoxes::Icon icon,
                                 MessageBoxes::Buttons buttons) override;

    // 10 seconds unless changed; measured from the last time the text was shown.
    void setRepeatWindow(std::chrono::milliseconds window);

    // Notifications sent whose answer has not come in yet.
    int unansweredCount() const;

    // "Postwick V2.0: <text>" on one line: line breaks (CR LF, CR, LF, and the
    // Unicode line and paragraph separators) become " / ", each line is trimmed
    // and empty lines are left out; tabs become spaces and other control
    // characters U+FFFD, so that a text from the network cannot drive the
    // terminal.
    static QString standardErrorLine(const QString& text);
    // The text with its line breaks as LF, control characters other than LF
    // and tab as U+FFFD, and escaped for servers that read the body as markup.
    static QString notificationBody(const QString& text);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
