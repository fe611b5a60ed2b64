// The database layer: opening, statements, cursors, type enforcement and the
// transactions of several connections on one file.

#include "TestEnv.h"
#include "access/Settings.h"
#include "access/Workgroup.h"
#include "archive/Archive.h"
#include "base/Error.h"
#include "base/Progress.h"
#include "db/Db.h"
#include "db/Transaction.h"
#include "db/detail/Appender.h"
#include "db/detail/DbEngine.h"
#include "db/detail/RowLog.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <thread>

using namespace riapertura;
using namespace riapertura::db;

namespace {

// Windows-style paths as the product uses them; tests reach the files on the host through
// TempPrefix::host.
const QString kDb = QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2024\\dati.mdb");
const QString kOtherDb = QStringLiteral("C:\\Dati\\esercizi\\Azienda_1\\2023\\dati.mdb");

// Collation is NOCASE, so 'a1' and 'A1' meet in comparisons and GROUP BY. MOV_MAG's C3 rows sum to
// zero. ANAG_ART holds a quoted code (O'NEIL) and a row whose flag is null. SCADENZIARIO holds a
// null and a timed due date. CAUSALI holds an inactive row and a null table name. The open
// MOV_CONT totals make 10.5 + 2.25 = 12.75.
const QString kSchema = QStringLiteral(R"(
CREATE TABLE MOV_MAG (ID INTEGER PRIMARY KEY, CodArt TEXT(20) COLLATE NOCASE, Qta DOUBLE,
  Dep TEXT(2) COLLATE NOCASE, TipoMov TEXT(20) COLLATE NOCASE, DataMov DATETIME, oRAMov DATETIME);
CREATE TABLE ANAG_ART (CodArt TEXT(20) COLLATE NOCASE, DescrArt TEXT(50) COLLATE NOCASE,
  Giacenza1 DOUBLE DEFAULT 0, giacenza2 DOUBLE DEFAULT 0, ArticoloBloccato BIT,
  CodIva TEXT COLLATE NOCASE DEFAULT '22');
CREATE TABLE CONTATORI (Progr_Mov_Mag INTEGER, Progr_Mov_Cont LONG, Progr_10 INTEGER);
CREATE TABLE SCADENZIARIO (ID INTEGER PRIMARY KEY, scadenza DATE);
CREATE TABLE CAUSALI (Tipo_Causale TEXT COLLATE NOCASE,
  Nome_Tabella_Archiviazione_dati_documento TEXT COLLATE NOCASE, Attivazione_causale YESNO);
CREATE TABLE T_FATT (ID INTEGER PRIMARY KEY, Note TEXT COLLATE NOCASE);
CREATE TABLE C_FATT (ID INTEGER PRIMARY KEY, Note TEXT COLLATE NOCASE);
CREATE TABLE MOV_CONT (progr_mov_cont LONG, Totale_Mov_Cont CURRENCY, Stato_Partita TEXT
  COLLATE NOCASE, Data_Mov_Cont DATE, UltimoAggiornamento DATETIME);
CREATE VIEW V_ART AS SELECT CodArt FROM ANAG_ART;
INSERT INTO MOV_MAG (CodArt, Qta, Dep, TipoMov) VALUES ('A1', 5, '01', 'CARICO'),
  ('a1', -2, '02', 'SCARICO'), ('B2', 3, '01', 'RIAPERTURA'), ('C3', 4, '01', 'CARICO'),
  ('C3', -4, '01', 'SCARICO');
INSERT INTO ANAG_ART (CodArt, DescrArt, ArticoloBloccato) VALUES ('A1', 'Vite', 0),
  ('O''NEIL', 'Dado', 1), ('B2', NULL, NULL);
INSERT INTO CONTATORI VALUES (7, 12, 99), (1, 1, 1);
INSERT INTO SCADENZIARIO (scadenza) VALUES ('2023-12-30'), ('2023-12-31'), ('2024-01-05'),
  (NULL), ('2023-12-31 10:00:00');
INSERT INTO CAUSALI VALUES ('FT', 'FATT', 1), ('PR', 'PREVENTIVI', 1), ('XX', 'NONE', 0),
  ('NN', NULL, 1);
INSERT INTO T_FATT (Note) VALUES ('x'), ('y');
INSERT INTO C_FATT (Note) VALUES ('z');
INSERT INTO MOV_CONT VALUES (1, 10.5, NULL, '2023-05-01', NULL), (2, 4, 'CHIUSA', '2023-06-01',
  NULL), (3, 2.25, NULL, '2023-07-01', NULL);
)");

// Counts through test::scalar, outside the Connection under test, so a result shows what the file
// holds. An empty where adds no WHERE clause.
long long count(const QString& table, const QString& where = QString(), const QString& path = kDb) {
    return test::scalar(path, QStringLiteral("SELECT count(*) FROM ") + table +
                                  (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where))
        .toLongLong();
}

// The error number an operation fails with; 0 when it does not fail.
long errorOf(const std::function<void()>& f, QString* description = nullptr) {
    // Only riapertura's Error is caught; any other exception leaves the test and fails it.
    try {
        f();
    } catch (const Error& e) {
        if (description)
            *description = e.description();
        return e.number();
    }
    return 0;
}

class DbTest : public ::testing::Test {
protected:
    // Every test starts from a freshly written kSchema in kDb.
    void SetUp() override { test::execSql(kDb, kSchema); }
    QString cs(const QString& path = kDb) const {
        // The archive's own connection string, with the test workgroup.
        return archive::connectionString(path, test::kWorkgroup);
    }
    void open(Connection& c, const QString& path = kDb) { c.Open(cs(path)); }

    test::TempPrefix prefix;
};

// ---------------------------------------------------------------- opening

TEST_F(DbTest, OpensAndClosesAndTellsItsState) {
    Connection c;
    EXPECT_EQ(c.State(), adStateClosed);
    open(c);
    EXPECT_EQ(c.State(), adStateOpen);
    c.Close();
    EXPECT_EQ(c.State(), adStateClosed);
    // Closing twice and executing on a closed connection both fail with ObjectClosed rather than
    // doing nothing.
    EXPECT_EQ(errorOf([&] { c.Close(); }), err::ObjectClosed);
    EXPECT_EQ(errorOf([&] { c.Execute("delete * from MOV_MAG"); }), err::ObjectClosed);
}

// The open must fail, name the missing path, and leave no file behind. An open that created the
// file would leave an empty database where the year's archive belongs.
TEST_F(DbTest, MissingDatabaseIsAnErrorAndNoFileIsCreated) {
    const QString missing = QStringLiteral("C:\\Dati\\esercizi\\Azienda_9\\2024\\dati.mdb");
    Connection c;
    QString description;
    EXPECT_EQ(errorOf([&] { c.Open(cs(missing)); }, &description), err::DatabaseNotFound);
    EXPECT_TRUE(description.contains(missing)) << description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(test::TempPrefix::host(missing)));
    EXPECT_EQ(c.State(), adStateClosed);
}

TEST_F(DbTest, RefusedCredentialsNeverShowThePassword) {
    const QString wrongPassword = QStringLiteral("Segreto-Sbagliato-77");
    struct Case {
        const char* name;
        QString text;
        long number;
    };
    // Shared prefix for cases that differ only in workgroup, user or password.
    const QString base = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + kDb +
                         QStringLiteral(";Jet OLEDB:System database=");
    const std::vector<Case> cases{
        {"wrong password",
         base + test::kWorkgroup + ";User ID=" + test::kUser + ";Password=" + wrongPassword,
         err::AccessDenied},
        {"unknown user", base + test::kWorkgroup + ";User ID=Nessuno;Password=" + wrongPassword,
         err::AccessDenied},
        {"missing workgroup",
         base + "C:\\nowhere\\System.mdw;User ID=" + test::kUser + ";Password=" + wrongPassword,
         err::DatabaseNotFound},
        {"no workgroup",
         QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + kDb +
             ";User ID=" + test::kUser + ";Password=" + wrongPassword,
         err::DatabaseNotFound},
        {"other provider",
         QStringLiteral("Provider=SQLOLEDB;Data Source=") + kDb + ";Password=" + wrongPassword,
         err::InvalidArgument},
    };
    // Whatever the reason for the refusal, the description must not carry the password, and the
    // connection must stay closed.
    for (const Case& c : cases) {
        Connection conn;
        QString description;
        EXPECT_EQ(errorOf([&] { conn.Open(c.text); }, &description), c.number) << c.name;
        EXPECT_FALSE(description.contains(wrongPassword)) << c.name;
        EXPECT_EQ(conn.State(), adStateClosed) << c.name;
    }
}

// The slow hash runs once per credential: again against the same workgroup
// file as it is on disk, or against a file holding the same stored hash, it
// is not run. A check that failed is not remembered, and a file changed or
// replaced is read and checked again.
TEST_F(DbTest, ACredentialIsHashedOnceAndAFileChangedSinceIsCheckedAgain) {
    const QString newPassword = QStringLiteral("Nuova-Parola-31");
    const QString wrong = QStringLiteral("Sbagliata-12");
    const QString other = QStringLiteral("C:\\Altro\\System.mdw");
    const QString copy = QStringLiteral("C:\\Altro\\Copia.mdw");
    // Creates the folder that holds the other and copied workgroup files.
    test::TempPrefix::mkpath(QStringLiteral("C:\\Altro\\"));
    // A hash of its own, which no earlier check of this process has met.
    workgroup::setAccount(test::kWorkgroup, test::kUser, test::kPassword);
    // The copy is written beside the target and renamed over it, so the target is replaced in one
    // step by a different file rather than rewritten in place.
    const auto replace = [](const QString& by, const QString& replaced) {
        const QString from = test::TempPrefix::host(by);
        const QString to = test::TempPrefix::host(replaced);
        ASSERT_TRUE(QFile::copy(from, to + ".nuovo"));
        ASSERT_EQ(std::rename(QFile::encodeName(to + ".nuovo").constData(),
                              QFile::encodeName(to).constData()),
                  0);
    };
    struct Step {
        const char* name;
        std::function<void()> before; // changes the files first, when set
        QString workgroup;
        QString password;
        long error;       // 0: accepted
        long long hashes; // slow checks it costs
    };
    // A wrong password costs a hash each time because failures are not remembered. A copy holding
    // the same stored hash costs none. A password changed in the file costs one. After the file is
    // replaced by one holding the old password's hash, that hash was already checked for the other
    // file, so the last step costs 0.
    const std::vector<Step> steps{
        {"first check", {}, test::kWorkgroup, test::kPassword, 0, 1},
        {"the same again", {}, test::kWorkgroup, test::kPassword, 0, 0},
        {"a wrong password", {}, test::kWorkgroup, wrong, err::AccessDenied, 1},
        {"the wrong password again", {}, test::kWorkgroup, wrong, err::AccessDenied, 1},
        {"the right one after it", {}, test::kWorkgroup, test::kPassword, 0, 0},
        {"a copy holding the same hash",
         [&] {
             ASSERT_TRUE(QFile::copy(test::TempPrefix::host(test::kWorkgroup),
                                     test::TempPrefix::host(copy)));
         },
         copy, test::kPassword, 0, 0},
        {"another file with a hash of its own",
         [&] { workgroup::setAccount(other, test::kUser, test::kPassword); }, other,
         test::kPassword, 0, 1},
        {"the password changed in the file",
         [&] { workgroup::setAccount(test::kWorkgroup, test::kUser, newPassword); },
         test::kWorkgroup, test::kPassword, err::AccessDenied, 1},
        {"the new password", {}, test::kWorkgroup, newPassword, 0, 1},
        {"the new password again", {}, test::kWorkgroup, newPassword, 0, 0},
        {"the file replaced by one with the old password",
         [&] { replace(other, test::kWorkgroup); }, test::kWorkgroup, newPassword,
         err::AccessDenied, 1},
        {"the old password in the file replaced", {}, test::kWorkgroup, test::kPassword, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.before)
            s.before();
        // Counter deltas measure the slow checks each step costs.
        const long long before = workgroup::slowChecks();
        EXPECT_EQ(errorOf([&] { workgroup::verify(s.workgroup, test::kUser, s.password); }),
                  s.error);
        EXPECT_EQ(workgroup::slowChecks() - before, s.hashes);
    }
    // Connections check their credentials the same way: this one was checked above.
    const long long before = workgroup::slowChecks();
    // Three opens with the archive's credentials, after the steps above, must not add a slow
    // check.
    for (int i = 0; i < 3; ++i) {
        Connection c;
        c.Open(archive::connectionString(kDb, test::kWorkgroup));
    }
    EXPECT_EQ(workgroup::slowChecks(), before);
}

