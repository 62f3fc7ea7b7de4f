#include "systemtraybackend.h"

#include <QPointer>

namespace {

constexpr int LeftDown = 513;
constexpr int LeftUp = 514;
constexpr int LeftDoubleClick = 515;
constexpr int RightDown = 516;
constexpr int RightUp = 517;
constexpr int MiddleDown = 519;
constexpr int MiddleUp = 520;

} // namespace

SystemTrayBackend::SystemTrayBackend(TrayIcon* owner)
    : m_owner(owner)
    , m_tray(new QSystemTrayIcon(owner))
{
    m_activated =
        QObject::connect(m_tray, &QSystemTrayIcon::activated, m_tray,
                         [this](QSystemTrayIcon::ActivationReason reason) { deliver(reason); });
}

SystemTrayBackend::~SystemTrayBackend()
{
    QObject::disconnect(m_activated);
    if (m_delivering > 0) {
        // The owner is being ended from one of its own mouse events, that is
        // from inside the tray icon's activated signal: deleting the tray icon
        // now would pull it out from under the code that emits the signal.
        m_tray->setParent(nullptr);
        m_tray->deleteLater();
    } else {
        delete m_tray;
    }
}

void SystemTrayBackend::send(Request request, const TrayIconRecord& record)
{
    switch (request) {
    case Request::Add:
        m_tray->setIcon(record.icon);
        m_tray->setToolTip(record.tip);
        m_tray->show();
        break;
    case Request::Modify:
        if (record.parts & TrayIconRecord::IconPart) {
            m_tray->setIcon(record.icon);
        }
        if (record.parts & TrayIconRecord::TipPart) {
            m_tray->setToolTip(record.tip);
        }
        break;
    case Request::Delete:
        m_tray->hide();
        break;
    }
}

bool SystemTrayBackend::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTrayBackend::setContextMenu(QMenu* menu)
{
    m_tray->setContextMenu(menu);
    return menu != nullptr;
}

QList<int> SystemTrayBackend::codesFor(QSystemTrayIcon::ActivationReason reason)
{
    // The tray reports whole clicks; the owner expects the button messages a
    // click is made of. There is no report of the mouse merely moving.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return {LeftDown, LeftUp};
    case QSystemTrayIcon::DoubleClick:
        return {LeftDown, LeftUp, LeftDoubleClick, LeftUp};
    case QSystemTrayIcon::Context:
        return {RightDown, RightUp};
    case QSystemTrayIcon::MiddleClick:
        return {MiddleDown, MiddleUp};
    case QSystemTrayIcon::Unknown:
        break;
    }
    return {};
}

void SystemTrayBackend::deliver(QSystemTrayIcon::ActivationReason reason)
{
    // Any of the events may end the owner, and this backend with it (the
    // console exits from the menu it shows on the right button's release):
    // from then on nothing of either may be touched.
    const QPointer<TrayIcon> owner = m_owner;
    ++m_delivering;
    for (const int code : codesFor(reason)) {
        if (!owner) {
            return;
        }
        owner->deliverMouseMessage(code);
    }
    if (owner) {
        --m_delivering;
    }
}
