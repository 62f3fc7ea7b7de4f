/*
 * Qt Test cases for TrayIcon. Most cases install a RecordingBackend through the process-wide
 * factory, so each request lands in m_sent tagged with the TrayIcon that sent it; sentBy turns one
 * object's requests into text such as "add 7 red 'tip'" for comparison. The last group installs
 * the empty factory instead, so the real QSystemTrayIcon backend is used. That backend is found as
 * a child of the icon, and its activated signal is emitted by hand to check the translation into
 * clicks and the deletion of the owner from inside its own mouse event. init and cleanup bracket
 * every case so that no factory carries over between cases.
 */
#include "trayicon.h"

#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One request as it was sent; data is held by value, so later changes to the icon do not alter
// what was recorded.
struct Sent
{
    // Used only for address comparison, so sentBy still works after the object has been destroyed.
    const TrayIcon* owner;
    TrayBackend::Request request;
    TrayIconRecord data;
};

// Writes down every request, for the object it belongs to.
class RecordingBackend : public TrayBackend
{
public:
    RecordingBackend(const TrayIcon* owner, QList<Sent>* sent)
        : m_owner(owner)
        , m_sent(sent)
    {}

    void send(Request request, const TrayIconRecord& data) override
    {
        m_sent->append({m_owner, request, data});
    }
    // Reports a notification area as present, whatever the platform has.
    bool available() const override { return true; }

private:
    const TrayIcon* m_owner;
    QList<Sent>* m_sent;
};

// Each call makes a new pixmap, so the red and green icons have different cache keys that sentBy
// can tell apart.
QIcon filledIcon(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// The icon is the connection context, so the connections end with it; the list must outlive any
// signal the icon raises.
void recordEvents(TrayIcon* icon, QStringList* events)
{
    QObject::connect(icon, &TrayIcon::mouseMoved, icon,
                     [events] { events->append(u"MouseMove"_s); });
    QObject::connect(icon, &TrayIcon::mousePressed, icon,
                     [events](int button) { events->append(u"MouseDown(%1)"_s.arg(button)); });
    QObject::connect(icon, &TrayIcon::mouseReleased, icon,
                     [events](int button) { events->append(u"MouseUp(%1)"_s.arg(button)); });
    QObject::connect(icon, &TrayIcon::doubleClicked, icon,
                     [events](int button) { events->append(u"DblClick(%1)"_s.arg(button)); });
}

// Which change changesCarryOnlyTheirPart makes; the data rows hold it as an int.
enum Change
{
    IconChange,
    TipChange,
    RefreshCall
};

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pictureAndTipWaitForTheFirstShow();
    void showTwiceAddsOnce();
    void hideRemovesOnlyAShownIcon();
    void changesWhileHiddenGoWithTheNextShow();
    void changesCarryOnlyTheirPart_data();
    void changesCarryOnlyTheirPart();
    void tipKeepsItsFirstCharacters_data();
    void tipKeepsItsFirstCharacters();
    void visibleShowsAndHides();
    void mouseMessagesRaiseEvents_data();
    void mouseMessagesRaiseEvents();
    void endingTheObjectRemovesAShownIcon_data();
    void endingTheObjectRemovesAShownIcon();
    void objectsAreIndependent();

    void withoutTrayHostNothingFails_data();
    void withoutTrayHostNothingFails();
    void trayFollowsTheRequests();
    void trayActivationsBecomeClicks_data();
    void trayActivationsBecomeClicks();
    void ownerMayEndFromItsOwnClick();

private:
    // The requests sent for one object, as "add 7 red 'tip'", "modify 2 ...", "delete".
    QStringList sentBy(const TrayIcon* icon) const;

    QIcon m_red;
    QIcon m_green;
    QList<Sent> m_sent;
};

