#pragma once

#include "logfilereader.h"

#include <QDBusConnection>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class ClsAgentState;
class ClsGetLog;
class ClsStartStopEng;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QDBusServiceWatcher;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class SystrayIcon;

// The console: shows whether the agent runs, starts and stops it, shows its
// log, opens the configuration, help and About windows, and lives behind an
// icon in the notification area. The engine is reached through `bus`.
class FrmPostwickAgentConsole : public QWidget
{
    Q_OBJECT

public:
    explicit FrmPostwickAgentConsole(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                     QWidget* parent = nullptr);
    ~FrmPostwickAgentConsole() override;

    // The tray icon; null once the program has ended.
    SystrayIcon* Tray() const { return Systray.get(); }

    // Shows the window as the program starts: hidden behind the tray icon
    // when so configured and the desktop has a notification area, else
    // normal.
    void ShowAtStart();

    void ShowConsole();
    void HideConsole();
    // Shows, raises and activates the window: another console asked for it.
    void Activate();

    // The handler of the engine's state event; Running (1) or NotRunning (0),
    // other values change nothing.
    void AgStat_AgentState(int State);

    void CmdStartAgent_Click();
    void CmdStopAgent_Click();
    void CmdConf_Click();
    void CmdExit_Click();
    void ShowAbout();
    void ShowHelp();

    // The log view.
    void LoadLogView();
    void CmdViewLog_Click();
    void CmdRefresh_Click();
    void CmdAutoRefresh_Click();
    void CmdPrev_Click();
    void CmdNext_Click();
    void Command1_Click();
    // The selected entry's text; empty when nothing is selected.
    QString SelectedLogEntry() const;

    // The log keeps at most this many entries, the newest; it stays within
    // the 16-bit positions of the list as well.
    static constexpr int MaxLogEntries = 20000;

    qint16 AutoInitFlag = 0;
    qint16 InitMinimizedFlag = 0;
    qint16 AutoExitFlag = 0;
    qint16 ModalDialogOpen = 0;
    QDBusServiceWatcher* m_engineWatcher = nullptr;
    qint16 ExitConfirmed = 0;
    qint16 AnimationFrame = 0;
    QString LogViewFileName;

Q_SIGNALS:
    // The window has closed for good: the program ends.
    void programEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenu();
    void loadPictures();
    void ReadConsoleSettings();
    void ResizeCtls();
    void AnimationStep();
    void setLamp(int index);
    void setCommandsEnabled(bool start, bool stop);
    void Systray_DblClick(int Button);
    void Systray_MouseUp(int Button);
    // Show is offered for a hidden console, Hide for one in view.
    void updateShowHideItems();
    void CreateEngineObjects();
    void EngineLost();
    // While a modal window is open, the tray's events and its menu wait.
    void setModalDialogOpen(bool open);
    void AutoRefreshTick();
    void selectLogEntry(int position);
    bool trayAvailable() const;
    QPushButton* addButton(const QString& name, const QString& caption, QWidget* parent);
    QTimer* addTimer(const QString& name, int interval, bool singleShot);

    QDBusConnection m_bus;

    std::unique_ptr<ClsGetLog> LogLocator;
    std::unique_ptr<ClsAgentState> AgStat;
    std::unique_ptr<ClsAgentState> StateQuery;
    std::unique_ptr<ClsStartStopEng> AgentControl;
    std::unique_ptr<SystrayIcon> Systray;
    bool m_trayAvailable = false;

    QPixmap ImgColors[3];
    QPixmap ImgStat[5];
    QIcon Image1[5];

    QWidget* FrameTitle = nullptr;
    QWidget* m_column = nullptr;
    QGroupBox* FrameCmds = nullptr;
    QLabel* ImgAgentStatus = nullptr;
    QLabel* ImgColorsAgentStat = nullptr;
    QLabel* LblAgentState = nullptr;
    QPushButton* CmdStartAgent = nullptr;
    QPushButton* CmdStopAgent = nullptr;
    QPushButton* CmdConf = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* CmdAbaut = nullptr;
    QPushButton* CmdExit = nullptr;
    QLabel* LblTrayUnavailable = nullptr;

    QListWidget* ListLogView = nullptr;
    QPushButton* CmdViewLog = nullptr;
    QWidget* m_logButtons = nullptr;
    QToolButton* CmdPrev = nullptr;
    QToolButton* CmdNext = nullptr;
    QToolButton* Command1 = nullptr;
    QToolButton* CmdRefresh = nullptr;
    QToolButton* CmdAutoRefresh = nullptr;
    LogFileReader m_logReader;

    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* TimerInitAgent = nullptr;
    QTimer* TimerStopAgent = nullptr;
    QTimer* TimerConfigure = nullptr;
    QTimer* TimerAutoRefresh = nullptr;

    QMenu* MenuAgent = nullptr;
    QAction* MenuStart = nullptr;
    QAction* MenuStop = nullptr;
    QAction* Menu_Configure = nullptr;
    QAction* Menu_ShowConsole = nullptr;
    QAction* Menu_HideConsole = nullptr;
    QAction* Menu_Help = nullptr;
    QAction* Menu_About = nullptr;
    QAction* Menu_TerminarPostwick = nullptr;

    bool m_hiding = false;
};
