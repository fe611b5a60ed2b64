// Carrying open items into a new year that already holds many movements, and
// the cost of one written movement against the size of the target table: the
// writer opens "select * from MOV_CONT" once per movement, which must not
// read the table.

#include "ArchiveSchema.h"
#include "BenchInstallation.h"
#include "Phases.h"
#include "access/Settings.h"
#include "access/Workgroup.h"
#include "archive/Archive.h"
#include "base/Clock.h"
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

const QString kCompany = QStringLiteral("Azienda_1");

// The product's movements table, with a counters row of two columns.
QByteArray schema() {
    return (archive::tableStatement(archive::MOV_CONT) +
            QStringLiteral(
                ";\nCREATE TABLE CONTATORI (Progr_Mov_Mag INTEGER, Progr_Mov_Cont INTEGER);\n"
                "INSERT INTO CONTATORI VALUES (0, 0);\n"))
        .toUtf8();
}

const char* kIndexes = R"(
CREATE INDEX IX_MOV_CONT_ID_MOV_CONT ON MOV_CONT (ID_MOV_CONT);
CREATE INDEX IX_MOV_CONT_Stato_Partita ON MOV_CONT (Stato_Partita);
CREATE INDEX IX_MOV_CONT_Data_Mov_Cont ON MOV_CONT (Data_Mov_Cont);
)";

// A company year database with `open` open items and `closed` closed ones.
void makeYear(const QString& windowsPath, int open, int closed) {
    const QString host = winpath::toHost(windowsPath);
    QDir().mkpath(QFileInfo(host).absolutePath());
    QFile::remove(host);
    sqlite3* db = nullptr;
    sqlite3_open(host.toUtf8().constData(), &db);
    exec(db, schema().constData());
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO MOV_CONT (progr_mov_cont, ID_MOV_CONT, Data_Mov_Cont, DESCRIZIONE_OPERAZIONE, "
        "Tipo_Mov, Tipo_Documento, Numero_Documento, TipoCliFor, CodCLIFOR, Sezione, "
        "Imponibile_Mov_Cont, Imposta_Mov_Cont, Totale_Mov_Cont, Dep, Stato_Partita) VALUES "
        "(?1, '2023*C*' || ?2 || '*FT*' || ?1, '2023-06-15', 'FATTURA DI VENDITA', 'FATTURA', "
        "'FT', "
        "?1, 'C', ?2, 'D', 100, 22, 122, '01', ?3)",
        -1, &st, nullptr);
    for (int i = 1; i <= open + closed; ++i) {
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_text(st, 2, QByteArray::number(i % 997).constData(), -1, SQLITE_TRANSIENT);
        if (i <= closed)
            sqlite3_bind_text(st, 3, "CHIUSA", -1, SQLITE_STATIC);
        else
            sqlite3_bind_null(st, 3);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "UPDATE CONTATORI SET Progr_Mov_Cont = (SELECT count(*) FROM MOV_CONT)");
    exec(db, "COMMIT");
    exec(db, kIndexes);
    sqlite3_close(db);
}

// The whole phase: range(0) open items carried into a new year holding range(1) rows.
void BM_CarryForward(benchmark::State& state) {
    installation();
    const int items = int(state.range(0));
    const int existing = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        makeYear(archive::yearDatabase(kRoot, kCompany, archive::oldYear()), items, items / 4);
        makeYear(archive::yearDatabase(kRoot, kCompany, archive::newYear()), 0, existing);
        BenchForm form;
        form.DataRoot = kRoot;
        form.WorkgroupPath = kWorkgroup;
        state.ResumeTiming();

        phases::CREAZIONE_MOVIMENTI_CONTABILI(form, kCompany);

        state.PauseTiming();
        if (form.boxes != 0 || form.value(Control::chkCreazioneMovimContabili) != 1)
            state.SkipWithError("the carry-forward did not complete");
        state.ResumeTiming();
    }
    state.counters["items/s"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CarryForward)
    ->Args({2000, 200000})
    ->Args({20000, 200000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One written movement against a target table of range(0) rows: flat when
// the writer's cursor reads nothing of the table.
void BM_WriteOneMovement(benchmark::State& state) {
    installation();
    const QString path =
        archive::yearDatabase(kRoot, QStringLiteral("Azienda_9"), archive::newYear());
    makeYear(path, 0, int(state.range(0)));
    BenchForm form;
    db::Connection connection;
    connection.Open(archive::connectionString(path, kWorkgroup));
    const Value date(QDate(2023, 11, 20));
    for (auto _ : state) {
        phases::GENERO_MOVIMENTO_CONTABILE(
            form, Value("MOV_CONT"), connection, Value("Progr_mov_cont"), date, Value(0),
            Value("C"), Value("00012"), Value("FT"), Value(45), Value("G"), Value("incasso"),
            Value("01"), Value(100.0), Value(22.0), Value(122.0), Value("D"), Value("P"),
            Value("fattura"), Value(0), Value(0), Value("AG"), Value());
    }
    if (form.boxes != 0)
        state.SkipWithError("the writer failed");
}
BENCHMARK(BM_WriteOneMovement)->Arg(0)->Arg(200000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
