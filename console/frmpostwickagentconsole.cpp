#include "frmpostwickagentconsole.h"

#include "configurationentry.h"
#include "engineclient.h"
#include "frmabout.h"
#include "frmmsglog.h"
#include "helpviewer.h"
#include "leadingnumber.h"
#include "messageboxes.h"
#include "settingsstore.h"
#include "systrayicon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusServiceWatcher>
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
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int TwipsPerPixel = 15;
constexpr int px(int twips)
{
    return twips / TwipsPerPixel;
}

// The window's geometry, in twips as the window was laid out.
constexpr int MinWidth = 2160;      // ShpMinHeight's left
constexpr int MinHeight = 7200;     // ShpMinHeight's top
constexpr int LogShownWidth = 9840; // ShpMinViewLog's left
constexpr int LogShownMargin = 100; // wider than MinWidth by more: the log counts as shown
constexpr int FrameTitleHeight = 735;
constexpr int FrameCmdsLeft = 120;
constexpr int FrameCmdsWidth = 1815;
constexpr int ListLeft = 2040;
constexpr int ListTop = 1440;
constexpr int ListBottomMargin = 1100;
constexpr int ListRightMargin = 300;

constexpr int Frames = 5;
constexpr int LampActive = 0;
constexpr int LampInactive = 1;
constexpr int LampBusy = 2;

const QString ShowLogCaption = u"&Show >>"_s;
const QString HideLogCaption = u"<< &Hide"_s;
const QString HelpTopic = u"Html\\Interface.htm"_s;

void exclaim(const QString& text)
{
    MessageBoxes::Show(text, MessageBoxes::Icon::Exclamation);
}

QToolButton* pictureButton(const QString& name, const QString& picture, const QString& tip,
                           QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(QIcon(u":/pictures/"_s + picture));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tip);
    b->setAutoRaise(false);
    return b;
}

} // namespace

FrmPostwickAgentConsole::FrmPostwickAgentConsole(const QDBusConnection& bus, QWidget* parent)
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
    ReadConsoleSettings();

    Systray = std::make_unique<SystrayIcon>();
    m_trayAvailable = Systray->NotificationAreaAvailable();

    loadPictures();
    buildControls();
    buildMenu();

    setMinimumSize(px(MinWidth), px(MinHeight));
    resize(px(MinWidth), px(MinHeight));

    CreateEngineObjects();
    // An engine that ends while the console holds its objects has failed:
    // its agent has stopped with it, and no event will say so.
    m_engineWatcher = new QDBusServiceWatcher(u"org.vorlan.PostwickAgentEngine"_s, m_bus,
                                              QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_engineWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &FrmPostwickAgentConsole::EngineLost);

    Systray->setIcon(Image1[0]);
    Systray->Show();
    Systray->setTipText(u"Postwick Is Inactive"_s);
    Systray->setContextMenu(MenuAgent);
    connect(MenuAgent, &QMenu::aboutToShow, this, &FrmPostwickAgentConsole::updateShowHideItems);
    connect(Systray.get(), &SystrayIcon::DblClick, this,
            &FrmPostwickAgentConsole::Systray_DblClick);
    connect(Systray.get(), &SystrayIcon::MouseUp, this, &FrmPostwickAgentConsole::Systray_MouseUp);

    ExitConfirmed = 0;
    // F1 belongs to the window whichever control has the focus.
    qApp->installEventFilter(this);

    // An agent started before this console (by pwctl, or by a console that
    // ended) is shown as running, so that Start is not offered for it: a
    // start of a running agent brings no event to end "Starting".
    if (StateQuery->agentState() == Running) {
        CmdConf->setEnabled(false);
        Menu_Configure->setEnabled(false);
        AgStat_AgentState(Running);
    } else if (AutoInitFlag) {
        CmdStartAgent_Click();
    }
}

void FrmPostwickAgentConsole::CreateEngineObjects()
{
    LogLocator = std::make_unique<ClsGetLog>(m_bus);
    AgStat = std::make_unique<ClsAgentState>(m_bus);
    StateQuery = std::make_unique<ClsAgentState>(m_bus);
    AgentControl = std::make_unique<ClsStartStopEng>(m_bus);
    connect(AgStat.get(), &ClsAgentState::AgentState, this,
            &FrmPostwickAgentConsole::AgStat_AgentState);
}

