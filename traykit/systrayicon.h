#pragma once

#include "traykit_export.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

// The buttons of the mouse events.
enum MouseButtons : int
{
    MbLeft = 1,
    MbRight = 2,
    Mbmiddle = 4
};

// What the notification area is told about one icon: the request, and the
// icon's record as it stands at that moment.
struct TRAYKIT_EXPORT NotifyIconData
{
    // Which parts of the record a request carries.
    static constexpr quint32 NifMessage = 1;
    static constexpr quint32 NifIcon = 2;
    static constexpr quint32 NifTip = 4;
    // The mouse-move message number, under which mouse actions come back.
    static constexpr quint32 CallbackMessage = 512;
    static constexpr qsizetype MaxTipLength = 63;

    quint32 Flags = NifMessage | NifIcon | NifTip;
    QIcon Icon;
    QString Tip; // at most MaxTipLength characters
};

// Where the icon goes: the desktop's notification area (QSystemTrayIcon), or
// in tests a recorder. Mouse actions on the icon come back as the platform's
// mouse message codes (512..521) through SystrayIcon::MouseMessage.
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
    virtual void NotifyIcon(Request request, const NotifyIconData& data) = 0;
    // Whether the desktop has a notification area to show the icon in.
    virtual bool Available() const = 0;
    // Hands the icon's menu to the desktop, which then shows it itself; false
    // when the program is to pop it up (the default).
    virtual bool SetContextMenu(QMenu* menu)
    {
        Q_UNUSED(menu);
        return false;
    }
};

// One icon in the notification area, its picture and tip kept up to date, and
// the mouse actions on it turned into four events.
class TRAYKIT_EXPORT SystrayIcon : public QObject
{
    Q_OBJECT

public:
    // Makes the backend of each new SystrayIcon; the default builds one on
    // QSystemTrayIcon that reports to `owner`. Tests install a recorder;
    // an empty function restores the default.
    using BackendFactory = std::function<std::unique_ptr<TrayBackend>(SystrayIcon* owner)>;
    static void SetBackendFactory(BackendFactory factory);

    explicit SystrayIcon(QObject* parent = nullptr);
    // Removes the icon when it is shown.
    ~SystrayIcon() override;

    void Show();
    void Hide();
    void setIcon(const QIcon& hIcon);
    QIcon Icon() const;
    // Keeps the first 63 characters.
    void setTipText(const QString& sTip);
    QString TipText() const;
    void Refresh();
    bool Visible() const;
    void setVisible(bool bVisible);

    // Whether the icon can be seen at all: false on a desktop without a
    // notification area.
    bool NotificationAreaAvailable() const;

    // The icon's menu (not owned). Many panels only show a menu they were
    // given, and on some desktops a program cannot pop a menu up without a
    // window of its own in view; there the desktop shows this one. The mouse
    // events still come as well.
    void setContextMenu(QMenu* menu);
    // Whether the desktop shows the menu itself; otherwise the program pops
    // it up on the right button's release.
    bool ShowsContextMenu() const;

    // A mouse action on the icon, as the platform's mouse message code:
    // 512 move, 513/514/515 left down/up/double-click, 516/517/518 right,
    // 519/520/521 middle. Other codes are ignored.
    void MouseMessage(int code);

Q_SIGNALS:
    void MouseMove();
    void MouseDown(int Button);
    void MouseUp(int Button);
    void DblClick(int Button);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