TEST(ConnectionStringTest, ReadsTheKeysItKnows) {
    const ConnectionString cs = ConnectionString::parse(
        "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"a;b\"\"c\";User ID=Velmaro;"
        "Data Source=C:\\x y\\dati.mdb;Persist Security Info=True;"
        "Jet OLEDB:System database=\"C:\\w\\System.mdw\"");
    // The quoted value keeps its ';' and turns the doubled quote into one quote; the quoted system
    // database loses its quotes.
    EXPECT_EQ(cs.password, "a;b\"c");
    EXPECT_EQ(cs.userId, "Velmaro");
    EXPECT_EQ(cs.dataSource, "C:\\x y\\dati.mdb");
    EXPECT_EQ(cs.systemDatabase, "C:\\w\\System.mdw");
    // An unterminated quote, and a string with no provider, are both refused with InvalidArgument.
    EXPECT_EQ(
        errorOf([] { ConnectionString::parse("Provider=Microsoft.Jet.OLEDB.4.0;Password=\"x"); }),
        err::InvalidArgument);
    EXPECT_EQ(errorOf([] { ConnectionString::parse("Data Source=x"); }), err::InvalidArgument);
}

TEST_F(DbTest, ConnectionStringOfTheArchiveRoundTrips) {
    const ConnectionString parsed = ConnectionString::parse(cs());
    EXPECT_EQ(parsed.dataSource, kDb);
    EXPECT_EQ(parsed.systemDatabase, test::kWorkgroup);
    EXPECT_EQ(parsed.userId, test::kUser);
    EXPECT_EQ(parsed.password, test::kPassword);

    // Any value comes back as it was, whatever character it begins or ends with.
    // (Each settings file differs in length from the one before: the settings
    // reader keeps a file it has read while its size and time stay the same.)
    for (const char* value : {"'xR7", "\"q", "it's", "\"", "a;b", "''", " sp ", "x'", ""}) {
        // Each round writes these credentials and rebuilds the connection string from them, so the
        // parser must read back what the builder quoted, the empty value included.
        settings::writeCredentials({QString::fromUtf8(value), QString::fromUtf8(value)});
        const ConnectionString again = ConnectionString::parse(cs());
        EXPECT_EQ(again.password, QString::fromUtf8(value)) << value;
        EXPECT_EQ(again.userId, QString::fromUtf8(value)) << value;
        EXPECT_EQ(again.dataSource, kDb);
    }
}

// ---------------------------------------------------------------- statements

TEST_F(DbTest, JetStatementsKeepTheirMeaning) {
    struct Case {
        QString statement;
        QString table;
        QString where; // rows left that match
        long long left;
    };
    // Expected rows left: 4 due dates, because only the one before the #…# literal goes; 2
    // articles, because only the flagged O'NEIL goes; 0 in each document table; 3 movements,
    // because the double-quoted "carico" is a text that matches both CARICO rows without regard to
    // case.
    const std::vector<Case> cases{
        {"DELETE * From scadenziario WHERE scadenza<#12/31/2023#;", "SCADENZIARIO", "", 4},
        {"delete * from ANAG_ART WHERE ArticoloBloccato=true", "ANAG_ART", "", 2},
        {"delete * from [T_FATT]", "T_FATT", "", 0},
        {"delete * from C_FATT", "C_FATT", "", 0},
        {"delete * from MOV_MAG where TipoMov=\"carico\"", "MOV_MAG", "", 3},
    };
    Connection c;
    open(c);
    // All statements run first, then the counts are checked, so each case's table is touched by
    // its own statement only.
    for (const Case& k : cases)
        c.Execute(k.statement);
    for (const Case& k : cases)
        EXPECT_EQ(count(k.table), k.left) << k.statement.toStdString();
    // The due date of 31 December stays, with or without a time, and so does a null one.
    EXPECT_EQ(count("SCADENZIARIO", "scadenza IS NULL"), 1);
    EXPECT_EQ(count("SCADENZIARIO", "scadenza LIKE '2023-12-31%'"), 2);
    EXPECT_EQ(count("ANAG_ART", "CodArt='B2'"), 1); // a null flag is not true
}

TEST_F(DbTest, JetQueriesReadTheRightRows) {
    Connection c;
    open(c);
    struct Case {
        QString query;
        QString column;
        QString expected; // values of the column, joined with ","
    };
    // The rowid cases check lookups by one value, with leading zeros (02), a trailing space and a
    // missing row (10 gives nothing). The HAVING case sums A1 and a1 together (5 - 2 = 3) and B2
    // (3), and drops C3 (4 - 4 = 0), giving "3,3". The CAUSALI case reads the null table name as
    // an empty text, hence the trailing comma.
    const std::vector<Case> cases{
        {"select Top 1 * from anag_art where CodArt='O''NEIL'", "descrart", "Dado"},
        // Lookups by one value are prepared once: each reads its own rows.
        {"select Top 1 * from anag_art where CodArt='A1'", "descrart", "Vite"},
        {"select Top 1 * from anag_art where CodArt='B2'", "descrart", ""},
        {"select DescrArt from ANAG_ART where rowid=2", "DescrArt", "Dado"},
        {"select DescrArt from ANAG_ART where rowid=1", "DescrArt", "Vite"},
        {"select DescrArt from ANAG_ART where rowid=3", "DescrArt", ""},
        {"select DescrArt from ANAG_ART where rowid=10", "DescrArt", ""},
        {"select DescrArt from ANAG_ART where rowid=02", "DescrArt", "Dado"},
        {"select DescrArt from ANAG_ART where rowid=1 or rowid=2", "DescrArt", "Vite,Dado"},
        {"select DescrArt from ANAG_ART where rowid=2 ", "DescrArt", "Dado"},
        {"select DescrArt from ANAG_ART where rowid=1", "DescrArt", "Vite"},
        {"select TOP 1 TipoMov from MOV_MAG where TipoMov='RIAPERTURA'", "TipoMov", "RIAPERTURA"},
        {"select sum(totale_mov_cont) as totale from MOV_CONT where stato_partita  is null",
         "totale", "12.75"},
        {"select CodArt,sum(Qta) as qta2 from MOV_MAG group by CodArt having sum(qta) <> 0 "
         "order by CodArt",
         "qta2", "3,3"},
        {"select Tipo_Causale,Nome_Tabella_Archiviazione_dati_documento as tabella from CAUSALI "
         "where Attivazione_causale=true",
         "tabella", "FATT,PREVENTIVI,"},
        {"select distinct top 2 CodArt from MOV_MAG order by CodArt;", "codart", "A1,B2"},
        {"select CodArt from ANAG_ART where CodArt = 'a1'", "CODART", "A1"},
    };
    for (const Case& k : cases) {
        Recordset rs;
        rs.Open(k.query, c, adOpenStatic, adLockReadOnly, adCmdText);
        QStringList values;
        while (!rs.isEOF()) {
            // joinText turns a null value into an empty text, so nulls show as empty entries in
            // the joined list.
            values << joinText(rs.field(k.column));
            rs.MoveNext();
        }
        EXPECT_EQ(values.join(u','), k.expected) << k.query.toStdString();
    }
}

TEST_F(DbTest, LongStatementsCallTheProgressHandler) {
    Connection c;
    open(c);
    c.Execute("CREATE TABLE BIG (n INTEGER)");
    // 200000 rows make the grouping query long enough for the handler to be called more than once.
    c.Execute("INSERT INTO BIG WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k "
              "WHERE n < 200000) SELECT n FROM k");
    int calls = 0;
    // The handler throws on its first call; the query must still finish with all 97 groups, so the
    // throw is kept from the engine.
    progress::setHandler([&calls] {
        if (++calls == 1)
            throw Error(err::EngineFailure, "stopped nowhere"); // never reaches the engine
    });
    Recordset rs;
    rs.Open("select n % 97 as g, count(*) as k from BIG group by n % 97", c, adOpenStatic,
            adLockReadOnly, adCmdText);
    EXPECT_EQ(rs.RecordCount(), 97);
    EXPECT_GT(calls, 1);
    // With the handler cleared, even a 200000-row delete makes no call, and Execute returns the
    // rows changed.
    progress::setHandler({});
    calls = 0;
    EXPECT_EQ(c.Execute("DELETE FROM BIG"), 200000);
    EXPECT_EQ(calls, 0);
}

// A front end takes its events while a statement runs; a row stored from
// there, in another file, must not take the room the running store's texts
// are read from.
TEST_F(DbTest, AStoreFromTheEventsOfAnotherKeepsBothRowsTexts) {
    // A second file, so the inner store runs on another connection while the outer one is inside
    // its insert.
    test::execSql(kOtherDb, kSchema);
    Connection c;
    open(c);
    // The row's values are taken before the trigger's long work, written after it.
    c.Execute("CREATE TRIGGER SLOW BEFORE INSERT ON T_FATT BEGIN SELECT count(*) FROM (WITH "
              "RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 100000) "
              "SELECT n FROM k); END");
    Connection other;
    open(other, kOtherDb);
    int stored = 0;
    // Runs the inner store only on the first call; later calls return at once, so exactly one
    // inner row is added.
    progress::setHandler([&] {
        if (stored++ > 0)
            return;
        Recordset inner;
        inner.Open("select * from C_FATT", other, adOpenKeyset, adLockOptimistic);
        inner.AddNew();
        inner.setField("Note", QStringLiteral("INTERNA-------------------"));
        inner.Update();
    });
    Recordset outer;
    outer.Open("select * from T_FATT", c, adOpenKeyset, adLockOptimistic);
    outer.AddNew();
    outer.setField("Note", QStringLiteral("esterna"));
    outer.Update();
    progress::setHandler({});
    ASSERT_GT(stored, 0);
    // Each file's newest row must hold its own text. The long inner text would show in T_FATT if
    // it had taken the room the outer row's text was read from.
    EXPECT_EQ(test::scalar(kDb, "SELECT Note FROM T_FATT ORDER BY ID DESC LIMIT 1").toString(),
              "esterna");
    EXPECT_EQ(test::scalar(kOtherDb, "SELECT Note FROM C_FATT ORDER BY ID DESC LIMIT 1").toString(),
              "INTERNA-------------------");
}

// Without a handler, the work runs on the calling thread. With one, it runs on another thread
// while the handler is called here. A tick from the worker thread does nothing, and an Error
// thrown by the work comes back here with its number.
TEST(ProgressTest, WorkThatWaitsLetsTheHandlerRunAndThrowsHere) {
    const auto self = std::this_thread::get_id();
    std::thread::id ranOn;
    int calls = 0;
    // Without a handler the work runs here.
    progress::whileWorking([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, self);

    progress::setHandler([&] { ++calls; });
    progress::whileWorking([&] {
        ranOn = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        progress::tick(); // not the handler's thread: nothing
    });
    EXPECT_NE(ranOn, self);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(errorOf([] {
                  progress::whileWorking([] { throw Error(err::DiskFull, "Disco pieno: x"); });
              }),
              err::DiskFull);
    progress::setHandler({});
}

TEST_F(DbTest, ErrorsCarryTheirNumbers) {
    Connection c;
    open(c);
    Command cmd;
    cmd.setActiveConnection(c);
    struct Case {
        QString statement;
        long number;
    };
    // Each statement fails the same way through a Command and through a Recordset, and a Recordset
    // whose open failed is left closed.
    const std::vector<Case> cases{
        {"delete * from T_", err::TableNotFound},
        {"delete * from [MISSING TABLE]", err::TableNotFound},
        {"select Nessuna from ANAG_ART", err::ColumnNotFound},
        {"update ANAG_ART set Nessuna = 1", err::ColumnNotFound},
        {"delete * fron ANAG_ART", err::SyntaxError},
        {"update ANAG_ART set DescrArt = 'unterminated", err::SyntaxError},
        {"select * from ANAG_ART where x = #13/45/2023#", err::SyntaxError},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(errorOf([&] { cmd.Execute(k.statement); }), k.number)
            << k.statement.toStdString();
        Recordset rs;
        EXPECT_EQ(
            errorOf([&] { rs.Open(k.statement, c, adOpenKeyset, adLockReadOnly, adCmdText); }),
            k.number)
            << k.statement.toStdString();
        EXPECT_EQ(rs.State(), adStateClosed);
    }
    Recordset table;
    QString description;
    // A table cursor's failure must name the table in its description.
    EXPECT_EQ(
        errorOf([&] { table.Open("CONTATORI_X", c, adOpenKeyset, adLockOptimistic, adCmdTable); },
                &description),
        err::TableNotFound);
    EXPECT_TRUE(description.contains("CONTATORI_X"));
    // A Command with no active connection fails as a closed object.
    Command unbound;
    EXPECT_EQ(errorOf([&] { unbound.Execute("delete * from MOV_MAG"); }), err::ObjectClosed);
}

// What the user reads in a message box: an Italian sentence that names the
// table, the column or the file concerned.
// The engine's own words, inside the layer's descriptions, are Italian too.
TEST(EngineWords, AreItalian) {
    // Known engine texts become Italian sentences that keep the names they carry, such as a table
    // and column or the near token; an unknown text passes through unchanged.
    struct Case {
        const char* engine;
        const char* italian;
    } const cases[] = {
        {"attempt to write a readonly database",
         "il database è in sola lettura: la scrittura non è consentita"},
        {"database is locked", "il database è in uso da un altro programma"},
        {"database disk image is malformed", "il file di database è danneggiato"},
        {"file is not a database", "il file non è un database"},
        {"unable to open database file", "impossibile aprire il file di database"},
        {"disk I/O error", "errore di lettura o scrittura sul disco"},
        {"database or disk is full", "il database o il disco è pieno"},
        {"UNIQUE constraint failed: ANAG_ART.CodArt", "valore già presente in ANAG_ART.CodArt"},
        {"NOT NULL constraint failed: MOV_MAG.Dep", "valore obbligatorio mancante in MOV_MAG.Dep"},
        {"near \"fron\": syntax error", "errore di sintassi vicino a \"fron\""},
        // A text it does not know stays as the engine wrote it.
        {"something new", "something new"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::detail::italianMessage(QString::fromUtf8(c.engine)),
                  QString::fromUtf8(c.italian))
            << c.engine;
}

TEST_F(DbTest, AReadOnlyDatabaseSaysSoInItalian) {
    Connection c;
    open(c);
    // The engine refuses the write as it refuses one to a read-only file.
    c.Execute("PRAGMA query_only = 1");
    QString description;
    errorOf([&] { c.Execute("delete * from MOV_MAG"); }, &description);
    EXPECT_FALSE(description.contains(QStringLiteral("readonly"))) << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("sola lettura"))) << description.toStdString();
}

