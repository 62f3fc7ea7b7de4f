/*
 * Builds and runs the console window. The constructor loads the pictures, builds the column of
 * frames, the log view and the tray menu, hands the agent's controls to an AgentSwitch, wires the
 * buttons, menu items and timers, and only then lets the switch take over the agent's current
 * state. The switch's displayChanged and runningChanged drive the state label, the lamp and the
 * animation. Only its exitConfirmed lets closeEvent accept; every other close hides the window.
 * Geometry is kept in twips and converted at 15 twips per pixel, and the window's width alone
 * decides whether the log counts as shown.
 */
#include "consolewindow.h"

#include "aboutdialog.h"
#include "configurationentry.h"
#include "helpviewer.h"
#include "leadingnumber.h"
#include "logview.h"
#include "settingsstore.h"
#include "trayicon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int TwipsPerPixel = 15;
// Integer division truncates: 2160 twips give 144 pixels, and 735 give 49.
constexpr int px(int twips)
{
    return twips / TwipsPerPixel;
}

// The window's geometry, in twips as the window was laid out.
constexpr int MinWidth = 2160;      // the narrowest window: the column alone
constexpr int MinHeight = 7200;     // the shortest window
constexpr int LogShownWidth = 9840; // the width the log is shown at
constexpr int LogShownMargin = 100; // wider than MinWidth by more: the log counts as shown
constexpr int TitleBandHeight = 735;
constexpr int ColumnLeft = 120;
constexpr int ColumnWidth = 1815;
constexpr int ListLeft = 2040;
constexpr int ListTop = 1440;
constexpr int ListBottomMargin = 1100;
constexpr int ListRightMargin = 300;

// The running agent's animation frames; m_trayFrames and m_statusFrames are sized 5 to match.
constexpr int Frames = 5;
// Indexes into m_lamps, in the order loadPictures fills it.
constexpr int LampActive = 0;
constexpr int LampInactive = 1;
constexpr int LampBusy = 2;

const QString ShowLogCaption = u"&Show >>"_s;
const QString HideLogCaption = u"<< &Hide"_s;
const QString HelpTopic = u"Html\\Interface.htm"_s;

} // namespace

ConsoleWindow::ConsoleWindow(const QDBusConnection& bus, QWidget* parent)
    : QWidget(parent)
    , m_bus(bus)
{
    // The pictures live in this static library, whose resource the linker
    // would otherwise leave out.
    Q_INIT_RESOURCE(pictures);
    setObjectName(u"FrmPostwickAgentConsole"_s);
    SettingsStore::RecordAppPath();
    setWindowTitle(u"Postwick V2.0"_s);
    setWindowIcon(QIcon(u":/pictures/postwick.svg"_s));
    // On exactly when its number is 1.
    m_startHidden = LeadingNumber(SettingsStore::Value(SettingsStore::GlobalConfig,
                                                       SettingsStore::InitMinimized)) == 1;

    m_trayIcon = std::make_unique<TrayIcon>();
    // Read once. showAtStart, hideConsole and the minimize handling in changeEvent all go by this
    // value, and the note under the column is shown only when it is false.
    m_trayAvailable = m_trayIcon->notificationAreaAvailable();

    // The pictures and controls must exist before the AgentSwitch is created, because it is handed
    // the buttons and menu items.
    loadPictures();
    buildControls();
    buildMenu();

    setMinimumSize(px(MinWidth), px(MinHeight));
    resize(px(MinWidth), px(MinHeight));

    m_agentSwitch = std::make_unique<AgentSwitch>(
        m_bus,
        AgentSwitch::Controls{m_startButton, m_stopButton, m_configureButton, m_exitButton,
                              m_startItem, m_stopItem, m_configureItem},
        this);
    connectCommands();

    // The tray starts on frame 0, the resting picture, with the inactive tip until the switch
    // reports the agent running.
    m_trayIcon->setIcon(m_trayFrames[0]);
    m_trayIcon->show();
    m_trayIcon->setTipText(u"Postwick Is Inactive"_s);
    m_trayIcon->setContextMenu(m_trayMenu);
    connect(m_trayMenu, &QMenu::aboutToShow, this, &ConsoleWindow::updateShowHideItems);
    connect(m_trayIcon.get(), &TrayIcon::doubleClicked, this, &ConsoleWindow::trayDoubleClicked);
    connect(m_trayIcon.get(), &TrayIcon::mouseReleased, this, &ConsoleWindow::trayButtonReleased);

    m_exitConfirmed = false;
    // F1 belongs to the window whichever control has the focus.
    qApp->installEventFilter(this);

    // Runs last, after every connection, so that any state the switch reports reaches the window's
    // label, lamp and animation.
    m_agentSwitch->takeOver();
}

