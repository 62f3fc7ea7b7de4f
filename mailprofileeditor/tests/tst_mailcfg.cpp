/*
 * Qt Test cases that drive the store, the dialog and the list window against the configuration
 * folder, which init() deletes before each case. Refusals are tested by clicking OK and checking
 * the boxes that MessageBoxRecorder lists in `shown`, which field has focus, and that the file
 * bytes did not change. Saves are tested by reading the profile back through FindMailProfile and
 * through MailProfileStore::load. Widgets are found by object name with child(). The last case
 * fills a modal dialog from a zero-delay timer, because exec() blocks inside the click that opens
 * it.
 */
#include "configfolder.h"
#include "filemode.h"
#include "mailprofile.h"
#include "mailprofiledialog.h"
#include "mailprofilestore.h"
#include "mailprofileswindow.h"
#include "messageboxrecorder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// Lets QTest data columns carry the fields struct. QCOMPARE on it uses the defaulted operator==
// from the header.
Q_DECLARE_METATYPE(MailProfileFields)

namespace {

// A complete profile, IMAPS in and SMTP out on one host with the address as user name, that passes
// every check. Each refused row changes one thing in it, so exactly the intended problem comes
// first.
MailProfileFields imapProfile(const QString& name)
{
    MailProfileFields f;
    f.name = name;
    f.incomingKind = IncomingKind::Imaps;
    f.incomingHost = u"mail.example.com"_s;
    f.incomingUser = u"sales@example.com"_s;
    f.outgoingKind = OutgoingKind::Smtp;
    f.outgoingHost = u"mail.example.com"_s;
    f.outgoingUser = u"sales@example.com"_s;
    f.from = u"sales@example.com"_s;
    return f;
}

// A missing object name stops the run at once with that name in the message, instead of failing
// later on a null pointer.
template <typename T>
T* child(QWidget& parent, const QString& name)
{
    T* widget = parent.findChild<T*>(name);
    if (!widget)
        qFatal("no widget %s", qPrintable(name));
    return widget;
}

} // namespace

// The messaging-profile editor: what it refuses, what it writes, and that
// the engine reads back what it wrote.
class TestMailCfg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void refused_data();
    void refused();
    void saved_data();
    void saved();
    void editRenamesAndKeepsOthers();
    void fileIsPrivate();
    void failedWriteKeepsDialogOpen();
    void remove_data();
    void remove();
    void addThroughWindow();
};

void TestMailCfg::init()
{
    // Each case starts with no configuration folder at all, so every save must create the folder
    // and the file itself.
    QDir(ConfigFolder()).removeRecursively();
}

