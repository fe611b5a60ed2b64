// The stock restoration on big archives: its cost must grow linearly with the
// movements and the articles, whether or not the codes are indexed.
//
// Arguments: articles, movements, indexed (1) or not (0). Each iteration
// restores inside a transaction that is then discarded, so every iteration
// starts from the same archive.

#include "BenchInstallation.h"
#include "Phases.h"
#include "access/Settings.h"
#include "access/Workgroup.h"
#include "archive/Archive.h"
#include "base/WinPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

using namespace riapertura;
using riapertura::bench::BenchForm;
using riapertura::bench::exec;
using riapertura::bench::installation;
using riapertura::bench::kRoot;
using riapertura::bench::kWorkgroup;

namespace {

// An old year database with `articles` articles and `movements` movements
// spread over them and over depots "01" to "06"; one article in 50 has no
// movement, and about one movement code in 100 has no article.
void makeYear(const QString& windowsPath, int articles, int movements, bool indexed) {
    const QString host = winpath::toHost(windowsPath);
    QDir().mkpath(QFileInfo(host).absolutePath());
    QFile::remove(host);
    sqlite3* db = nullptr;
    sqlite3_open(host.toUtf8().constData(), &db);
    const QString n = QString::number(articles);
    const QString m = QString::number(movements);
    // Codes spread over 1% more articles than exist: those have no article row.
    const QString code =
        QStringLiteral("((i * 7919) % (") + n + QStringLiteral(" * 101 / 100) + 1)");
    exec(db,
         QStringLiteral(
             "CREATE TABLE MOV_MAG (Progr_Mov_Mag INTEGER, CodArt TEXT(20) COLLATE NOCASE,"
             " Qta DOUBLE, Dep TEXT(2) COLLATE NOCASE, Carico_Scarico TEXT(1) COLLATE NOCASE);"
             "CREATE TABLE ANAG_ART (CodArt TEXT(20) COLLATE NOCASE, DescrArt TEXT(100) COLLATE "
             "NOCASE, Giacenza1 DOUBLE, giacenza2 DOUBLE, giacenza3 DOUBLE, giacenza4 DOUBLE,"
             " giacenza5 DOUBLE, ArticoloBloccato BOOLEAN);"
             "BEGIN;") +
             QStringLiteral(
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") +
             n +
             QStringLiteral(") INSERT INTO ANAG_ART SELECT printf('ART%06d', i), 'Articolo ' || i,"
                            " 0, 0, 0, 0, 0, 0 FROM n;") +
             QStringLiteral(
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") +
             m + QStringLiteral(") INSERT INTO MOV_MAG SELECT i, printf('ART%06d', ") + code +
             QStringLiteral("), (i % 23) - 8, printf('%02d', i % 6 + 1), 'C' FROM n WHERE ") +
             code +
             QStringLiteral(" % 50 <> 7;"
                            "COMMIT;"));
    if (indexed)
        exec(db, QStringLiteral("CREATE INDEX IX_MOV_MAG_CodArt ON MOV_MAG (CodArt);"
                                "CREATE INDEX IX_ANAG_ART_CodArt ON ANAG_ART (CodArt);"));
    sqlite3_close(db);
}

void BM_StockRestore(benchmark::State& state) {
    installation();
    const int articles = int(state.range(0));
    const int movements = int(state.range(1));
    const QString path = archive::oldYearDatabase(kRoot, 1);
    makeYear(path, articles, movements, state.range(2) != 0);
    long long restored = 0;
    for (auto _ : state) {
        BenchForm form;
        db::Connection Db;
        Db.Open(archive::connectionString(path, kWorkgroup));
        Db.BeginTrans();
        phases::RIPRISTINA_MAGAZZINO(form, Db, QStringLiteral("Azienda_1"));
        restored = form.items().size();
        state.PauseTiming();
        if (form.boxes != 0 || form.value(Control::chkRipristinoMagazzino) != 1)
            state.SkipWithError("the restoration did not complete");
        Db.Close(); // discards the transaction
        state.ResumeTiming();
    }
    state.counters["articles"] = double(restored);
    state.counters["articles/s"] = benchmark::Counter(double(restored) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StockRestore)
    ->Args({10000, 200000, 0})
    ->Args({10000, 200000, 1})
    ->Args({100000, 2000000, 0})
    ->Args({100000, 2000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
