// The reopening run pressed in the window, without a display, once the window
// is shown: how long it takes and the longest time the window went without
// taking its events (a window that takes no events neither repaints nor answers).
//
//   RIAPERTURA_PREFIX=<installation> QT_QPA_PLATFORM=offscreen window_bench
//
// Every message box is answered with its default. Prints one line:
//   window run <seconds> s, longest pause <milliseconds> ms, <boxes> message boxes
// Exit 1 when the run did not end with the success message.
// WINDOW_BENCH_PAUSES=1 also prints each pause over 100 ms with the progress
// line it ended on and, for each one over 80 ms, where the window's thread
// was waiting (kernel wait channel and stacks).

#include "FrmRiapri.h"
#include "MessageBoxes.h"
#include "ProcessSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace riapertura;

namespace {

// With WINDOW_BENCH_PAUSES set, a watchdog shows where the window's thread is
// when it has gone 80 ms without events: its state and kernel wait channel,
// and its own stack (printed by the thread itself, from a signal).
std::atomic<long long> lastTickNs{0};
std::atomic<bool> watching{false};

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void printStack(int) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, 2);
    const char end[] = "--\n";
    (void)!write(2, end, sizeof end - 1);
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void watch(pthread_t window, pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
    long long reported = 0;
    while (watching) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long long tick = lastTickNs;
        const long long gap = (nowNs() - tick) / 1000000;
        if (tick == 0 || gap < 80 || tick == reported)
            continue;
        reported = tick;
        const std::string stat = firstLine(task + "stat");
        const auto close = stat.rfind(')');
        std::fprintf(stderr, "watchdog: %lld ms without events, state %c, wchan %s\n", gap,
                     close == std::string::npos ? '?' : stat[close + 2],
                     firstLine(task + "wchan").c_str());
        std::ifstream kernel(task + "stack");
        for (std::string line; std::getline(kernel, line);)
            std::fprintf(stderr, "  k %s\n", line.c_str());
        pthread_kill(window, SIGUSR2);
    }
}

} // namespace

int main(int argc, char** argv) {
    setUpProcess(); // as the program itself does
    QApplication app(argc, argv);
    FrmRiapri window;
    window.show();
    // A user presses the button of a window already on the screen: its first
    // paint (the backing store made, every control drawn) is not part of the run.
    QElapsedTimer sinceShown;
    sinceShown.start();
    while ((!window.windowHandle() || !window.windowHandle()->isExposed()) &&
           sinceShown.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 10);
    app.processEvents();
    MessageBoxes::setNextAnswers({}, true);

    // A tick every 5 ms: the gap between two ticks is a time without events.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QString during; // the progress line shown when the longest pause ended
    QObject::connect(&tick, &QTimer::timeout, [&] {
        lastTickNs = nowNs();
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

    std::thread watchdog;
    if (qEnvironmentVariableIsSet("WINDOW_BENCH_PAUSES")) {
        std::signal(SIGUSR2, printStack);
        watching = true;
        watchdog = std::thread(watch, pthread_self(), gettid());
    }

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
    watching = false;
    if (watchdog.joinable())
        watchdog.join();

    const auto& shown = MessageBoxes::shown();
    const bool succeeded =
        !shown.empty() &&
        shown.back().text == QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE");
    std::printf("window run %.3f s, longest pause %lld ms, %zu message boxes\n", seconds,
                static_cast<long long>(longest), shown.size());
    std::fprintf(stderr, "longest pause ended at: %s\n", qPrintable(during));
    return succeeded ? 0 : 1;
}
