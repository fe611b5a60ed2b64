// The sample installation tool, run as a separate process into a private
// prefix: what it writes, that the program's own database layer opens it,
// that its data holds the cases the phases must meet, that it keeps an
// existing installation unless forced, and that a seed fixes its output.

#include "Phases.h"
#include "Run.h"
#include "TestEnv.h"
#include "archive/Archive.h"
#include "base/Clock.h"
#include "db/Db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace riapertura;
using test::TempPrefix;

namespace {

// Outcome of one run of the tool; exitCode keeps -1 unless the process ends with a normal exit, so
// a crash never matches the 0, 1 or 2 the tests expect.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool binary whose path is fixed at build time and waits up to two minutes for it to
// end. A timeout is recorded as a failure but does not stop the test, and whatever output was
// written so far is still returned.
Result runTool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(RIAPERTURA_SAMPLE_TOOL), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    Result r;
    // A crash reports NormalExit as false, so its exit code is not trusted and -1 is stored in its
    // place.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Small sizes that still hold every special case.
QStringList smallSizes() {
    // Later checks rely on these exact counts: 40 articles, 200 movements, 5 open items and 12 due
    // dates are expected back one for one, and the movement counter is expected at 201. Changing a
    // size here means changing those expectations too.
    return {QStringLiteral("--articles"),   QStringLiteral("40"),
            QStringLiteral("--movements"),  QStringLiteral("200"),
            QStringLiteral("--open-items"), QStringLiteral("5"),
            QStringLiteral("--due-dates"),  QStringLiteral("12")};
}

// Path of company n's old-year database in the program's own form under the test data root;
// TempPrefix::host turns it into the file on this machine.
QString companyDb(int n) {
    return archive::oldYearDatabase(test::kDataRoot, n);
}

// Every row of every table of an SQLite file, in rowid order, as text.
QString dump(const QString& hostPath) {
    // The dump is plain SQLite, not the program's layer, so that what is compared is exactly what
    // is stored on disk.
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(hostPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here. The
        // empty result that follows is caught by the caller's isEmpty check.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << hostPath.toStdString();
        return out;
    }
    // Tables are sorted by name, so the dump does not depend on the order in which the tool
    // created them.
    QStringList tables;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1,
                       &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const QString& t : tables) {
        // Each table gets a '#name' header line, so rows that move from one table to another
        // change the dump.
        out += u'#' + t + u'\n';
        sqlite3_prepare_v2(db, ("SELECT * FROM " + t + " ORDER BY rowid").toUtf8().constData(), -1,
                           &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // Each value is prefixed by its SQLite storage type, so integer 1 and text "1"
                // dump differently. A NULL has no text and shows only its type code, 5.
                out +=
                    QString::number(sqlite3_column_type(st, i)) + u':' +
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) +
                    u'|';
            }
            out += u'\n';
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Each test gets a fresh private prefix, so no installation is carried over from one test to the
// next.
class SampleTool : public ::testing::Test {
protected:
    TempPrefix prefix{false}; // the tool writes the workgroup files itself

