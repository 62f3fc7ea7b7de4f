/*
 * Keeps the record of one notification-area icon, drives a TrayBackend with add, modify and delete
 * requests built from that record, and maps the platform's mouse message codes to four mouse
 * signals. The backend comes from a process-wide factory and falls back to SystemTrayBackend.
 * Picture and tip are stored at once. After the first show, each change is sent as a modify whose
 * mask names only that part, and only while the icon is shown; otherwise the next show's add
 * carries the whole record.
 */
#include "trayicon.h"

#include "systemtraybackend.h"

namespace {

// 1|2|4 = 7, the mask that add requests and plain refresh calls carry.
constexpr quint32 AllParts =
    TrayIconRecord::MessagePart | TrayIconRecord::IconPart | TrayIconRecord::TipPart;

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

// Process-wide and shared by every TrayIcon; it starts empty.
TrayIcon::BackendFactory& installedFactory()
{
    static TrayIcon::BackendFactory factory;
    return factory;
}

// A null result from the factory is treated like no factory: a SystemTrayBackend for this owner is
// made instead.
std::unique_ptr<TrayBackend> makeBackend(TrayIcon* owner)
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
    // In UTF-16 units: 70 plain characters give 63, but 62 'a' followed by a surrogate pair give
    // 62, since the pair would straddle units 62 and 63.
    qsizetype length = qMin(text.size(), TrayIconRecord::MaxTipLength);
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate() &&
        text.at(length).isLowSurrogate()) {
        --length;
    }
    return text.left(length);
}

} // namespace

struct TrayIcon::Private
{
    std::unique_ptr<TrayBackend> backend;
    // Kept current from creation on; "prepared" only says whether changes
    // are passed on at once.
    TrayIconRecord record;
    // Set once, by the first show, and never cleared, so after a hide the setters still take the
    // single-part path, which refresh drops while hidden.
    bool prepared = false;
    bool shown = false;
    bool menuShownByDesktop = false;
};

void TrayIcon::setBackendFactory(BackendFactory factory)
{
    installedFactory() = std::move(factory);
}

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // SystemTrayBackend parents its QSystemTrayIcon to this object, which is how the tests find
    // it.
    d->backend = makeBackend(this);
}

TrayIcon::~TrayIcon()
{
    // Sends a delete only if the icon is still shown; when this runs from inside a mouse signal,
    // SystemTrayBackend defers freeing its QSystemTrayIcon.
    hide();
}

void TrayIcon::show()
{
    if (!d->prepared) {
        d->record.parts = AllParts;
        d->prepared = true;
    }
    if (!d->shown) {
        d->backend->send(TrayBackend::Request::Add, d->record);
        d->shown = true;
    }
}

void TrayIcon::hide()
{
    if (d->shown) {
        d->backend->send(TrayBackend::Request::Delete, d->record);
        d->shown = false;
    }
}

void TrayIcon::setIcon(const QIcon& icon)
{
    d->record.icon = icon;
    if (d->prepared) {
        // Narrowed for just this modify, then widened back so the next add or refresh carries all
        // parts.
        d->record.parts = TrayIconRecord::IconPart;
        refresh();
        d->record.parts = AllParts;
    }
}

QIcon TrayIcon::icon() const
{
    return d->record.icon;
}

void TrayIcon::setTipText(const QString& tip)
{
    d->record.tip = firstTipCharacters(tip);
    if (d->prepared) {
        d->record.parts = TrayIconRecord::TipPart;
        refresh();
        d->record.parts = AllParts;
    }
}

QString TrayIcon::tipText() const
{
    return d->record.tip;
}

void TrayIcon::refresh()
{
    // Nothing is sent while hidden; the next show's add carries the current record.
    if (d->shown) {
        d->backend->send(TrayBackend::Request::Modify, d->record);
    }
}

bool TrayIcon::isVisible() const
{
    return d->shown;
}

void TrayIcon::setVisible(bool visible)
{
    if (visible) {
        show();
    } else {
        hide();
    }
}

bool TrayIcon::notificationAreaAvailable() const
{
    return d->backend->available();
}

void TrayIcon::setContextMenu(QMenu* menu)
{
    // SystemTrayBackend answers true for any non-null menu and false for null.
    d->menuShownByDesktop = d->backend->setContextMenu(menu);
}

bool TrayIcon::showsContextMenu() const
{
    return d->menuShownByDesktop;
}

void TrayIcon::deliverMouseMessage(int code)
{
    // Codes are compared as whole ints, so anything outside 512..521 raises nothing;
    // SystemTrayBackend::deliver sends one code per button message of an activation.
    switch (code) {
    case MouseMoveCode:
        Q_EMIT mouseMoved();
        break;
    case LeftDownCode:
        Q_EMIT mousePressed(LeftButton);
        break;
    case LeftUpCode:
        Q_EMIT mouseReleased(LeftButton);
        break;
    case LeftDoubleClickCode:
        Q_EMIT doubleClicked(LeftButton);
        break;
    case RightDownCode:
        Q_EMIT mousePressed(RightButton);
        break;
    case RightUpCode:
        Q_EMIT mouseReleased(RightButton);
        break;
    case RightDoubleClickCode:
        Q_EMIT doubleClicked(RightButton);
        break;
    case MiddleDownCode:
        Q_EMIT mousePressed(MiddleButton);
        break;
    case MiddleUpCode:
        Q_EMIT mouseReleased(MiddleButton);
        break;
    case MiddleDoubleClickCode:
        Q_EMIT doubleClicked(MiddleButton);
        break;
    default:
        break;
    }
}
