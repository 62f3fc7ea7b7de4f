#pragma once

#include "logfilereader.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class ClsGetLog;
class QListWidget;
class QTimer;
class QToolButton;
class QWidget;

// The console's view of the engine's log: the list of its entries, read
// anew on request or every second, and the row of buttons above it that walk
// the entries, open one in a window of its own and refresh the list. The
// window it is built in lays the list and the row out.
class LogView : public QObject
{
    Q_OBJECT

public:
    // The list keeps at most this many entries, the newest; it stays within
    // the 16-bit positions of the list as well.
    static constexpr int MaxEntries = 20000;

    // Builds the list and its buttons in `window`; the log's name is asked
    // of the engine on `bus` at every load: the engine logs under a new name
    // when another file took the place of its log.
    LogView(const QDBusConnection& bus, QWidget* window);
    ~LogView() override;

    QListWidget* list() const { return m_list; }
    QWidget* buttonRow() const { return m_buttonRow; }

    // The log to read, instead of the one the engine names.
    void setFileName(const QString& fileName)
    {
        m_fileName = fileName;
        m_nameGiven = true;
    }

    // Whether the log is in view: Refresh is offered only then, and not while
    // the list refreshes itself.
    void setShown(bool shown);

    // Adds what the log has gained since the last read.
    void load();
    // Loads and selects the last entry.
    void refresh();
    void selectPrevious();
    void selectNext();
    // Opens the selected entry in a window of its own; nothing is selected,
    // nothing opens.
    void openSelectedEntry();
    // The selected entry's text; empty when nothing is selected.
    QString selectedEntry() const;

    // The console ends: the list refreshes itself no more, and lets go of
    // its object in the engine, so that the engine may end.
    void stopAutoRefresh();

private:
    void applyAutoRefresh();
    void autoRefreshTick();
    void selectEntry(int position);

    QDBusConnection m_bus;
    QWidget* m_window;
    QString m_fileName;
    bool m_nameGiven = false;               // by setFileName(): the engine is not asked
    std::unique_ptr<ClsGetLog> m_engineLog; // made when first needed
    LogFileReader m_reader;
    bool m_shown = false;

    QWidget* m_buttonRow = nullptr;
    QToolButton* m_previousButton = nullptr;
    QToolButton* m_nextButton = nullptr;
    QToolButton* m_openButton = nullptr;
    QToolButton* m_refreshButton = nullptr;
    QToolButton* m_autoRefreshButton = nullptr;
    QListWidget* m_list = nullptr;
    QTimer* m_autoRefreshTimer = nullptr;
};
