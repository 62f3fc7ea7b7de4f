/*
 * Checks HelpViewer in three ways. Each topic the windows ask for must resolve to an installed
 * page with a heading that links back to the contents. TopicFile must map a topic onto a file
 * inside a given folder. ShowTopic must reuse one visible viewer window. Topics come with
 * backslashes and in any letter case. The temporary-folder rows fix the matching: the exact name
 * first, else a case-blind match, never a folder and never a path out of the folder.
 */
#include "formcontrols.h"
#include "helpviewer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

using namespace Qt::StringLiterals;

class TestHelpViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyTopicHasItsPage_data();
    void everyTopicHasItsPage();
    void topicsStayInsideTheFolder_data();
    void topicsStayInsideTheFolder();
    void showsTheTopicInOneWindow();
};

void TestHelpViewer::everyTopicHasItsPage_data()
{
    QTest::addColumn<QString>("topic");
    // The topic names as the windows pass them, mixed case and separators included; each row is
    // named after its topic.
    for (const QString& topic :
         {u"Html\\Interface.htm"_s, u"Html\\ConfigGeral.htm"_s, u"html\\ConfigPerfis.htm"_s,
          u"Html\\PerfilMsgingUsar.htm"_s, u"Html\\CfgInboundFiles.htm"_s,
          u"Html\\CfgOutboundFiles.htm"_s, u"html\\ConteudoFileInf.htm"_s, u"html/index.htm"_s})
        QTest::newRow(qPrintable(topic)) << topic;
}

void TestHelpViewer::everyTopicHasItsPage()
{
    QFETCH(QString, topic);
    const QString file = HelpViewer::TopicFile(topic);
    QVERIFY2(!file.isEmpty(), qPrintable(HelpViewer::HelpFolder()));
    QFile page(file);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    QVERIFY(html.contains("<h1"));
    // Every page leads back to the contents.
    QVERIFY(topic.endsWith(u"index.htm"_s) || html.contains("index.htm"));
}

void TestHelpViewer::topicsStayInsideTheFolder_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("expected"); // relative to the folder; empty: none

    // Page.htm and page.htm both exist; a case-blind match is expected to give Page.htm, an exact
    // match the name as typed.
    QTest::newRow("letter case does not matter") << u"HTML\\PAGE.HTM"_s << u"html/Page.htm"_s;
    QTest::newRow("the exact name first") << u"html/page.htm"_s << u"html/page.htm"_s;
    QTest::newRow("forward slashes") << u"html/Page.htm"_s << u"html/Page.htm"_s;
    QTest::newRow("missing page") << u"html\\none.htm"_s << QString();
    QTest::newRow("a folder is no page") << u"html"_s << QString();
    // secret.htm exists two levels above help/html, so this row only fails if ".." is followed out
    // of the folder.
    QTest::newRow("no way up") << u"html\\..\\..\\secret.htm"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestHelpViewer::topicsStayInsideTheFolder()
{
    QFETCH(QString, topic);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"help/html"_s));
    for (const QString& name :
         {u"help/html/Page.htm"_s, u"help/html/page.htm"_s, u"secret.htm"_s}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString folder = dir.filePath(u"help"_s);
    // With a folder given, the result is that folder joined to the page by forward slashes, or an
    // empty string when no page fits.
    QCOMPARE(HelpViewer::TopicFile(topic, folder),
             expected.isEmpty() ? QString() : folder + u'/' + expected);
}

void TestHelpViewer::showsTheTopicInOneWindow()
{
    HelpViewer::ShowTopic(u"Html\\ConfigGeral.htm"_s);
    // The second topic must replace the first in the same window, not open another.
    HelpViewer::ShowTopic(u"html\\ConteudoFileInf.htm"_s);
    QList<QWidget*> viewers;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"HelpViewer"_s && widget->isVisible())
            viewers << widget;
    }
    QCOMPARE(viewers.size(), 1);
    auto* browser = control<QTextBrowser>(viewers.first(), u"HelpBrowser"_s);
    QVERIFY(browser->source().toLocalFile().endsWith(u"ConteudoFileInf.htm"_s));
    QVERIFY(!browser->toPlainText().isEmpty());

    // A missing topic is reported as text in the same browser.
    HelpViewer::ShowTopic(u"html\\none.htm"_s);
    QVERIFY(browser->toPlainText().contains(u"is not installed"_s));
}

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