void TestMailCfg::refused_data()
{
    QTest::addColumn<MailProfileFields>("fields");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    auto row = [](const char* name, MailProfileFields f, const QString& text,
                  const QString& field) { QTest::newRow(name) << f << text << field; };
    // The name rows come first. "Sales" clashes because refused() saves a profile of that name
    // before opening the dialog.
    MailProfileFields f = imapProfile(QString());
    row("name empty", f, u"The profile name is required!"_s, u"TxtName"_s);
    f = imapProfile(u"  "_s);
    row("name only blanks", f, u"The profile name is required!"_s, u"TxtName"_s);
    f = imapProfile(u"Sales"_s);
    row("name already used", f, u"A messaging profile named \"Sales\" already exists!"_s,
        u"TxtName"_s);
    f = imapProfile(u"a/b"_s);
    row("slash would nest groups", f, u"The profile name cannot contain \"/\" or \"\\\"!"_s,
        u"TxtName"_s);
    // From here on the name x is unique and valid, so each row reaches the later check it is aimed
    // at.
    f = imapProfile(u"x"_s);
    f.incomingHost.clear();
    row("incoming server missing", f, u"The incoming server is required!"_s, u"TxtIncomingHost"_s);
    f = imapProfile(u"x"_s);
    f.incomingHost = u"mail example.com"_s;
    row("incoming server not a host name", f, u"The incoming server name is not valid!"_s,
        u"TxtIncomingHost"_s);
    f = imapProfile(u"x"_s);
    f.outgoingHost.clear();
    row("outgoing server missing", f, u"The outgoing server is required!"_s, u"TxtOutgoingHost"_s);
    f = imapProfile(u"x"_s);
    f.incomingKind = IncomingKind::Maildir;
    f.incomingFolder = u"mail/in"_s;
    row("incoming folder relative", f, u"The incoming mail folder must be an absolute path!"_s,
        u"TxtIncomingFolder"_s);
    f = imapProfile(u"x"_s);
    f.outgoingKind = OutgoingKind::Maildir;
    f.outgoingFolder.clear();
    row("outgoing folder missing", f, u"The outgoing mail folder must be an absolute path!"_s,
        u"TxtOutgoingFolder"_s);
    // Both kinds set to None pass both side checks, so the refusal comes from the combined check
    // and points at the incoming kind combo.
    f = imapProfile(u"x"_s);
    f.incomingKind = IncomingKind::None;
    f.outgoingKind = OutgoingKind::None;
    row("neither incoming nor outgoing", f,
        u"The profile needs incoming mail, outgoing mail or both!"_s, u"CboIncomingKind"_s);
    f = imapProfile(u"x"_s);
    f.from.clear();
    row("sends without sender", f, u"The sender address is required to send mail!"_s, u"TxtFrom"_s);
    // The display form with a name in angle brackets is refused; only a bare address is accepted.
    f = imapProfile(u"x"_s);
    f.from = u"Sales <sales@example.com>"_s;
    row("sender not a bare address", f, u"The sender address is not valid!"_s, u"TxtFrom"_s);
    f = imapProfile(u"x"_s);
    f.outgoingKind = OutgoingKind::None;
    f.from = u"sales"_s;
    row("receive only, sender given but wrong", f, u"The sender address is not valid!"_s,
        u"TxtFrom"_s);
    f = imapProfile(u"x"_s);
    // A user name holding CR LF and further text must be refused, not percent-encoded into the
    // URL.
    f.incomingUser = u"sales\r\nA1 DELETE INBOX"_s;
    row("incoming user with a line break", f, u"The incoming user name cannot hold a line break!"_s,
        u"TxtIncomingUser"_s);
    f = imapProfile(u"x"_s);
    f.outgoingUser = u"sales\nRSET"_s;
    row("outgoing user with a line feed", f, u"The outgoing user name cannot hold a line break!"_s,
        u"TxtOutgoingUser"_s);
    f = imapProfile(u"x"_s);
    // The expected text is CheckProxy's own message, passed on unchanged.
    f.proxy = u"proxy.example.com:3128"_s;
    row("proxy without a scheme", f,
        u"Proxy is not a proxy address (http, https, socks4, socks4a, socks5 or socks5h, with a "
        u"host): proxy.example.com:3128"_s,
        u"TxtProxy"_s);
}

