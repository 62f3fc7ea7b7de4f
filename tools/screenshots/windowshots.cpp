/*
 * Opens each configuration window in turn on the sample configuration, puts it on each page or
 * state to be pictured, and saves a grab of it through shoot(). Failures go through problem(),
 * which prints them and clears m_ok; the run goes on with the next window, so takeAll() reports a
 * failure only at the end. What would wait for a person or a desktop is replaced: the file dialogs
 * by SampleFileAnswer while the layout editor is shown, the tray backend by QuietTray while the
 * console is shown.
 */
#include "windowshots.h"

#include "aboutdialog.h"
#include "configurationwindow.h"
#include "consolewindow.h"
#include "engineclient.h"
#include "filedialogs.h"
#include "helpviewer.h"
#include "layouteditor.h"
#include "logview.h"
#include "mailprofiledialog.h"
#include "mailprofilestore.h"
#include "mailprofileswindow.h"
#include "pendinglayout.h"
#include "profileeditor.h"
#include "trayicon.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Answers the layout editor's "Sample file..." with one file.
class SampleFileAnswer final : public FileDialogs
{
public:
    explicit SampleFileAnswer(QString file)
        : m_file(std::move(file))
    {}
    // Gives an empty path for any folder request.
    QString existingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QString openFileName(QWidget*, const QString&, const QString&, const QStringList&, QString&,
                         bool) override
    {
        // The file given at construction, whatever folder or filters were asked for.
        return m_file;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QStringList&, QString&,
                         bool) override
    {
        return {};
    }

private:
    QString m_file;
};

// Installed for as long as it lives, whatever way the caller leaves.
class InstalledFileDialogs
{
public:
    // Installs the given dialogs; the destructor installs nullptr, not whatever was installed
    // before.
    explicit InstalledFileDialogs(FileDialogs& dialogs) { FileDialogs::install(&dialogs); }
    ~InstalledFileDialogs() { FileDialogs::install(nullptr); }
    InstalledFileDialogs(const InstalledFileDialogs&) = delete;
    InstalledFileDialogs& operator=(const InstalledFileDialogs&) = delete;
};

QTabBar* tabBar(QWidget* window)
{
    // Both the configuration window and the profile editor name their tab bar tbsOptions; null
    // when a window has none.
    return window->findChild<QTabBar*>(u"tbsOptions"_s);
}

// The console's tray icon as a desktop with a notification area shows it;
// the pictures are of the window.
class QuietTray final : public TrayBackend
{
public:
    void send(Request, const TrayIconRecord&) override {}
    // Reports itself available while send() drops every request, so the console acts as it does
    // beside a notification area without showing anything.
    bool available() const override { return true; }
};

} // namespace

WindowShots::WindowShots(const SampleConfig& sample, const QString& outFolder)
    : m_sample(sample)
    , m_outFolder(outFolder)
{}

bool WindowShots::takeAll()
{
    // Each step runs whatever the earlier ones did; a failure only clears m_ok.
    mainWindow();
    profileEditor();
    layoutEditor();
    mailProfiles();
    help();
    console();
    return m_ok;
}

void WindowShots::problem(const QString& text)
{
    std::fprintf(stderr, "pw-screenshots: %s\n", qPrintable(text));
    m_ok = false;
}

void WindowShots::shoot(QWidget* window, const QString& name)
{
    window->show();
    // The picture is taken only once the window is exposed; otherwise the grab could be blank.
    if (!QTest::qWaitForWindowExposed(window)) {
        problem(name + u": the window did not appear on the screen"_s);
        return;
    }
    // Let the layouts settle after a change of page or of contents.
    QTest::qWait(100);
    const QString file = m_outFolder + u'/' + name + u".png"_s;
    // grab() renders the widget itself, so other windows on top do not show in the picture.
    if (!window->grab().save(file, "PNG")) {
        problem(u"cannot write "_s + file);
        return;
    }
    // Each written path goes to standard output, flushed at once so a script reading the pipe sees
    // it without waiting for the end.
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
}

void WindowShots::mainWindow()
{
    const auto form = ConfigurationWindow::Create();
    if (!form) {
        problem(u"the configuration window could not be opened"_s);
        return;
    }
    QTabBar* tabs = tabBar(form.get());
    // Tab position and the file name its picture gets.
    const std::pair<int, QString> pages[] = {{0, u"configurationwindow-general"_s},
                                             {1, u"configurationwindow-profiles"_s}};
    for (const auto& [page, name] : pages) {
        tabs->setCurrentIndex(page);
        shoot(form.get(), name);
    }
    // Hidden before the form is destroyed at the end of the scope.
    form->hide();
}

void WindowShots::profileEditor()
{
    const QString pages[] = {u"messaging"_s, u"inbound"_s, u"outbound"_s};
    // Names are prefix plus page, e.g. "profileeditor-add-" and "inbound" give
    // profileeditor-add-inbound.png.
    const auto shootPages = [&](ProfileEditor* form, const QString& prefix) {
        QTabBar* tabs = tabBar(form);
        for (int page = 0; page < int(std::size(pages)); ++page) {
            tabs->setCurrentIndex(page);
            shoot(form, prefix + pages[page]);
        }
        form->hide();
    };

    // The add form is a temporary that lives until the end of this statement, so it is destroyed
    // right after its pages are taken.
    shootPages(ProfileEditor::CreateForAdd().get(), u"profileeditor-add-"_s);
    // Opened on the sample's edited record; when it fails, only the add pictures exist.
    const auto edited = ProfileEditor::CreateForEdit(m_sample.editedRecord);
    if (!edited) {
        problem(u"the profile editor could not open profile "_s +
                QString::number(m_sample.editedRecord));
        return;
    }
    shootPages(edited.get(), u"profileeditor-edit-"_s);
}