QStringList TestTrayIcon::sentBy(const TrayIcon* icon) const
{
    QStringList described;
    for (const Sent& sent : m_sent) {
        if (sent.owner != icon) {
            continue;
        }
        // Pictures are named by cache key: an icon never set is null and reads "none", and any key
        // that is neither red nor green reads "other".
        const qint64 key = sent.data.icon.cacheKey();
        const QString picture = sent.data.icon.isNull()     ? u"none"_s
                                : key == m_red.cacheKey()   ? u"red"_s
                                : key == m_green.cacheKey() ? u"green"_s
                                                            : u"other"_s;
        switch (sent.request) {
        case TrayBackend::Request::Add:
            // The number is the parts mask: 7 for all three parts, 2 for the icon alone, 4 for the
            // tip alone.
            described << u"add %1 %2 '%3'"_s.arg(sent.data.parts).arg(picture, sent.data.tip);
            break;
        case TrayBackend::Request::Modify:
            described << u"modify %1 %2 '%3'"_s.arg(sent.data.parts).arg(picture, sent.data.tip);
            break;
        case TrayBackend::Request::Delete:
            described << u"delete"_s;
            break;
        }
    }
    return described;
}

void TestTrayIcon::initTestCase()
{
    m_red = filledIcon(Qt::red);
    m_green = filledIcon(Qt::green);
}

void TestTrayIcon::init()
{
    // Clears the requests of earlier cases; the factory captures this, so every icon made in the
    // case records into m_sent.
    m_sent.clear();
    TrayIcon::setBackendFactory(
        [this](TrayIcon* owner) { return std::make_unique<RecordingBackend>(owner, &m_sent); });
}

void TestTrayIcon::cleanup()
{
    // Restores the default so that a factory capturing this object does not outlive the case.
    TrayIcon::setBackendFactory({});
}

void TestTrayIcon::pictureAndTipWaitForTheFirstShow()
{
    // Before the first show, prepared is false, so setters and refresh only store; the getters
    // still report the stored values.
    TrayIcon icon;
    icon.setIcon(m_red);
    icon.setTipText(u"Postwick Is Inactive"_s);
    icon.refresh();
    QCOMPARE(sentBy(&icon), QStringList());
    QCOMPARE(icon.icon().cacheKey(), m_red.cacheKey());
    QCOMPARE(icon.tipText(), u"Postwick Is Inactive"_s);
    QVERIFY(!icon.isVisible());

    icon.show();
    QCOMPARE(sentBy(&icon), QStringList{u"add 7 red 'Postwick Is Inactive'"_s});
    QVERIFY(icon.isVisible());
}

void TestTrayIcon::showTwiceAddsOnce()
{
    TrayIcon icon;
    icon.show();
    icon.show();
    // The add carries the untouched record: no picture and an empty tip.
    QCOMPARE(sentBy(&icon), QStringList{u"add 7 none ''"_s});
}

void TestTrayIcon::hideRemovesOnlyAShownIcon()
{
    TrayIcon icon;
    // Nothing is shown yet, so this hide sends nothing; the second hide below likewise finds shown
    // false.
    icon.hide();
    QCOMPARE(sentBy(&icon), QStringList());

    icon.show();
    icon.hide();
    icon.hide();
    QCOMPARE(sentBy(&icon), (QStringList{u"add 7 none ''"_s, u"delete"_s}));
    QVERIFY(!icon.isVisible());
}

void TestTrayIcon::changesWhileHiddenGoWithTheNextShow()
{
    TrayIcon icon;
    icon.setIcon(m_red);
    icon.setTipText(u"one"_s);
    icon.show();
    icon.hide();

    // prepared stays true after the hide, so these setters call refresh, which finds shown false
    // and sends nothing; the next show's add carries both changes.
    icon.setIcon(m_green);
    icon.setTipText(u"two"_s);
    icon.refresh();
    QCOMPARE(sentBy(&icon), (QStringList{u"add 7 red 'one'"_s, u"delete"_s}));

    icon.show();
    QCOMPARE(sentBy(&icon).last(), u"add 7 green 'two'"_s);
}

void TestTrayIcon::changesCarryOnlyTheirPart_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("modify");
    QTest::addColumn<QString>("nextAdd");

    // The modify still holds the unchanged tip 'one', because the whole record is sent and only
    // the mask says which part changed.
    QTest::newRow("icon change sends the icon only")
        << int(IconChange) << u"modify 2 green 'one'"_s << u"add 7 green 'one'"_s;
    QTest::newRow("tip change sends the tip only")
        << int(TipChange) << u"modify 4 red 'two'"_s << u"add 7 red 'two'"_s;
    QTest::newRow("refresh sends the whole record")
        << int(RefreshCall) << u"modify 7 red 'one'"_s << u"add 7 red 'one'"_s;
}