TEST_F(DbTest, FailureDescriptionsAreItalianAndNameWhatFailed) {
    Connection c;
    open(c);
    Connection closed;
    // Opened on a missing table, so the failed open leaves it closed; its later MoveNext must
    // still name that table.
    Recordset neverOpened;
    errorOf(
        [&] { neverOpened.Open("CONTATORI_X", c, adOpenKeyset, adLockOptimistic, adCmdTable); });
    // Opened on a filter that matches nothing, so it has no current record.
    Recordset empty;
    empty.Open("select * from MOV_MAG where CodArt='none'", c, adOpenKeyset, adLockReadOnly);
    struct Case {
        const char* what;
        std::function<void()> work;
        long number;
        QString begins;
        QStringList named = {};
    };
    // begins must start the description; each entry of named must appear somewhere in it, such as
    // the missing column, its table or the refused value.
    const std::vector<Case> cases{
        {"missing table", [&] { c.Execute("delete * from MANCANTE"); }, err::TableNotFound,
         "Impossibile trovare la tabella o la query di input 'MANCANTE'."},
        {"missing table of a table cursor",
         [&] {
             Recordset rs;
             rs.Open("CONTATORI_X", c, adOpenKeyset, adLockOptimistic, adCmdTable);
         },
         err::TableNotFound, "Impossibile trovare la tabella o la query di input 'CONTATORI_X'."},
        {"missing column read",
         [&] { c.Execute("update ANAG_ART set DescrArt = Nessuna"); },
         err::ColumnNotFound,
         "Nessun valore specificato per uno o più parametri necessari",
         {"'Nessuna'"}},
        {"missing column written",
         [&] { c.Execute("insert into ANAG_ART (CodArt, Nessuna) values ('Z', 1)"); },
         err::ColumnNotFound,
         "Nessun valore specificato per uno o più parametri necessari",
         {"'Nessuna'", "'ANAG_ART'"}},
        {"syntax error", [&] { c.Execute("delete * fron ANAG_ART"); }, err::SyntaxError,
         "Errore di sintassi o istruzione non valida"},
        {"closed connection", [&] { closed.Execute("delete * from MOV_MAG"); }, err::ObjectClosed,
         "Operazione non consentita se l'oggetto è chiuso."},
        {"cursor whose open failed",
         [&] { neverOpened.MoveNext(); },
         err::ObjectClosed,
         "Operazione non consentita se l'oggetto è chiuso.",
         {"'CONTATORI_X'"}},
        {"no current record", [&] { empty.field("CodArt"); }, err::NoCurrentRecord,
         "BOF o EOF è True oppure il record corrente è stato eliminato."},
        {"unknown field",
         [&] { empty.field("Nessuno"); },
         err::ItemNotFound,
         "Impossibile trovare l'elemento nell'insieme",
         {"'Nessuno'"}},
        {"value the column refuses",
         [&] {
             Recordset rs;
             rs.Open("ANAG_ART", c, adOpenKeyset, adLockOptimistic, adCmdTable);
             rs.AddNew();
             rs.setField("Giacenza1", "dodici");
             rs.Update();
         },
         err::DataTypeMismatch,
         "Tipo di dati non corrispondente: la colonna 'Giacenza1' della "
         "tabella 'ANAG_ART' non accetta il valore 'dodici'"},
        {"missing database",
         [&] {
             Connection other;
             open(other, QStringLiteral("C:\\Dati\\manca.mdb"));
         },
         err::DatabaseNotFound, "Impossibile trovare il file 'C:\\Dati\\manca.mdb'."},
        {"refused credentials",
         [&] {
             Connection other;
             other.Open(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + kDb +
                        ";Jet OLEDB:System database=" + test::kWorkgroup +
                        ";User ID=Nessuno;Password=x");
         },
         err::AccessDenied, "Nome utente o password non validi per l'utente 'Nessuno'"},
    };
    // Each case checks the number, the opening sentence and every name it expects.
    for (const Case& k : cases) {
        QString description;
        EXPECT_EQ(errorOf(k.work, &description), k.number) << k.what;
        EXPECT_TRUE(description.startsWith(k.begins))
            << k.what << ": " << description.toStdString();
        for (const QString& name : k.named)
            EXPECT_TRUE(description.contains(name)) << k.what << ": " << description.toStdString();
    }
}

// A file another program holds is named as the program knows it, not by its host path.
TEST_F(DbTest, LockedDatabaseIsNamedByItsWindowsPath) {
    Connection c;
    open(c);
    sqlite3* other = nullptr;
    // A raw SQLite connection takes the write lock with BEGIN IMMEDIATE, as another program would.
    ASSERT_EQ(sqlite3_open(test::TempPrefix::host(kDb).toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    QString description;
    EXPECT_EQ(errorOf([&] { c.Execute("delete * from MOV_MAG"); }, &description),
              err::DatabaseLocked);
    // The message names kDb as the program knows it, not the host path under the temporary prefix.
    EXPECT_EQ(description,
              QStringLiteral("Il file di database %1 è bloccato da un altro programma").arg(kDb));
    // The lock is released so the fixture's teardown can clean up the file.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST_F(DbTest, ExecuteCountsTheRowsChanged) {
    Connection c;
    open(c);
    // 'c3' matches both C3 rows through NOCASE, so 2 are deleted; the update counts both CONTATORI
    // rows.
    EXPECT_EQ(c.Execute("delete * from MOV_MAG where CodArt='c3'"), 2);
    EXPECT_EQ(c.Execute("update CONTATORI set Progr_10 = 5"), 2);
}

// ---------------------------------------------------------------- cursors

TEST_F(DbTest, EmptyCursorHasNoCurrentRow) {
    Connection c;
    open(c);
    // Every cursor kind on an empty result is at both EOF and BOF, and moving or reading fails
    // with NoCurrentRecord.
    for (int type : {adOpenForwardOnly, adOpenKeyset, adOpenStatic}) {
        Recordset rs;
        rs.Open("select * from MOV_MAG where CodArt='none'", c, type, adLockReadOnly);
        EXPECT_TRUE(rs.isEOF());
        EXPECT_TRUE(rs.isBOF());
        EXPECT_EQ(errorOf([&] { rs.MoveFirst(); }), err::NoCurrentRecord) << type;
        EXPECT_EQ(errorOf([&] { rs.MoveNext(); }), err::NoCurrentRecord) << type;
        EXPECT_EQ(errorOf([&] { rs.field("CodArt"); }), err::NoCurrentRecord) << type;
        rs.Close();
        // A second Close fails with ObjectClosed, as it does on a connection.
        EXPECT_EQ(errorOf([&] { rs.Close(); }), err::ObjectClosed);
    }
}

TEST_F(DbTest, CursorWalksItsRowsAndCounts) {
    Connection c;
    open(c);
    struct Case {
        int type;
        long long count;
    };
    // A forward-only cursor reports -1 because it does not count; keyset and static cursors count
    // the 5 rows.
    for (const Case& k :
         {Case{adOpenForwardOnly, -1}, Case{adOpenKeyset, 5}, Case{adOpenStatic, 5}}) {
        Recordset rs;
        rs.Open("select * from MOV_MAG order by ID", c, k.type, adLockReadOnly);
        // Opened without moving, it stands on its first row.
        EXPECT_EQ(rs.field("ID").toInteger(), 1) << k.type;
        EXPECT_EQ(rs.RecordCount(), k.count) << k.type;
        EXPECT_EQ(rs.field("id").toInteger(), 1) << k.type;
        int seen = 0;
        for (rs.MoveFirst(); !rs.isEOF(); rs.MoveNext())
            ++seen;
        EXPECT_EQ(seen, 5) << k.type;
        // Past the last row, reading and moving on both fail.
        EXPECT_EQ(errorOf([&] { rs.field("ID"); }), err::NoCurrentRecord) << k.type;
        EXPECT_EQ(errorOf([&] { rs.MoveNext(); }), err::NoCurrentRecord) << k.type;
        rs.MoveFirst(); // back to the start, for every kind
        EXPECT_EQ(rs.field("ID").toInteger(), 1) << k.type;
    }
}

// A static cursor, and a keyset cursor whose rows carry no row ids, keep
// their rows packed: each row read back, in any order and again, is the one a
// forward-only cursor reads from the same statement, its kind, its value and
// a text's being null included, across rows larger than a block.
TEST_F(DbTest, RowsKeptWholeReadBackAsTheStatementGaveThem) {
    // The rows cover edge values: all nulls, an empty text beside a null, 1e300 and 2^62, non-date
    // texts in a DATETIME column, a day-first date, multi-byte and emoji texts, and two texts of
    // 300000 characters made by replacing hex(zeroblob(150000)), which are larger than a block.
    // ART-1 appears twice, so GROUP BY T gives 8 groups from 9 rows.
    test::execSql(kDb, QStringLiteral(R"(
CREATE TABLE KEPT (ID INTEGER PRIMARY KEY, T TEXT COLLATE NOCASE, N DOUBLE, I INTEGER, B BIT,
  D DATETIME);
INSERT INTO KEPT (T, N, I, B, D) VALUES
  (NULL, NULL, NULL, NULL, NULL), ('', -0.5, 0, 0, '2023-12-31'),
  ('ART-1', 1e300, 4611686018427387904, 1, '2024-01-02 08:05:09'),
  ('città', 2.25, -7, 1, 'non una data'), ('€ 5', 3, 9, 0, '31/12/2023'),
  ('😀 x', 0.1, 1, 0, NULL), (replace(hex(zeroblob(150000)), '0', 'à'), 1, 2, 1, NULL),
  (replace(hex(zeroblob(150000)), '0', '€'), 4, 5, 0, NULL), ('ART-1', 7, 8, 1, NULL);
)"));
    Connection c;
    open(c);
    // Reads every row and column through a cursor of the given kind; the forward-only result is
    // the reference.
    auto rowsOf = [&](const QString& statement, int type) {
        std::vector<std::vector<Value>> rows;
        Recordset rs(statement, c, type, adLockReadOnly);
        for (; !rs.isEOF(); rs.MoveNext()) {
            std::vector<Value> row;
            for (const QString& name : rs.fieldNames())
                row.push_back(rs.field(name));
            rows.push_back(row);
        }
        return rows;
    };
    // Equal values are not enough: the kinds must match, and a text must be null in both or in
    // neither, so an empty text never passes for a null one.
    auto same = [](const Value& a, const Value& b) {
        return a.kind() == b.kind() && a == b &&
               (a.kind() != Value::Kind::Text || a.text().isNull() == b.text().isNull());
    };
    const struct {
        const char* statement;
        int type;
    } cases[] = {
        {"select T, N, I, B, D from KEPT order by ID", adOpenStatic},
        {"select T, count(*) as n, sum(N) as s from KEPT group by T", adOpenKeyset},
        {"select T, count(*) as n, sum(N) as s from KEPT group by T", adOpenStatic},
    };
    for (const auto& k : cases) {
        const auto expected = rowsOf(QString::fromUtf8(k.statement), adOpenForwardOnly);
        ASSERT_GE(expected.size(), 8u) << k.statement;
        Recordset rs(QString::fromUtf8(k.statement), c, k.type, adLockReadOnly);
        EXPECT_EQ(rs.RecordCount(), static_cast<long long>(expected.size())) << k.statement;
        const QStringList names = rs.fieldNames();
        // Two passes prove the kept rows can be walked again after MoveFirst and still read back
        // the same.
        for (int pass = 0; pass < 2; ++pass) {
            std::size_t i = 0;
            for (rs.MoveFirst(); !rs.isEOF(); rs.MoveNext(), ++i) {
                ASSERT_LT(i, expected.size()) << k.statement;
                // Each column asked twice: the row is unpacked once.
                for (int twice = 0; twice < 2; ++twice)
                    for (qsizetype col = 0; col < names.size(); ++col)
                        EXPECT_TRUE(same(rs.field(names[col]), expected[i][size_t(col)]))
                            << k.statement << " row " << i << " " << names[col].toStdString();
            }
            EXPECT_EQ(i, expected.size()) << k.statement;
        }
        // After the walk the cursor is past its rows, so a read fails.
        EXPECT_EQ(errorOf([&] { rs.field(names[0]); }), err::NoCurrentRecord) << k.statement;
    }
}

TEST_F(DbTest, ACursorOpenedByItsConstructorIsTheOneOpenGives) {
    Connection c;
    open(c);
    // Each argument reaches the open: the kind (its count), the lock (a
    // store) and the command type (a table's name).
    Recordset table("ANAG_ART", c, adOpenKeyset, adLockOptimistic, adCmdTable);
    EXPECT_EQ(table.State(), adStateOpen);
    // A keyset count of 3 shows the kind arrived; the store shows the lock arrived; opening by
    // bare name shows the command type arrived.
    EXPECT_EQ(table.RecordCount(), 3);
    table.setField("DescrArt", "Bullone");
    table.Update();
    EXPECT_EQ(count("ANAG_ART", "DescrArt='Bullone'"), 1);
    // Without them, as Open without them: forward-only and read-only, on a text.
    Recordset text("select * from ANAG_ART", c);
    // Without arguments the cursor is forward-only (count -1) and read-only (setField refused).
    EXPECT_EQ(text.RecordCount(), -1);
    EXPECT_EQ(errorOf([&] { text.setField("CodArt", "Z"); }), err::NotUpdatable);
    // A failed open throws from the constructor.
    EXPECT_EQ(errorOf([&] { Recordset missing("select * from MISSING", c); }), err::TableNotFound);
}

TEST_F(DbTest, ColumnsAreFoundWithoutRegardToCase) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("ANAG_ART", c, adOpenKeyset, adLockOptimistic, adCmdTable);
    // Lookup ignores case for reading and writing; an unknown name fails with ItemNotFound.
    EXPECT_EQ(rs.field("GIACENZA2").kind(), Value::Kind::Double);
    EXPECT_EQ(rs.field("codart").text(), "A1");
    EXPECT_EQ(rs.field("ArticoloBloccato").kind(), Value::Kind::Boolean);
    EXPECT_EQ(errorOf([&] { rs.field("Giacenza9"); }), err::ItemNotFound);
    EXPECT_EQ(errorOf([&] { rs.setField("Giacenza9", 1); }), err::ItemNotFound);
    // fieldNames keeps the names as the schema declares them, such as giacenza2 in lower case.
    EXPECT_TRUE(rs.fieldNames().contains("giacenza2"));
}

TEST_F(DbTest, StoreWritesOnlyTheColumnsSetSinceTheLastStore) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("CONTATORI", c, adOpenKeyset, adLockOptimistic, adCmdTable);
    // A first store, so the cursor holds the row's values before the other writer changes
    // Progr_10.
    rs.setField("Progr_Mov_Mag", 0);
    rs.Update();
    // Another writer changes a column the cursor has cached.
    Connection other;
    open(other);
    // Changes only row 1, the only row whose Progr_10 is 99.
    other.Execute("update CONTATORI set Progr_10 = 555 where Progr_10 = 99");
    rs.setField("progr_mov_cont", 0);
    rs.Update();
    // The second store writes only progr_mov_cont; the cached 99 of Progr_10 must not overwrite
    // the other writer's 555. Row 2 stays untouched.
    EXPECT_EQ(test::scalar(kDb, "SELECT Progr_Mov_Mag FROM CONTATORI WHERE rowid=1").toInt(), 0);
    EXPECT_EQ(test::scalar(kDb, "SELECT Progr_Mov_Cont FROM CONTATORI WHERE rowid=1").toInt(), 0);
    EXPECT_EQ(test::scalar(kDb, "SELECT Progr_10 FROM CONTATORI WHERE rowid=1").toInt(), 555);
    EXPECT_EQ(test::scalar(kDb, "SELECT Progr_Mov_Mag FROM CONTATORI WHERE rowid=2").toInt(), 1);
    EXPECT_EQ(rs.field("Progr_10").toInteger(), 555); // the row is read again after the store
}

TEST_F(DbTest, AColumnSetAgainBeforeTheStoreIsReadAndStoredWithItsLastValue) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("CONTATORI", c, adOpenKeyset, adLockOptimistic, adCmdTable);
    // 1000 pending sets of the same two columns; a read returns the last value set, before any
    // store.
    for (int n = 1; n <= 1000; ++n) {
        rs.setField("Progr_Mov_Mag", n);
        rs.setField("progr_mov_cont", -n);
        EXPECT_EQ(rs.field("PROGR_MOV_MAG").toInteger(), n);
    }
    // Nothing reaches the file before the store.
    EXPECT_EQ(test::scalar(kDb, "SELECT Progr_Mov_Mag FROM CONTATORI WHERE rowid=1").toInt(), 7);
    rs.Update();
    EXPECT_EQ(test::scalar(kDb, "SELECT Progr_Mov_Mag FROM CONTATORI WHERE rowid=1").toInt(), 1000);
    EXPECT_EQ(test::scalar(kDb, "SELECT Progr_Mov_Cont FROM CONTATORI WHERE rowid=1").toInt(),
              -1000);
    EXPECT_EQ(rs.field("Progr_Mov_Mag").toInteger(), 1000);
}

