#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <memory>

class ConsoleWindow;

// One console per desktop: the first console owns the session-bus name
// org.vorlan.PostwickConsole and answers Activate by coming forward; a later
// one asks the first to come forward and ends.
class ConsoleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vorlan.PostwickConsole")

public:
    static inline const QString ServiceName = QStringLiteral("org.vorlan.PostwickConsole");
    static inline const QString ObjectPath = QStringLiteral("/org/vorlan/PostwickConsole");

    explicit ConsoleInstance(const QDBusConnection& bus);
    ~ConsoleInstance() override;

    // Takes the name. False when another console holds it; that console has
    // then been asked to come forward (ActivateRunningConsole). Without a bus
    // there is nobody to ask, and this console runs.
    bool Claim();
    void setWindow(ConsoleWindow* window) { m_window = window; }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();

private:
    void ActivateRunningConsole();

    QDBusConnection m_bus;
    QPointer<ConsoleWindow> m_window;
    bool m_registered = false;
    bool m_owner = false;
};

// The console as the program starts it: nullptr when another console runs
// (and has been brought forward), else the window, shown as configured.
std::unique_ptr<ConsoleWindow> StartConsole(const QDBusConnection& bus, ConsoleInstance& instance);
