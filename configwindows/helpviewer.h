#pragma once

#include "configwindows_export.h"

#include <QString>
#include <QWidget>

#include <functional>

class QTextBrowser;

// The help window: the installed help pages, opened by topic. A topic is a
// page's path under the help folder as the windows name it
// ("Html\ConfigGeral.htm"): "\" and "/" both separate, and letter case does
// not matter. One help window per process, raised again for each topic.
class CONFIGWINDOWS_EXPORT HelpViewer : public QWidget
{
    Q_OBJECT

public:
    // What F1 and the Help buttons of every window call. By default
    // ShowTopic; tests record the topics instead. Empty: help does nothing.
    static std::function<void(const QString& topic)> Opener;
    static void Open(const QString& topic);

    static void ShowTopic(const QString& topic);

    // The folder that holds the pages: beside the programs when installed
    // (<prefix>/share/postwick/help), else in the data folders of the
    // desktop, else the source tree the programs were built from.
    static QString HelpFolder();
    // The page of `topic` inside `folder`; empty when there is none. Only
    // pages inside the folder are found.
    static QString TopicFile(const QString& topic, const QString& folder = HelpFolder());

private:
    HelpViewer();
    void showTopic(const QString& topic);

    QTextBrowser* m_browser = nullptr;
};