void TestTrayIcon::changesCarryOnlyTheirPart()
{
    QFETCH(int, change);
    QFETCH(QString, modify);
    QFETCH(QString, nextAdd);

    TrayIcon icon;
    icon.setIcon(m_red);
    icon.setTipText(u"one"_s);
    icon.show();
    switch (change) {
    case IconChange:
        icon.setIcon(m_green);
        break;
    case TipChange:
        icon.setTipText(u"two"_s);
        break;
    case RefreshCall:
        icon.refresh();
        break;
    }
    // The next add carries the whole record again, with the change in it.
    icon.hide();
    icon.show();
    QCOMPARE(sentBy(&icon), (QStringList{u"add 7 red 'one'"_s, modify, u"delete"_s, nextAdd}));
}

void TestTrayIcon::tipKeepsItsFirstCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // seventy is 70 units. The smiley is two UTF-16 units, so after 62 'a' it spans units 62–63
    // across the 63-unit cut and is dropped whole; after 61 'a' it ends at unit 62 and stays.
    const QString seventy = QString(u"0123456789"_s).repeated(7);
    const QString smiley = u"\U0001F600"_s;
    QTest::newRow("70 characters keep the first 63") << seventy << seventy.left(63);
    QTest::newRow("63 characters are kept whole") << seventy.left(63) << seventy.left(63);
    QTest::newRow("short text is kept whole") << u"Postwick Is Active"_s << u"Postwick Is Active"_s;
    QTest::newRow("empty text") << QString() << QString();
    QTest::newRow("a character across the cut is dropped whole")
        << (QString(62, u'a') + smiley + u"b"_s) << QString(62, u'a');
    QTest::newRow("a character just before the cut is kept")
        << (QString(61, u'a') + smiley + u"b"_s) << (QString(61, u'a') + smiley);
}

void TestTrayIcon::tipKeepsItsFirstCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    TrayIcon icon;
    icon.setTipText(text);
    QCOMPARE(icon.tipText(), expected);
    icon.show();
    QCOMPARE(m_sent.last().data.tip, expected);

    // Both calls run while the icon is shown, so each goes out as a modify, and the last recorded
    // one must carry the cut tip.
    icon.setTipText(u"other"_s);
    icon.setTipText(text);
    QCOMPARE(m_sent.last().request, TrayBackend::Request::Modify);
    QCOMPARE(m_sent.last().data.tip, expected);
    QCOMPARE(icon.tipText(), expected);
}

void TestTrayIcon::visibleShowsAndHides()
{
    TrayIcon icon;
    icon.setVisible(true);
    QVERIFY(icon.isVisible());
    icon.setVisible(false);
    QVERIFY(!icon.isVisible());
    QCOMPARE(sentBy(&icon), (QStringList{u"add 7 none ''"_s, u"delete"_s}));
}

void TestTrayIcon::mouseMessagesRaiseEvents_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QStringList>("events");

    // The expected button numbers are 1 for left, 2 for right and 4 for middle.
    QTest::newRow("left click") << QList<int>{513, 514}
                                << QStringList{u"MouseDown(1)"_s, u"MouseUp(1)"_s};
    QTest::newRow("left double-click")
        << QList<int>{513, 514, 515, 514}
        << QStringList{u"MouseDown(1)"_s, u"MouseUp(1)"_s, u"DblClick(1)"_s, u"MouseUp(1)"_s};
    QTest::newRow("right click (context request)")
        << QList<int>{516, 517} << QStringList{u"MouseDown(2)"_s, u"MouseUp(2)"_s};
    QTest::newRow("right double-click")
        << QList<int>{516, 517, 518, 517}
        << QStringList{u"MouseDown(2)"_s, u"MouseUp(2)"_s, u"DblClick(2)"_s, u"MouseUp(2)"_s};
    QTest::newRow("middle click") << QList<int>{519, 520}
                                  << QStringList{u"MouseDown(4)"_s, u"MouseUp(4)"_s};
    QTest::newRow("middle double-click")
        << QList<int>{519, 520, 521, 520}
        << QStringList{u"MouseDown(4)"_s, u"MouseUp(4)"_s, u"DblClick(4)"_s, u"MouseUp(4)"_s};
    QTest::newRow("each mouse move is reported, also a repeated one")
        << QList<int>{512, 512} << QStringList{u"MouseMove"_s, u"MouseMove"_s};
    // 513 + 65536 matches 513 only in its low 16 bits; it is ignored because the switch compares
    // the whole int, so only the final plain 513 raises an event.
    QTest::newRow("codes outside the table are ignored")
        << QList<int>{0, 511, 522, -513, 513 + 65536, 513} << QStringList{u"MouseDown(1)"_s};
}

