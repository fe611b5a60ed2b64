// The cost of one row added through a cursor against the engine's own cost of
// the same row (one prepared INSERT bound and run): what the cursor layer adds
// per opening movement and per carried item. Every row goes into one
// transaction, discarded at the end, on a table with the product's columns and
// indexes. Each benchmark adds as many items as a company of size S1 carries
// (20,000), so that the tables grow alike; compare a pair's times, or their
// instructions under valgrind --tool=callgrind, which the shared cores do not
// disturb.

#include "ArchiveSchema.h"
#include "BenchInstallation.h"
#include "Phases.h"
#include "ProcessSetup.h"
#include "archive/Archive.h"
#include "base/WinPath.h"
#include "db/Db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A new year database with the product's movement tables, their indexes and
// a counters row.
QString makeYear() {
    const QString path =
        archive::yearDatabase(kRoot, QStringLiteral("Azienda_7"), archive::newYear());
    const QString host = winpath::toHost(path);
    QDir().mkpath(QFileInfo(host).absolutePath());
    QFile::remove(host);
    sqlite3* db = nullptr;
    sqlite3_open(host.toUtf8().constData(), &db);
    for (const QString& s : archive::companyTableStatements())
        exec(db, s);
    for (const QString& s : archive::companyIndexStatements())
        exec(db, s);
    exec(db, QStringLiteral("INSERT INTO CONTATORI (Progr_Mov_Mag, Progr_Mov_Cont) VALUES (0, 0)"));
    sqlite3_close(db);
    return path;
}

// An opening movement as the opening stock writes it: a cursor on the table
// per article, two rows of eighteen columns.
void BM_OpeningMovementsByCursor(benchmark::State& state) {
    installation();
    const QString path = makeYear();
    db::Connection c;
    c.Open(archive::connectionString(path, kWorkgroup));
    c.BeginTrans();
    const QDateTime ora(QDate(1899, 12, 30), QTime(10, 11, 12));
    qint64 n = 0;
    for (auto _ : state) {
        db::Recordset rs;
        rs.Open(archive::MOV_MAG, c, db::adOpenKeyset, db::adLockOptimistic, db::adCmdTable);
        for (int k = 1; k <= 2; ++k) {
            rs.AddNew();
            rs.setField(QStringLiteral("Progr_Mov_Mag"), Value(++n));
            rs.setField(QStringLiteral("DataMov"), QStringLiteral("01/01/2024"));
            rs.setField(QStringLiteral("DEP"), QStringLiteral("0") + QString::number(k));
            rs.setField(QStringLiteral("Carico_Scarico"), QStringLiteral("C"));
            rs.setField(QStringLiteral("DescrMov"),
                        QStringLiteral("RIPORTO DA ESERCIZIO PRECEDENTE"));
            rs.setField(QStringLiteral("oRAMov"), ora);
            rs.setField(QStringLiteral("TipoMov"), QStringLiteral("RIAPERTURA"));
            rs.setField(QStringLiteral("CodCliFor"), QStringLiteral("TECNAR"));
            rs.setField(QStringLiteral("TipoCliFor"), QStringLiteral("F"));
            rs.setField(QStringLiteral("TipoDoc"), QStringLiteral("RIAPERTURA"));
            rs.setField(QStringLiteral("DataDoc"), QStringLiteral("01/01/2024"));
            rs.setField(QStringLiteral("CodArt"), QStringLiteral("ART%1").arg(n % 10000));
            rs.setField(QStringLiteral("CodIva"), QStringLiteral("22"));
            rs.setField(QStringLiteral("CostoMedio"), 1.5);
            rs.setField(QStringLiteral("CostoUltimo"), 2.0);
            rs.setField(QStringLiteral("CostoStandard"), Value());
            rs.setField(QStringLiteral("Qta"), 12.0);
            rs.setField(QStringLiteral("NumDoc"), QStringLiteral("0"));
            rs.Update();
        }
    }
    c.RollbackTrans();
    state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpeningMovementsByCursor)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The same two rows through one prepared INSERT: the engine's part.