ConsoleWindow::~ConsoleWindow()
{
    // Removes the application-wide filter installed by the constructor, so key presses stop
    // reaching this window once it is gone.
    qApp->removeEventFilter(this);
}

void ConsoleWindow::loadPictures()
{
    // The pictures are drawn twice: dark strokes for light backgrounds and
    // light strokes for dark ones. The tray panel's colour cannot be asked
    // for; the palette's window colour is the best guess of it.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QString set = dark ? u"dark"_s : u"light"_s;
    for (int i = 0; i < Frames; ++i) {
        // For example, the light set's third frame is :/pictures/anim-light-2.svg.
        const QIcon frame(u":/pictures/anim-"_s + set + u'-' + QString::number(i) + u".svg"_s);
        m_trayFrames[i] = frame;
        // The status label gets a fixed 32-by-32 pixmap, while the tray keeps the icon itself.
        m_statusFrames[i] = frame.pixmap(32, 32);
    }
    const QString lamps[3] = {u"lamp-active.svg"_s, u"lamp-inactive.svg"_s, u"lamp-busy.svg"_s};
    for (int i = 0; i < 3; ++i)
        m_lamps[i] = QIcon(u":/pictures/"_s + lamps[i]).pixmap(20, 20);
}

QPushButton* ConsoleWindow::addButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    // The parent must already have a layout; each group box gets its QVBoxLayout before its first
    // button is added.
    parent->layout()->addWidget(b);
    return b;
}

QTimer* ConsoleWindow::addTimer(const QString& name, int interval, bool singleShot)
{
    // Parented to the window, so closeEvent's search for direct child timers finds it and stops
    // it.
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(interval);
    timer->setSingleShot(singleShot);
    return timer;
}