void TestTrayIcon::mouseMessagesRaiseEvents()
{
    QFETCH(QList<int>, codes);
    QFETCH(QStringList, events);

    TrayIcon icon;
    icon.show();
    QStringList raised;
    // Connected after show, so only the delivered codes are recorded.
    recordEvents(&icon, &raised);
    for (const int code : codes) {
        icon.deliverMouseMessage(code);
    }
    QCOMPARE(raised, events);
}

void TestTrayIcon::endingTheObjectRemovesAShownIcon_data()
{
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("shown icon is removed")
        << true << false << QStringList{u"add 7 none ''"_s, u"delete"_s};
    QTest::newRow("hidden icon is not removed twice")
        << true << true << QStringList{u"add 7 none ''"_s, u"delete"_s};
    QTest::newRow("never shown icon sends nothing") << false << false << QStringList();
}

void TestTrayIcon::endingTheObjectRemovesAShownIcon()
{
    QFETCH(bool, show);
    QFETCH(bool, hide);
    QFETCH(QStringList, sent);

    // Held in a unique_ptr so that reset ends it at a chosen point; address is kept for sentBy,
    // which only compares it.
    auto icon = std::make_unique<TrayIcon>();
    const TrayIcon* address = icon.get();
    if (show) {
        icon->show();
    }
    if (hide) {
        icon->hide();
    }
    icon.reset();
    // The destructor's hide sends a delete only for an icon that is still shown.
    QCOMPARE(sentBy(address), sent);
}

void TestTrayIcon::objectsAreIndependent()
{
    TrayIcon first;
    TrayIcon second;
    QStringList firstEvents;
    QStringList secondEvents;
    recordEvents(&first, &firstEvents);
    recordEvents(&second, &secondEvents);

    first.setIcon(m_red);
    first.show();
    second.setTipText(u"second"_s);
    // second is not shown yet, so setting its tip sends nothing.
    QCOMPARE(sentBy(&second), QStringList());

    second.show();
    first.hide();
    second.setIcon(m_green);
    QCOMPARE(sentBy(&first), (QStringList{u"add 7 red ''"_s, u"delete"_s}));
    QCOMPARE(sentBy(&second),
             (QStringList{u"add 7 none 'second'"_s, u"modify 2 green 'second'"_s}));
    // first's tip was never set, so second's tip must not have reached it.
    QCOMPARE(first.tipText(), QString());
    QCOMPARE(first.icon().cacheKey(), m_red.cacheKey());
    QVERIFY(!first.isVisible());
    QVERIFY(second.isVisible());

    // Each icon's signals reach only its own list.
    first.deliverMouseMessage(516);
    second.deliverMouseMessage(513);
    QCOMPARE(firstEvents, QStringList{u"MouseDown(2)"_s});
    QCOMPARE(secondEvents, QStringList{u"MouseDown(1)"_s});
}

void TestTrayIcon::withoutTrayHostNothingFails_data()
{
    QTest::addColumn<bool>("emptyFactory");

    QTest::newRow("no factory installed") << false;
    QTest::newRow("a factory that makes no backend") << true;
}

void TestTrayIcon::withoutTrayHostNothingFails()
{
    QFETCH(bool, emptyFactory);

    // A factory that returns null and no factory at all both fall back to the built-in backend.
    if (emptyFactory) {
        TrayIcon::setBackendFactory(
            [](TrayIcon*) -> std::unique_ptr<TrayBackend> { return nullptr; });
    } else {
        TrayIcon::setBackendFactory({});
    }
    // The test platform has no notification area; the icon is still kept
    // up to date as if there were one.
    TrayIcon icon;
    // Holds only because the test platform has no notification area.
    QVERIFY(!icon.notificationAreaAvailable());
    icon.setIcon(m_red);
    icon.setTipText(u"Postwick Is Inactive"_s);
    icon.show();
    QVERIFY(icon.isVisible());
    icon.setIcon(m_green);
    icon.setTipText(u"Postwick Is Active"_s);
    icon.refresh();
    icon.hide();
    QVERIFY(!icon.isVisible());
    icon.show();
    QVERIFY(icon.isVisible());
    QCOMPARE(icon.tipText(), u"Postwick Is Active"_s);
}