// The walk is ordered by the column it changes, so a row moved by its update could be met again.
// Each of the 3 rows, starting at 0, must be visited once and end at 100.
TEST_F(DbTest, UpdatesWalkingAKeysetCursorTouchEachRowOnce) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("select CodArt, Giacenza1 from ANAG_ART order by Giacenza1", c, adOpenKeyset,
            adLockOptimistic);
    int visits = 0;
    while (!rs.isEOF()) {
        rs.setField("Giacenza1", rs.field("Giacenza1").toDouble() + 100);
        rs.Update();
        rs.MoveNext();
        ++visits;
    }
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(count("ANAG_ART", "Giacenza1 = 100"), 3);
}

TEST_F(DbTest, AddNewStoresARowWithItsDefaultsAndStandsOnIt) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("select * from ANAG_ART", c, adOpenKeyset, adLockOptimistic, adCmdText);
    // Only three columns are set; the store must fill the rest from the table's defaults and
    // nulls, and the cursor must stay on the new row.
    rs.AddNew();
    rs.setField("CodArt", "N1");
    rs.setField("Giacenza1", 4.5);
    rs.setField("ArticoloBloccato", false);
    rs.Update();
    EXPECT_EQ(rs.field("codart").text(), "N1");
    EXPECT_EQ(rs.field("CodIva").text(), "22"); // the database's default
    EXPECT_TRUE(rs.field("DescrArt").isNull());
    // 3 rows + the one added = 4, with no double count of the row just stored.
    EXPECT_EQ(rs.RecordCount(), 4); // the new row is counted once
    EXPECT_EQ(count("ANAG_ART", "CodArt='N1' AND Giacenza1=4.5 AND ArticoloBloccato=0"), 1);
}

// A row added before any move is placed right after the first row, so the walk gives A1, N1,
// O'NEIL, B2.
TEST_F(DbTest, RowsAddedBeforeTheFirstLookFollowTheFirstRow) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("ANAG_ART", c, adOpenKeyset, adLockOptimistic, adCmdTable);
    rs.AddNew();
    rs.setField("CodArt", "N1");
    rs.Update();
    EXPECT_EQ(rs.field("CodArt").text(), "N1"); // still on the row added
    EXPECT_FALSE(rs.isEOF());
    EXPECT_EQ(rs.RecordCount(), 4);
    rs.MoveFirst();
    QStringList codes;
    for (; !rs.isEOF(); rs.MoveNext())
        codes << rs.field("CodArt").text();
    EXPECT_EQ(codes.join(u','), "A1,N1,O'NEIL,B2");
}

TEST_F(DbTest, AKeysetCursorComingBackReadsTheRowsItMovedPastAgain) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("select * from ANAG_ART", c, adOpenKeyset, adLockReadOnly, adCmdText);
    QStringList seen;
    for (; !rs.isEOF(); rs.MoveNext())
        seen << joinText(rs.field("DescrArt"));
    EXPECT_EQ(seen.join(u','), "Vite,Dado,");
    // Changed behind the cursor; a keyset cursor reads a row's current values again when it
    // returns to it.
    c.Execute("UPDATE ANAG_ART SET DescrArt='Bullone' WHERE CodArt='A1'");
    rs.MoveFirst(); // the same rows, as they are now
    EXPECT_EQ(rs.field("DescrArt").text(), "Bullone");
    EXPECT_EQ(rs.field("CodArt").text(), "A1");
    EXPECT_EQ(rs.RecordCount(), 3);
    // The cursor is read-only, so setField fails even on a row it can read.
    EXPECT_EQ(errorOf([&] { rs.setField("DescrArt", "x"); }), err::NotUpdatable);
}

// Three cursors add one row each, then a fourth adds one more: 2000 + 3 + 1 = 2004, counted once
// both in the cursor and in the file.
TEST_F(DbTest, AddingRowsToATableBeingReadDoesNotReadThemTwice) {
    test::execSql(kDb, "CREATE TABLE BIG (n INTEGER); WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL "
                       "SELECT i+1 FROM r WHERE i < 2000) INSERT INTO BIG SELECT i FROM r;");
    Connection c;
    open(c);
    for (int i = 0; i < 3; ++i) {
        Recordset rs;
        rs.Open("select * from BIG", c, adOpenKeyset, adLockOptimistic, adCmdText);
        rs.AddNew();
        rs.setField("n", 5000 + i);
        rs.Update();
        rs.Close();
    }
    Recordset all;
    all.Open("select * from BIG", c, adOpenKeyset, adLockOptimistic, adCmdText);
    all.AddNew();
    all.setField("n", 9000);
    all.Update();
    EXPECT_EQ(all.RecordCount(), 2004);
    EXPECT_EQ(count("BIG"), 2004);
}

// A keyset walk by an index whose key is changed ahead of it would meet the
// moved rows again; rows read before the first change count as well.
TEST_F(DbTest, AKeysetWalkMeetsEachRowOnceWhenItsRowsMoveAheadOfIt) {
    // 50 rows under an index on k; moving a row's key up by 1000 puts it ahead of the walk in
    // index order.
    test::execSql(kDb, "CREATE TABLE K (k INTEGER); CREATE INDEX IX_K ON K (k); WITH RECURSIVE "
                       "r(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM r WHERE i < 50) INSERT INTO K "
                       "SELECT i FROM r;");
    enum class How { AllAtOnceByAStatement, EachThroughTheWalk };
    // The keys are moved either all at once by a statement at the tenth row, or one by one through
    // the cursor from the tenth row on.
    for (const How how : {How::AllAtOnceByAStatement, How::EachThroughTheWalk}) {
        Connection c;
        open(c);
        // Sets k back to 1..50, so the second pass starts from the same keys after the first pass
        // added 1000.
        c.Execute("UPDATE K SET k = rowid");
        c.BeginTrans();
        Recordset rs;
        rs.Open("select * from K where k > 0 order by k", c, adOpenKeyset, adLockOptimistic);
        int met = 0;
        // The cap of 500 ends a walk that keeps meeting moved rows, so the count check fails
        // instead of the test hanging.
        for (; !rs.isEOF() && met < 500; rs.MoveNext()) {
            ++met;
            if (how == How::AllAtOnceByAStatement && met == 10)
                c.Execute("UPDATE K SET k = k + 1000");
            if (how == How::EachThroughTheWalk && met >= 10) {
                rs.setField("k", rs.field("k").toInteger() + 1000);
                rs.Update();
            }
        }
        EXPECT_EQ(met, 50) << int(how);
        rs.Close();
        c.CommitTrans();
    }
}