// Each refusal must show exactly one exclamation box, keep the dialog open, focus the field the
// row names, and leave the file byte for byte as it was.
void TestMailCfg::refused()
{
    QFETCH(MailProfileFields, fields);
    QFETCH(QString, text);
    QFETCH(QString, field);

    MailProfileStore store;
    QVERIFY(store.save(imapProfile(u"Sales"_s)));
    // The bytes are read before the click, so the comparison at the end catches any rewrite that
    // changed the file.
    const QByteArray before = [] {
        QFile file(MailProfilesFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    MessageBoxRecorder boxes;
    MailProfileDialog dialog(store, {});
    dialog.setFields(fields);
    // The dialog is shown so that focusWidget can report the field it selected.
    dialog.show();
    child<QPushButton>(dialog, u"CmdOK"_s)->click();

    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.at(0).text, text);
    QCOMPARE(boxes.shown.at(0).icon, MessageBoxes::Icon::Exclamation);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.focusWidget());
    QCOMPARE(dialog.focusWidget()->objectName(), field);
    QFile file(MailProfilesFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// Each row pairs fields with the exact fully encoded URLs that FindMailProfile must read back; an
// empty string means no URL for that side.
void TestMailCfg::saved_data()
{
    QTest::addColumn<MailProfileFields>("fields");
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<QString>("outgoing");

    MailProfileFields f = imapProfile(u"Sales"_s);
    // Port 0 in imapProfile becomes 993 and 587. The '@' in the user name is written as %40, so it
    // is not read as the user/host separator.
    QTest::newRow("address as user is percent-encoded, default ports")
        << f << u"imaps://sales%40example.com@mail.example.com:993"_s
        << u"smtp://sales%40example.com@mail.example.com:587"_s;

    f = imapProfile(u"Pop"_s);
    f.incomingKind = IncomingKind::Pop3;
    f.incomingUser = u"john"_s;
    f.outgoingKind = OutgoingKind::Smtps;
    f.outgoingUser.clear();
    // An empty outgoing user leaves no user part at all, not a bare '@' before the host.
    QTest::newRow("POP3 and SMTPS default ports, no user to send")
        << f << u"pop3://john@mail.example.com:110"_s << u"smtps://mail.example.com:465"_s;

    f = imapProfile(u"Pop secure"_s);
    f.incomingKind = IncomingKind::Pop3s;
    f.outgoingKind = OutgoingKind::None;
    f.from.clear();
    QTest::newRow("receive only needs no sender")
        << f << u"pop3s://sales%40example.com@mail.example.com:995"_s << QString();

    f = imapProfile(u"Plain"_s);
    f.incomingKind = IncomingKind::Imap;
    f.incomingPort = 1143;
    f.incomingUser = u"a:b"_s;
    // The colon is written as %3A, so it is not read as a user:password separator. The port 1143
    // is kept because it is above 0.
    QTest::newRow("own port, colon in user")
        << f << u"imap://a%3Ab@mail.example.com:1143"_s
        << u"smtp://sales%40example.com@mail.example.com:587"_s;

    f = imapProfile(u"Folders"_s);
    f.incomingKind = IncomingKind::Maildir;
    f.incomingFolder = u"/var/mail/in box/"_s;
    f.outgoingKind = OutgoingKind::Maildir;
    f.outgoingFolder = u"/var/mail/out"_s;
    // The trailing slash is cleaned away and the blank written as %20. saved() cleans the expected
    // incoming folder the same way before comparing with load.
    QTest::newRow("maildir both ways, blank in path")
        << f << u"maildir:///var/mail/in%20box"_s << u"maildir:///var/mail/out"_s;

    f = imapProfile(u"sales"_s);
    f.tlsVerify = false;
    f.allowPlainText = true;
    f.caFile = u"/etc/ca.pem"_s;
    f.timeoutSeconds = 90;
    f.displayName = u"J\u00f6rg"_s;
    f.proxy = u"socks5h://proxy.example.com:1080"_s;
    // A Sales profile is already saved by saved(), so this row passes only because the clash check
    // is case-sensitive. It also fills every optional key, including a non-ASCII display name.
    QTest::newRow("name differing only in case is another profile, with a proxy")
        << f << u"imaps://sales%40example.com@mail.example.com:993"_s
        << u"smtp://sales%40example.com@mail.example.com:587"_s;
}

void TestMailCfg::saved()
{
    QFETCH(MailProfileFields, fields);
    QFETCH(QString, incoming);
    QFETCH(QString, outgoing);

    MailProfileStore store;
    MailProfileFields other = imapProfile(u"Sales"_s);
    other.displayName = u"the other one"_s;
    // Skipped for the row named Sales, which would otherwise clash with the profile under test.
    if (fields.name != other.name)
        QVERIFY(store.save(other));

    MessageBoxRecorder boxes;
    MailProfileDialog dialog(store, {});
    dialog.setFields(fields);
    // Read from the dialog before OK, so the comparison with load covers the dialog's own view of
    // the fields as well as the store.
    const MailProfileFields entered = dialog.fields();
    child<QPushButton>(dialog, u"CmdOK"_s)->click();
    // The first recorded box, if any, is printed as the failure text.
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.shown.value(0).text));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.savedName(), fields.name);

    QString problem;
    const auto profile = FindMailProfile(fields.name, problem);
    QVERIFY2(profile, qPrintable(problem));
    QCOMPARE(profile->incoming.toString(QUrl::FullyEncoded), incoming);
    QCOMPARE(profile->outgoing.toString(QUrl::FullyEncoded), outgoing);
    QCOMPARE(profile->from, fields.from);
    QCOMPARE(profile->displayName, fields.displayName);
    QCOMPARE(profile->tlsVerify, fields.tlsVerify);
    QCOMPARE(profile->allowPlainText, fields.allowPlainText);
    QCOMPARE(profile->caFile, fields.caFile);
    QCOMPARE(profile->timeoutSeconds, fields.timeoutSeconds);
    QCOMPARE(profile->proxy.toString(), fields.proxy);

    // Opened again for editing, it shows what was entered.
    MailProfileFields expected = entered;
    // Only the incoming folder needs cleaning here: the one row with folders has an outgoing
    // folder that is already clean.
    if (!expected.incomingFolder.isEmpty())
        expected.incomingFolder = QDir::cleanPath(expected.incomingFolder);
    QCOMPARE(store.load(fields.name), std::optional(expected));
    // The other profile is untouched.
    if (fields.name != other.name)
        QCOMPARE(store.load(other.name)->displayName, other.displayName);
}