void WindowShots::layoutEditor()
{
    // Cleared so that the editor starts empty and what it shows comes only from the boxes typed
    // below.
    ResetPendingLayout();
    const auto form = LayoutEditor::Create();
    // Typed in, as a person would, rather than handed over through PendingLayout.
    const std::pair<QString, QString> layout[] = {
        {u"TxtAdressLin"_s, u"1"_s},     {u"TxtAdress1Sep"_s, u"To: "_s},
        {u"TxtAdress2Sep"_s, u";"_s},    {u"TxtFileLin"_s, u"2"_s},
        {u"TxtFile1Sep"_s, u"File: "_s}, {u"TxtFile2Sep"_s, u";"_s},
        {u"TxtSubjectLin"_s, u"3"_s},    {u"TxtSubject1Sep"_s, u"Subject: "_s},
        {u"TxtSubject2Sep"_s, u";"_s},   {u"TxtMsgLin"_s, u"4"_s},
        {u"TxtMsg1Sep"_s, u"Text: "_s},  {u"TxtMsg2Sep"_s, u";"_s}};
    // Stops at the first missing box, so neither layout picture is taken then.
    for (const auto& [name, value] : layout) {
        auto* box = form->findChild<QLineEdit*>(name);
        if (!box) {
            problem(u"the layout editor has no box "_s + name);
            return;
        }
        box->setText(value);
    }
    shoot(form.get(), u"layouteditor-layout"_s);

    auto* sampleButton = form->findChild<QPushButton*>(u"CmdSampleFile"_s);
    if (!sampleButton) {
        problem(u"the layout editor has no button CmdSampleFile"_s);
        return;
    }
    // Both live until the end of the function, so the installed dialogs answer while click() runs
    // and are removed whatever way the function ends.
    SampleFileAnswer answer(m_sample.infoFile);
    const InstalledFileDialogs installed(answer);
    // The click asks openFileName for a file and gets the sample information file written in the
    // outbound folder of orders.
    sampleButton->click();
    shoot(form.get(), u"layouteditor-sample"_s);
    form->hide();
}

void WindowShots::mailProfiles()
{
    MailProfilesWindow form;
    shoot(&form, u"pwmailcfg-list"_s);

    MailProfileStore store;
    // Loaded back from the store rather than taken from the sample, so the picture shows what was
    // saved.
    const auto fields = store.load(m_sample.mailProfile);
    if (!fields) {
        problem(u"the messaging profile "_s + m_sample.mailProfile + u" cannot be read"_s);
        return;
    }
    // The list window is the dialog's parent.
    MailProfileDialog dialog(store, m_sample.mailProfile, &form);
    dialog.setFields(*fields);
    shoot(&dialog, u"pwmailcfg-profile"_s);
    dialog.hide();
    form.hide();
}

void WindowShots::help()
{
    // The viewer is found afterwards by object name among the top-level windows; when several
    // match, the last one counts.
    HelpViewer::ShowTopic(u"Html\\ConfigGeral.htm"_s);
    QWidget* viewer = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == u"HelpViewer"_s)
            viewer = window;
    }
    if (!viewer) {
        problem(u"the help window did not open"_s);
        return;
    }
    shoot(viewer, u"helpviewer"_s);
    // Closed rather than hidden, unlike the other windows.
    viewer->close();
}

void WindowShots::console()
{
    // No engine answers on this bus: the console shows what it is told, and
    // the Active look is the one the engine's Running event gives it.
    TrayIcon::setBackendFactory([](TrayIcon*) { return std::make_unique<QuietTray>(); });
    // The bus path does not exist, so this connection reaches no engine.
    const QDBusConnection nowhere =
        QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"pw-screenshots"_s);
    {
        ConsoleWindow form(nowhere);
        shoot(&form, u"console-inactive"_s);
        // Set directly, as the engine's Running event would.
        form.agentSwitch()->applyAgentState(Running);
        QTest::qWait(250); // the first frame of the animation
        shoot(&form, u"console-active"_s);

        QTemporaryDir dir;
        // The temporary folder and the log in it are removed when the scope ends, after the
        // picture; if the file cannot be opened, the log view is pointed at a file that is not
        // there.
        QFile log(dir.filePath(u"PWQ0001.TMP"_s));
        if (log.open(QIODevice::WriteOnly)) {
            const char* const lines[] = {
                "09-12-2004 14:05:31 \xc2\xbb INFORMATION: Starting Postwick Agent",
                "09-12-2004 14:05:31 \xc2\xbb INFORMATION: Profile: Sales",
                "09-12-2004 14:05:32 \xc2\xbb INFORMATION: Processing File: /srv/out/ORDER.INF",
                "09-12-2004 14:05:33 \xc2\xbb INFORMATION: Message Successfully Sent",
                "09-12-2004 14:05:34 \xc2\xbb ERROR:       Attachment file not found: "
                "/srv/out/MISSING.DOC",
            };
            for (const char* line : lines)
                log.write(QByteArray(line) + "\r\n");
            log.close();
        }
        form.logView()->setFileName(log.fileName());
        // Clicking CmdViewLog shows the log that the log view was pointed at.
        form.findChild<QPushButton*>(u"CmdViewLog"_s)->click();
        shoot(&form, u"console-log"_s);
        // Set back to NotRunning before the form is hidden and destroyed.
        form.agentSwitch()->applyAgentState(NotRunning);
        form.hide();
    }
    {
        AboutDialog about;
        // Destroyed at the end of this block, before the tray factory is cleared.
        shoot(&about, u"about"_s);
    }
    // An empty factory replaces QuietTray once every window that used it is gone.
    TrayIcon::setBackendFactory({});
}
