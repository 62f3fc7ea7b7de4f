#pragma once

#include "agentswitch.h"

#include <QDBusConnection>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class LogView;
class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class TrayIcon;

// The console: shows whether the agent runs, offers its start and stop,
// shows its log, opens the configuration, help and About windows, and lives
// behind an icon in the notification area. The engine is reached through
// `bus`. The rules of starting, stopping and ending are the agent switch's,
// the log's list the log view's; the window lays out, shows and hides.
class ConsoleWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ConsoleWindow(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                           QWidget* parent = nullptr);
    ~ConsoleWindow() override;

    // The tray icon; null once the program has ended.
    TrayIcon* trayIcon() const { return m_trayIcon.get(); }
    AgentSwitch* agentSwitch() const { return m_agentSwitch.get(); }
    LogView* logView() const { return m_logView.get(); }

    // Shows the window as the program starts: hidden behind the tray icon
    // when so configured and the desktop has a notification area, else
    // normal.
    void showAtStart();

    void showConsole();
    void hideConsole();
    // Shows, raises and activates the window: another console asked for it.
    void activate();

    // Opens the configuration, unless the agent may be running.
    void openConfiguration();
    void showAbout();
    void showHelp();
    // Widens the window to show the log, or narrows it to hide the log.
    void toggleLog();

    // The frame of the running agent's picture shown next.
    int animationFrame() const { return m_animationFrame; }
    // While a modal window is open, the tray's events and its menu wait.
    bool modalDialogOpen() const { return m_modalDialogOpen; }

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
    void connectCommands();
    void loadPictures();
    void layoutControls();
    void showNextAnimationFrame();
    void setLamp(int index);
    void showAgentDisplay(AgentSwitch::Display display);
    void showAgentRunning(bool running);
    void trayDoubleClicked(int button);
    void trayButtonReleased(int button);
    // Show is offered for a hidden console, Hide for one in view.
    void updateShowHideItems();
    void setModalDialogOpen(bool open);
    void closeForGood();
    bool trayAvailable() const;
    QPushButton* addButton(const QString& name, const QString& caption, QWidget* parent);
    QTimer* addTimer(const QString& name, int interval, bool singleShot);

    QDBusConnection m_bus;
    bool m_startHidden = false;
    bool m_exitConfirmed = false;
    bool m_modalDialogOpen = false;
    int m_animationFrame = 0;

    // Declared before the tray icon: the icon goes first as the window
    // ends, then the console's objects in the engine.
    std::unique_ptr<AgentSwitch> m_agentSwitch;
    std::unique_ptr<LogView> m_logView;
    std::unique_ptr<TrayIcon> m_trayIcon;
    bool m_trayAvailable = false;

    QPixmap m_lamps[3];
    QPixmap m_statusFrames[5];
    QIcon m_trayFrames[5];

    QWidget* m_titleBand = nullptr;
    QWidget* m_column = nullptr;
    QGroupBox* m_agentFrame = nullptr;
    QLabel* m_statusPicture = nullptr;
    QLabel* m_stateLamp = nullptr;
    QLabel* m_stateLabel = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_configureButton = nullptr;
    QPushButton* m_helpButton = nullptr;
    QPushButton* m_aboutButton = nullptr;
    QPushButton* m_exitButton = nullptr;
    QLabel* m_trayUnavailableNote = nullptr;
    QPushButton* m_showLogButton = nullptr;

    QTimer* m_animationTimer = nullptr;
    QTimer* m_deferredConfigure = nullptr;

    QMenu* m_trayMenu = nullptr;
    QAction* m_startItem = nullptr;
    QAction* m_stopItem = nullptr;
    QAction* m_configureItem = nullptr;
    QAction* m_showItem = nullptr;
    QAction* m_hideItem = nullptr;
    QAction* m_helpItem = nullptr;
    QAction* m_aboutItem = nullptr;
    QAction* m_exitItem = nullptr;
};
