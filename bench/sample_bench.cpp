// Writing one company's sample installation, up to 100,000 articles and
// 2,000,000 movements: the tool run as a process into a fresh prefix.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The tool is built beside the benchmarks: <build>/tools/riapertura-sample.
QString toolPath() {
    // The benchmark binary's own path is read from the /proc/self/exe link, so this lookup works
    // only on Linux.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(self).absolutePath() + QStringLiteral("/../tools/riapertura-sample");
}

void BM_SampleInstallation(benchmark::State& state) {
    const QString tool = toolPath();
    if (!QFileInfo(tool).isExecutable()) {
        state.SkipWithError("riapertura-sample is not built");
        return;
    }
    for (auto _ : state) {
        // Each iteration gets an empty prefix, and the directory is deleted when the iteration
        // ends.
        QTemporaryDir dir;
        QProcess p;
        // The open items and due dates scale with the articles: 10,000 articles give 500 open
        // items and 2,000 due dates.
        p.start(tool,
                {QStringLiteral("--prefix"), dir.path(), QStringLiteral("--companies"),
                 QStringLiteral("1"), QStringLiteral("--articles"), QString::number(state.range(0)),
                 QStringLiteral("--movements"), QString::number(state.range(1)),
                 QStringLiteral("--open-items"), QString::number(state.range(0) / 20),
                 QStringLiteral("--due-dates"), QString::number(state.range(0) / 5)});
        // With -1 the wait has no timeout, and a crash or any nonzero exit code stops the
        // benchmark.
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("riapertura-sample failed");
            return;
        }
    }
    // Each item is one movement, so the reported rate is movements per second.
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// The work happens in a child process, so wall-clock time is measured rather than this process's
// CPU time.
BENCHMARK(BM_SampleInstallation)
    ->Args({10'000, 200'000})
    ->Args({100'000, 2'000'000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
