/*
 * Keeps one console per desktop through a session-bus name. Claim exports this object first and
 * then asks for the name without queueing or replacement. The console that gets the name runs; one
 * that does not calls Activate on the holder, waiting up to five seconds, and then ends.
 * StartConsole joins these steps and gives the instance its window before the window is shown.
 */
#include "consoleinstance.h"

#include "consolewindow.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdio>

using namespace Qt::StringLiterals;

ConsoleInstance::ConsoleInstance(const QDBusConnection& bus)
    : m_bus(bus)
{}

ConsoleInstance::~ConsoleInstance()
{
    // The name goes before the object, the reverse of Claim's order; each is released only if this
    // instance took it.
    if (m_owner)
        m_bus.unregisterService(ServiceName);
    if (m_registered)
        m_bus.unregisterObject(ObjectPath);
}

bool ConsoleInstance::Claim()
{
    if (!m_bus.isConnected()) {
        std::fprintf(stderr, "pwick2: no session bus; another console may be running\n");
        return true;
    }
    // The object is there before the name, so that no call to the name can
    // find it missing.
    m_registered = m_bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(ServiceName, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        std::fprintf(stderr, "pwick2: cannot take the console's bus name: %s\n",
                     qPrintable(reply.error().message()));
        return true;
    }
    // Any other reply means another console holds the name; the object exported above stays
    // registered until this instance is destroyed.
    m_owner = reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_owner)
        ActivateRunningConsole();
    return m_owner;
}

void ConsoleInstance::ActivateRunningConsole()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        ServiceName, ObjectPath, u"org.vorlan.PostwickConsole"_s, u"Activate"_s);
    // The first console may live in this very process (as in tests): the
    // wait keeps events flowing so that it can answer.
    const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        std::fprintf(stderr, "pwick2: the running console did not come forward: %s\n",
                     qPrintable(reply.errorMessage()));
}

void ConsoleInstance::Activate()
{
    // The QPointer reads as null once the window is destroyed, and the call is then skipped.
    if (m_window)
        m_window->activate();
}

std::unique_ptr<ConsoleWindow> StartConsole(const QDBusConnection& bus, ConsoleInstance& instance)
{
    if (!instance.Claim())
        return nullptr;
    auto window = std::make_unique<ConsoleWindow>(bus);
    // The window is set before it is shown and returned, so an Activate from a later console has a
    // window to bring forward.
    instance.setWindow(window.get());
    window->showAtStart();
    return window;
}