TEST_F(DbTest, ReadOnlyAndComputedCursorsRefuseChanges) {
    Connection c;
    open(c);
    struct Case {
        QString source;
        int type;
        int lock;
    };
    // A read-only lock, a static cursor, a grouped result and a view must each refuse both
    // setField and AddNew.
    for (const Case& k : {Case{"select * from ANAG_ART", adOpenKeyset, adLockReadOnly},
                          Case{"select * from ANAG_ART", adOpenStatic, adLockOptimistic},
                          Case{"select CodArt, count(*) as n from MOV_MAG group by CodArt",
                               adOpenKeyset, adLockOptimistic},
                          Case{"select * from V_ART", adOpenKeyset, adLockOptimistic}}) {
        Recordset rs;
        rs.Open(k.source, c, k.type, k.lock);
        EXPECT_EQ(errorOf([&] { rs.setField("CodArt", "Z"); }), err::NotUpdatable)
            << k.source.toStdString();
        EXPECT_EQ(errorOf([&] { rs.AddNew(); }), err::NotUpdatable) << k.source.toStdString();
    }
    EXPECT_EQ(count("ANAG_ART", "CodArt='Z'"), 0);
}

TEST_F(DbTest, SchemaQueryListsOrdinaryTablesOnly) {
    test::execSql(kDb, "CREATE TABLE WITH_INDEX (a INTEGER PRIMARY KEY AUTOINCREMENT);");
    Connection c;
    open(c);
    // The schema query must list only ordinary tables: no view, and no sqlite_ internal table,
    // such as the one AUTOINCREMENT creates.
    auto rs = c.OpenSchemaTables();
    QStringList names;
    for (; !rs->isEOF(); rs->MoveNext())
        names << rs->field("Table_name").text();
    EXPECT_TRUE(names.contains("SCADENZIARIO"));
    EXPECT_TRUE(names.contains("WITH_INDEX"));
    EXPECT_FALSE(names.contains("V_ART"));
    for (const QString& n : names)
        EXPECT_FALSE(n.startsWith("sqlite_")) << n.toStdString();
    // The 8 tables of kSchema plus WITH_INDEX make 9.
    EXPECT_EQ(names.size(), 9);
}

TEST_F(DbTest, ClosingTheConnectionClosesItsCursors) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("select * from MOV_MAG", c, adOpenKeyset, adLockReadOnly);
    // Closing the connection also closes its open cursor, which then fails as closed.
    c.Close();
    EXPECT_EQ(rs.State(), adStateClosed);
    EXPECT_EQ(errorOf([&] { rs.MoveNext(); }), err::ObjectClosed);
}

// ---------------------------------------------------------------- types

TEST_F(DbTest, ValuesAreStoredInTheColumnsForm) {
    Connection c;
    open(c);
    Recordset rs;
    rs.Open("select * from MOV_MAG", c, adOpenKeyset, adLockOptimistic);
    rs.AddNew();
    rs.setField("CodArt", "D1");
    // The day-first text goes into a date column, a QDateTime into a time column, the text "12"
    // into a DOUBLE and the integer 1 into a TEXT(2).
    rs.setField("DataMov", "31/12/2023");
    rs.setField("oRAMov", QDateTime(QDate(2024, 1, 2), QTime(8, 5, 9)));
    rs.setField("Qta", "12");
    rs.setField("Dep", 1);
    rs.Update();
    // Dates are stored as ISO text (yyyy-MM-dd, plus hh:mm:ss with a time), numbers in their
    // column's form, so Qta is real and Dep is the text "1".
    EXPECT_EQ(test::scalar(kDb, "SELECT DataMov FROM MOV_MAG WHERE CodArt='D1'").toString(),
              "2023-12-31");
    EXPECT_EQ(test::scalar(kDb, "SELECT oRAMov FROM MOV_MAG WHERE CodArt='D1'").toString(),
              "2024-01-02 08:05:09");
    EXPECT_EQ(test::scalar(kDb, "SELECT typeof(Qta) FROM MOV_MAG WHERE CodArt='D1'").toString(),
              "real");
    EXPECT_EQ(test::scalar(kDb, "SELECT Dep FROM MOV_MAG WHERE CodArt='D1'").toString(), "1");
    EXPECT_EQ(rs.field("DataMov"), Value(QDate(2023, 12, 31)));
    EXPECT_EQ(rs.field("oramov"), Value(QDateTime(QDate(2024, 1, 2), QTime(8, 5, 9))));

    Recordset counters;
    counters.Open("CONTATORI", c, adOpenKeyset, adLockOptimistic, adCmdTable);
    // 8.0 is stored as an integer in an INTEGER column.
    counters.setField("Progr_Mov_Mag", 8.0);
    counters.Update();
    EXPECT_EQ(
        test::scalar(kDb, "SELECT typeof(Progr_Mov_Mag) FROM CONTATORI WHERE rowid=1").toString(),
        "integer");
}

// Rows stored one after another reuse their statements and the room their
// texts were bound from: each row must keep its own values, whichever columns
// it sets, however long its texts, and whether its cursor is new or not.
TEST_F(DbTest, RowAfterRowEachStoreKeepsItsOwnValues) {
    Connection c;
    open(c);
    // A null code or kind leaves that column unset, so it must read back as null, unlike the empty
    // code.
    struct Row {
        QString code; // null: not set
        QString kind; // null: not set
        QString date;
    } const rows[] = {
        {QStringLiteral("LONG-CODE-0123456789"), QStringLiteral("CARICO"), "31/12/2023"},
        {QStringLiteral("S"), QStringLiteral("SCARICO"), "01/01/2024"},
        {QStringLiteral("città"), QString(), "31/12/2023"},
        {QStringLiteral("AB"), QStringLiteral("€ più"), "2024-02-29"},
        {QString(), QStringLiteral("X"), "01/01/2024"},
        {QStringLiteral(""), QStringLiteral("straße 😀"), "15/06/2024 08:30"},
        {QStringLiteral("Z9"), QStringLiteral("RIAPERTURA"), "31/12/2023"},
    };
    Recordset kept;
    kept.Open("select * from MOV_MAG", c, adOpenKeyset, adLockOptimistic);
    // Round 0 adds every row through one kept cursor; round 1 opens a fresh cursor per row. This
    // checks reused statements both ways.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            Recordset fresh;
            Recordset* rs = &kept;
            if (round == 1) {
                fresh.Open("select * from MOV_MAG", c, adOpenKeyset, adLockOptimistic);
                rs = &fresh;
            }
            rs->AddNew();
            // Qta = 1000 + 100 × round + i gives each stored row a unique key to find it by later,
            // as 1000 to 1006 and 1100 to 1106.
            rs->setField("Qta", Value(qint64(1000 + 100 * round + int(i))));
            if (!rows[i].code.isNull())
                rs->setField("CodArt", rows[i].code);
            if (!rows[i].kind.isNull())
                rs->setField("TipoMov", rows[i].kind);
            rs->setField("DataMov", rows[i].date);
            rs->Update();
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const QString where =
                QStringLiteral(" FROM MOV_MAG WHERE Qta=%1").arg(1000 + 100 * round + i);
            const Row& r = rows[i];
            SCOPED_TRACE(round * 100 + int(i));
            EXPECT_EQ(test::scalar(kDb, "SELECT CodArt" + where),
                      r.code.isNull() ? QVariant() : QVariant(r.code));
            EXPECT_EQ(test::scalar(kDb, "SELECT TipoMov" + where),
                      r.kind.isNull() ? QVariant() : QVariant(r.kind));
            // Each date is compared with the stored form of its parsed value, so day-first and ISO
            // inputs both match what the store writes.
            EXPECT_EQ(test::scalar(kDb, "SELECT DataMov" + where).toString(),
                      storedDateText(parseDateText(r.date)));
        }
    }
}

// What a cursor knows of its statement's columns holds for one schema: a
// statement opened again after a column was added sees and stores it.
TEST_F(DbTest, ACursorOpenedAgainAfterTheSchemaChangedSeesTheNewColumns) {
    Connection c;
    open(c);
    // Opened twice before the ALTER, so what the cursor knows of the statement's columns already
    // exists when the schema changes.
    for (int k = 0; k < 2; ++k) {
        Recordset rs;
        rs.Open("select * from T_FATT", c, adOpenKeyset, adLockOptimistic);
        EXPECT_EQ(rs.field("Note").toText(), "x");
    }
    c.Execute("ALTER TABLE T_FATT ADD COLUMN Extra TEXT(10)");
    Recordset rs;
    rs.Open("select * from T_FATT", c, adOpenKeyset, adLockOptimistic);
    EXPECT_TRUE(rs.field("Extra").isNull());
    rs.setField("Extra", "nuova");
    rs.Update();
    EXPECT_EQ(test::scalar(kDb, "SELECT Extra FROM T_FATT WHERE Note='x'").toString(), "nuova");
}

// A text opened again after its view became a table, and back, is read as
// the name is now: a view gives rows without their row ids, read-only.
TEST_F(DbTest, ATextOpenedAgainAfterItsViewBecameATableFollowsTheName) {
    test::execSql(kDb, "CREATE VIEW W AS SELECT CodArt AS n FROM ANAG_ART;");
    Connection c;
    open(c);
    // Opened twice: the second open finds how the first one ran the text.
    const auto opened = [&](int expectedRows) {
        long refused = 0;
        for (int k = 0; k < 2; ++k) {
            Recordset rs;
            rs.Open("select * from W", c, adOpenKeyset, adLockOptimistic);
            EXPECT_EQ(rs.RecordCount(), expectedRows);
            rs.MoveFirst();
            refused = errorOf([&] { rs.setField("n", 5); });
        }
        return refused;
    };
    // A view gives 3 rows that refuse changes, the table gives 1 row that accepts them, and the
    // view again refuses them.
    EXPECT_EQ(opened(3), err::NotUpdatable);
    c.Execute("DROP VIEW W");
    c.Execute("CREATE TABLE W (n INTEGER)");
    c.Execute("INSERT INTO W VALUES (2)");
    EXPECT_EQ(opened(1), 0);
    c.Execute("DROP TABLE W");
    c.Execute("CREATE VIEW W AS SELECT CodArt AS n FROM ANAG_ART");
    EXPECT_EQ(opened(3), err::NotUpdatable);
}

TEST_F(DbTest, ValuesAColumnDoesNotAcceptAreRefused) {
    Connection c;
    open(c);
    struct Case {
        const char* column;
        Value value;
    };
    // Refused: a day that does not exist, a word and an empty text as dates; a word and a date as
    // numbers; three characters in TEXT(2); and a text as the integer primary key.
    const std::vector<Case> cases{
        {"DataMov", Value("31/02/2023")},
        {"DataMov", Value("domani")},
        {"DataMov", Value("")},
        {"Qta", Value("dodici")},
        {"Qta", Value(QDate(2023, 1, 1))},
        {"Dep", Value("001")}, // TEXT(2)
        {"ID", Value("x")},
    };
    for (const Case& k : cases) {
        Recordset rs;
        rs.Open("select * from MOV_MAG", c, adOpenKeyset, adLockOptimistic);
        rs.AddNew();
        rs.setField("CodArt", "BAD");
        rs.setField(k.column, k.value);
        EXPECT_EQ(errorOf([&] { rs.Update(); }), err::DataTypeMismatch) << k.column;
    }
    // Not one refused store left a row behind.
    EXPECT_EQ(count("MOV_MAG", "CodArt='BAD'"), 0);
}

// ---------------------------------------------------------------- adding rows

// Rows added through a cursor, in one case: the cursor's text, and per row the
// columns set in order and the fields read back after the store.
struct AddedRow {
    std::vector<std::pair<QString, Value>> set;
    QStringList readBack;
};
struct AddCase {
    const char* name;
    QString source;
    std::vector<AddedRow> rows;
    int commandType = adCmdText;
};

// A value as a test compares it: its kind and its text.
QString shown(const Value& v) {
    // The kind's number comes first, so 5 and 5.0, or a date and its text, do not compare equal.
    return QString::number(int(v.kind())) + u':' + joinText(v);
}

// Adds a case's rows; says, per row, what was read back or how the store
// failed. A cursor whose store failed is replaced, as the phases do.
QStringList addRows(Connection& c, const AddCase& k) {
    // Each result line is the values read back, or the error's number and description, so two ways
    // of storing match only if they fail with the same texts.
    QStringList said;
    auto rs =
        std::make_unique<Recordset>(k.source, c, adOpenKeyset, adLockOptimistic, k.commandType);
    for (const AddedRow& row : k.rows) {
        try {
            rs->AddNew();
            for (const auto& [name, value] : row.set)
                rs->setField(name, value);
            rs->Update();
            QStringList read;
            for (const QString& name : row.readBack)
                read << name + u'=' + shown(rs->field(name));
            said << read.join(u' ');
        } catch (const Error& e) {
            said << QStringLiteral("errore %1: %2").arg(e.number()).arg(e.description());
            // A fresh cursor on the same source, so the next row does not start from the failed
            // one's pending values.
            rs = std::make_unique<Recordset>(k.source, c, adOpenKeyset, adLockOptimistic,
                                             k.commandType);
        }
    }
    return said;
}

