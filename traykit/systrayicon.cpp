/*
 * Keeps one notification-area icon's record (picture, tip and parts mask) and passes it to a
 * pluggable TrayBackend as add, modify or delete requests, and turns mouse message codes back into
 * four Qt signals. Each SystrayIcon gets its own backend from a process-wide factory, which a
 * caller may replace before icons are made. Picture and tip changes are stored at once but reach
 * the backend only after the first Show. From then on each change goes out as a modify that names
 * only the changed part, and only while shown; while hidden, the next Show's add carries the whole
 * record.
 */
#include "systrayicon.h"

#include "systemtraybackend.h"

namespace {

// 1|2|4 = 7. The first Show sets it, and each single-part change restores it afterwards, so later
// add and modify requests carry the whole record.
constexpr quint32 AllParts =
    NotifyIconData::NifMessage | NotifyIconData::NifIcon | NotifyIconData::NifTip;

// The mouse message codes, in the platform's numbering.
enum MouseMessageCode : int
{
    MouseMoveCode = 512,
    LeftDownCode = 513,
    LeftUpCode = 514,
    LeftDoubleClickCode = 515,
    RightDownCode = 516,
    RightUpCode = 517,
    RightDoubleClickCode = 518,
    MiddleDownCode = 519,
    MiddleUpCode = 520,
    MiddleDoubleClickCode = 521
};

// A function-local static, so the factory exists from first use whatever the static initialization
// order; it starts empty.
SystrayIcon::BackendFactory& installedFactory()
{
    static SystrayIcon::BackendFactory factory;
    return factory;
}

// Falls back to the built-in backend both when no factory is installed and when the installed one
// returns null.
std::unique_ptr<TrayBackend> makeBackend(SystrayIcon* owner)
{
    std::unique_ptr<TrayBackend> backend;
    if (const auto& factory = installedFactory()) {
        backend = factory(owner);
    }
    if (!backend) {
        backend = std::make_unique<SystemTrayBackend>(owner);
    }
    return backend;
}

// The tip is cut after MaxTipLength characters, but never between the two
// halves of a character outside the basic plane: half a character would
// reach the desktop as garbage.
QString firstTipCharacters(const QString& text)
{
    qsizetype length = qMin(text.size(), NotifyIconData::MaxTipLength);
    // Counts UTF-16 units. With 62 'a', a two-unit character and 'b' (65 units), length starts at
    // 63; unit 62 is the high half and 63 the low, so the cut moves to 62. With 61 'a' the pair
    // sits at units 61–62 and all 63 units stay.
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate() &&
        text.at(length).isLowSurrogate()) {
        --length;
    }
    return text.left(length);
}

} // namespace

struct SystrayIcon::Private
{
    std::unique_ptr<TrayBackend> backend;
    // Kept current from creation on; "prepared" only says whether changes
    // are passed on at once.
    NotifyIconData record;
    // Set once, by the first Show, and never cleared; shown follows Show and Hide.
    bool prepared = false;
    bool shown = false;
    // The backend's answer to SetContextMenu, kept for ShowsContextMenu.
    bool menuShownByDesktop = false;
};

void SystrayIcon::SetBackendFactory(BackendFactory factory)
{
    // Affects only icons constructed afterwards; each icon keeps the backend it was made with.
    installedFactory() = std::move(factory);
}

SystrayIcon::SystrayIcon(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->backend = makeBackend(this);
}

SystrayIcon::~SystrayIcon()
{
    // Sends a delete only if the icon is still shown.
    Hide();
}

void SystrayIcon::Show()
{
    if (!d->prepared) {
        d->record.Flags = AllParts;
        d->prepared = true;
    }
    // A second Show while shown sends nothing.
    if (!d->shown) {
        d->backend->NotifyIcon(TrayBackend::Request::Add, d->record);
        d->shown = true;
    }
}

void SystrayIcon::Hide()
{
    if (d->shown) {
        d->backend->NotifyIcon(TrayBackend::Request::Delete, d->record);
        d->shown = false;
    }
}

void SystrayIcon::setIcon(const QIcon& hIcon)
{
    d->record.Icon = hIcon;
    if (d->prepared) {
        // Narrows the mask to the picture for this one modify and then restores all parts. Refresh
        // sends nothing while hidden, so after a Hide the new picture waits for the next add.
        d->record.Flags = NotifyIconData::NifIcon;
        Refresh();
        d->record.Flags = AllParts;
    }
}

QIcon SystrayIcon::Icon() const
{
    return d->record.Icon;
}

void SystrayIcon::setTipText(const QString& sTip)
{
    d->record.Tip = firstTipCharacters(sTip);
    if (d->prepared) {
        d->record.Flags = NotifyIconData::NifTip;
        Refresh();
        d->record.Flags = AllParts;
    }
}

QString SystrayIcon::TipText() const
{
    return d->record.Tip;
}

void SystrayIcon::Refresh()
{
    // Sends the record with the current mask, which outside a setter is all parts.
    if (d->shown) {
        d->backend->NotifyIcon(TrayBackend::Request::Modify, d->record);
    }
}

bool SystrayIcon::Visible() const
{
    return d->shown;
}

void SystrayIcon::setVisible(bool bVisible)
{
    if (bVisible) {
        Show();
    } else {
        Hide();
    }
}

bool SystrayIcon::NotificationAreaAvailable() const
{
    return d->backend->Available();
}

void SystrayIcon::setContextMenu(QMenu* menu)
{
    // Stays false when the backend keeps the default, which ignores the menu.
    d->menuShownByDesktop = d->backend->SetContextMenu(menu);
}

bool SystrayIcon::ShowsContextMenu() const
{
    return d->menuShownByDesktop;
}

void SystrayIcon::MouseMessage(int code)
{
    // Codes are compared as whole ints, so any value outside 512..521 falls to default and raises
    // nothing.
    switch (code) {
    case MouseMoveCode:
        Q_EMIT MouseMove();
        break;
    case LeftDownCode:
        Q_EMIT MouseDown(MbLeft);
        break;
    case LeftUpCode:
        Q_EMIT MouseUp(MbLeft);
        break;
    case LeftDoubleClickCode:
        Q_EMIT DblClick(MbLeft);
        break;
    case RightDownCode:
        Q_EMIT MouseDown(MbRight);
        break;
    case RightUpCode:
        Q_EMIT MouseUp(MbRight);
        break;
    case RightDoubleClickCode:
        Q_EMIT DblClick(MbRight);
        break;
    case MiddleDownCode:
        Q_EMIT MouseDown(Mbmiddle);
        break;
    case MiddleUpCode:
        Q_EMIT MouseUp(Mbmiddle);
        break;
    case MiddleDoubleClickCode:
        Q_EMIT DblClick(Mbmiddle);
        break;
    default:
        break;
    }
}
