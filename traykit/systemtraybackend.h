#pragma once

#include "trayicon.h"

#include <QList>
#include <QMetaObject>
#include <QSystemTrayIcon>

// The icon in the desktop's notification area. The QSystemTrayIcon is a child
// of the owner, so that it can be found there, but this backend decides when
// it goes.
class SystemTrayBackend final : public TrayBackend
{
public:
    explicit SystemTrayBackend(TrayIcon* owner);
    ~SystemTrayBackend() override;
    SystemTrayBackend(const SystemTrayBackend&) = delete;
    SystemTrayBackend& operator=(const SystemTrayBackend&) = delete;

    void send(Request request, const TrayIconRecord& record) override;
    bool available() const override;
    bool setContextMenu(QMenu* menu) override;

    // The mouse message codes that one activation of the icon stands for.
    static QList<int> codesFor(QSystemTrayIcon::ActivationReason reason);

private:
    void deliver(QSystemTrayIcon::ActivationReason reason);

    TrayIcon* m_owner;
    QSystemTrayIcon* m_tray;
    QMetaObject::Connection m_activated;
    int m_delivering = 0;
};
