// Prepares the demonstration of the embedded default in one folder: global
// settings, a profile, and a messaging profile whose mail goes into a local
// maildir that is also its inbox, so that the message sent comes back.
//
//   pw-demo-config FOLDER [PASSWORD]
//
// Then, with POSTWICK_CONFIG_DIR=FOLDER/config, one run of the agent sends
// FOLDER/out/ORDER.INF with its attachment and writes what comes back into
// FOLDER/in. PASSWORD, none by default, is the profile's password, for when
// its messaging profile is made to log on to a server instead.

#include "demolayout.h"
#include "mailprofile.h"
#include "passwordscrambler.h"
#include "profilefile.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool write(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: pw-demo-config FOLDER [PASSWORD]\n");
        return 2;
    }
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString config = root + u"/config"_s;
    qputenv("POSTWICK_CONFIG_DIR", QFile::encodeName(config));
    for (const QString& sub :
         {u"config"_s, u"out"_s, u"in"_s, u"mail/tmp"_s, u"mail/new"_s, u"mail/cur"_s}) {
        if (!QDir().mkpath(root + u'/' + sub)) {
            std::fprintf(stderr, "pw-demo-config: cannot create %s\n", qPrintable(root));
            return 1;
        }
    }

    using namespace SettingsStore;
    const QString profiles = config + u"/PWick2Pf.cfg"_s;
    bool ok = WriteValue(AppSettings, AppPath, config) &&
              WriteValue(GlobalConfig, ProfilesConfigFile, profiles) &&
              WriteValue(GlobalConfig, AutoExit, u"-1"_s) &&
              WriteValue(GlobalConfig, ShowErrorMsgs, u"0"_s) &&
              WriteValue(GlobalConfig, UseLogFile, u"1"_s) &&
              WriteValue(GlobalConfig, LogFileName, root + u"/agent.log"_s);

    ok = ok && write(MailProfilesFilePath(),
                     (u"[Demo]\nIncoming=maildir://"_s + root + u"/mail\nOutgoing=maildir://"_s +
                      root + u"/mail\nFrom=orders@demo.example\nDisplayName=Order desk\n"_s)
                         .toUtf8());

    ProfileRecord p;
    p.Active = Flag::True;
    p.ProfileName = "Demo";
    p.Password = PasswordScrambler::ScrambleText(argc == 3 ? QByteArrayView(argv[2]) : "");
    p.InboundDir = QFile::encodeName(root + u"/in"_s);
    p.CreateResultFiles = Flag::True;
    p.InboundFileType = "*.TXT";
    p.ResultFileType = "*.RES";
    p.OutboundDir = QFile::encodeName(root + u"/out"_s);
    p.InfoFileType = "*.INF";
    p.RenamedFileType = "*.PRC";
    SetDemoLayout(p);
    QFile::remove(profiles);
    ok = ok && ProfileFile(profiles).create() && ProfileFile(profiles).append(p);

    ok = ok && write(root + u"/out/report.pdf"_s, "%PDF-1.4 a tiny stand-in for a report\n") &&
         write(root + u"/out/ORDER.INF"_s, "To: sales@demo.example;\n"
                                           "File: report.pdf;\n"
                                           "Subject: Order 42;\n"
                                           "Text: Please find the report attached.;\n");
    if (!ok) {
        std::fprintf(stderr, "pw-demo-config: cannot write the demonstration in %s\n",
                     qPrintable(root));
        return 1;
    }
    return 0;
}