class AddedRowsTest : public DbTest {
protected:
    // Codice is NOT NULL and UNIQUE under NOCASE, and N, Nota and Attivo have defaults, for the
    // constraint and default cases.
    static constexpr const char* kExtra = R"(
CREATE TABLE K (ID INTEGER PRIMARY KEY, Codice TEXT(10) COLLATE NOCASE NOT NULL UNIQUE,
  N INTEGER DEFAULT 7, Nota TEXT(20) DEFAULT 'nessuna', Valore DOUBLE, Attivo BIT DEFAULT 1,
  Quando DATETIME);
)";
    void SetUp() override {
        DbTest::SetUp();
        test::execSql(kDb, kExtra);
        // kOtherDb gets kSchema as well as K, since the appender side writes to it.
        test::execSql(kOtherDb, kSchema + kExtra);
    }
    // Turns the appender off for a scope: the cursor's own store adds the rows.
    struct WithoutAppending {
        // The destructor turns appending back on, even when an ASSERT leaves the scope early.
        WithoutAppending() { detail::setAppending(false); }
        ~WithoutAppending() { detail::setAppending(true); }
    };
};

// The appender stores, reads back and refuses exactly what the cursor's own
// store does, row by row: types, nulls, defaults, values left bound from the
// row before, refusals and constraints.
TEST_F(AddedRowsTest, TheAppenderWritesTheRowsTheCursorsOwnStoreWrites) {
    const QDateTime local(QDate(2024, 1, 2), QTime(8, 5, 9));
    const QDateTime utc(QDate(2024, 1, 2), QTime(7, 5, 9), Qt::UTC);
    // In the constraints case, 'uno' collides with 'UNO' under NOCASE, a row without Codice breaks
    // NOT NULL, ID 1 repeats the primary key, and a null N set on purpose stays null instead of
    // taking the default 7.
    const std::vector<AddCase> cases{
        {"every kind of value in every kind of column",
         "select * from MOV_MAG",
         {{{{"CodArt", "D1"},
            {"DataMov", "31/12/2023"},
            {"oRAMov", local},
            {"Qta", "12"},
            {"Dep", 1},
            {"TipoMov", true}},
           {"ID", "DataMov", "oRAMov", "Qta", "Dep", "TipoMov"}},
          {{{"CodArt", QString()},
            {"DataMov", QDate(2024, 2, 29)},
            {"oRAMov", utc},
            {"Qta", 2.5},
            {"Dep", ""},
            {"TipoMov", 3.75}},
           {"CodArt", "DataMov", "oRAMov", "Dep", "TipoMov"}},
          {{{"DataMov", 45000}, {"oRAMov", "2024-03-04 05:06:07"}, {"Qta", qint64(-3)}},
           {"DataMov", "oRAMov", "Qta"}},
          {{{"CodArt", "città €"}, {"Qta", -0.0}, {"Dep", "ab"}}, {"CodArt", "Qta", "Dep"}}}},
        {"rows repeating the values before them, in kinds that bind alike or not",
         "select * from MOV_MAG",
         {{{{"CodArt", "R"}, {"Qta", 5}, {"oRAMov", local}, {"DataMov", "01/01/2024"}}, {"ID"}},
          {{{"CodArt", "R"}, {"Qta", 5}, {"oRAMov", local}, {"DataMov", "01/01/2024"}}, {"ID"}},
          {{{"CodArt", "R"}, {"Qta", 5.0}, {"oRAMov", utc}, {"DataMov", "2024-01-01"}}, {"ID"}},
          {{{"CodArt", Value()}, {"Qta", Value()}, {"oRAMov", Value()}, {"DataMov", Value()}},
           {"CodArt", "Qta"}},
          {{{"CodArt", "R"}, {"Qta", 5}, {"oRAMov", local}, {"DataMov", "01/01/2024"}},
           {"CodArt", "Qta", "oRAMov", "DataMov"}}}},
        {"no column set, and a column set twice",
         "MOV_MAG",
         {{{}, {"ID", "CodArt"}},
          {{{"CodArt", "PRIMA"}, {"Qta", 1}, {"codart", "SECONDA"}}, {"CodArt", "Qta"}}},
         adCmdTable},
        {"defaults read back after the store",
         "select * from ANAG_ART",
         {{{{"CodArt", "N1"}}, {"CodIva", "Giacenza1", "DescrArt", "ArticoloBloccato"}},
          {{{"CodArt", "N2"}, {"CodIva", Value()}, {"ArticoloBloccato", "true"}},
           {"CodIva", "ArticoloBloccato"}}}},
        {"a cursor over some of the table's columns",
         "select Codice, Valore from K",
         {{{{"Codice", "A"}, {"Valore", 1.5}}, {"Codice", "Valore"}},
          {{{"Valore", 2}, {"Codice", "B"}}, {"Valore"}}}},
        {"refused values, then the same columns accepted",
         "select * from MOV_MAG",
         {{{{"CodArt", "BAD"}, {"Dep", "001"}}, {"ID"}},
          {{{"CodArt", "BAD"}, {"Dep", "01"}}, {"CodArt", "Dep"}},
          {{{"Dep", "002"}, {"DataMov", "domani"}}, {"ID"}},
          {{{"DataMov", "domani"}, {"Dep", "002"}}, {"ID"}},
          {{{"Qta", "dodici"}}, {"ID"}},
          {{{"Qta", QDate(2023, 1, 1)}}, {"ID"}},
          {{{"ID", "x"}}, {"ID"}},
          {{{"DataMov", "31/02/2023"}}, {"ID"}},
          {{{"CodArt", "BAD"}, {"Dep", "01"}, {"DataMov", "30/01/2023"}},
           {"CodArt", "Dep", "DataMov"}}}},
        {"constraints of the table",
         "select * from K",
         {{{{"Codice", "UNO"}, {"Quando", "15/06/2024 08:30"}}, {"ID", "N", "Nota", "Attivo"}},
          {{{"Codice", "uno"}}, {"ID"}},
          {{{"N", 1}}, {"ID"}},
          {{{"Codice", Value()}}, {"ID"}},
          {{{"ID", 1}, {"Codice", "DUE"}}, {"ID"}},
          {{{"Codice", "DUE"}, {"N", Value()}, {"Nota", "x"}}, {"ID", "N", "Nota"}}}},
    };
    const long long appendedBefore = detail::appendedRows();
    for (const AddCase& k : cases) {
        SCOPED_TRACE(k.name);
        QStringList byCursor;
        {
            const WithoutAppending off;
            Connection c;
            open(c, kDb);
            byCursor = addRows(c, k);
        }
        Connection c;
        open(c, kOtherDb);
        const QStringList byAppender = addRows(c, k);
        EXPECT_EQ(byAppender, byCursor);
    }
    // The appender must have stored rows, or both sides would have used the cursor's store.
    EXPECT_GT(detail::appendedRows(), appendedBefore);
    Connection a;
    Connection b;
    open(a, kDb);
    open(b, kOtherDb);
    for (const char* table : {"MOV_MAG", "ANAG_ART", "K"})
        EXPECT_TRUE(sameRows(a, b, table)) << table;
}

// Rows added and then changed, or read, by the cursor that added them.
TEST_F(AddedRowsTest, ARowAddedIsTheCursorsCurrentRowToReadAndChange) {
    for (const bool appender : {false, true}) {
        SCOPED_TRACE(appender);
        test::execSql(kDb, "DELETE FROM K");
        // Left empty in the appender round, so appending stays on.
        std::optional<WithoutAppending> off;
        if (!appender)
            off.emplace();
        Connection c;
        open(c);
        Recordset rs;
        rs.Open("select * from K", c, adOpenKeyset, adLockOptimistic);
        rs.AddNew();
        rs.setField("Codice", "A");
        rs.Update();
        EXPECT_EQ(rs.field("N").toInteger(), 7);
        rs.setField("N", 8);
        rs.Update();
        rs.AddNew();
        rs.setField("Codice", "B");
        rs.Update();
        rs.MoveFirst();
        QStringList seen;
        for (; !rs.isEOF(); rs.MoveNext())
            seen << rs.field("Codice").text() + u'=' + joinText(rs.field("N"));
        // A's N was changed to 8 after its store; B kept the default 7.
        EXPECT_EQ(seen.join(u','), "A=8,B=7");
        EXPECT_EQ(rs.RecordCount(), 2);
        EXPECT_EQ(count("K", "Codice='A' AND N=8"), 1);
    }
}

// Rows added inside a transaction that is discarded leave nothing, whether the
// transaction holds the file or is a guest beside another one, which keeps
// its own work.
TEST_F(AddedRowsTest, RowsAddedInADiscardedTransactionLeaveNothing) {
    // 3 modes × 2 adds × 50 rows = 300 rows through the appender, all later discarded.
    const long long appendedBefore = detail::appendedRows();
    const auto add = [](Connection& c, int from) {
        Recordset rs;
        rs.Open("select * from MOV_MAG", c, adOpenKeyset, adLockOptimistic);
        for (int n = from; n < from + 50; ++n) {
            rs.AddNew();
            rs.setField("CodArt", QStringLiteral("T%1").arg(n));
            rs.setField("Qta", n);
            rs.setField("TipoMov", "RIAPERTURA");
            rs.Update();
        }
    };
    // Alone rolls back its own transaction. ReleasedUncommitted leaves the scope with the
    // transaction open: work is destroyed before c, and nothing is kept. BesideAnother runs as a
    // guest while first holds a transaction of its own.
    enum class How { Alone, ReleasedUncommitted, BesideAnother };
    for (const How how : {How::Alone, How::ReleasedUncommitted, How::BesideAnother}) {
        SCOPED_TRACE(int(how));
        Connection first;
        open(first);
        if (how == How::BesideAnother) {
            first.BeginTrans();
            first.Execute("UPDATE ANAG_ART SET DescrArt='Tenuta' WHERE CodArt='A1'");
        }
        {
            Connection c;
            open(c);
            std::optional<Transaction> work;
            work.emplace(c);
            add(c, 0);
            EXPECT_EQ(c.Execute("UPDATE MOV_MAG SET Dep='09' WHERE CodArt LIKE 'T%'"), 50);
            add(c, 50);
            if (how != How::ReleasedUncommitted)
                c.RollbackTrans();
        }
        if (how == How::BesideAnother)
            first.CommitTrans();
        // Only the 5 rows of kSchema remain.
        EXPECT_EQ(count("MOV_MAG"), 5);
        EXPECT_EQ(count("MOV_MAG", "TipoMov='RIAPERTURA' AND CodArt LIKE 'T%'"), 0);
        // first's own change survives only in the mode where it committed.
        EXPECT_EQ(count("ANAG_ART", "DescrArt='Tenuta'"), how == How::BesideAnother ? 1 : 0);
    }
    EXPECT_EQ(detail::appendedRows() - appendedBefore, 300);
}

// ---------------------------------------------------------------- transactions

class TwoWritersTest : public DbTest {
protected:
    // The initialisation's pattern: the first connection empties movements,
    // the second empties a document table and resets a counter via a cursor.
    void firstWork(Connection& c1) {
        // Deletes all 5 movements and the one flagged article.
        c1.BeginTrans();
        c1.Execute("delete * from MOV_MAG");
        c1.Execute("delete * from ANAG_ART WHERE ArticoloBloccato=true");
    }
    void secondWork(Connection& c2) {
        // Writes by statement, by an update through a cursor, and by a new row through the same
        // cursor, so all three must be undone together.
        c2.BeginTrans();
        c2.Execute("delete * from T_FATT");
        Recordset rs;
        rs.Open("CONTATORI", c2, adOpenKeyset, adLockOptimistic, adCmdTable);
        rs.setField("Progr_Mov_Mag", 0);
        rs.Update();
        rs.AddNew();
        rs.setField("Progr_10", 1234);
        rs.Update();
    }
    bool firstKept() { return count("MOV_MAG") == 0 && count("ANAG_ART") == 2; }
    bool firstDiscarded() { return count("MOV_MAG") == 5 && count("ANAG_ART") == 3; }
    // CONTATORI goes from 2 rows to 3 with the added row, and row 1's Progr_Mov_Mag drops from 7
    // to 0.
    bool secondKept() {
        return count("T_FATT") == 0 && count("CONTATORI") == 3 &&
               count("CONTATORI", "rowid=1 AND Progr_Mov_Mag=0") == 1;
    }
    bool secondDiscarded() {
        return count("T_FATT") == 2 && count("CONTATORI") == 2 &&
               count("CONTATORI", "rowid=1 AND Progr_Mov_Mag=7 AND Progr_Mov_Cont=12") == 1;
    }
};