void FrmPostwickAgentConsole::EngineLost()
{
    // New objects start a new engine, whose agent is not running; an exit
    // that waited for the stop goes ahead.
    CreateEngineObjects();
    AgStat_AgentState(NotRunning);
}

FrmPostwickAgentConsole::~FrmPostwickAgentConsole()
{
    qApp->removeEventFilter(this);
}

void FrmPostwickAgentConsole::ReadConsoleSettings()
{
    // A flag is on exactly when its number is 1. No value the configuration
    // window stores in AutoExit (-1, or an interval followed by its unit
    // digit) reads as 1, so AutoExitFlag starts set only when the setting was
    // written by hand; the exit command sets it.
    const auto isOn = [](const QString& name) -> qint16 {
        return LeadingNumber(SettingsStore::Value(SettingsStore::GlobalConfig, name)) == 1 ? -1 : 0;
    };
    AutoInitFlag = isOn(SettingsStore::AutoInit);
    AutoExitFlag = isOn(SettingsStore::AutoExit);
    InitMinimizedFlag = isOn(SettingsStore::InitMinimized);
}

void FrmPostwickAgentConsole::loadPictures()
{
    // The pictures are drawn twice: dark strokes for light backgrounds and
    // light strokes for dark ones. The tray panel's colour cannot be asked
    // for; the palette's window colour is the best guess of it.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QString set = dark ? u"dark"_s : u"light"_s;
    for (int i = 0; i < Frames; ++i) {
        const QIcon frame(u":/pictures/anim-"_s + set + u'-' + QString::number(i) + u".svg"_s);
        Image1[i] = frame;
        ImgStat[i] = frame.pixmap(32, 32);
    }
    const QString lamps[3] = {u"lamp-active.svg"_s, u"lamp-inactive.svg"_s, u"lamp-busy.svg"_s};
    for (int i = 0; i < 3; ++i)
        ImgColors[i] = QIcon(u":/pictures/"_s + lamps[i]).pixmap(20, 20);
}

QPushButton* FrmPostwickAgentConsole::addButton(const QString& name, const QString& caption,
                                                QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    parent->layout()->addWidget(b);
    return b;
}

QTimer* FrmPostwickAgentConsole::addTimer(const QString& name, int interval, bool singleShot)
{
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(interval);
    timer->setSingleShot(singleShot);
    return timer;
}

