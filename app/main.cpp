/*
 * Reads the arguments once, then does one of three things. It answers at once (usage, version, or
 * a one-line refusal that returns kExitRefused), runs the batch under a QCoreApplication with no
 * display, or shows the window under a QApplication. setUpProcess runs before any of them.
 */
#include "Batch.h"
#include "FrmRiapri.h"
#include "ProcessSetup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

int main(int argc, char* argv[]) {
    riapertura::setUpProcess();
    using riapertura::CommandLine;
    QStringList arguments;
    // argv[0] is skipped; each argument is decoded with the local 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine options = riapertura::parseCommandLine(arguments);

    switch (options.mode) {
    case CommandLine::Mode::Help:
        std::fputs(riapertura::usage().toUtf8().constData(), stdout);
        return 0;
    case CommandLine::Mode::Version:
        std::printf("riapertura %s (esercizio %d -> %d)\n", RIAPERTURA_VERSION, RIAPERTURA_OLD_YEAR,
                    RIAPERTURA_NEW_YEAR);
        return 0;
    case CommandLine::Mode::Invalid:
        // One line, as other programs refuse theirs; the options are in --help.
        std::fprintf(stderr, "riapertura: %s; vedere riapertura --help\n",
                     options.error.toUtf8().constData());
        return riapertura::kExitRefused;
    case CommandLine::Mode::Batch: {
        QCoreApplication app(argc, argv);
        return riapertura::runBatch(options);
    }
    case CommandLine::Mode::Window:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Riapertura archivi"));
    // The standard buttons in Italian, when Qt's translations are installed.
    QTranslator qtItalian;
    if (qtItalian.load(QStringLiteral("qtbase_it"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtItalian);
    // Built after qtItalian, so it is destroyed first and the translator outlives it.
    riapertura::FrmRiapri window;
    window.show();
    const int rc = QApplication::exec();
    // A nonzero exit code recorded by the window takes precedence over the event loop's return
    // value.
    return window.exitCode() ? window.exitCode() : rc;
}
