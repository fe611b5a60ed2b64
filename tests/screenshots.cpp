// The README's pictures: the window's confirmation with its preview, the
// report after a run, the window at the end, and the verification of the
// opening, on a sample installation.
// Run under a display (scripts/screenshots.sh uses Xvfb); writes PNG files
// into the folder given as its argument.

#include "FrmRiapri.h"
#include "MessageBoxes.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

using namespace riapertura;

namespace {

// Answers every message box with its default button, after taking a picture
// of the first one that has details (the confirmation with its preview).
void answerBoxes(const QString& folder, bool& previewTaken) {
    QTimer::singleShot(150, [folder, &previewTaken] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!previewTaken && !box->detailedText().isEmpty()) {
                box->grab().save(folder + QStringLiteral("/preview.png"));
                previewTaken = true;
            }
            if (QAbstractButton* b = box->defaultButton())
                b->click();
            else
                box->accept();
        }
        answerBoxes(folder, previewTaken);
    });
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTranslator italian;
    if (italian.load(QStringLiteral("qtbase_it"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&italian);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots FOLDER\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QTemporaryDir prefix;
    qputenv("RIAPERTURA_PREFIX", prefix.path().toLocal8Bit());
    if (QProcess::execute(QStringLiteral(RIAPERTURA_SAMPLE_TOOL),
                          {QStringLiteral("--prefix"), prefix.path(), QStringLiteral("--companies"),
                           QStringLiteral("1,3,4"), QStringLiteral("--articles"),
                           QStringLiteral("2000"), QStringLiteral("--movements"),
                           QStringLiteral("20000")}) != 0)
        return 1;
    // A day of the new year, so that the run button is enabled.
    clock::set(QDateTime(QDate(archive::newYear().toInt(), 1, 15), QTime(18, 30)));

    FrmRiapri window;
    window.show();
    bool previewTaken = false;
    bool reportTaken = false;
    bool verificationTaken = false;
    answerBoxes(folder, previewTaken);
    QTimer::singleShot(300, &window, [&] {
        window.cmd_Click();
        QTimer::singleShot(300, &window, [&] {
            window.grab().save(folder + QStringLiteral("/window.png"));
            if (QDialog* report = window.reportDialog())
                reportTaken = report->grab().save(folder + QStringLiteral("/report.png"));
            window.verify();
            QTimer::singleShot(300, &window, [&] {
                if (QDialog* result = window.reportDialog())
                    verificationTaken =
                        result->grab().save(folder + QStringLiteral("/verification.png"));
                app.quit();
            });
        });
    });
    app.exec();
    return previewTaken && reportTaken && verificationTaken ? 0 : 1;
}
