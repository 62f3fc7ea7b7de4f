#pragma once

#include "traykit_export.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

// What the notification area is told about one icon: the request, and the
// icon's record as it stands at that moment.
struct TRAYKIT_EXPORT TrayIconRecord
{
    // Which parts of the record a request carries.
    static constexpr quint32 MessagePart = 1;
    static constexpr quint32 IconPart = 2;
    static constexpr quint32 TipPart = 4;
    // The mouse-move message number, under which mouse actions come back.
    static constexpr quint32 CallbackMessage = 512;
    static constexpr qsizetype MaxTipLength = 63;

    quint32 parts = MessagePart | IconPart | TipPart;
    QIcon icon;
    QString tip; // at most MaxTipLength characters
};

// Where the icon goes: the desktop's notification area (QSystemTrayIcon), or
// in tests a recorder. Mouse actions on the icon come back as the platform's
// mouse message codes (512..521) through TrayIcon::deliverMouseMessage.
class TRAYKIT_EXPORT TrayBackend
{
public:
    enum class Request
    {
        Add = 0,
        Modify = 1,
        Delete = 2
    };

    virtual ~TrayBackend() = default;
    // The answer is not looked at: the icon counts as shown once it was added.
    virtual void send(Request request, const TrayIconRecord& record) = 0;
    // Whether the desktop has a notification area to show the icon in.
    virtual bool available() const = 0;
    // Hands the icon's menu to the desktop, which then shows it itself; false
    // when the program is to pop it up (the default).
    virtual bool setContextMenu(QMenu* menu)
    {
        Q_UNUSED(menu);
        return false;
    }
};

// One icon in the notification area, its picture and tip kept up to date, and
// the mouse actions on it turned into four events.
class TRAYKIT_EXPORT TrayIcon : public QObject
{
    Q_OBJECT

public:
    // The buttons of the mouse events.
    enum MouseButton : int
    {
        LeftButton = 1,
        RightButton = 2,
        MiddleButton = 4
    };

    // Makes the backend of each new TrayIcon; the default builds one on
    // QSystemTrayIcon that reports to `owner`. Tests install a recorder;
    // an empty function restores the default.
    using BackendFactory = std::function<std::unique_ptr<TrayBackend>(TrayIcon* owner)>;
    static void setBackendFactory(BackendFactory factory);

    explicit TrayIcon(QObject* parent = nullptr);
    // Removes the icon when it is shown.
    ~TrayIcon() override;

    void show();
    void hide();
    void setIcon(const QIcon& icon);
    QIcon icon() const;
    // Keeps the first 63 characters.
    void setTipText(const QString& tip);
    QString tipText() const;
    void refresh();
    bool isVisible() const;
    void setVisible(bool visible);

    // Whether the icon can be seen at all: false on a desktop without a
    // notification area.
    bool notificationAreaAvailable() const;

    // The icon's menu (not owned). Many panels only show a menu they were
    // given, and on some desktops a program cannot pop a menu up without a
    // window of its own in view; there the desktop shows this one. The mouse
    // events still come as well.
    void setContextMenu(QMenu* menu);
    // Whether the desktop shows the menu itself; otherwise the program pops
    // it up on the right button's release.
    bool showsContextMenu() const;

    // A mouse action on the icon, as the platform's mouse message code:
    // 512 move, 513/514/515 left down/up/double-click, 516/517/518 right,
    // 519/520/521 middle. Other codes are ignored.
    void deliverMouseMessage(int code);

Q_SIGNALS:
    void mouseMoved();
    void mousePressed(int button);
    void mouseReleased(int button);
    void doubleClicked(int button);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