    // Always passes the prefix and the small sizes, with any extra options appended after them.
    Result install(QStringList extra = {}) {
        QStringList args{QStringLiteral("--prefix"), prefix.root()};
        return runTool(args + smallSizes() + extra);
    }
};

// Asks for companies 1, 3 and 7 only, so the file for company 2 must not appear.
TEST_F(SampleTool, WritesEveryFileOfTheInstallation) {
    const Result r = install({QStringLiteral("--companies"), QStringLiteral("1,3,7")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // stat is used because the check is on POSIX permission bits: the ini file must be readable
    // and writable by its owner alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(prefix.root() + QStringLiteral("/riapertura.ini")), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each expected file must exist on the host, and stdout must name it both in the program's
    // path form and as its host path.
    for (const QString& file : {archive::kSystemDatabase, archive::kSystemWorkgroup,
                                test::kWorkgroup, companyDb(1), companyDb(3), companyDb(7)}) {
        EXPECT_TRUE(QFileInfo(TempPrefix::host(file)).isFile()) << file.toStdString();
        EXPECT_TRUE(r.out.contains(file)) << "not reported: " << file.toStdString();
        EXPECT_TRUE(r.out.contains(TempPrefix::host(file))) << file.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(TempPrefix::host(companyDb(2))));
    EXPECT_TRUE(QFileInfo(TempPrefix::host(archive::kLogFolder)).isDir());
    EXPECT_TRUE(QFileInfo(TempPrefix::host(archive::kProgramFiles86)).isDir());
    // The run creates the temporary folder itself.
    EXPECT_FALSE(QFileInfo::exists(TempPrefix::host(archive::tmpFolder(test::kDataRoot))));
}

// Opens the files through the program's own database layer and connection strings rather than raw
// SQLite, so a file the layer cannot read fails here.
TEST_F(SampleTool, DatabasesOpenThroughTheLayerWithTheProductCredentials) {
    ASSERT_EQ(install().exitCode, 0);

    db::Connection system;
    system.Open(archive::systemConnectionString());
    db::Recordset sys;
    sys.Open(QStringLiteral("select * from system"), system, db::adOpenKeyset);
    sys.MoveFirst();
    EXPECT_EQ(sys.field(QStringLiteral("Percorso")), Value(test::kDataRoot));

    // No --companies is given, so this test relies on the default set including companies 1 and 3.
    struct Case {
        int company;
        const char* name;
    };
    for (const Case c : {Case{1, "Ferramenta Rossi S.r.l."}, Case{3, "Colorificio Verdi S.p.A."}}) {
        SCOPED_TRACE(c.company);
        db::Connection cn;
        cn.Open(archive::connectionString(companyDb(c.company), test::kWorkgroup));
        db::Recordset az;
        az.Open(QStringLiteral("select * from AZIENDE where ID_Azienda='%1'")
                    .arg(archive::companyKey(c.company)),
                cn, db::adOpenKeyset);
        // Exactly one AZIENDE row must carry the company's key.
        ASSERT_EQ(az.RecordCount(), 1);
        az.MoveFirst();
        EXPECT_EQ(az.field(QStringLiteral("Ragione_Sociale1")), Value(c.name));

        // The first row of the counters holds a non-zero value in every
        // counter the initialisation resets, and in Progr_10.
        db::Recordset ct;
        // Opened as a whole table, as the program does. Two counter rows are expected, and only
        // the first is checked for non-zero values.
        ct.Open(archive::CONTATORI, cn, db::adOpenKeyset, db::adLockOptimistic, db::adCmdTable);
        EXPECT_EQ(ct.RecordCount(), 2);
        ct.MoveFirst();
        for (const QString& col : archive::resetCounterColumns() + QStringList{"Progr_10"}) {
            EXPECT_TRUE(ct.field(col).isNumber()) << col.toStdString();
            EXPECT_TRUE(ct.field(col).differs(Value(0))) << col.toStdString();
        }
        // 201 with the 200 movements asked for by smallSizes.
        EXPECT_EQ(ct.field(QStringLiteral("progr_mov_mag")), Value(201));

        // The opening stock guard passes on a copy of this year.
        db::Recordset guard;
        // The old year holds no RIAPERTURA movements, so this query returns no record.
        guard.Open(QStringLiteral("select TOP 1 TipoMov from MOV_MAG where TipoMov='RIAPERTURA'"),
                   cn, db::adOpenKeyset);
        EXPECT_EQ(guard.RecordCount(), 0);

        // Active document types, as the initialisation reads them.
        db::Recordset types;
        // Same query the initialisation runs to find the tables of active document types. Each
        // exempt table, and FATTURE, must be listed, while the inactive NOTE_CREDITO must not.
        types.Open(QStringLiteral("select Tipo_Causale,Nome_Tabella_Archiviazione_dati_documento "
                                  "as tabella from CAUSALI where Attivazione_causale=true"),
                   cn, db::adOpenKeyset);
        QStringList tables;
        for (types.MoveFirst(); !types.isEOF(); types.MoveNext())
            tables << joinText(types.field(QStringLiteral("tabella")));
        for (const QString& exempt : archive::exemptDocumentTables())
            EXPECT_TRUE(tables.contains(exempt)) << exempt.toStdString();
        EXPECT_TRUE(tables.contains(QStringLiteral("FATTURE")));
        EXPECT_FALSE(tables.contains(QStringLiteral("NOTE_CREDITO"))); // inactive

        // Dates come back as dates, amounts as numbers.
        db::Recordset open;
        // A null stato_partita marks an open item; the 5 expected is the --open-items value.
        open.Open(QStringLiteral("select * from MOV_CONT where stato_partita  is null"), cn,
                  db::adOpenKeyset);
        EXPECT_EQ(open.RecordCount(), 5);
        open.MoveFirst();
        // The layer must type these columns as DateTime and Double rather than text, and the dates
        // fall in the old year.
        EXPECT_EQ(open.field(QStringLiteral("Data_Mov_Cont")).kind(), Value::Kind::DateTime);
        EXPECT_EQ(open.field(QStringLiteral("Totale_Mov_Cont")).kind(), Value::Kind::Double);
        EXPECT_EQ(open.field(QStringLiteral("Data_Mov_Cont")).toDateTime().date().year(),
                  archive::oldYear().toInt());
    }
}

// The data holds the awkward cases of every phase, whatever the seed.
TEST_F(SampleTool, DataHoldsTheCasesThePhasesMeet) {
    // Two seeds share one prefix, so the second install needs --force. Without it the tool refuses
    // an existing installation with exit 1.
    for (const char* seed : {"1", "987654321"}) {
        SCOPED_TRACE(seed);
        ASSERT_EQ(install({QStringLiteral("--seed"), QString::fromLatin1(seed),
                           QStringLiteral("--force")})
                      .exitCode,
                  0);
        const QString db = companyDb(1);
        const QString old = archive::oldYear();
        const QString next = archive::newYear();
        // Each query returns one count, and both bounds are inclusive. A range of 1 to 1000 means
        // only "at least one", while equal bounds tie the count to smallSizes or forbid the case
        // outright.
        struct Case {
            QString what;
            QString query; // a count
            long long atLeast;
            long long atMost;
        };
        const std::vector<Case> cases{
            {"articles", "select count(*) from ANAG_ART", 40, 40},
            {"movements", "select count(*) from MOV_MAG", 200, 200},
            {"opening movements", "select count(*) from MOV_MAG where TipoMov='RIAPERTURA'", 0, 0},
            {"code with a quote", "select count(*) from ANAG_ART where CodArt='O''NEIL'", 1, 1},
            {"movement code with trailing blanks",
             "select count(*) from MOV_MAG where CodArt like '% '", 1, 1000},
            {"lower-case movement code",
             "select count(*) from MOV_MAG where CodArt = lower(CodArt) collate binary "
             "and CodArt <> upper(CodArt) collate binary",
             1, 1000},
            {"movement codes without an article",
             "select count(distinct trim(CodArt)) from MOV_MAG where trim(CodArt) not in "
             "(select CodArt from ANAG_ART)",
             1, 1000},
            {"article netting to zero",
             "select count(*) from (select CodArt from MOV_MAG group by CodArt "
             "having sum(Qta) = 0 and count(*) > 1)",
             1, 1000},
            {"depot 06", "select count(*) from MOV_MAG where Dep='06'", 1, 1000},
            {"depot written 1", "select count(*) from MOV_MAG where Dep='1'", 1, 1000},
            {"accented capital", "select count(*) from ANAG_ART where DescrArt like '%À%'", 1,
             1000},
            {"double quote", "select count(*) from ANAG_ART where DescrArt like '%\"%'", 1, 1000},
            {"no description", "select count(*) from ANAG_ART where DescrArt is null", 1, 1000},
            {"blocked", "select count(*) from ANAG_ART where ArticoloBloccato=1", 1, 1000},
            {"not blocked", "select count(*) from ANAG_ART where ArticoloBloccato=0", 1, 1000},
            {"blocked unknown", "select count(*) from ANAG_ART where ArticoloBloccato is null", 1,
             1000},
            {"due 30/12", "select count(*) from SCADENZIARIO where scadenza='" + old + "-12-30'", 1,
             1000},
            {"due 31/12", "select count(*) from SCADENZIARIO where scadenza='" + old + "-12-31'", 1,
             1000},
            {"due next year",
             "select count(*) from SCADENZIARIO where scadenza>='" + next + "-01-01'", 1, 1000},
            {"due date unknown", "select count(*) from SCADENZIARIO where scadenza is null", 1,
             1000},
            {"due dates", "select count(*) from SCADENZIARIO", 12, 12},
            {"open items", "select count(*) from MOV_CONT where Stato_Partita is null", 5, 5},
            {"closed items", "select count(*) from MOV_CONT where Stato_Partita is not null", 10,
             10},
            {"customers and suppliers",
             "select count(distinct TipoCliFor) from MOV_CONT where TipoCliFor in ('C','F')", 2, 2},
            {"open items without total",
             "select count(*) from MOV_CONT where Stato_Partita is null and "
             "(Totale_Mov_Cont is null or Totale_Mov_Cont = 0)",
             0, 0},
            {"longest description", "select max(length(DESCRIZIONE_OPERAZIONE)) from MOV_CONT", 254,
             254},
            {"inactive type with documents",
             "select count(*) from CAUSALI c where Attivazione_causale=0 and exists "
             "(select 1 from T_NOTE_CREDITO)",
             1, 1000},
            {"active type without a table",
             "select count(*) from CAUSALI where Attivazione_causale=1 and "
             "Nome_Tabella_Archiviazione_dati_documento is null",
             1, 1000},
            {"exempt headers",
             "select (select count(*) from T_DISTINTA_BASE)>0 and (select count(*) from "
             "T_LISTINO_AUTO_1)>0 and (select count(*) from T_ORDINE_CLIENTE)>0 and (select "
             "count(*) from T_PREVENTIVI)>0",
             1, 1},
            {"exempt lines",
             "select (select count(*) from C_DISTINTA_BASE)>0 and (select count(*) from "
             "C_LISTINO_AUTO_1)>0 and (select count(*) from C_ORDINE_CLIENTE)>0 and (select "
             "count(*) from C_PREVENTIVI)>0",
             1, 1},
            {"other movement tables",
             "select (select count(*) from MOV_IVA)>0 and (select count(*) from MOV_PROVV)>0 and "
             "(select count(*) from MOV_TRASP)>0",
             1, 1},
            {"dates stored as ISO text",
             "select count(*) from MOV_MAG where DataMov not like '" + old + "-__-__'", 0, 0},
        };
        // Counts are read straight from the file with test::scalar, outside the layer, so they
        // reflect the stored data itself.
        for (const Case& c : cases) {
            const long long v = test::scalar(db, c.query).toLongLong();
            EXPECT_GE(v, c.atLeast) << c.what.toStdString();
            EXPECT_LE(v, c.atMost) << c.what.toStdString();
        }
    }
}

// Every value the tool stores is in the layer's stored form: read through the
// layer, each column gives the kind its declared type says (or null), and
// storing the value back is accepted unchanged.
TEST_F(SampleTool, EveryStoredValueIsInTheLayersForm) {
    // Walks every table of company 1 and compares each non-null value's kind with the kind its
    // declared column type implies.
    ASSERT_EQ(install().exitCode, 0);
    const QString db = companyDb(1);
    db::Connection cn;
    cn.Open(archive::connectionString(db, test::kWorkgroup));
    const QVariantList tables = test::column(
        db, QStringLiteral("select name from sqlite_master where type='table' order by name"));
    ASSERT_FALSE(tables.isEmpty());
    for (const QVariant& t : tables) {
        const QString table = t.toString();
        SCOPED_TRACE(table.toStdString());
        // Declared kind of each column.
        QHash<QString, Value::Kind> kinds;
        for (const QVariant& row : test::column(
                 db, QStringLiteral("select name || '|' || type from pragma_table_info('%1')")
                         .arg(table))) {
            const QStringList parts = row.toString().split(u'|');
            const QString type = parts.value(1).toUpper();
            // The type is mapped by its prefix, and anything unmatched counts as Text. For example
            // DATETIME gives DateTime, INTEGER gives Integer, BOOLEAN gives Boolean and VARCHAR
            // gives Text.
            kinds.insert(parts.value(0).toLower(),
                         type.startsWith(QLatin1String("DATE"))   ? Value::Kind::DateTime
                         : type.startsWith(QLatin1String("BOOL")) ? Value::Kind::Boolean
                         : type.startsWith(QLatin1String("INT"))  ? Value::Kind::Integer
                         : type.startsWith(QLatin1String("DOUB")) ? Value::Kind::Double
                                                                  : Value::Kind::Text);
        }
        db::Recordset rs;
        rs.Open(table, cn, db::adOpenKeyset, db::adLockOptimistic, db::adCmdTable);
        long long rows = 0;
        // At most 200 rows per table are checked, which keeps the run time bounded on large
        // tables.
        for (; !rs.isEOF() && rows < 200; rs.MoveNext(), ++rows) {
            for (const QString& name : rs.fieldNames()) {
                const Value v = rs.field(name);
                // Nulls are skipped, since any column may hold one and a null carries no kind to
                // compare.
                if (v.isNull())
                    continue;
                EXPECT_EQ(int(v.kind()), int(kinds.value(name.toLower())))
                    << name.toStdString() << " = " << joinText(v).toStdString();
                // Each value is written back unchanged. If Update throws, gtest reports the
                // exception as a failure of this test.
                rs.setField(name, v);
            }
            rs.Update(); // every value is accepted back
        }
    }
}

// The company name is overwritten after the first install as a marker, so the test can tell
// whether a later install rewrote the file.
TEST_F(SampleTool, KeepsAnExistingInstallationUnlessForced) {
    ASSERT_EQ(install().exitCode, 0);
    const QString db = companyDb(1);
    test::execSql(db, QStringLiteral("UPDATE AZIENDE SET Ragione_Sociale1='CAMBIATA'"));

    // A second run without --force must exit 1, name --force on stderr and leave the marker in
    // place.
    const Result refused = install();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--force"))) << refused.err.toStdString();
    EXPECT_EQ(test::scalar(db, QStringLiteral("select Ragione_Sociale1 from AZIENDE")).toString(),
              QStringLiteral("CAMBIATA"));

    // Only the system database left: still an installation.
    QFile::remove(TempPrefix::host(db));
    // With both company databases gone, only the system database remains, and that alone still
    // counts as an installation.
    QFile::remove(TempPrefix::host(companyDb(3)));
    EXPECT_EQ(install().exitCode, 1);

    // The forced run rebuilds company 1: the original name is back, and AZIENDE has a single row
    // rather than a second one added.
    const Result forced = install({QStringLiteral("--force")});
    ASSERT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    EXPECT_EQ(test::scalar(db, QStringLiteral("select Ragione_Sociale1 from AZIENDE")).toString(),
              QStringLiteral("Ferramenta Rossi S.r.l."));
    EXPECT_EQ(test::scalar(db, QStringLiteral("select count(*) from AZIENDE")).toInt(), 1);
}

// Uses three separate temporary folders instead of the fixture, so each run writes a full
// installation of its own.
TEST(SampleToolOutput, IsFixedByTheSeed) {
    QTemporaryDir a, b, c;
    const auto run = [](const QTemporaryDir& dir, const char* seed) {
        return runTool(QStringList{QStringLiteral("--prefix"), dir.path(), QStringLiteral("--seed"),
                                   QString::fromLatin1(seed)} +
                       smallSizes())
            .exitCode;
    };
    ASSERT_EQ(run(a, "42"), 0);
    ASSERT_EQ(run(b, "42"), 0);
    ASSERT_EQ(run(c, "43"), 0);
    // The host path is written out by hand here: the prefix, then the default data root, then
    // company 3's old-year file. It must follow the layout the tool writes.
    const QString file = QStringLiteral("/c/Program Files (x86)/Tecnar/Dati/esercizi/Azienda_3/") +
                         archive::oldYear() + QStringLiteral("/dati.mdb");
    const QString first = dump(a.path() + file);
    EXPECT_FALSE(first.isEmpty());
    // The same seed must give a byte-for-byte equal dump; a different seed must give a different
    // one.
    EXPECT_EQ(first, dump(b.path() + file));
    EXPECT_NE(first, dump(c.path() + file));
}

TEST_F(SampleTool, AnotherDataRootAndYear) {
    // A network-style root ending in a backslash, stored as given: Percorso must equal it exactly,
    // trailing backslash included.
    const QString root = QStringLiteral("\\\\srv\\archivi\\");
    const Result r =
        install({QStringLiteral("--data-root"), root, QStringLiteral("--year"),
                 QStringLiteral("2019"), QStringLiteral("--companies"), QStringLiteral("2")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Company 2's database sits under the new root and the year 2019; this is the
    // "dati\esercizi\Azienda_2\2019\dati.mdb" layout.
    const QString db = root + QStringLiteral("dati\\esercizi\\Azienda_2\\2019\\dati.mdb");
    ASSERT_TRUE(QFileInfo(TempPrefix::host(db)).isFile());
    EXPECT_EQ(test::scalar(archive::kSystemDatabase, QStringLiteral("select Percorso from system"))
                  .toString(),
              root);
    // The earliest movement is on 1 January of the requested year.
    EXPECT_EQ(test::scalar(db, QStringLiteral("select min(DataMov) from MOV_MAG")).toString(),
              QStringLiteral("2019-01-01"));
    // The company's own workgroup, and the default one the run picks on a
    // 64-bit installation: both accept the product's user.
    for (const QString& wg :
         {root + QStringLiteral("Dati\\system\\System.mdw"), test::kWorkgroup}) {
        SCOPED_TRACE(wg.toStdString());
        db::Connection cn;
        // Open reports failure by throwing, so a workgroup that rejects the product's user fails
        // this check.
        EXPECT_NO_THROW(cn.Open(archive::connectionString(db, wg)));
    }
}

// The program's whole job on the sample: the run, then the two operations
// the run does not invoke, with the results the sample's special articles,
// due dates, document types and counters call for.
TEST_F(SampleTool, TheProgramRunsOnTheSample) {
    ASSERT_EQ(install().exitCode, 0);
    const QString oldDb = companyDb(1);
    // The new-year database of company 1 that the run is expected to create.
    const QString newDb =
        archive::yearDatabase(test::kDataRoot, archive::companyKey(1), archive::newYear());
    const auto number = [](const QString& db, const QString& query) {
        return test::scalar(db, query).toDouble();
    };
    // The first row's Progr_10 and the whole second counter row are captured before the run,
    // because both are expected in the new year unchanged.
    const QVariantList oldCounters =
        test::column(oldDb, QStringLiteral("select Progr_10 from CONTATORI order by rowid"));
    const QString secondRow = QStringLiteral(
        "select Progr_Fatture || '/' || Progr_1 || '/' || Progr_Mov_Mag from CONTATORI "
        "order by rowid limit 1 offset 1");
    const QString oldSecondRow = test::scalar(oldDb, secondRow).toString();

    // The clock is pinned to 10 January of the new year at 09:00, so the program sees a date after
    // the old year ends. It is cleared at the end of the test.
    clock::set(QDateTime(QDate(archive::newYear().toInt(), 1, 10), QTime(9, 0)));
    test::TestForm form;
    // Loading the form and then clicking the command reproduces the program's own order of events.
    Form_Load(form);
    cmd_Click(form);
    // Every failure the form collected is reported, and none of them stops the checks that follow.
    for (const auto& f : form.failures)
        ADD_FAILURE() << f.step.toStdString() << ": " << f.description.toStdString();
    // The run must end with the success message as its last box.
    ASSERT_FALSE(form.boxes.empty());
    EXPECT_EQ(form.boxes.back().text,
              QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"));

    // Stock restored in the old year.
    struct Stock {
        const char* code;
        double depot1, depot2, depot3;
    };
    // Expected stock by depot in the old year after the run.
    for (const Stock& s :
         {Stock{"O'NEIL", 10, 0, 0}, Stock{"VITE-M6", 16, 5, 0}, Stock{"tassello-8", 70, 0, 0},
          Stock{"ART-SPAZI", 12, 0, 0}, Stock{"ART-ZERO", 11, 3, 0}, // nets to zero: left as it was
          Stock{"ART-FERMO", 7, -2, 0},                              // no movements: left as it was
          Stock{"ART-DEP06", 0, 0, 0}, Stock{"ART-DEP1", 9, 0, 0}, Stock{"ART-NEG", 0, -3, 0},
          Stock{"ART-CINQUE", 1, 2, 3}}) {
        SCOPED_TRACE(s.code);
        QString code = QString::fromUtf8(s.code);
        // Doubles the quote for the SQL literal, so O'NEIL becomes 'O''NEIL'.
        code.replace(u'\'', QStringLiteral("''"));
        const QString where = QStringLiteral(" from ANAG_ART where CodArt='%1'").arg(code);
        EXPECT_EQ(number(oldDb, "select Giacenza1" + where), s.depot1);
        EXPECT_EQ(number(oldDb, "select Giacenza2" + where), s.depot2);
        EXPECT_EQ(number(oldDb, "select Giacenza3" + where), s.depot3);
    }

    // The new year, initialised.
    const QString old = archive::oldYear();
    // Movements, documents and blocked articles must all be gone from the new year.
    for (const char* empty : {"select count(*) from MOV_MAG", "select count(*) from MOV_CONT",
                              "select count(*) from MOV_IVA", "select count(*) from T_FATTURE",
                              "select count(*) from C_FATTURE", "select count(*) from T_DDT",
                              "select count(*) from ANAG_ART where ArticoloBloccato=1"})
        EXPECT_EQ(number(newDb, QString::fromLatin1(empty)), 0) << empty;
    // Exempt documents, the inactive type's table, an article without a description, and due dates
    // that are unknown or on 31/12 all survive.
    for (const QString& kept :
         {QStringLiteral("select count(*) from T_PREVENTIVI"),
          QStringLiteral("select count(*) from C_LISTINO_AUTO_1"),
          QStringLiteral("select count(*) from T_NOTE_CREDITO"),
          QStringLiteral("select count(*) from ANAG_ART where CodArt='ART-NODESC'"),
          QStringLiteral("select count(*) from SCADENZIARIO where scadenza is null"),
          "select count(*) from SCADENZIARIO where scadenza='" + old + "-12-31'"})
        EXPECT_GT(number(newDb, kept), 0) << kept.toStdString();
    // Due dates before 31/12 are dropped. So a date of 30/12 goes while one of 31/12 stays.
    EXPECT_EQ(number(newDb, "select count(*) from SCADENZIARIO where scadenza<'" + old + "-12-31'"),
              0);
    // Counters the initialisation resets read zero in the first row. Progr_10 and the entire
    // second row must match the old year's values.
    for (const QString& col : archive::resetCounterColumns())
        EXPECT_EQ(number(newDb, "select " + col + " from CONTATORI order by rowid limit 1"), 0)
            << col.toStdString();
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select Progr_10 from CONTATORI order by rowid "
                                                 "limit 1")),
              oldCounters.value(0));
    EXPECT_EQ(test::scalar(newDb, secondRow).toString(), oldSecondRow);

    // Opening stock movements, then the open items carried forward.
    phases::CREAZIONE_MOVIMENTI_MAGAZZINO(form, archive::companyKey(1));
    phases::CREAZIONE_MOVIMENTI_CONTABILI(form, archive::companyKey(1));
    for (const auto& f : form.failures)
        ADD_FAILURE() << f.step.toStdString() << ": " << f.description.toStdString();
    EXPECT_EQ(number(newDb, QStringLiteral("select count(*) from MOV_MAG where TipoMov<>"
                                           "'RIAPERTURA'")),
              0);
    // O'NEIL had 10 in depot 1 and gets a single movement of 10. ART-NEG's -3 in depot 2 is
    // carried as -3 on depot '02'.
    EXPECT_EQ(number(newDb, QStringLiteral("select Qta from MOV_MAG where CodArt='O''NEIL'")), 10);
    EXPECT_EQ(number(newDb, QStringLiteral("select Qta from MOV_MAG where CodArt='ART-NEG' and "
                                           "Dep='02'")),
              -3);
    // ART-FERMO had no movements, and ZZ-SENZA-ANAG has no article, so neither gets an opening
    // movement.
    EXPECT_EQ(number(newDb, QStringLiteral("select count(*) from MOV_MAG where CodArt in "
                                           "('ART-FERMO', 'ZZ-SENZA-ANAG')")),
              0);
    // Netting to zero kept its old stock, which is carried.
    EXPECT_EQ(number(newDb, QStringLiteral("select count(*) from MOV_MAG where CodArt='ART-ZERO'")),
              2);
    // Opening movements are numbered from the reset counter, so the lowest number is 0.
    EXPECT_EQ(number(newDb, QStringLiteral("select min(Progr_Mov_Mag) from MOV_MAG")), 0);
    // The 5 open items are carried forward. Their IDs begin with the old year and a literal '*',
    // which LIKE does not treat as a wildcard, and the counter ends at 5.
    EXPECT_EQ(number(newDb, QStringLiteral("select count(*) from MOV_CONT")), 5);
    EXPECT_EQ(number(newDb, QStringLiteral("select count(*) from MOV_CONT where ID_MOV_CONT "
                                           "like '") +
                                old + QStringLiteral("*%'")),
              5);
    EXPECT_EQ(number(newDb, QStringLiteral("select Progr_Mov_Cont from CONTATORI order by rowid "
                                           "limit 1")),
              5);
    clock::set(std::nullopt);
}

// Every malformed command line must exit 2 and print usage on stderr. The cases include a missing
// prefix or value, companies 0, 11, duplicated or non-numeric, a negative or non-numeric size, a
// non-numeric seed, a two-digit year, a relative data root and an unknown option.
TEST(SampleToolArguments, BadArgumentsGiveUsageAndStatus2) {
    QTemporaryDir dir;
    const QString p = dir.path();
    const std::vector<QStringList> cases{
        {},
        {"--prefix"},
        {"--companies", "1"},
        {"--prefix", p, "--companies", "0"},
        {"--prefix", p, "--companies", "11"},
        {"--prefix", p, "--companies", "1,1"},
        {"--prefix", p, "--companies", "uno"},
        {"--prefix", p, "--articles", "-3"},
        {"--prefix", p, "--movements", "molti"},
        {"--prefix", p, "--seed", "x"},
        {"--prefix", p, "--year", "23"},
        {"--prefix", p, "--data-root", "archivi\\"},
        {"--prefix", p, "--bogus"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const Result r = runTool(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage:")));
    }
    // Nothing was written by any of them.
    EXPECT_TRUE(QDir(p).isEmpty());

    // --help is not an error: it exits 0 and prints the options on stdout.
    const Result help = runTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--prefix")));
}

} // namespace
