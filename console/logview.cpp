/*
 * Keeps the console's list of log entries in step with the log file, through a LogFileReader that
 * hands over only the complete lines added since the last read. load() finds the file's name,
 * reads, and clears or trims the list so that it never holds more than MaxEntries rows. refresh()
 * and the one-second timer both go through load(); refresh() then selects the last row, while the
 * timer keeps the row that was selected. The buttons and a double-click step the selection or open
 * the selected entry in a LogEntryDialog, whose own buttons step the same selection.
 */
#include "logview.h"

#include "engineclient.h"
#include "logentrydialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Builds one of the icon buttons in the row; the picture comes from the program's resources under
// the given file name.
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

// The view is a child of `window` and goes with it; the list and the button row are children of
// the window, which lays them out.
LogView::LogView(const QDBusConnection& bus, QWidget* window)
    : QObject(window)
    , m_bus(bus)
    , m_window(window)
{
    // A row of picture buttons above the list.
    m_buttonRow = new QWidget(window);
    {
        auto* row = new QHBoxLayout(m_buttonRow);
        row->setContentsMargins(0, 0, 0, 0);
        m_previousButton =
            pictureButton(u"CmdPrev"_s, u"log-prev.svg"_s, u"Previous Log Message"_s, m_buttonRow);
        m_nextButton =
            pictureButton(u"CmdNext"_s, u"log-next.svg"_s, u"Next Log Message"_s, m_buttonRow);
        m_openButton =
            pictureButton(u"Command1"_s, u"log-view.svg"_s, u"View Log Message"_s, m_buttonRow);
        m_refreshButton =
            pictureButton(u"CmdRefresh"_s, u"log-refresh.svg"_s, u"Refresh"_s, m_buttonRow);
        m_autoRefreshButton =
            pictureButton(u"CmdAutoRefresh"_s, u"log-auto.svg"_s, u"Auto Refresh"_s, m_buttonRow);
        // Auto Refresh is a toggle: its checked state, read in applyAutoRefresh(), decides whether
        // the timer runs.
        m_autoRefreshButton->setCheckable(true);
        for (QToolButton* b :
             {m_previousButton, m_nextButton, m_openButton, m_refreshButton, m_autoRefreshButton})
            row->addWidget(b);
        row->addStretch();
    }
    m_list = new QListWidget(window);
    m_list->setObjectName(u"ListLogView"_s);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    m_autoRefreshTimer = new QTimer(this);
    m_autoRefreshTimer->setObjectName(u"TimerAutoRefresh"_s);
    m_autoRefreshTimer->setInterval(1000);
    m_autoRefreshTimer->setSingleShot(false);

    connect(m_previousButton, &QToolButton::clicked, this, &LogView::selectPrevious);
    connect(m_nextButton, &QToolButton::clicked, this, &LogView::selectNext);
    connect(m_openButton, &QToolButton::clicked, this, &LogView::openSelectedEntry);
    connect(m_refreshButton, &QToolButton::clicked, this, &LogView::refresh);
    connect(m_autoRefreshButton, &QToolButton::clicked, this, &LogView::applyAutoRefresh);
    // A double-click first makes the clicked row current, so it opens the entry that was clicked.
    connect(m_list, &QListWidget::itemDoubleClicked, this, &LogView::openSelectedEntry);
    connect(m_autoRefreshTimer, &QTimer::timeout, this, &LogView::autoRefreshTick);
}

LogView::~LogView() = default;

void LogView::setShown(bool shown)
{
    m_shown = shown;
    // Refresh is of use only while the log is in view, and the timer does its work while Auto
    // Refresh is on.
    m_refreshButton->setEnabled(shown && !m_autoRefreshButton->isChecked());
}

void LogView::load()
{
    // Unless a name was fixed by setFileName(), the engine is asked every time; a ClsGetLog is
    // made again when there is none or it reports itself not valid.
    if (!m_nameGiven) {
        if (!m_engineLog || !m_engineLog->isValid())
            m_engineLog = std::make_unique<ClsGetLog>(m_bus);
        // An engine that does not answer leaves the name as it was.
        const QString name = m_engineLog->GetTempLogFileName();
        if (!name.isEmpty())
            m_fileName = name;
    }
    if (m_fileName.isEmpty())
        return;
    // Setting the name resets the reader's position, so it is done only when the name has changed;
    // otherwise the reader goes on from where it stopped.
    if (m_reader.fileName() != m_fileName)
        m_reader.setFileName(m_fileName);

    QStringList lines;
    switch (m_reader.read(lines)) {
    case LogFileReader::Result::Unreadable:
        // Deleted between two runs of the agent: what was read stays.
        return;
    case LogFileReader::Result::Restarted:
        m_list->clear();
        break;
    case LogFileReader::Result::Appended:
        break;
    }
    if (lines.isEmpty())
        return;
    // For example, with 19998 rows and 5 new lines, excess is 19998 + 5 - 20000 = 3, and the 3
    // oldest rows go. A batch of at least MaxEntries lines replaces the whole list with its last
    // MaxEntries lines.
    if (lines.size() >= MaxEntries) {
        m_list->clear();
        lines = lines.mid(lines.size() - MaxEntries);
    } else {
        const int excess = m_list->count() + int(lines.size()) - MaxEntries;
        if (excess > 0)
            m_list->model()->removeRows(0, excess);
    }
    m_list->addItems(lines);
}

void LogView::selectEntry(int position)
{
    m_list->setCurrentRow(position);
    if (QListWidgetItem* item = m_list->item(position))
        m_list->scrollToItem(item);
}

void LogView::refresh()
{
    load();
    if (m_list->count() > 0)
        selectEntry(m_list->count() - 1);
}

void LogView::applyAutoRefresh()
{
    const bool on = m_autoRefreshButton->isChecked();
    if (on)
        m_autoRefreshTimer->start();
    else
        m_autoRefreshTimer->stop();
    m_refreshButton->setEnabled(!on && m_shown);
}

void LogView::autoRefreshTick()
{
    const int position = m_list->currentRow();
    load();
    // Lines only added leave the selection alone; a log read anew (the
    // engine made a new file) gets the same position again, if it has it.
    if (position >= 0 && m_list->currentRow() < 0 && m_list->count() > 0)
        m_list->setCurrentRow(std::min(position, m_list->count() - 1));
}

void LogView::stopAutoRefresh()
{
    m_autoRefreshTimer->stop();
    m_engineLog.reset();
}

void LogView::selectPrevious()
{
    if (m_list->count() == 0)
        return;
    // With no current row, currentRow() is -1: Previous gives max(-2, 0) = 0, and Next gives
    // min(0, count - 1) = 0, so both select the first entry.
    selectEntry(std::max(m_list->currentRow() - 1, 0));
}

void LogView::selectNext()
{
    if (m_list->count() == 0)
        return;
    selectEntry(std::min(m_list->currentRow() + 1, m_list->count() - 1));
}

QString LogView::selectedEntry() const
{
    const QListWidgetItem* item = m_list->currentItem();
    // A current item that is no longer selected counts as nothing selected.
    return item && item->isSelected() ? item->text() : QString();
}

void LogView::openSelectedEntry()
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item || !item->isSelected())
        return;
    // The dialog lives on the stack while exec() runs, so `this` in the step function stays valid
    // for as long as the dialog can call it.
    LogEntryDialog dialog(
        [this](int direction) -> QString {
            if (direction < 0)
                selectPrevious();
            else
                selectNext();
            return selectedEntry();
        },
        m_window);
    dialog.showEntry(item->text());
}
