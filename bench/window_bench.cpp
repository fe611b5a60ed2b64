// The reopening run pressed in the window, without a display: how long it
// takes and the longest time the window went without taking its events (a
// window that takes no events neither repaints nor answers).
//
//   RIAPERTURA_PREFIX=<installation> QT_QPA_PLATFORM=offscreen window_bench
//
// Every message box is answered with its default. Prints one line:
//   window run <seconds> s, longest pause <milliseconds> ms, <boxes> message boxes
// Exit 1 when the run did not end with the success message.

#include "FrmRiapri.h"
#include "MessageBoxes.h"
#include "ProcessSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

using namespace riapertura;

int main(int argc, char** argv) {
    setUpProcess(); // as the program itself does
    QApplication app(argc, argv);
    FrmRiapri window;
    window.show();
    MessageBoxes::setNextAnswers({}, true);

    // A tick every 5 ms: the gap between two ticks is a time without events.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QString during; // the progress line shown when the longest pause ended
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        if (gap > longest) {
            longest = gap;
            during = window.caption(Control::lblArt);
        }
        if (gap > 100 && qEnvironmentVariableIsSet("WINDOW_BENCH_PAUSES"))
            std::fprintf(stderr, "%lld ms before: %s / %s\n", static_cast<long long>(gap),
                         qPrintable(window.caption(Control::lblArt)),
                         qPrintable(window.items().isEmpty() ? QString() : window.items().back()));
    });

    double seconds = 0;
    QTimer::singleShot(0, [&] {
        tick.start();
        sinceTick.start();
        QElapsedTimer run;
        run.start();
        window.findChild<QPushButton*>(QStringLiteral("cmd"))->click();
        seconds = double(run.nsecsElapsed()) / 1e9;
        longest = std::max(longest, sinceTick.elapsed());
        app.quit();
    });
    app.exec();

    const auto& shown = MessageBoxes::shown();
    const bool succeeded =
        !shown.empty() &&
        shown.back().text == QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE");
    std::printf("window run %.3f s, longest pause %lld ms, %zu message boxes\n", seconds,
                static_cast<long long>(longest), shown.size());
    std::fprintf(stderr, "longest pause ended at: %s\n", qPrintable(during));
    return succeeded ? 0 : 1;
}
