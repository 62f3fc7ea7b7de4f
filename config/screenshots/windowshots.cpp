/*
 * Saves PNG pictures of the configuration windows: the main window's two tab pages, the profile
 * editor's three pages for a new profile and for an edited one, the layout editor before and after
 * loading a sample file, the messaging-profile list and its dialog, and the help viewer. takeAll
 * calls each step in turn. A failure goes through problem, which prints to stderr and clears m_ok,
 * so the remaining windows are still shot and takeAll returns false. Each picture is saved as
 * outFolder/name.png and its path is printed on stdout.
 */
#include "windowshots.h"

#include "auxvalues.h"
#include "filedialogs.h"
#include "frmconfigprf.h"
#include "frminffilecontens.h"
#include "frmmain.h"
#include "helpviewer.h"
#include "mailprofiledialog.h"
#include "mailprofilesform.h"
#include "mailprofilestore.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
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
    // Only openFileName gives an answer; the folder and save dialogs return an empty string.
    QString existingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QString openFileName(QWidget*, const QString&, const QString&, const QStringList&,
                         QString&) override
    {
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
    // install(nullptr) in the destructor puts the Qt dialogs back. Copying is deleted so that the
    // uninstall happens only once.
    explicit InstalledFileDialogs(FileDialogs& dialogs) { FileDialogs::install(&dialogs); }
    ~InstalledFileDialogs() { FileDialogs::install(nullptr); }
    InstalledFileDialogs(const InstalledFileDialogs&) = delete;
    InstalledFileDialogs& operator=(const InstalledFileDialogs&) = delete;
};

// Searches the window's descendants for the tab bar named tbsOptions.
QTabBar* tabBar(QWidget* window)
{
    return window->findChild<QTabBar*>(u"tbsOptions"_s);
}

} // namespace

WindowShots::WindowShots(const SampleConfig& sample, const QString& outFolder)
    : m_sample(sample)
    , m_outFolder(outFolder)
{}

bool WindowShots::takeAll()
{
    mainWindow();
    profileEditor();
    layoutEditor();
    mailProfiles();
    help();
    return m_ok;
}

void WindowShots::problem(const QString& text)
{
    std::fprintf(stderr, "pw-screenshots: %s\n", qPrintable(text));
    m_ok = false;
}

// Shows the window, waits until it is exposed, then lets it settle before grabbing it. Any failure
// goes through problem and nothing is saved.
void WindowShots::shoot(QWidget* window, const QString& name)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        problem(name + u": the window did not appear on the screen"_s);
        return;
    }
    // Let the layouts settle after a change of page or of contents.
    QTest::qWait(100);
    const QString file = m_outFolder + u'/' + name + u".png"_s;
    if (!window->grab().save(file, "PNG")) {
        problem(u"cannot write "_s + file);
        return;
    }
    // Flushed so that each path appears at once, even when stdout is a pipe.
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
}

void WindowShots::mainWindow()
{
    const auto form = FrmMain::Create();
    if (!form) {
        problem(u"the configuration window could not be opened"_s);
        return;
    }
    QTabBar* tabs = tabBar(form.get());
    const std::pair<int, QString> pages[] = {{0, u"frmmain-general"_s}, {1, u"frmmain-profiles"_s}};
    for (const auto& [page, name] : pages) {
        // Each page is selected before its picture is taken, so the file named for that page shows
        // it.
        tabs->setCurrentIndex(page);
        shoot(form.get(), name);
    }
    form->hide();
}

void WindowShots::profileEditor()
{
    const QString pages[] = {u"messaging"_s, u"inbound"_s, u"outbound"_s};
    const auto shootPages = [&](FrmConfigPrf* form, const QString& prefix) {
        QTabBar* tabs = tabBar(form);
        for (int page = 0; page < int(std::size(pages)); ++page) {
            tabs->setCurrentIndex(page);
            shoot(form, prefix + pages[page]);
        }
        form->hide();
    };

    // The temporary returned by CreateForAdd lives until the end of this statement, so the form
    // exists for the whole of shootPages.
    shootPages(FrmConfigPrf::CreateForAdd().get(), u"frmconfigprf-add-"_s);
    const auto edited = FrmConfigPrf::CreateForEdit(m_sample.editedRecord);
    if (!edited) {
        problem(u"the profile editor could not open profile "_s +
                QString::number(m_sample.editedRecord));
        return;
    }
    shootPages(edited.get(), u"frmconfigprf-edit-"_s);
}

void WindowShots::layoutEditor()
{
    // Called before the form is created.
    ResetAuxValues();
    const auto form = FrmInfFileContens::Create();
    // Typed in, as a person would, rather than handed over through AuxValues.
    const std::pair<QString, QString> layout[] = {
        {u"TxtAdressLin"_s, u"1"_s},     {u"TxtAdress1Sep"_s, u"To: "_s},
        {u"TxtAdress2Sep"_s, u";"_s},    {u"TxtFileLin"_s, u"2"_s},
        {u"TxtFile1Sep"_s, u"File: "_s}, {u"TxtFile2Sep"_s, u";"_s},
        {u"TxtSubjectLin"_s, u"3"_s},    {u"TxtSubject1Sep"_s, u"Subject: "_s},
        {u"TxtSubject2Sep"_s, u";"_s},   {u"TxtMsgLin"_s, u"4"_s},
        {u"TxtMsg1Sep"_s, u"Text: "_s},  {u"TxtMsg2Sep"_s, u";"_s}};
    for (const auto& [name, value] : layout) {
        auto* box = form->findChild<QLineEdit*>(name);
        // A missing box ends the layout editor's pictures, including the sample-file picture.
        if (!box) {
            problem(u"the layout editor has no box "_s + name);
            return;
        }
        box->setText(value);
    }
    shoot(form.get(), u"frminffilecontens-layout"_s);

    auto* sampleButton = form->findChild<QPushButton*>(u"CmdSampleFile"_s);
    if (!sampleButton) {
        problem(u"the layout editor has no button CmdSampleFile"_s);
        return;
    }
    SampleFileAnswer answer(m_sample.infoFile);
    // The answer stays installed through the click and the second picture, and is removed when
    // `installed` goes out of scope.
    const InstalledFileDialogs installed(answer);
    sampleButton->click();
    shoot(form.get(), u"frminffilecontens-sample"_s);
    form->hide();
}

void WindowShots::mailProfiles()
{
    MailProfilesForm form;
    shoot(&form, u"pwmailcfg-list"_s);

    MailProfileStore store;
    // An empty result means the profile could not be read; the list picture has already been taken
    // by then.
    const auto fields = store.load(m_sample.mailProfile);
    if (!fields) {
        problem(u"the messaging profile "_s + m_sample.mailProfile + u" cannot be read"_s);
        return;
    }
    MailProfileDialog dialog(store, m_sample.mailProfile, &form);
    dialog.setFields(*fields);
    shoot(&dialog, u"pwmailcfg-profile"_s);
    dialog.hide();
    form.hide();
}

void WindowShots::help()
{
    HelpViewer::ShowTopic(u"Html\\ConfigGeral.htm"_s);
    QWidget* viewer = nullptr;
    // The viewer is found by its object name among the top-level widgets; if several match, the
    // last one is taken.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == u"HelpViewer"_s)
            viewer = window;
    }
    if (!viewer) {
        problem(u"the help window did not open"_s);
        return;
    }
    shoot(viewer, u"helpviewer"_s);
    viewer->close();
}
