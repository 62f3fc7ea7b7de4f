/*
 * Finds and shows the help pages. HelpFolder picks the first candidate folder that holds the index
 * page, and TopicFile resolves a topic part by part to a file inside that folder. A single window,
 * reached through a guarded pointer, shows the page in a text browser. Open only forwards to the
 * replaceable Opener, which defaults to ShowTopic.
 */
#include "helpviewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

std::function<void(const QString& topic)> HelpViewer::Opener = &HelpViewer::ShowTopic;

namespace {

const QString IndexPage = u"html/index.htm"_s;

// A folder counts only if the index page resolves inside it, so a folder without the index page is
// passed over.
bool hasIndex(const QString& folder)
{
    return !folder.isEmpty() && !HelpViewer::TopicFile(IndexPage, folder).isEmpty();
}

} // namespace

void HelpViewer::Open(const QString& topic)
{
    if (Opener)
        Opener(topic);
}

QString HelpViewer::HelpFolder()
{
    // Taken relative to the program's own folder; when chosen, it is returned cleaned so that the
    // ".." is resolved.
    const QString installed = QCoreApplication::applicationDirPath() + u"/../share/postwick/help"_s;
    if (hasIndex(installed))
        return QDir::cleanPath(installed);
    const QString data = QStandardPaths::locate(
        QStandardPaths::GenericDataLocation, u"postwick/help"_s, QStandardPaths::LocateDirectory);
    if (hasIndex(data))
        return data;
    // When neither folder has the index, the source folder fixed at build time is returned without
    // a check, and showTopic then names it in its message.
    return QStringLiteral(POSTWICK_SOURCE_HELP_DIR);
}

QString HelpViewer::TopicFile(const QString& topic, const QString& folder)
{
    QString path = folder;
    // "Html\\ConfigGeral.htm" gives the parts "Html" and "ConfigGeral.htm". A topic made only of
    // separators gives no parts and so no file.
    const QStringList parts = QString(topic).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // A topic names a page under the folder and never leaves it.
        if (parts[i] == u"."_s || parts[i] == u".."_s)
            return {};
        // Every part but the last must match a folder, and the last must match a file.
        const bool last = i == parts.size() - 1;
        const QStringList entries =
            QDir(path).entryList(last ? QDir::Files : QDir::Dirs | QDir::NoDotAndDotDot);
        // The name as written first, so that two pages differing only in case
        // are each reachable.
        QString found;
        for (const QString& entry : entries) {
            if (entry == parts[i]) {
                found = entry;
                break;
            }
            // The first case-insensitive match is kept only until an exact match turns up, which
            // replaces it.
            if (found.isEmpty() && entry.compare(parts[i], Qt::CaseInsensitive) == 0)
                found = entry;
        }
        if (found.isEmpty())
            return {};
        path += u'/' + found;
    }
    return path;
}

HelpViewer::HelpViewer()
{
    setObjectName(u"HelpViewer"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Postwick Help"_s);

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* contents = new QPushButton(u"&Contents"_s, this);
    auto* back = new QPushButton(u"&Back"_s, this);
    auto* forward = new QPushButton(u"&Forward"_s, this);
    bar->addWidget(contents);
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addStretch(1);
    layout->addLayout(bar);

    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(u"HelpBrowser"_s);
    // Links to outside addresses open in the desktop's browser, not in the help window.
    m_browser->setOpenExternalLinks(true);
    layout->addWidget(m_browser);

    back->setEnabled(false);
    forward->setEnabled(false);
    // Back and Forward follow the browser's history and stay disabled until it has somewhere to
    // go.
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
    connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
    connect(contents, &QPushButton::clicked, this, [this] { showTopic(IndexPage); });

    // About 90 average characters wide and 40 lines tall in the current font.
    resize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 40);
}

void HelpViewer::showTopic(const QString& topic)
{
    const QString file = TopicFile(topic);
    if (file.isEmpty()) {
        // Naming the folder that was searched lets a missing page be traced to where help was
        // looked for.
        m_browser->setPlainText(u"The help page \""_s + topic +
                                u"\" is not installed. Help is looked for in: "_s + HelpFolder());
        return;
    }
    m_browser->setSource(QUrl::fromLocalFile(file));
}

void HelpViewer::ShowTopic(const QString& topic)
{
    // Becomes null once the window, which deletes itself on close, has been closed, so the next
    // topic builds a new one.
    static QPointer<HelpViewer> viewer;
    if (!viewer)
        viewer = new HelpViewer;
    viewer->showTopic(topic);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}