TEST_F(TwoWritersTest, BothCommit) {
    {
        Connection c1, c2;
        open(c1);
        firstWork(c1);
        open(c2);
        secondWork(c2);
        c1.CommitTrans();
        c2.CommitTrans();
        c1.Close();
        c2.Close();
    }
    EXPECT_TRUE(firstKept());
    EXPECT_TRUE(secondKept());
}

TEST_F(TwoWritersTest, SecondDiscardedBetweenTheCommits) {
    {
        Connection c1;
        open(c1);
        firstWork(c1);
        auto c2 = std::make_unique<Connection>();
        open(*c2);
        secondWork(*c2);
        c1.CommitTrans();
        // Destroyed with its transaction still open, after the first has committed; its work must
        // go, the first's must stay.
        c2.reset(); // released with its transaction open
    }
    EXPECT_TRUE(firstKept());
    EXPECT_TRUE(secondDiscarded());
}

TEST_F(TwoWritersTest, BothDiscardedInEitherReleaseOrder) {
    for (bool firstReleasedFirst : {true, false}) {
        SCOPED_TRACE(firstReleasedFirst);
        // Rebuilt for the second round, since the first round left the schema's rows changed.
        test::execSql(kDb, "DROP VIEW V_ART; DROP TABLE MOV_MAG; DROP TABLE ANAG_ART; DROP TABLE "
                           "CONTATORI; DROP TABLE SCADENZIARIO; DROP TABLE CAUSALI; DROP TABLE "
                           "T_FATT; DROP TABLE C_FATT; DROP TABLE MOV_CONT;");
        test::execSql(kDb, kSchema);
        auto c1 = std::make_unique<Connection>();
        auto c2 = std::make_unique<Connection>();
        open(*c1);
        firstWork(*c1);
        open(*c2);
        secondWork(*c2);
        // Between the connections, uncommitted work is visible.
        Recordset seen;
        // c2 sees that c1 deleted the movements before either has committed.
        seen.Open("select count(*) as n from MOV_MAG", *c2, adOpenStatic);
        EXPECT_EQ(seen.field("n").toInteger(), 0);
        seen.Close();
        if (firstReleasedFirst) {
            c1.reset();
            c2.reset();
        } else {
            c2.reset();
            c1.reset();
        }
        EXPECT_TRUE(firstDiscarded());
        EXPECT_TRUE(secondDiscarded());
    }
}

TEST_F(TwoWritersTest, FirstDiscardedKeepsTheSecondsCommittedWork) {
    for (bool secondCommitsFirst : {true, false}) {
        SCOPED_TRACE(secondCommitsFirst);
        test::execSql(kDb, "DROP VIEW V_ART; DROP TABLE MOV_MAG; DROP TABLE ANAG_ART; DROP TABLE "
                           "CONTATORI; DROP TABLE SCADENZIARIO; DROP TABLE CAUSALI; DROP TABLE "
                           "T_FATT; DROP TABLE C_FATT; DROP TABLE MOV_CONT;");
        test::execSql(kDb, kSchema);
        Connection c1, c2;
        open(c1);
        firstWork(c1);
        open(c2);
        secondWork(c2);
        if (secondCommitsFirst) {
            c2.CommitTrans();
            c1.RollbackTrans();
        } else {
            c1.RollbackTrans(); // the second is still working: the rollback waits for it
            c2.CommitTrans();
        }
        c1.Close();
        c2.Close();
        EXPECT_TRUE(firstDiscarded());
        EXPECT_TRUE(secondKept());
    }
}

TEST_F(TwoWritersTest, DiscardedSecondGetsItsRowsBackWhileTheFirstIsStillOpen) {
    Connection c1, c2;
    open(c1);
    firstWork(c1);
    open(c2);
    secondWork(c2);
    // Rolled back while c1 is still in its transaction; the second's rows must be back at once and
    // must stay back after c1 commits.
    c2.RollbackTrans();
    EXPECT_TRUE(secondDiscarded());
    c1.CommitTrans();
    EXPECT_TRUE(firstKept());
    EXPECT_TRUE(secondDiscarded());
}

TEST_F(TwoWritersTest, StatementWithoutTransactionWhileAnotherIsOpenIsKept) {
    Connection c1, c2;
    open(c1);
    firstWork(c1);
    open(c2);
    // Runs outside any transaction of c2, so c1's rollback must not undo it.
    c2.Execute("delete * from C_FATT");
    c1.RollbackTrans();
    EXPECT_TRUE(firstDiscarded());
    EXPECT_EQ(count("C_FATT"), 0);
}

TEST_F(TwoWritersTest, RefusedCommitOfTheSecondDiscardsItsWorkOnly) {
    // A deferred reference to a document row is checked when the file commits.
    test::execSql(kDb, "CREATE UNIQUE INDEX IX_NOTE ON T_FATT (Note); CREATE TABLE RIGHE (n TEXT "
                       "REFERENCES T_FATT(Note) DEFERRABLE INITIALLY DEFERRED); INSERT INTO RIGHE "
                       "VALUES ('x');");
    Connection c1;
    open(c1);
    c1.Execute("PRAGMA foreign_keys = ON");
    firstWork(c1);
    {
        Connection c2;
        open(c2);
        secondWork(c2);
        c1.CommitTrans();
        QString why;
        // The refusal says the other connection's changes are kept; the first's commit, made
        // before, stands.
        EXPECT_EQ(errorOf([&] { c2.CommitTrans(); }, &why), err::ConstraintViolation);
        EXPECT_TRUE(why.contains(QStringLiteral("da un'altra connessione sono mantenute")))
            << why.toStdString();
        // Its work is discarded at once: the transaction is over.
        EXPECT_FALSE(c2.inTransaction());
    }
    c1.Close();
    EXPECT_TRUE(firstKept());
    EXPECT_TRUE(secondDiscarded());
}

TEST_F(TwoWritersTest, LastCommitRefusedWhileAnotherProgramReadsSaysAllIsLost) {
    // Another program reads the file and keeps its read open: the file cannot
    // be written, so the first connection's commit, returned before, cannot
    // reach it either. The failure says so instead of losing it silently.
    sqlite3* reader = nullptr;
    // A raw connection with an open read transaction, so the file cannot be written until it
    // commits.
    ASSERT_EQ(sqlite3_open(test::TempPrefix::host(kDb).toUtf8().constData(), &reader), SQLITE_OK);
    sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(reader, "SELECT count(*) FROM MOV_MAG", nullptr, nullptr, nullptr);
    {
        Connection c1, c2;
        open(c1);
        firstWork(c1);
        open(c2);
        secondWork(c2);
        c1.CommitTrans();
        QString why;
        // The final commit cannot reach the file. The message says every connection's work was
        // discarded, and both commits are lost.
        EXPECT_EQ(errorOf([&] { c2.CommitTrans(); }, &why), err::DatabaseLocked);
        EXPECT_TRUE(why.contains(QStringLiteral("connessione sono state tutte annullate")))
            << why.toStdString();
        EXPECT_FALSE(c2.inTransaction());
    }
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_TRUE(firstDiscarded());
    EXPECT_TRUE(secondDiscarded());
}

// The undo log of a guest goes to a temporary file past a small bound (a
// missing folder for that file makes the statement fail): its rows come back
// exactly (every kind of value), and committed rows survive the base's
// rollback, whichever chunk of the file holds them.
class SpilledUndoTest : public TwoWritersTest {
protected:
    void SetUp() override {
        TwoWritersTest::SetUp();
        ASSERT_TRUE(spill.isValid());
        // A 4096-byte bound forces the guest's undo rows into a file in the temporary folder.
        RowLog::setLimits(4096, spill.path());
        QString rows;
        // 3000 rows cycle through null, accented text, real and blob; an empty blob and an empty
        // text are added after them, so every kind must come back exactly.
        for (int i = 0; i < 3000; ++i)
            rows += QStringLiteral("INSERT INTO T_FATT (Note) VALUES (%1);")
                        .arg(i % 4 == 0   ? QStringLiteral("NULL")
                             : i % 4 == 1 ? QStringLiteral("'nota %1 è'").arg(i)
                             : i % 4 == 2 ? QString::number(i * 1.5)
                                          : QStringLiteral("x'00ff'"));
        rows += QStringLiteral("INSERT INTO T_FATT (Note) VALUES (x''), ('');");
        test::execSql(kDb, rows);
        before = dump();
    }
    // Restores an 8 MB bound and an empty folder path for the tests that follow.
    void TearDown() override { RowLog::setLimits(8 * 1024 * 1024, QString()); }
    std::vector<std::string> dump() {
        // rowid, type and quoted value per row, so a value that came back as another kind, or a
        // null that became empty, shows as a difference.
        std::vector<std::string> rows;
        for (const QVariant& row :
             test::column(kDb, QStringLiteral("SELECT rowid || ':' || typeof(Note) || ':' || "
                                              "quote(Note) FROM T_FATT ORDER BY rowid")))
            rows.push_back(row.toString().toStdString());
        return rows;
    }

    QTemporaryDir spill;
    std::vector<std::string> before;
};

TEST_F(SpilledUndoTest, DiscardedGuestPutsBackEveryRow) {
    Connection c1, c2;
    open(c1);
    firstWork(c1);
    open(c2);
    c2.BeginTrans();
    c2.Execute("delete * from T_FATT");
    c2.RollbackTrans();
    c1.CommitTrans();
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(firstKept());
}

TEST_F(SpilledUndoTest, CommittedGuestSurvivesTheBasesRollback) {
    Connection c1, c2;
    open(c1);
    firstWork(c1);
    open(c2);
    c2.BeginTrans();
    c2.Execute("update T_FATT set Note = 'nuova' where ID > 1000");
    c2.CommitTrans();
    c1.RollbackTrans();
    // Rows with ID > 1000 start at index 1000 and have rowid i + 1; only these become text
    // 'nuova'.
    std::vector<std::string> changed = before;
    for (std::size_t i = 1000; i < changed.size(); ++i)
        changed[i] = std::to_string(i + 1) + ":text:'nuova'";
    EXPECT_EQ(dump(), changed);
    EXPECT_TRUE(firstDiscarded());
}

TEST_F(SpilledUndoTest, ALogThatCannotBeWrittenDiscardsEverythingAndSaysSo) {
    // The folder of the log's file is gone: the guest's rows cannot be kept,
    // so its work could not be undone alone. Nothing is thrown through the
    // engine; the statement fails, every open transaction's work is discarded,
    // and the base learns it at its commit.
    RowLog::setLimits(4096, spill.path() + QStringLiteral("/missing"));
    Connection c1, c2;
    open(c1);
    firstWork(c1);
    open(c2);
    c2.BeginTrans();
    QString why;
    EXPECT_EQ(errorOf([&] { c2.Execute("delete * from T_FATT"); }, &why), err::DiskIo);
    EXPECT_TRUE(why.contains(QStringLiteral("ogni modifica non ancora confermata")))
        << why.toStdString();
    // Both commits then fail with EngineFailure and end their transactions, and the file holds
    // what it held before either one.
    EXPECT_EQ(errorOf([&] { c1.CommitTrans(); }), err::EngineFailure);
    EXPECT_FALSE(c1.inTransaction());
    // Its own commit cannot report success either.
    EXPECT_EQ(errorOf([&] { c2.CommitTrans(); }), err::EngineFailure);
    EXPECT_FALSE(c2.inTransaction());
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(firstDiscarded());
}

TEST_F(TwoWritersTest, CursorsLeftOpenAcrossBothCommits) {
    // The initialisation closes its connections, and with them its cursors,
    // only after both commits.
    {
        Connection c1, c2;
        open(c1);
        firstWork(c1);
        open(c2);
        c2.BeginTrans();
        Recordset causali, contatori;
        causali.Open("select Tipo_Causale,Nome_Tabella_Archiviazione_dati_documento as tabella "
                     "from CAUSALI where Attivazione_causale=true",
                     c2, adOpenKeyset, adLockReadOnly);
        // Deletes T_FATT once, when the walk meets the FATT entry.
        for (causali.MoveFirst(); !causali.isEOF(); causali.MoveNext())
            if (joinText(causali.field("tabella")) == "FATT")
                c2.Execute("delete * from T_FATT");
        contatori.Open("CONTATORI", c2, adOpenKeyset, adLockOptimistic, adCmdTable);
        contatori.MoveFirst();
        contatori.setField("Progr_Mov_Mag", 0);
        contatori.Update();
        c1.CommitTrans();
        c2.CommitTrans();
        // On disk for every reader, with the cursors still open.
        EXPECT_EQ(count("MOV_MAG"), 0);
        EXPECT_EQ(count("T_FATT"), 0);
        EXPECT_EQ(count("CONTATORI", "rowid=1 AND Progr_Mov_Mag=0"), 1);
    }
    EXPECT_TRUE(firstKept());
    // No journal is left once the connections close.
    EXPECT_FALSE(QFileInfo::exists(test::TempPrefix::host(kDb) + "-journal"));
}