void TestTrayIcon::trayFollowsTheRequests()
{
    // The empty factory selects the real backend, whose QSystemTrayIcon is parented to the icon,
    // so findChild finds it.
    TrayIcon::setBackendFactory({});
    TrayIcon icon;
    auto* tray = icon.findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    // No menu until one is given; then the desktop shows it itself.
    QVERIFY(!tray->contextMenu());
    QVERIFY(!icon.showsContextMenu());
    QMenu menu;
    icon.setContextMenu(&menu);
    QCOMPARE(tray->contextMenu(), &menu);
    QVERIFY(icon.showsContextMenu());
    // The backend answers whether a menu was given, so null clears the flag.
    icon.setContextMenu(nullptr);
    QVERIFY(!icon.showsContextMenu());

    icon.setIcon(m_red);
    icon.setTipText(u"one"_s);
    QVERIFY(!tray->isVisible());
    icon.show();
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->icon().cacheKey(), m_red.cacheKey());
    QCOMPARE(tray->toolTip(), u"one"_s);

    // While shown, each single-part modify reaches the QSystemTrayIcon at once.
    icon.setIcon(m_green);
    QCOMPARE(tray->icon().cacheKey(), m_green.cacheKey());
    icon.setTipText(u"two"_s);
    QCOMPARE(tray->toolTip(), u"two"_s);

    icon.hide();
    QVERIFY(!tray->isVisible());
}

void TestTrayIcon::trayActivationsBecomeClicks_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<QStringList>("events");

    // Each activation expands into the button messages that a real click is made of; Unknown gives
    // none.
    QTest::newRow("click") << QSystemTrayIcon::Trigger
                           << QStringList{u"MouseDown(1)"_s, u"MouseUp(1)"_s};
    QTest::newRow("double-click") << QSystemTrayIcon::DoubleClick
                                  << QStringList{u"MouseDown(1)"_s, u"MouseUp(1)"_s,
                                                 u"DblClick(1)"_s, u"MouseUp(1)"_s};
    QTest::newRow("context request")
        << QSystemTrayIcon::Context << QStringList{u"MouseDown(2)"_s, u"MouseUp(2)"_s};
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick
                                  << QStringList{u"MouseDown(4)"_s, u"MouseUp(4)"_s};
    QTest::newRow("unknown activation") << QSystemTrayIcon::Unknown << QStringList();
}

void TestTrayIcon::trayActivationsBecomeClicks()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(QStringList, events);

    TrayIcon::setBackendFactory({});
    TrayIcon icon;
    icon.setIcon(m_red);
    icon.show();
    QStringList raised;
    recordEvents(&icon, &raised);
    auto* tray = icon.findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    // Emitted by hand; the backend's connection turns it into mouse codes delivered to the icon.
    Q_EMIT tray->activated(reason);
    QCOMPARE(raised, events);
}

void TestTrayIcon::ownerMayEndFromItsOwnClick()
{
    TrayIcon::setBackendFactory({});
    // A QPointer, so the test sees it become null when the slot deletes the object.
    QPointer<TrayIcon> icon = new TrayIcon;
    icon->setIcon(m_red);
    icon->show();
    QStringList raised;
    recordEvents(icon, &raised);
    // Deletes the icon on its first button release, which happens inside the backend's delivery
    // loop.
    connect(icon, &TrayIcon::mouseReleased, this, [&icon] { delete icon; });
    QPointer<QSystemTrayIcon> tray = icon->findChild<QSystemTrayIcon*>();
    QVERIFY(tray);

    // DoubleClick expands to down, up, double-click and up; the deletion on the first up ends
    // delivery, so the last two never arrive.
    Q_EMIT tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!icon);
    QCOMPARE(raised, (QStringList{u"MouseDown(1)"_s, u"MouseUp(1)"_s}));
    // The tray icon outlives its own signal and goes when events are next handled.
    QVERIFY(tray);
    // Hidden by the icon's destructor, whose hide sends the delete request.
    QVERIFY(!tray->isVisible());
    // Running the deferred deletions now finally destroys the QSystemTrayIcon.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!tray);
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