void FrmPostwickAgentConsole::buildControls()
{
    // The title band: the product picture and name.
    FrameTitle = new QWidget(this);
    FrameTitle->setObjectName(u"FrameTitle"_s);
    {
        auto* row = new QHBoxLayout(FrameTitle);
        row->setContentsMargins(4, 4, 4, 4);
        auto* picture = new QLabel(FrameTitle);
        picture->setObjectName(u"ImageTitlo"_s);
        picture->setPixmap(QIcon(u":/pictures/postwick.svg"_s).pixmap(32, 32));
        row->addWidget(picture);
        auto* label = new QLabel(u"Postwick"_s, FrameTitle);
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

    FrameCmds = new QGroupBox(u"Postwick"_s, m_column);
    FrameCmds->setObjectName(u"FrameCmds"_s);
    new QVBoxLayout(FrameCmds);
    {
        auto* frame1 = new QWidget(FrameCmds);
        frame1->setObjectName(u"Frame1"_s);
        auto* row = new QHBoxLayout(frame1);
        row->setContentsMargins(0, 0, 0, 0);
        ImgAgentStatus = new QLabel(frame1);
        ImgAgentStatus->setObjectName(u"ImgAgentStatus"_s);
        ImgAgentStatus->setPixmap(QIcon(u":/pictures/postwick.svg"_s).pixmap(32, 32));
        ImgAgentStatus->setFixedSize(32, 32);
        row->addWidget(ImgAgentStatus);
        auto* state = new QVBoxLayout;
        ImgColorsAgentStat = new QLabel(frame1);
        ImgColorsAgentStat->setObjectName(u"ImgColorsAgentStat"_s);
        state->addWidget(ImgColorsAgentStat);
        LblAgentState = new QLabel(u"Inactive"_s, frame1);
        LblAgentState->setObjectName(u"LblAgentState"_s);
        state->addWidget(LblAgentState);
        row->addLayout(state);
        row->addStretch();
        FrameCmds->layout()->addWidget(frame1);
    }
    setLamp(LampInactive);
    CmdStartAgent = addButton(u"CmdStartAgent"_s, u"&Start"_s, FrameCmds);
    CmdStopAgent = addButton(u"CmdStopAgent"_s, u"S&top"_s, FrameCmds);
    CmdStopAgent->setEnabled(false);
    CmdConf = addButton(u"CmdConf"_s, u"&Configuration"_s, FrameCmds);
    column->addWidget(FrameCmds);

    auto* frmLog = new QGroupBox(u"Log"_s, m_column);
    frmLog->setObjectName(u"FrmLog"_s);
    new QVBoxLayout(frmLog);
    CmdViewLog = addButton(u"CmdViewLog"_s, ShowLogCaption, frmLog);
    column->addWidget(frmLog);

    auto* frame2 = new QGroupBox(m_column);
    frame2->setObjectName(u"Frame2"_s);
    new QVBoxLayout(frame2);
    Command2 = addButton(u"Command2"_s, u"&Help"_s, frame2);
    CmdAbaut = addButton(u"CmdAbaut"_s, u"&Abaut..."_s, frame2);
    column->addWidget(frame2);

    auto* frame3 = new QGroupBox(m_column);
    frame3->setObjectName(u"Frame3"_s);
    new QVBoxLayout(frame3);
    CmdExit = addButton(u"CmdExit"_s, u"&Exit"_s, frame3);
    column->addWidget(frame3);

    // Without a notification area the window is the only way to the
    // console; it says so once, here.
    LblTrayUnavailable = new QLabel(
        u"The notification area is not available: Postwick stays in the task bar."_s, m_column);
    LblTrayUnavailable->setObjectName(u"LblTrayUnavailable"_s);
    LblTrayUnavailable->setWordWrap(true);
    LblTrayUnavailable->setVisible(!m_trayAvailable);
    column->addWidget(LblTrayUnavailable);
    column->addStretch();

    // The log: a row of picture buttons above the list, right of the column.
    m_logButtons = new QWidget(this);
    {
        auto* row = new QHBoxLayout(m_logButtons);
        row->setContentsMargins(0, 0, 0, 0);
        CmdPrev =
            pictureButton(u"CmdPrev"_s, u"log-prev.svg"_s, u"Previous Log Message"_s, m_logButtons);
        CmdNext =
            pictureButton(u"CmdNext"_s, u"log-next.svg"_s, u"Next Log Message"_s, m_logButtons);
        Command1 =
            pictureButton(u"Command1"_s, u"log-view.svg"_s, u"View Log Message"_s, m_logButtons);
        CmdRefresh =
            pictureButton(u"CmdRefresh"_s, u"log-refresh.svg"_s, u"Refresh"_s, m_logButtons);
        CmdAutoRefresh =
            pictureButton(u"CmdAutoRefresh"_s, u"log-auto.svg"_s, u"Auto Refresh"_s, m_logButtons);
        CmdAutoRefresh->setCheckable(true);
        for (QToolButton* b : {CmdPrev, CmdNext, Command1, CmdRefresh, CmdAutoRefresh})
            row->addWidget(b);
        row->addStretch();
    }
    ListLogView = new QListWidget(this);
    ListLogView->setObjectName(u"ListLogView"_s);
    ListLogView->setUniformItemSizes(true);
    ListLogView->setSelectionMode(QAbstractItemView::SingleSelection);

    Timer1 = addTimer(u"Timer1"_s, 200, false);
    Timer2 = addTimer(u"Timer2"_s, 100, true);
    Timer3 = addTimer(u"Timer3"_s, 100, true);
    TimerInitAgent = addTimer(u"TimerInitAgent"_s, 100, true);
    TimerStopAgent = addTimer(u"TimerStopAgent"_s, 100, true);
    TimerConfigure = addTimer(u"TimerConfigure"_s, 100, true);
    TimerAutoRefresh = addTimer(u"TimerAutoRefresh"_s, 1000, false);

    connect(CmdStartAgent, &QPushButton::clicked, this,
            &FrmPostwickAgentConsole::CmdStartAgent_Click);
    connect(CmdStopAgent, &QPushButton::clicked, this,
            &FrmPostwickAgentConsole::CmdStopAgent_Click);
    connect(CmdConf, &QPushButton::clicked, this, &FrmPostwickAgentConsole::CmdConf_Click);
    connect(Command2, &QPushButton::clicked, this, &FrmPostwickAgentConsole::ShowHelp);
    connect(CmdAbaut, &QPushButton::clicked, this, &FrmPostwickAgentConsole::ShowAbout);
    connect(CmdExit, &QPushButton::clicked, this, &FrmPostwickAgentConsole::CmdExit_Click);
    connect(CmdViewLog, &QPushButton::clicked, this, &FrmPostwickAgentConsole::CmdViewLog_Click);
    connect(CmdPrev, &QToolButton::clicked, this, &FrmPostwickAgentConsole::CmdPrev_Click);
    connect(CmdNext, &QToolButton::clicked, this, &FrmPostwickAgentConsole::CmdNext_Click);
    connect(Command1, &QToolButton::clicked, this, &FrmPostwickAgentConsole::Command1_Click);
    connect(CmdRefresh, &QToolButton::clicked, this, &FrmPostwickAgentConsole::CmdRefresh_Click);
    connect(CmdAutoRefresh, &QToolButton::clicked, this,
            &FrmPostwickAgentConsole::CmdAutoRefresh_Click);
    connect(ListLogView, &QListWidget::itemDoubleClicked, this,
            &FrmPostwickAgentConsole::Command1_Click);

    connect(Timer1, &QTimer::timeout, this, &FrmPostwickAgentConsole::AnimationStep);
    connect(Timer2, &QTimer::timeout, this, [this] {
        ExitConfirmed = -1;
        close();
    });
    connect(Timer3, &QTimer::timeout, this, &FrmPostwickAgentConsole::CmdExit_Click);
    // The agent may have started or stopped by itself while the command
    // waited: a stop of a stopped agent, for one, brings no event to end
    // "Stopping".
    connect(TimerInitAgent, &QTimer::timeout, this, [this] {
        if (CmdStartAgent->isEnabled())
            CmdStartAgent_Click();
    });
    connect(TimerStopAgent, &QTimer::timeout, this, [this] {
        if (CmdStopAgent->isEnabled())
            CmdStopAgent_Click();
    });
    connect(TimerConfigure, &QTimer::timeout, this, &FrmPostwickAgentConsole::CmdConf_Click);
    connect(TimerAutoRefresh, &QTimer::timeout, this, &FrmPostwickAgentConsole::AutoRefreshTick);
}

void FrmPostwickAgentConsole::buildMenu()
{
    MenuAgent = new QMenu(u"Agent"_s, this);
    MenuAgent->setObjectName(u"MenuAgent"_s);
    const auto item = [this](const QString& name, const QString& caption) {
        QAction* action = MenuAgent->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    const auto separator = [this](const QString& name) {
        MenuAgent->addSeparator()->setObjectName(name);
    };
    MenuStart = item(u"MenuStart"_s, u"Start..."_s);
    MenuStop = item(u"MenuStop"_s, u"Stop..."_s);
    MenuStop->setEnabled(false);
    Menu_Configure = item(u"Menu_Configure"_s, u"Configuration"_s);
    separator(u"sp1"_s);
    Menu_ShowConsole = item(u"Menu_ShowConsole"_s, u"Show"_s);
    Menu_HideConsole = item(u"Menu_HideConsole"_s, u"Hide"_s);
    separator(u"Sp2"_s);
    Menu_Help = item(u"Menu_Help"_s, u"Help"_s);
    Menu_About = item(u"Menu_About"_s, u"Abaut..."_s);
    separator(u"Sp3"_s);
    Menu_TerminarPostwick = item(u"Menu_TerminarPostwick"_s, u"Exit Postwick"_s);

    // The menu's commands wait until the menu has closed.
    connect(MenuStart, &QAction::triggered, TimerInitAgent, qOverload<>(&QTimer::start));
    connect(MenuStop, &QAction::triggered, TimerStopAgent, qOverload<>(&QTimer::start));
    connect(Menu_Configure, &QAction::triggered, TimerConfigure, qOverload<>(&QTimer::start));
    connect(Menu_ShowConsole, &QAction::triggered, this, &FrmPostwickAgentConsole::ShowConsole);
    connect(Menu_HideConsole, &QAction::triggered, this, &FrmPostwickAgentConsole::HideConsole);
    connect(Menu_Help, &QAction::triggered, this, &FrmPostwickAgentConsole::ShowHelp);
    connect(Menu_About, &QAction::triggered, this, &FrmPostwickAgentConsole::ShowAbout);
    connect(Menu_TerminarPostwick, &QAction::triggered, Timer3, qOverload<>(&QTimer::start));
}

bool FrmPostwickAgentConsole::trayAvailable() const
{
    return m_trayAvailable;
}

void FrmPostwickAgentConsole::ShowAtStart()
{
    // Starting in the tray needs a tray to start in.
    if (InitMinimizedFlag && trayAvailable())
        return;
    show();
}

void FrmPostwickAgentConsole::ShowConsole()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void FrmPostwickAgentConsole::HideConsole()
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

void FrmPostwickAgentConsole::Activate()
{
    ShowConsole();
    raise();
    activateWindow();
}

void FrmPostwickAgentConsole::setLamp(int index)
{
    ImgColorsAgentStat->setPixmap(ImgColors[index]);
}

void FrmPostwickAgentConsole::setCommandsEnabled(bool start, bool stop)
{
    CmdStartAgent->setEnabled(start);
    CmdStopAgent->setEnabled(stop);
    MenuStart->setEnabled(start);
    MenuStop->setEnabled(stop);
}

void FrmPostwickAgentConsole::CmdStartAgent_Click()
{
    LblAgentState->setText(u"Starting"_s);
    setLamp(LampBusy);
    setCommandsEnabled(false, false);
    CmdConf->setEnabled(false);
    Menu_Configure->setEnabled(false);
    if (!AgentControl || AgentControl->StartMailAgent())
        return;
    // No event will come to end the wait: the display goes back to where it
    // was, and the user learns why.
    const QString why = AgentControl->errorText();
    LblAgentState->setText(u"Inactive"_s);
    setLamp(LampInactive);
    setCommandsEnabled(true, false);
    CmdConf->setEnabled(true);
    Menu_Configure->setEnabled(true);
    exclaim(u"The Postwick agent could not be started: "_s + why);
}

void FrmPostwickAgentConsole::CmdStopAgent_Click()
{
    LblAgentState->setText(u"Stopping"_s);
    setLamp(LampBusy);
    setCommandsEnabled(false, false);
    if (!AgentControl || AgentControl->StopMailAgent())
        return;
    const QString why = AgentControl->errorText();
    LblAgentState->setText(u"Active"_s);
    setLamp(LampActive);
    setCommandsEnabled(false, true);
    CmdExit->setEnabled(true);
    exclaim(u"The Postwick agent could not be stopped: "_s + why);
}

void FrmPostwickAgentConsole::AgStat_AgentState(int State)
{
    if (State == NotRunning) {
        setCommandsEnabled(true, false);
        CmdConf->setEnabled(true);
        Menu_Configure->setEnabled(true);
        LblAgentState->setText(u"Inactive"_s);
        setLamp(LampInactive);
        Timer1->stop();
        AnimationFrame = 0;
        AnimationStep();
        if (Systray)
            Systray->setTipText(u"Postwick Is Inactive"_s);
        if (AutoExitFlag)
            Timer2->start();
    } else if (State == Running) {
        setCommandsEnabled(false, true);
        LblAgentState->setText(u"Active"_s);
        setLamp(LampActive);
        Timer1->start();
        if (Systray)
            Systray->setTipText(u"Postwick Is Active"_s);
    }
}

void FrmPostwickAgentConsole::AnimationStep()
{
    ImgAgentStatus->setPixmap(ImgStat[AnimationFrame]);
    if (Systray)
        Systray->setIcon(Image1[AnimationFrame]);
    ++AnimationFrame;
    if (AnimationFrame > Frames - 1)
        AnimationFrame = 0;
}

void FrmPostwickAgentConsole::CmdExit_Click()
{
    if (StateQuery && StateQuery->agentState() == Running) {
        const qint16 before = AutoExitFlag;
        CmdExit->setEnabled(false);
        AutoExitFlag = -1;
        CmdStopAgent_Click();
        // A stop that failed gave Exit back; no exit is pending then, and a
        // later Stop must not end the console.
        if (CmdExit->isEnabled())
            AutoExitFlag = before;
        return;
    }
    ExitConfirmed = -1;
    close();
}

void FrmPostwickAgentConsole::CmdConf_Click()
{
    const int state = StateQuery ? StateQuery->agentState() : -1;
    if (state == Running) {
        exclaim(u"Postwick is active. To access configuration you must stop it first"_s);
        return;
    }
    // Without an answer the agent may be running all the same; changing its
    // profiles under it is not safe.
    if (state != NotRunning) {
        exclaim(u"Postwick cannot tell whether the agent is running, so the "
                u"configuration cannot be opened: "_s +
                (StateQuery ? StateQuery->errorText() : QString()));
        return;
    }
    // The tray menu could start the agent while its configuration is being
    // changed; it waits, as it does for the About window.
    setModalDialogOpen(true);
    const auto reopen = qScopeGuard([this] { setModalDialogOpen(false); });
    qint16 modal = -1;
    ConfigurationEntry().ShowWindow(modal);
}

void FrmPostwickAgentConsole::ShowAbout()
{
    setModalDialogOpen(true);
    const auto reopen = qScopeGuard([this] { setModalDialogOpen(false); });
    frmAbout about;
    about.exec();
}

void FrmPostwickAgentConsole::ShowHelp()
{
    HelpViewer::Open(HelpTopic);
}

void FrmPostwickAgentConsole::Systray_DblClick(int Button)
{
    if (!ModalDialogOpen && Button == MbLeft)
        ShowConsole();
}

void FrmPostwickAgentConsole::Systray_MouseUp(int Button)
{
    if (ModalDialogOpen || Button != MbRight)
        return;
    updateShowHideItems();
    // Where the desktop shows the menu itself, a second one would open.
    if (!Systray->ShowsContextMenu())
        MenuAgent->popup(QCursor::pos());
}

void FrmPostwickAgentConsole::updateShowHideItems()
{
    // A hidden console counts as minimized: that is how it was hidden.
    const bool minimized = isMinimized() || !isVisible();
    Menu_ShowConsole->setEnabled(minimized);
    Menu_HideConsole->setEnabled(!minimized);
}

void FrmPostwickAgentConsole::setModalDialogOpen(bool open)
{
    ModalDialogOpen = open ? -1 : 0;
    MenuAgent->setEnabled(!open);
}

void FrmPostwickAgentConsole::closeEvent(QCloseEvent* event)
{
    if (!ExitConfirmed) {
        event->ignore();
        HideConsole();
        return;
    }
    for (QTimer* timer : findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        timer->stop();
    // The engine may end once released; that is no failure to recover from.
    delete m_engineWatcher;
    m_engineWatcher = nullptr;
    LogLocator.reset();
    AgStat.reset();
    StateQuery.reset();
    AgentControl.reset();
    Systray.reset();
    event->accept();
    Q_EMIT programEnded();
}

void FrmPostwickAgentConsole::changeEvent(QEvent* event)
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
        loadPictures();
    }
}

void FrmPostwickAgentConsole::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ResizeCtls();
}