void ConsoleWindow::buildControls()
{
    // The title band: the product picture and name.
    m_titleBand = new QWidget(this);
    m_titleBand->setObjectName(u"FrameTitle"_s);
    {
        auto* row = new QHBoxLayout(m_titleBand);
        row->setContentsMargins(4, 4, 4, 4);
        auto* picture = new QLabel(m_titleBand);
        picture->setObjectName(u"ImageTitlo"_s);
        picture->setPixmap(QIcon(u":/pictures/postwick.svg"_s).pixmap(32, 32));
        row->addWidget(picture);
        auto* label = new QLabel(u"Postwick"_s, m_titleBand);
        label->setObjectName(u"Label1"_s);
        QFont font(u"Arial"_s);
        font.setPointSizeF(9.75);
        font.setBold(true);
        label->setFont(font);
        label->setStyleSheet(u"color: #000080;"_s);
        row->addWidget(label);
        row->addStretch();
    }

    // The column of frames on the left.
    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);

    m_agentFrame = new QGroupBox(u"Postwick"_s, m_column);
    m_agentFrame->setObjectName(u"FrameCmds"_s);
    // The layout is needed by addButton, which adds each button through parent->layout().
    new QVBoxLayout(m_agentFrame);
    {
        auto* stateRow = new QWidget(m_agentFrame);
        stateRow->setObjectName(u"Frame1"_s);
        auto* row = new QHBoxLayout(stateRow);
        row->setContentsMargins(0, 0, 0, 0);
        m_statusPicture = new QLabel(stateRow);
        m_statusPicture->setObjectName(u"ImgAgentStatus"_s);
        m_statusPicture->setPixmap(QIcon(u":/pictures/postwick.svg"_s).pixmap(32, 32));
        m_statusPicture->setFixedSize(32, 32);
        row->addWidget(m_statusPicture);
        auto* state = new QVBoxLayout;
        m_stateLamp = new QLabel(stateRow);
        m_stateLamp->setObjectName(u"ImgColorsAgentStat"_s);
        state->addWidget(m_stateLamp);
        m_stateLabel = new QLabel(u"Inactive"_s, stateRow);
        m_stateLabel->setObjectName(u"LblAgentState"_s);
        state->addWidget(m_stateLabel);
        row->addLayout(state);
        row->addStretch();
        m_agentFrame->layout()->addWidget(stateRow);
    }
    // m_lamps has already been filled by loadPictures, which the constructor calls before
    // buildControls.
    setLamp(LampInactive);
    m_startButton = addButton(u"CmdStartAgent"_s, u"&Start"_s, m_agentFrame);
    m_stopButton = addButton(u"CmdStopAgent"_s, u"S&top"_s, m_agentFrame);
    // Stop starts disabled, as its menu item does, until the switch reports a running agent.
    m_stopButton->setEnabled(false);
    m_configureButton = addButton(u"CmdConf"_s, u"&Configuration"_s, m_agentFrame);
    column->addWidget(m_agentFrame);

    auto* logFrame = new QGroupBox(u"Log"_s, m_column);
    logFrame->setObjectName(u"FrmLog"_s);
    new QVBoxLayout(logFrame);
    m_showLogButton = addButton(u"CmdViewLog"_s, ShowLogCaption, logFrame);
    column->addWidget(logFrame);

    auto* helpFrame = new QGroupBox(m_column);
    helpFrame->setObjectName(u"Frame2"_s);
    new QVBoxLayout(helpFrame);
    m_helpButton = addButton(u"Command2"_s, u"&Help"_s, helpFrame);
    m_aboutButton = addButton(u"CmdAbaut"_s, u"&Abaut..."_s, helpFrame);
    column->addWidget(helpFrame);

    auto* exitFrame = new QGroupBox(m_column);
    exitFrame->setObjectName(u"Frame3"_s);
    new QVBoxLayout(exitFrame);
    m_exitButton = addButton(u"CmdExit"_s, u"&Exit"_s, exitFrame);
    column->addWidget(exitFrame);

    // Without a notification area the window is the only way to the
    // console; it says so once, here.
    m_trayUnavailableNote = new QLabel(
        u"The notification area is not available: Postwick stays in the task bar."_s, m_column);
    m_trayUnavailableNote->setObjectName(u"LblTrayUnavailable"_s);
    m_trayUnavailableNote->setWordWrap(true);
    // The note is shown only when there is no notification area.
    m_trayUnavailableNote->setVisible(!m_trayAvailable);
    column->addWidget(m_trayUnavailableNote);
    column->addStretch();

    // The log, right of the column.
    m_logView = std::make_unique<LogView>(m_bus, this);

    // Repeats every 200 ms while the agent runs, so the five frames make one cycle per second.
    m_animationTimer = addTimer(u"Timer1"_s, 200, false);
    // Single shot after 100 ms. The menu's Configuration item starts it, so the configuration
    // opens after the menu has closed.
    m_deferredConfigure = addTimer(u"TimerConfigure"_s, 100, true);
}

