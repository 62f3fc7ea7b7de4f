#pragma once

#include "systrayicon.h"

#include <QList>
#include <QMetaObject>
#include <QSystemTrayIcon>

// The icon in the desktop's notification area. The QSystemTrayIcon is a child
// of the owner, so that it can be found there, but this backend decides when
// it goes.
class SystemTrayBackend final : public TrayBackend
{
public:
    explicit SystemTrayBackend(SystrayIcon* owner);
    ~SystemTrayBackend() override;
    SystemTrayBackend(const SystemTrayBackend&) = delete;
    SystemTrayBackend& operator=(const SystemTrayBackend&) = delete;

    void NotifyIcon(Request request, const NotifyIconData& data) override;
    bool Available() const override;
    bool SetContextMenu(QMenu* menu) override;

    // The mouse message codes that one activation of the icon stands for.
    static QList<int> codesFor(QSystemTrayIcon::ActivationReason reason);

private:
    void deliver(QSystemTrayIcon::ActivationReason reason);

    SystrayIcon* m_owner;
    QSystemTrayIcon* m_tray;
    QMetaObject::Connection m_activated;
    int m_delivering = 0;
};