// Saves Sales under its own name, then renames it to Sales desk and sets outgoing to None. The old
// group must go, Support must stay exactly as it was, and no earlier Outgoing key may survive the
// rewrite.
void TestMailCfg::editRenamesAndKeepsOthers()
{
    MailProfileStore store;
    QVERIFY(store.save(imapProfile(u"Sales"_s)));
    QVERIFY(store.save(imapProfile(u"Support"_s)));
    const auto support = store.load(u"Support"_s);

    MessageBoxRecorder boxes;
    {
        // Saving under its own name is no clash.
        MailProfileDialog dialog(store, u"Sales"_s);
        dialog.setFields(*store.load(u"Sales"_s));
        child<QPushButton>(dialog, u"CmdOK"_s)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    {
        MailProfileDialog dialog(store, u"Sales"_s);
        dialog.setFields(*store.load(u"Sales"_s));
        child<QLineEdit>(dialog, u"TxtName"_s)->setText(u"Sales desk"_s);
        child<QComboBox>(dialog, u"CboOutgoingKind"_s)->setCurrentIndex(0); // None
        child<QPushButton>(dialog, u"CmdOK"_s)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.shown.value(0).text));
    QCOMPARE(store.names(), (QStringList{u"Sales desk"_s, u"Support"_s}));
    QCOMPARE(store.load(u"Support"_s), support);
    QString problem;
    const auto renamed = FindMailProfile(u"Sales desk"_s, problem);
    QVERIFY2(renamed, qPrintable(problem));
    // The outgoing key of the earlier version does not linger.
    QVERIFY(renamed->outgoing.isEmpty());
}

// A fresh save must give 0700 on the folder and 0600 on the file, and a later save must narrow the
// file again after it was widened by hand.
void TestMailCfg::fileIsPrivate()
{
    MailProfileStore store;
    QVERIFY(store.save(imapProfile(u"Sales"_s)));
    QCOMPARE(FileMode(ConfigFolder()), 0700);
    QCOMPARE(FileMode(MailProfilesFilePath()), 0600);

    // A file made by hand with looser bits is private again after a save.
    QVERIFY(QFile::setPermissions(MailProfilesFilePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QVERIFY(store.save(imapProfile(u"Support"_s)));
    QCOMPARE(FileMode(MailProfilesFilePath()), 0600);
}

void TestMailCfg::failedWriteKeepsDialogOpen()
{
    // A folder where the file should be: nothing can be written there.
    QVERIFY(EnsureConfigFolder());
    QVERIFY(QDir().mkpath(MailProfilesFilePath()));

    MessageBoxRecorder boxes;
    MailProfileStore store;
    MailProfileDialog dialog(store, {});
    dialog.setFields(imapProfile(u"Sales"_s));
    dialog.show();
    child<QPushButton>(dialog, u"CmdOK"_s)->click();

    // The fields pass every check, so the one box is the Critical write error, and the dialog
    // stays open and not accepted.
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.at(0).text, u"Error writing the messaging profiles!"_s);
    QCOMPARE(boxes.shown.at(0).icon, MessageBoxes::Icon::Critical);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.result() != QDialog::Accepted);
}