TEST_F(TwoWritersTest, CommitIsNotHeldBackByATransactionThatOnlyReads) {
    // The opening stock movements leave the old year's connection in a
    // transaction that changed nothing, when they fail part-way.
    Connection reader;
    open(reader);
    reader.BeginTrans();
    Recordset rs;
    // A pessimistic cursor in a transaction that only reads; it must not hold the writer's commit
    // back.
    rs.Open("select * from ANAG_ART", reader, adOpenKeyset, adLockPessimistic);
    EXPECT_EQ(rs.RecordCount(), 3);
    {
        Connection writer;
        open(writer);
        writer.BeginTrans();
        writer.Execute("delete * from MOV_MAG");
        writer.CommitTrans();
        // On disk for every reader: a program ending now keeps it.
        EXPECT_EQ(count("MOV_MAG"), 0);
    }
    EXPECT_EQ(count("MOV_MAG"), 0);
    // The reader's transaction still discards what it changes later.
    reader.Execute("delete * from T_FATT");
    reader.RollbackTrans();
    EXPECT_EQ(count("T_FATT"), 2);
    EXPECT_EQ(count("MOV_MAG"), 0);
}

TEST_F(DbTest, ATransactionsRowsReachTheFileOnlyAtItsCommit) {
    // Rows stored one by one, far beyond the engine's own page cache, are not
    // written to the file (after a sync of the journal) while the row's store
    // waits: the file changes at the commit.
    const QString host = test::TempPrefix::host(kDb);
    const qint64 sizeBefore = QFileInfo(host).size();
    Connection c;
    open(c);
    c.BeginTrans();
    Recordset rs;
    rs.Open("T_FATT", c, adOpenKeyset, adLockOptimistic, adCmdTable);
    // 4000 rows of about 4004 characters each make about 16 MB of text.
    const QString note(4000, u'n');
    for (int i = 0; i < 4000; ++i) { // 16 MB
        rs.AddNew();
        rs.setField(QStringLiteral("Note"), note + QString::number(i));
        rs.Update();
    }
    // The file keeps its size while the rows are pending; it changes only at the commit.
    EXPECT_EQ(QFileInfo(host).size(), sizeBefore);
    rs.Close();
    c.CommitTrans();
    EXPECT_GT(QFileInfo(host).size(), sizeBefore + 16 * 1000 * 1000);
    EXPECT_EQ(count("T_FATT"), 4002);

    // Past 64 MB of changed pages they are written mid-transaction after all:
    // memory stays bounded however large the transaction.
    const qint64 sizeCommitted = QFileInfo(host).size();
    c.BeginTrans();
    // 27000 × 3000 bytes is about 81 MB, past the 64 MB bound, so pages reach the file before the
    // commit, and the rollback must still restore 4002 rows.
    c.Execute("INSERT INTO T_FATT (Note) SELECT randomblob(3000) FROM (WITH RECURSIVE n(i) AS "
              "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 27000) SELECT i FROM n)");
    EXPECT_GT(QFileInfo(host).size(), sizeCommitted);
    c.RollbackTrans();
    EXPECT_EQ(count("T_FATT"), 4002);
}

TEST_F(TwoWritersTest, SecondTakesTheFileWhenTheFirstChangedNothing) {
    // Every movement table missing: the first transaction changes nothing,
    // the second one's work is still kept or discarded as its own.
    for (bool secondCommits : {true, false}) {
        SCOPED_TRACE(secondCommits);
        test::execSql(kDb, "DELETE FROM T_FATT; INSERT INTO T_FATT (Note) VALUES ('x'), ('y');");
        Connection c1;
        open(c1);
        c1.BeginTrans();
        // The failed statement leaves c1 in a transaction that changed nothing.
        EXPECT_EQ(errorOf([&] { c1.Execute("delete * from MOV_MISSING"); }), err::TableNotFound);
        {
            Connection c2;
            open(c2);
            c2.BeginTrans();
            c2.Execute("delete * from T_FATT");
            c1.CommitTrans();
            // Without this commit, c2 is released with its transaction open, so its delete is
            // discarded and the 2 rows stay.
            if (secondCommits)
                c2.CommitTrans();
        }
        EXPECT_EQ(count("T_FATT"), secondCommits ? 0 : 2);
    }
}

TEST_F(DbTest, NamesWithAClosingBracket) {
    test::execSql(kDb, "CREATE TABLE `T_A]B` (ID INTEGER PRIMARY KEY, `N]1` TEXT COLLATE NOCASE);");
    Connection c;
    open(c);
    // The same table reached by its bare name and in brackets, where "]]" stands for one ']'; each
    // adds one row with 'uno'.
    for (const QString& source : {QStringLiteral("T_A]B"), QStringLiteral("[T_A]]B]")}) {
        Recordset rs;
        rs.Open(source, c, adOpenKeyset, adLockOptimistic, adCmdTable);
        rs.AddNew();
        rs.setField("n]1", "uno");
        rs.Update();
        EXPECT_EQ(rs.field("N]1").text(), "uno");
    }
    Recordset text;
    // NOCASE lets 'UNO' match both rows; setField and Update change only the current row, the
    // first.
    text.Open("select * from [T_A]]B] where [N]]1] = 'UNO'", c, adOpenKeyset, adLockOptimistic);
    EXPECT_EQ(text.RecordCount(), 2);
    text.setField("N]1", "due");
    text.Update();
    // A guest's work on such a table is put back too.
    c.BeginTrans();
    c.Execute("delete * from MOV_MAG");
    Connection other;
    open(other);
    other.BeginTrans();
    // A guest delete of the bracketed table, rolled back before c's own rollback, must put both
    // rows back.
    other.Execute("delete * from [T_A]]B]");
    other.RollbackTrans();
    c.RollbackTrans();
    EXPECT_EQ(count("`T_A]B`", "`N]1`='due'"), 1);
    EXPECT_EQ(count("`T_A]B`"), 2);
}

TEST_F(DbTest, SingleConnectionCommitsAndDiscards) {
    Connection c;
    open(c);
    c.BeginTrans();
    EXPECT_TRUE(c.inTransaction());
    c.Execute("delete * from MOV_MAG");
    c.RollbackTrans();
    EXPECT_EQ(count("MOV_MAG"), 5);
    c.BeginTrans();
    c.Execute("delete * from MOV_MAG");
    c.CommitTrans();
    EXPECT_EQ(count("MOV_MAG"), 0);
    // A commit with no open transaction fails with EngineFailure.
    EXPECT_EQ(errorOf([&] { c.CommitTrans(); }), err::EngineFailure);
    c.BeginTrans();
    c.Execute("delete * from ANAG_ART");
    // Closing with a transaction open discards its delete, so all 3 articles stay.
    c.Close(); // released with its transaction open
    EXPECT_EQ(count("ANAG_ART"), 3);
}

TEST_F(DbTest, CursorOpenedBeforeATransactionReadsOnAcrossItsCommit) {
    // The opening stock pattern: a code list walked while the same
    // connection writes in a transaction begun after the list was opened.
    Connection c;
    open(c);
    Recordset codes;
    codes.Open("select codart from mov_mag group by codart", c, adOpenKeyset, adLockPessimistic);
    Recordset list;
    list.Open("select * from MOV_MAG order by ID", c, adOpenKeyset, adLockPessimistic);
    c.BeginTrans();
    Recordset counters;
    // Opened inside the transaction, while codes and list were opened before it.
    counters.Open("select progr_mov_mag from Contatori", c, adOpenKeyset, adLockOptimistic);
    QStringList seen;
    for (codes.MoveFirst(); !codes.isEOF(); codes.MoveNext()) {
        seen << codes.field("codart").text();
        counters.setField("progr_mov_mag", counters.field("progr_mov_mag").toInteger() + 1);
        counters.Update();
        // Three moves during the walk and one after the commit take list from ID 1 to ID 5.
        list.MoveNext();
    }
    c.CommitTrans();
    list.MoveNext();
    EXPECT_EQ(list.field("ID").toInteger(), 5);
    EXPECT_EQ(seen.join(u','), "A1,B2,C3");
    // Three increments take row 1's counter from 7 to 10.
    EXPECT_EQ(count("CONTATORI", "Progr_Mov_Mag = 10"), 1);
}

TEST_F(DbTest, TwoFilesEachWithATransaction) {
    test::execSql(kOtherDb, kSchema);
    Connection oldYear, newYear;
    open(oldYear, kOtherDb);
    open(newYear, kDb);
    oldYear.BeginTrans();
    newYear.BeginTrans();
    oldYear.Execute("delete * from MOV_MAG");
    newYear.Execute("delete * from ANAG_ART");
    // Each file's transaction is independent: one file commits while the other rolls back.
    newYear.CommitTrans();
    oldYear.RollbackTrans();
    oldYear.Close();
    newYear.Close();
    EXPECT_EQ(count("MOV_MAG", QString(), kOtherDb), 5);
    EXPECT_EQ(count("ANAG_ART", QString(), kDb), 0);
}

TEST_F(DbTest, NothingStaysOpenAfterClose) {
    {
        Connection c;
        open(c);
        c.BeginTrans();
        c.Execute("delete * from MOV_MAG");
        c.CommitTrans();
        Recordset rs;
        rs.Open("select * from ANAG_ART", c, adOpenKeyset, adLockOptimistic);
        c.Close();
    }
    const QString host = test::TempPrefix::host(kDb);
    EXPECT_FALSE(QFileInfo::exists(host + "-journal"));
    EXPECT_FALSE(QFileInfo::exists(host + "-wal"));
    // The file is left in delete journal mode, with no journal or WAL file beside it.
    EXPECT_EQ(test::scalar(kDb, "PRAGMA journal_mode").toString(), "delete");
    // The file can be renamed away and another put in its place: nothing holds it.
    ASSERT_TRUE(QFile::rename(host, host + ".moved"));
    test::execSql(kDb, "CREATE TABLE X (a INTEGER);");
    Connection again;
    open(again);
    auto rs = again.OpenSchemaTables();
    EXPECT_EQ(rs->field("Table_name").text(), "X");
}

} // namespace

TEST_F(DbTest, LookupsByOneValueShareAStatementAndKeepTheirMeaning) {
    Connection c;
    open(c);
    struct Case {
        QString statement;
        QStringList codes; // CodArt of the rows found, in order
    } const cases[] = {
        {"select * from ANAG_ART where CodArt ='a1'", {"A1"}},
        {"select * from ANAG_ART where CodArt ='O''NEIL'", {"O'NEIL"}},
        {"select * from ANAG_ART where CodArt ='B2 '", {}},
        {"select * from ANAG_ART where rowid=2", {"O'NEIL"}},
        {"select * from ANAG_ART where rowid = 3 ", {"B2"}},
        {"select * from ANAG_ART where DescrArt='Vite' and CodArt ='B2'", {}},
        {"select * from ANAG_ART where CodArt ='x where rowid=1'", {}},
    };
    // Each lookup opened while the ones before it are still reading.
    std::vector<std::unique_ptr<Recordset>> open;
    for (int round = 0; round < 2; ++round) {
        for (const Case& k : cases) {
            for (int type : {adOpenKeyset, adOpenForwardOnly}) {
                auto rs = std::make_unique<Recordset>();
                rs->Open(k.statement, c, type,
                         type == adOpenKeyset ? adLockOptimistic : adLockReadOnly);
                QStringList found;
                for (; !rs->isEOF(); rs->MoveNext())
                    found << rs->field("CodArt").toText();
                EXPECT_EQ(found, k.codes) << k.statement.toStdString() << " type " << type;
                open.push_back(std::move(rs));
            }
        }
        if (round == 0)
            open.clear(); // the second round takes the statements back from the pool
    }
    // A row found by a bound value is stored back as usual.
    Recordset rs;
    // A row found by a bound value must also store, here Giacenza1 = 4.5 on O'NEIL at rowid 2.
    rs.Open("select * from ANAG_ART where CodArt ='O''NEIL'", c, adOpenKeyset, adLockOptimistic);
    rs.setField("Giacenza1", Value(4.5));
    rs.Update();
    EXPECT_EQ(test::scalar(kDb, "select Giacenza1 from ANAG_ART where rowid=2").toDouble(), 4.5);
}
