// Writes a picture of every configuration window, each on sample data, into
// OUTDIR, for a person to review (scripts/screenshots runs it at 100 % and
// 200 %).
//
//   POSTWICK_CONFIG_DIR=EMPTY-SCRATCH-FOLDER pw-screenshots OUTDIR
//
// The windows read and write the configuration folder, so the tool insists on
// a folder of its own: one that is empty or does not exist yet. The user's
// configuration is never touched.

#include "configfolder.h"
#include "messageboxes.h"
#include "sampleconfig.h"
#include "windowshots.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Nothing waits for a person: every box is told on standard error and
// answered at once. A question gets No, since Ok is no answer to it.
class PrintingPresenter final : public MessageBoxes::Presenter
{
public:
    MessageBoxes::Answer present(const QString& text, MessageBoxes::Icon,
                                 MessageBoxes::Buttons buttons) override
    {
        std::fprintf(stderr, "pw-screenshots: message box: %s\n", qPrintable(text));
        return buttons == MessageBoxes::Buttons::YesNo ? MessageBoxes::Answer::No
                                                       : MessageBoxes::Answer::Ok;
    }
};

bool isScratchFolder(const QString& folder)
{
    const QDir dir(folder);
    return !dir.exists() ||
           dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pw-screenshots OUTDIR\n"
                             "  with POSTWICK_CONFIG_DIR set to an empty scratch folder\n");
        return 2;
    }
    if (qEnvironmentVariable("POSTWICK_CONFIG_DIR").isEmpty()) {
        std::fprintf(stderr, "pw-screenshots: POSTWICK_CONFIG_DIR is not set; it must name a "
                             "scratch folder, so that your configuration is left alone\n");
        return 2;
    }
    if (!isScratchFolder(ConfigFolder())) {
        std::fprintf(stderr,
                     "pw-screenshots: %s is not empty; POSTWICK_CONFIG_DIR must name an empty "
                     "scratch folder\n",
                     qPrintable(ConfigFolder()));
        return 2;
    }
    const QString outFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(outFolder)) {
        std::fprintf(stderr, "pw-screenshots: cannot create %s\n", qPrintable(outFolder));
        return 1;
    }

    PrintingPresenter presenter;
    MessageBoxes::SetPresenter(&presenter);
    SampleConfig sample;
    const bool ok = WriteSampleConfig(sample) && WindowShots(sample, outFolder).takeAll();
    MessageBoxes::SetPresenter(nullptr);
    return ok ? 0 : 1;
}