void BM_OpeningMovementsByStatement(benchmark::State& state) {
    installation();
    const QString path = makeYear();
    sqlite3* db = nullptr;
    sqlite3_open(winpath::toHost(path).toUtf8().constData(), &db);
    exec(db, QStringLiteral("BEGIN"));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO MOV_MAG (Progr_Mov_Mag, DataMov, Dep, Carico_Scarico, DescrMov, "
        "oRAMov, TipoMov, CodCliFor, TipoCliFor, TipoDoc, DataDoc, CodArt, CodIva, "
        "CostoMedio, CostoUltimo, CostoStandard, Qta, NumDoc) VALUES (?, "
        "'2024-01-01', ?, 'C', 'RIPORTO DA ESERCIZIO PRECEDENTE', "
        "'1899-12-30 10:11:12', 'RIAPERTURA', 'TECNAR', 'F', 'RIAPERTURA', "
        "'2024-01-01', ?, '22', 1.5, 2.0, NULL, 12.0, '0')",
        -1, &st, nullptr);
    qint64 n = 0;
    for (auto _ : state) {
        for (int k = 1; k <= 2; ++k) {
            sqlite3_bind_int64(st, 1, ++n);
            sqlite3_bind_text(st, 2, k == 1 ? "01" : "02", 2, SQLITE_STATIC);
            const QByteArray code = QStringLiteral("ART%1").arg(n % 10000).toUtf8();
            sqlite3_bind_text(st, 3, code.constData(), int(code.size()), SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    exec(db, QStringLiteral("ROLLBACK"));
    sqlite3_close(db);
    state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpeningMovementsByStatement)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// One carried item: the accounting writer inside the caller's transaction
// (its counter read and stored, its cursor opened to add one row).
void BM_CarriedItemByWriter(benchmark::State& state) {
    installation();
    const QString path = makeYear();
    BenchForm form;
    db::Connection c;
    c.Open(archive::connectionString(path, kWorkgroup));
    c.BeginTrans();
    const Value date(QStringLiteral("2023-11-20"));
    qint64 n = 0;
    for (auto _ : state) {
        ++n;
        phases::GENERO_MOVIMENTO_CONTABILE(
            form, Value("MOV_CONT"), c, Value("Progr_mov_cont"), date, Value(0), Value("C"),
            Value(QStringLiteral("C%1").arg(n % 997)), Value("FT"), Value(n), Value("G"),
            Value("fattura di vendita"), Value("01"), Value(100.0), Value(22.0), Value(122.0),
            Value("D"), Value(QStringLiteral("P%1").arg(n)), Value("fattura"), Value(0), Value(0),
            Value("AG"), Value());
    }
    c.RollbackTrans();
    if (form.boxes != 0)
        state.SkipWithError("the writer failed");
    state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CarriedItemByWriter)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The same item through one prepared INSERT and the counter's UPDATE.
void BM_CarriedItemByStatement(benchmark::State& state) {
    installation();
    const QString path = makeYear();
    sqlite3* db = nullptr;
    sqlite3_open(winpath::toHost(path).toUtf8().constData(), &db);
    exec(db, QStringLiteral("BEGIN"));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO MOV_CONT (progr_mov_cont, ID_MOV_CONT, Data_Mov_Cont, DESCRIZIONE_OPERAZIONE, "
        "Tipo_Mov, Tipo_Documento, Numero_Documento, UltimoAggiornamento, TipoCliFor, CodCLIFOR, "
        "CodAgente, ID_Generico, Sezione, Imponibile_Mov_Cont, Imposta_Mov_Cont, Totale_Mov_Cont, "
        "Dep, Giorni_Scadenza, ID_PARTITA, Stato_PArtita, Cod_Cantiere, Cod_SubCantiere, User) "
        "VALUES (?1, '2023*C*' || ?2 || '*FT*' || ?1, '2023-11-20', 'FATTURA DI VENDITA', "
        "'FATTURA', 'FT', ?1, '2024-12-14 10:11:12', 'C', ?2, 'AG', 'G', 'D', 100.0, 22.0, 122.0, "
        "'01', 0, ?3, NULL, 0, 0, 'Velmaro')",
        -1, &st, nullptr);
    sqlite3_stmt* counter = nullptr;
    sqlite3_prepare_v2(db, "UPDATE CONTATORI SET Progr_Mov_Cont = ?1 WHERE rowid = 1", -1, &counter,
                       nullptr);
    qint64 n = 0;
    for (auto _ : state) {
        ++n;
        sqlite3_bind_int64(counter, 1, n);
        sqlite3_step(counter);
        sqlite3_reset(counter);
        sqlite3_bind_int64(st, 1, n);
        const QByteArray who = QStringLiteral("C%1").arg(n % 997).toUtf8();
        const QByteArray item = QStringLiteral("P%1").arg(n).toUtf8();
        sqlite3_bind_text(st, 2, who.constData(), int(who.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, item.constData(), int(item.size()), SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(counter);
    sqlite3_finalize(st);
    exec(db, QStringLiteral("ROLLBACK"));
    sqlite3_close(db);
    state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CarriedItemByStatement)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The program's own set-up: its clock reads the local time as the program does.
    setUpProcess();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