void FrmPostwickAgentConsole::ResizeCtls()
{
    // The smallest size is kept by the minimum size that the window has.
    const int w = width() * TwipsPerPixel;
    const int h = height() * TwipsPerPixel;
    const int listHeight = std::max(10, h - FrameTitleHeight - ListBottomMargin);
    const int listWidth = std::max(10, w - FrameCmdsWidth - FrameCmdsLeft - ListRightMargin);
    ListLogView->setGeometry(px(ListLeft), px(ListTop), px(listWidth), px(listHeight));
    m_logButtons->setGeometry(px(ListLeft), px(ListTop) - 30, m_logButtons->sizeHint().width(), 28);

    const bool shown = w > MinWidth + LogShownMargin;
    CmdViewLog->setText(shown ? HideLogCaption : ShowLogCaption);
    // The narrow window would show a sliver of them at its edge.
    m_logButtons->setVisible(shown);
    ListLogView->setVisible(shown);
    CmdRefresh->setEnabled(shown && !CmdAutoRefresh->isChecked());
    const int titleWidth = shown ? ListLeft + listWidth - FrameCmdsLeft : FrameCmdsWidth;
    FrameTitle->setGeometry(px(FrameCmdsLeft), 0, px(titleWidth), px(FrameTitleHeight));
    m_column->setGeometry(px(FrameCmdsLeft), px(FrameTitleHeight), px(FrameCmdsWidth),
                          height() - px(FrameTitleHeight));
}