void TestMailCfg::remove_data()
{
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("yes removes it") << MessageBoxes::Answer::Yes << QStringList{u"Support"_s};
    QTest::newRow("no keeps it") << MessageBoxes::Answer::No
                                 << QStringList{u"Sales"_s, u"Support"_s};
}

// Removes the first row through the window. The recorder gives the row's answer to the
// confirmation, and both the file and the list must show the profiles that are left afterwards.
void TestMailCfg::remove()
{
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(QStringList, left);

    MailProfileStore store;
    QVERIFY(store.save(imapProfile(u"Sales"_s)));
    QVERIFY(store.save(imapProfile(u"Support"_s)));
    const auto support = store.load(u"Support"_s);

    MessageBoxRecorder boxes(answer);
    MailProfilesWindow form;
    auto* list = child<QListWidget>(form, u"LstMailProfiles"_s);
    // Row 0 is Sales because names() sorts the list.
    list->setCurrentRow(0);
    QCOMPARE(list->currentItem()->text(), u"Sales"_s);
    child<QPushButton>(form, u"CmdRemove"_s)->click();

    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.at(0).text, u"Remove the messaging profile \"Sales\"?"_s);
    QCOMPARE(boxes.shown.at(0).icon, MessageBoxes::Icon::Question);
    QCOMPARE(boxes.shown.at(0).buttons, MessageBoxes::Buttons::YesNo);
    QCOMPARE(store.names(), left);
    QCOMPARE(list->count(), left.size());
    // Whatever the answer, the Support profile must load unchanged.
    QCOMPARE(store.load(u"Support"_s), support);
}

void TestMailCfg::addThroughWindow()
{
    MessageBoxRecorder boxes;
    MailProfilesWindow form;
    form.show();
    bool filled = false;
    // Runs once the modal loop of exec() has started, fills the add dialog and clicks OK. Any
    // other modal widget is rejected, so the test cannot hang waiting on it.
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != u"DlgMailProfile") {
            if (dialog)
                dialog->reject();
            return;
        }
        child<QLineEdit>(*dialog, u"TxtName"_s)->setText(u"Archive"_s);
        auto* kind = child<QComboBox>(*dialog, u"CboIncomingKind"_s);
        // The kind is chosen by its text, so the test does not depend on the order of the combo's
        // entries.
        kind->setCurrentIndex(kind->findText(u"Maildir folder"_s));
        child<QLineEdit>(*dialog, u"TxtIncomingFolder"_s)->setText(u"/srv/archive"_s);
        filled = true;
        child<QPushButton>(*dialog, u"CmdOK"_s)->click();
    });
    child<QPushButton>(form, u"CmdAdd"_s)->click();

    // `filled` proves the timer found the dialog. The current row then shows that reload selected
    // the saved name.
    QVERIFY(filled);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.shown.value(0).text));
    auto* list = child<QListWidget>(form, u"LstMailProfiles"_s);
    QVERIFY(list->currentItem());
    QCOMPARE(list->currentItem()->text(), u"Archive"_s);
    QString problem;
    const auto profile = FindMailProfile(u"Archive"_s, problem);
    QVERIFY2(profile, qPrintable(problem));
    // The folder is read back through FindMailProfile, the file's other reader, as the plain path
    // that was typed.
    QCOMPARE(profile->incoming.path(), u"/srv/archive"_s);
}

QTEST_MAIN(TestMailCfg)
#include "tst_mailcfg.moc"