void ConsoleWindow::buildMenu()
{
    m_trayMenu = new QMenu(u"Agent"_s, this);
    m_trayMenu->setObjectName(u"MenuAgent"_s);
    const auto item = [this](const QString& name, const QString& caption) {
        QAction* action = m_trayMenu->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    const auto separator = [this](const QString& name) {
        m_trayMenu->addSeparator()->setObjectName(name);
    };
    m_startItem = item(u"MenuStart"_s, u"Start..."_s);
    m_stopItem = item(u"MenuStop"_s, u"Stop..."_s);
    m_stopItem->setEnabled(false);
    m_configureItem = item(u"Menu_Configure"_s, u"Configuration"_s);
    separator(u"sp1"_s);
    m_showItem = item(u"Menu_ShowConsole"_s, u"Show"_s);
    m_hideItem = item(u"Menu_HideConsole"_s, u"Hide"_s);
    separator(u"Sp2"_s);
    m_helpItem = item(u"Menu_Help"_s, u"Help"_s);
    m_aboutItem = item(u"Menu_About"_s, u"Abaut..."_s);
    separator(u"Sp3"_s);
    m_exitItem = item(u"Menu_TerminarPostwick"_s, u"Exit Postwick"_s);
}

void ConsoleWindow::connectCommands()
{
    AgentSwitch* agent = m_agentSwitch.get();
    connect(m_startButton, &QPushButton::clicked, agent, &AgentSwitch::startAgent);
    connect(m_stopButton, &QPushButton::clicked, agent, &AgentSwitch::stopAgent);
    connect(m_configureButton, &QPushButton::clicked, this, &ConsoleWindow::openConfiguration);
    connect(m_helpButton, &QPushButton::clicked, this, &ConsoleWindow::showHelp);
    connect(m_aboutButton, &QPushButton::clicked, this, &ConsoleWindow::showAbout);
    connect(m_exitButton, &QPushButton::clicked, agent, &AgentSwitch::exit);
    connect(m_showLogButton, &QPushButton::clicked, this, &ConsoleWindow::toggleLog);

    connect(m_animationTimer, &QTimer::timeout, this, &ConsoleWindow::showNextAnimationFrame);
    connect(m_deferredConfigure, &QTimer::timeout, this, &ConsoleWindow::openConfiguration);

    // The menu's commands wait until the menu has closed.
    connect(m_startItem, &QAction::triggered, agent, &AgentSwitch::startAfterMenu);
    connect(m_stopItem, &QAction::triggered, agent, &AgentSwitch::stopAfterMenu);
    // qOverload picks the QTimer::start that takes no interval, which keeps the 100 ms set in
    // addTimer.
    connect(m_configureItem, &QAction::triggered, m_deferredConfigure, qOverload<>(&QTimer::start));
    connect(m_showItem, &QAction::triggered, this, &ConsoleWindow::showConsole);
    connect(m_hideItem, &QAction::triggered, this, &ConsoleWindow::hideConsole);
    connect(m_helpItem, &QAction::triggered, this, &ConsoleWindow::showHelp);
    connect(m_aboutItem, &QAction::triggered, this, &ConsoleWindow::showAbout);
    connect(m_exitItem, &QAction::triggered, agent, &AgentSwitch::exitAfterMenu);

    // Connected after the switch exists and before takeOver, so the switch's first reports are
    // shown.
    connect(agent, &AgentSwitch::displayChanged, this, &ConsoleWindow::showAgentDisplay);
    connect(agent, &AgentSwitch::runningChanged, this, &ConsoleWindow::showAgentRunning);
    connect(agent, &AgentSwitch::exitConfirmed, this, &ConsoleWindow::closeForGood);
}

bool ConsoleWindow::trayAvailable() const
{
    return m_trayAvailable;
}

void ConsoleWindow::showAtStart()
{
    // Starting in the tray needs a tray to start in.
    if (m_startHidden && trayAvailable())
        return;
    show();
}

void ConsoleWindow::showConsole()
{
    // Only the minimized bit is cleared, so a window that was maximized comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void ConsoleWindow::hideConsole()
{
    // Without a notification area a hidden window could not be found again:
    // it is only minimized, and stays in the task bar.
    if (!trayAvailable()) {
        if (!isMinimized())
            showMinimized();
        return;
    }
    hide();
}

void ConsoleWindow::activate()
{
    // Shows the window first, then raises it and asks for focus.
    showConsole();
    raise();
    activateWindow();
}

void ConsoleWindow::setLamp(int index)
{
    m_stateLamp->setPixmap(m_lamps[index]);
}

void ConsoleWindow::showAgentDisplay(AgentSwitch::Display display)
{
    switch (display) {
    case AgentSwitch::Display::Inactive:
        m_stateLabel->setText(u"Inactive"_s);
        setLamp(LampInactive);
        break;
    case AgentSwitch::Display::Starting:
        m_stateLabel->setText(u"Starting"_s);
        setLamp(LampBusy);
        break;
    case AgentSwitch::Display::Active:
        m_stateLabel->setText(u"Active"_s);
        setLamp(LampActive);
        break;
    case AgentSwitch::Display::Stopping:
        m_stateLabel->setText(u"Stopping"_s);
        setLamp(LampBusy);
        break;
    }
}

void ConsoleWindow::showAgentRunning(bool running)
{
    if (running) {
        m_animationTimer->start();
        // m_trayIcon is null once closeEvent has reset it, so each use checks it first.
        if (m_trayIcon)
            m_trayIcon->setTipText(u"Postwick Is Active"_s);
        return;
    }
    // Back to the first frame, where the picture rests.
    m_animationTimer->stop();
    m_animationFrame = 0;
    // Showing frame 0 also moves m_animationFrame to 1, so the next run starts its animation at
    // the second frame.
    showNextAnimationFrame();
    if (m_trayIcon)
        m_trayIcon->setTipText(u"Postwick Is Inactive"_s);
}

void ConsoleWindow::showNextAnimationFrame()
{
    m_statusPicture->setPixmap(m_statusFrames[m_animationFrame]);
    if (m_trayIcon)
        m_trayIcon->setIcon(m_trayFrames[m_animationFrame]);
    ++m_animationFrame;
    // After frame 4 the index wraps, giving the order 0, 1, 2, 3, 4, 0.
    if (m_animationFrame > Frames - 1)
        m_animationFrame = 0;
}

void ConsoleWindow::openConfiguration()
{
    // When the switch refuses, it tells the user why, and nothing opens.
    if (!m_agentSwitch->configurationAllowed())
        return;
    // The tray menu could start the agent while its configuration is being
    // changed; it waits, as it does for the About window.
    setModalDialogOpen(true);
    // The guard re-enables the tray on every way out of this method, including an exception thrown
    // by the configuration window.
    const auto reopen = qScopeGuard([this] { setModalDialogOpen(false); });
    qint16 modal = -1;
    ConfigurationEntry().ShowWindow(modal);
}

void ConsoleWindow::showAbout()
{
    setModalDialogOpen(true);
    const auto reopen = qScopeGuard([this] { setModalDialogOpen(false); });
    AboutDialog about;
    about.exec();
}

void ConsoleWindow::showHelp()
{
    HelpViewer::Open(HelpTopic);
}

void ConsoleWindow::trayDoubleClicked(int button)
{
    // Only a left-button double click shows the console, and none does while a modal window is
    // open.
    if (!m_modalDialogOpen && button == TrayIcon::LeftButton)
        showConsole();
}

void ConsoleWindow::trayButtonReleased(int button)
{
    if (m_modalDialogOpen || button != TrayIcon::RightButton)
        return;
    // Show and Hide are set before the menu can appear.
    updateShowHideItems();
    // Where the desktop shows the menu itself, a second one would open.
    if (!m_trayIcon->showsContextMenu())
        m_trayMenu->popup(QCursor::pos());
}

void ConsoleWindow::updateShowHideItems()
{
    // A hidden console counts as minimized: that is how it was hidden.
    const bool minimized = isMinimized() || !isVisible();
    m_showItem->setEnabled(minimized);
    m_hideItem->setEnabled(!minimized);
}

void ConsoleWindow::setModalDialogOpen(bool open)
{
    m_modalDialogOpen = open;
    // While a modal window is open, a disabled menu keeps its commands from running.
    m_trayMenu->setEnabled(!open);
}

void ConsoleWindow::closeForGood()
{
    // Set before close, so that closeEvent accepts the close instead of hiding the window.
    m_exitConfirmed = true;
    close();
}

void ConsoleWindow::closeEvent(QCloseEvent* event)
{
    // A close from the title bar or the desktop only hides the window, or minimizes it without a
    // tray, and the program keeps running.
    if (!m_exitConfirmed) {
        event->ignore();
        hideConsole();
        return;
    }
    // Direct children only: the animation timer and the configuration timer are stopped, so
    // neither fires into a closing window.
    for (QTimer* timer : findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        timer->stop();
    m_logView->stopAutoRefresh();
    m_agentSwitch->release();
    // The tray icon goes before the window does; trayIcon() then returns null, and every use that
    // checks for it skips it.
    m_trayIcon.reset();
    event->accept();
    Q_EMIT programEnded();
}

void ConsoleWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Minimizing hides the window in the tray; done after the state
        // change has been carried out, not inside it.
        if (isMinimized() && !(change->oldState() & Qt::WindowMinimized) && trayAvailable())
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    hide();
            });
    } else if (event->type() == QEvent::PaletteChange) {
        // A palette change can switch between the light and dark picture sets.
        loadPictures();
    }
}

void ConsoleWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void ConsoleWindow::layoutControls()
{
    // The smallest size is kept by the minimum size that the window has.
    const int w = width() * TwipsPerPixel;
    const int h = height() * TwipsPerPixel;
    // Each size is at least 10 twips, so no geometry goes negative. A 480-pixel height gives 7200
    // - 735 - 1100 = 5365 twips, which is 357 pixels.
    const int listHeight = std::max(10, h - TitleBandHeight - ListBottomMargin);
    const int listWidth = std::max(10, w - ColumnWidth - ColumnLeft - ListRightMargin);
    QListWidget* list = m_logView->list();
    QWidget* logButtons = m_logView->buttonRow();
    list->setGeometry(px(ListLeft), px(ListTop), px(listWidth), px(listHeight));
    // The button row sits 30 pixels above the list, 28 pixels high, at the width it asks for.
    logButtons->setGeometry(px(ListLeft), px(ListTop) - 30, logButtons->sizeHint().width(), 28);

    // The narrowest window is 144 pixels, which is 2160 twips and not above 2260, so the log is
    // hidden. The 656-pixel window set by toggleLog is 9840 twips, so the log is shown. Because of
    // this check, a resize by hand keeps the button's caption in step.
    const bool shown = w > MinWidth + LogShownMargin;
    m_showLogButton->setText(shown ? HideLogCaption : ShowLogCaption);
    // The narrow window would show a sliver of them at its edge.
    logButtons->setVisible(shown);
    list->setVisible(shown);
    m_logView->setShown(shown);
    // With the log shown, the title band runs from ColumnLeft to the list's right edge, over both
    // the column and the list.
    const int titleWidth = shown ? ListLeft + listWidth - ColumnLeft : ColumnWidth;
    m_titleBand->setGeometry(px(ColumnLeft), 0, px(titleWidth), px(TitleBandHeight));
    // The column's height is worked in pixels: the window's height less the title band.
    m_column->setGeometry(px(ColumnLeft), px(TitleBandHeight), px(ColumnWidth),
                          height() - px(TitleBandHeight));
}

bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Catches keys for any widget in this window, including a child control that has the focus;
    // keys for other windows pass through.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only F1 with no modifier counts. The event is consumed, so the focused control does not
        // see it.
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            showHelp();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConsoleWindow::toggleLog()
{
    // The caption records whether the log is shown; layoutControls also sets it from the width.
    if (m_showLogButton->text() == ShowLogCaption) {
        m_logView->setShown(true);
        m_logView->refresh();
        m_showLogButton->setText(HideLogCaption);
        // Widens the window to 656 pixels, which layoutControls then treats as shown.
        resize(px(LogShownWidth), height());
        return;
    }
    m_showLogButton->setText(ShowLogCaption);
    m_logView->setShown(false);
    // A maximized window is first restored to normal and moved to the corner, so that the resize
    // below can narrow it.
    if (isMaximized()) {
        showNormal();
        move(0, 0);
    }
    // The minimum size raises the width to the narrowest window.
    resize(10, px(MinHeight));
}