bool FrmPostwickAgentConsole::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            ShowHelp();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The log view.

void FrmPostwickAgentConsole::LoadLogView()
{
    if (LogViewFileName.isEmpty()) {
        ClsGetLog getLog(m_bus);
        LogViewFileName = getLog.GetTempLogFileName();
    }
    if (LogViewFileName.isEmpty())
        return;
    if (m_logReader.fileName() != LogViewFileName)
        m_logReader.setFileName(LogViewFileName);

    QStringList lines;
    switch (m_logReader.read(lines)) {
    case LogFileReader::Result::Unreadable:
        // Deleted between two runs of the agent: what was read stays.
        return;
    case LogFileReader::Result::Restarted:
        ListLogView->clear();
        break;
    case LogFileReader::Result::Appended:
        break;
    }
    if (lines.isEmpty())
        return;
    if (lines.size() >= MaxLogEntries) {
        ListLogView->clear();
        lines = lines.mid(lines.size() - MaxLogEntries);
    } else {
        const int excess = ListLogView->count() + int(lines.size()) - MaxLogEntries;
        if (excess > 0)
            ListLogView->model()->removeRows(0, excess);
    }
    ListLogView->addItems(lines);
}

void FrmPostwickAgentConsole::selectLogEntry(int position)
{
    ListLogView->setCurrentRow(position);
    if (QListWidgetItem* item = ListLogView->item(position))
        ListLogView->scrollToItem(item);
}

void FrmPostwickAgentConsole::CmdViewLog_Click()
{
    if (CmdViewLog->text() == ShowLogCaption) {
        CmdRefresh->setEnabled(!CmdAutoRefresh->isChecked());
        LoadLogView();
        if (ListLogView->count() > 0)
            selectLogEntry(ListLogView->count() - 1);
        CmdViewLog->setText(HideLogCaption);
        resize(px(LogShownWidth), height());
        return;
    }
    CmdViewLog->setText(ShowLogCaption);
    CmdRefresh->setEnabled(false);
    if (isMaximized()) {
        showNormal();
        move(0, 0);
    }
    // The minimum size raises the width to the narrowest window.
    resize(10, px(MinHeight));
}

void FrmPostwickAgentConsole::CmdRefresh_Click()
{
    LoadLogView();
    if (ListLogView->count() > 0)
        selectLogEntry(ListLogView->count() - 1);
}

void FrmPostwickAgentConsole::CmdAutoRefresh_Click()
{
    const bool on = CmdAutoRefresh->isChecked();
    if (on)
        TimerAutoRefresh->start();
    else
        TimerAutoRefresh->stop();
    CmdRefresh->setEnabled(!on && CmdViewLog->text() == HideLogCaption);
}

void FrmPostwickAgentConsole::AutoRefreshTick()
{
    const int position = ListLogView->currentRow();
    LoadLogView();
    // Lines only added leave the selection alone; a log read anew (the
    // engine made a new file) gets the same position again, if it has it.
    if (position >= 0 && ListLogView->currentRow() < 0 && ListLogView->count() > 0)
        ListLogView->setCurrentRow(std::min(position, ListLogView->count() - 1));
}

void FrmPostwickAgentConsole::CmdPrev_Click()
{
    if (ListLogView->count() == 0)
        return;
    selectLogEntry(std::max(ListLogView->currentRow() - 1, 0));
}

void FrmPostwickAgentConsole::CmdNext_Click()
{
    if (ListLogView->count() == 0)
        return;
    selectLogEntry(std::min(ListLogView->currentRow() + 1, ListLogView->count() - 1));
}

QString FrmPostwickAgentConsole::SelectedLogEntry() const
{
    const QListWidgetItem* item = ListLogView->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

void FrmPostwickAgentConsole::Command1_Click()
{
    const QListWidgetItem* item = ListLogView->currentItem();
    if (!item || !item->isSelected())
        return;
    FrmMsgLog message(
        [this](int direction) -> QString {
            if (direction < 0)
                CmdPrev_Click();
            else
                CmdNext_Click();
            return SelectedLogEntry();
        },
        this);
    message.ShowMsg(item->text());
}
