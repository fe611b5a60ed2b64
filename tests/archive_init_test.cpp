// The archive initialisation: the new year's database emptied and its
// counters reset, on two connections with a transaction each.

#include "Phases.h"
#include "TestEnv.h"
#include "archive/Archive.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace riapertura;

namespace {

const QString kKey = QStringLiteral("Azienda_3");

// The reset columns come first, then Progr_10 and Note; counterRow gives its values in this same
// order.
QString counterColumns() {
    QStringList columns;
    for (const QString& c : archive::resetCounterColumns())
        columns << c + QStringLiteral(" INTEGER");
    columns << QStringLiteral("Progr_10 INTEGER") << QStringLiteral("Note TEXT COLLATE NOCASE");
    return columns.join(u',');
}

// Values run value, value+1, and so on; the +1 covers Progr_10. With 100, Progr_10 therefore holds
// 100 + the number of reset columns, and Note holds 'nota'.
QString counterRow(int value) {
    QStringList values;
    for (int i = 0; i < archive::resetCounterColumns().size() + 1; ++i)
        values << QString::number(value + i);
    values << QStringLiteral("'nota'");
    return values.join(u',');
}

// A new year database as the new year folders leave it: a copy of the old year's.
QString fullArchive() {
    // Scadenziario rows 1, 5 and 7 fall before 31 December 2023 (18:00 on the 30th included) and
    // must go. CAUSALI mixes two types naming FATTURE, inactive DDT and BOLLE (0 and null), and a
    // null, an empty and a nonexistent table name.
    return QStringLiteral(
               "CREATE TABLE MOV_MAG (CodArt TEXT COLLATE NOCASE, Qta DOUBLE, Dep TEXT COLLATE "
               "NOCASE);"
               "INSERT INTO MOV_MAG VALUES ('A', 1, '01'), ('B', 2, '02');"
               "CREATE TABLE MOV_CONT (progr_mov_cont INTEGER, Stato_Partita TEXT COLLATE NOCASE);"
               "INSERT INTO MOV_CONT VALUES (1, NULL), (2, 'C');"
               "CREATE TABLE MOV_IVA (x INTEGER); INSERT INTO MOV_IVA VALUES (1);"
               "CREATE TABLE MOV_PROVV (x INTEGER); INSERT INTO MOV_PROVV VALUES (1);"
               "CREATE TABLE MOV_TRASP (x INTEGER); INSERT INTO MOV_TRASP VALUES (1);"
               "CREATE TABLE ANAG_ART (CodArt TEXT COLLATE NOCASE, ArticoloBloccato BOOLEAN);"
               "INSERT INTO ANAG_ART VALUES ('BLOCCATO', 1), ('LIBERO', 0), ('NULLO', NULL);"
               "CREATE TABLE Scadenziario (id INTEGER, scadenza DATETIME);"
               "INSERT INTO Scadenziario VALUES (1, '2023-12-30'), (2, '2023-12-31'), (3, "
               "'2024-01-15'),"
               " (4, NULL), (5, '2023-12-30 18:00:00'), (6, '2023-12-31 09:00:00'), (7, "
               "'2022-06-01');"
               "CREATE TABLE CAUSALI (Tipo_Causale TEXT COLLATE NOCASE,"
               " Nome_Tabella_Archiviazione_dati_documento TEXT COLLATE NOCASE,"
               " Attivazione_causale BOOLEAN);"
               "INSERT INTO CAUSALI VALUES ('FT', 'FATTURE', 1), ('FT2', 'FATTURE', 1),"
               " ('PR', 'PREVENTIVI', 1), ('OC', 'ORDINE_CLIENTE', 1), ('DB', 'DISTINTA_BASE', 1),"
               " ('LA', 'LISTINO_AUTO_1', 1), ('DDT', 'DDT', 0), ('BO', 'BOLLE', NULL),"
               " ('NU', NULL, 1), ('VU', '', 1), ('MA', 'NONESISTE', 1);") +
           [] {
               // Each document name gets a T_ and a C_ table of two rows, so a count of 0 or 2
               // tells emptied from kept.
               QString tables;
               for (const char* name : {"FATTURE", "PREVENTIVI", "ORDINE_CLIENTE", "DISTINTA_BASE",
                                        "LISTINO_AUTO_1", "DDT", "BOLLE"}) {
                   for (const char* side : {"T_", "C_"})
                       tables += QStringLiteral("CREATE TABLE %1%2 (x INTEGER); INSERT INTO %1%2 "
                                                "VALUES (1), (2);")
                                     .arg(QLatin1String(side), QLatin1String(name));
               }
               return tables;
           }() +
           QStringLiteral("CREATE TABLE CONTATORI (%1);").arg(counterColumns()) +
           QStringLiteral("INSERT INTO CONTATORI VALUES (%1), (%2);")
               .arg(counterRow(100), counterRow(500));
}

// Every row of every table, as text: "the database as it was".
QStringList snapshot(const QString& windowsPath) {
    // Each row becomes "table:cell|cell|...", in table-name and rowid order. Two snapshots are
    // equal only if every table and value is unchanged.
    QStringList out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(test::TempPrefix::host(windowsPath).toUtf8().constData(), &db,
                    SQLITE_OPEN_READONLY, nullptr);
    const QVariantList tables = test::column(
        windowsPath, QStringLiteral("select name from sqlite_master where type='table' "
                                    "order by name"));
    for (const QVariant& table : tables) {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql =
            ("select * from \"" + table.toString() + "\" order by rowid").toUtf8();
        // A table that cannot be selected is left out rather than failing the snapshot.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
            continue;
        while (sqlite3_step(st) == SQLITE_ROW) {
            QString row = table.toString() + u':';
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // sqlite3_column_text gives null for an SQL NULL, so "<null>" keeps NULL apart
                // from empty text.
                const unsigned char* text = sqlite3_column_text(st, i);
                row += (text ? QString::fromUtf8(reinterpret_cast<const char*>(text))
                             : QStringLiteral("<null>")) +
                       u'|';
            }
            out << row;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

class ArchiveInitTest : public ::testing::Test {
protected:
    test::TempPrefix prefix;
    test::TestForm form;
    const QString path = archive::yearDatabase(test::kDataRoot, kKey, archive::newYear());

    // The phase takes its data root and workgroup file from the form, so both are set before each
    // test.
    void SetUp() override {
        form.DataRoot = test::kDataRoot;
        form.WorkgroupPath = test::kWorkgroup;
    }
    long long count(const QString& table) const {
        return test::scalar(path, QStringLiteral("select count(*) from ") + table).toLongLong();
    }
    QVariant value(const QString& query) const { return test::scalar(path, query); }
    // chkInizializzazione at 1 marks the phase as completed; failing runs leave it 0.
    void expectSuccess() {
        EXPECT_TRUE(form.boxes.empty())
            << (form.boxes.empty() ? "" : form.boxes[0].text.toStdString());
        EXPECT_TRUE(form.failures.empty());
        EXPECT_EQ(form.value(Control::chkInizializzazione), 1);
    }
};

TEST_F(ArchiveInitTest, EmptiesTheNewYearAndResetsItsCounters) {
    test::execSql(path, fullArchive());
    // The phase finds the database through another spelling of the tree.
    test::TempPrefix::mkpath(test::kDataRoot + QStringLiteral("dati\\esercizi"));

    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    expectSuccess();

    for (const char* table : {"MOV_MAG", "MOV_CONT", "MOV_IVA", "MOV_PROVV", "MOV_TRASP"})
        EXPECT_EQ(count(QLatin1String(table)), 0) << table;
    // Blocked articles go; false and null stay.
    EXPECT_EQ(test::column(path, QStringLiteral("select CodArt from ANAG_ART order by rowid")),
              (QVariantList{QStringLiteral("LIBERO"), QStringLiteral("NULLO")}));
    // Due before 31 December of the old year: gone. On that day, later, or none: kept.
    EXPECT_EQ(test::column(path, QStringLiteral("select id from Scadenziario order by id")),
              (QVariantList{2, 3, 4, 6}));
    // Document tables: emptied unless exempt (inactive types keep theirs).
    for (const char* name : {"FATTURE"}) {
        // FT and FT2 both name FATTURE; naming a table twice does no harm. The active types other
        // than FATTURE are exempt.
        EXPECT_EQ(count(QStringLiteral("T_") + QLatin1String(name)), 0) << name;
        EXPECT_EQ(count(QStringLiteral("C_") + QLatin1String(name)), 0) << name;
    }
    for (const char* name :
         {"PREVENTIVI", "ORDINE_CLIENTE", "DISTINTA_BASE", "LISTINO_AUTO_1", "DDT", "BOLLE"}) {
        EXPECT_EQ(count(QStringLiteral("T_") + QLatin1String(name)), 2) << name;
        EXPECT_EQ(count(QStringLiteral("C_") + QLatin1String(name)), 2) << name;
    }
    // Counters: the listed ones of the first row become 0; Progr_10, other
    // columns and later rows keep their values.
    for (const QString& column : archive::resetCounterColumns())
        EXPECT_EQ(
            value(QStringLiteral("select %1 from CONTATORI order by rowid limit 1").arg(column)),
            QVariant(0LL))
            << column.toStdString();
    // Progr_10 sits after the reset columns in counterRow, so it keeps 100 plus their count.
    EXPECT_EQ(value(QStringLiteral("select Progr_10 from CONTATORI order by rowid limit 1")),
              QVariant(qlonglong(100 + archive::resetCounterColumns().size())));
    // Progr_9 and Progr_11, on either side of Progr_10, are reset, while Progr_10 is not.
    EXPECT_EQ(value(QStringLiteral("select Progr_9 from CONTATORI order by rowid limit 1")),
              QVariant(0LL));
    EXPECT_EQ(value(QStringLiteral("select Progr_11 from CONTATORI order by rowid limit 1")),
              QVariant(0LL));
    EXPECT_EQ(value(QStringLiteral("select Note from CONTATORI order by rowid limit 1")),
              QVariant("nota"));
    // Only the first counters row is reset: the second keeps 500.
    EXPECT_EQ(
        test::column(path, QStringLiteral("select Progr_Fatture from CONTATORI order by rowid")),
        (QVariantList{0, 500}));

    // The progress list names the emptying step, then the counter reset, in that order.
    EXPECT_EQ(form.items(), (QStringList{QStringLiteral("sto inizializzando il nuovo archivio..."),
                                         QStringLiteral("sto resettando i progressivi...")}));

    // A second run on the initialised database succeeds and resets again.
    test::execSql(path, QStringLiteral("UPDATE CONTATORI SET Progr_Mov_Mag = 7 WHERE rowid = 1;"));
    // A fresh form, so boxes, items and the checkbox reflect only the second run.
    test::TestForm again;
    again.DataRoot = form.DataRoot;
    again.WorkgroupPath = form.WorkgroupPath;
    phases::INIZIALIZZAZIONE_FILE(again, kKey);
    EXPECT_TRUE(again.boxes.empty());
    EXPECT_EQ(again.value(Control::chkInizializzazione), 1);
    EXPECT_EQ(value(QStringLiteral("select Progr_Mov_Mag from CONTATORI order by rowid limit 1")),
              QVariant(0LL));
}

TEST_F(ArchiveInitTest, MissingTablesArePassedOver) {
    // No movement tables but MOV_MAG, no ANAG_ART, no due dates, a document
    // type whose tables are not there, one with an empty name.
    test::execSql(
        path, QStringLiteral("CREATE TABLE MOV_MAG (x INTEGER); INSERT INTO MOV_MAG VALUES (1);"
                             "CREATE TABLE CAUSALI (Tipo_Causale TEXT COLLATE NOCASE,"
                             " Nome_Tabella_Archiviazione_dati_documento TEXT COLLATE NOCASE,"
                             " Attivazione_causale BOOLEAN);"
                             "INSERT INTO CAUSALI VALUES ('MA', 'NONESISTE', 1), ('VU', '', 1),"
                             " ('FT', 'FATTURE', 1);"
                             "CREATE TABLE T_FATTURE (x INTEGER); INSERT INTO T_FATTURE VALUES (1);"
                             "CREATE TABLE CONTATORI (%1); INSERT INTO CONTATORI VALUES (%2);")
                  .arg(counterColumns(), counterRow(1)));
    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    expectSuccess();
    EXPECT_EQ(count(QStringLiteral("MOV_MAG")), 0);
    EXPECT_EQ(count(QStringLiteral("T_FATTURE")), 0); // its C_ table is missing: passed over
    // The counters are reset even though most tables were missing.
    EXPECT_EQ(value(QStringLiteral("select Progr_Mov_Cont from CONTATORI")), QVariant(0LL));
}

// The type names are lower case, carry SQL text, or contain a blank. ANAG_ART drops only its one
// blocked article, from 3 to 2. T_FATTURE keeps its rows, since no type now names plain FATTURE.
TEST_F(ArchiveInitTest, DocumentTableNamesAreData) {
    test::execSql(path, fullArchive() +
                            QStringLiteral("DELETE FROM CAUSALI;"
                                           "INSERT INTO CAUSALI VALUES ('pr', 'preventivi', 1),"
                                           " ('X', 'FATTURE; delete from ANAG_ART', 1),"
                                           " ('Y', 'FATTURE where 1=1 or x', 1),"
                                           " ('Z', 'X Y', 1);"
                                           "CREATE TABLE \"T_X Y\" (x INTEGER);"
                                           "INSERT INTO \"T_X Y\" VALUES (1);"));
    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    expectSuccess();
    // An exempt name in small letters is not exempt: table names ignore case.
    EXPECT_EQ(count(QStringLiteral("T_PREVENTIVI")), 0);
    EXPECT_EQ(count(QStringLiteral("C_PREVENTIVI")), 0);
    // Each name is one whole identifier: a name that is not a table is passed
    // over, and nothing else is touched.
    EXPECT_EQ(count(QStringLiteral("ANAG_ART")), 2);
    EXPECT_EQ(count(QStringLiteral("T_FATTURE")), 2);
    // count pastes the name into its SQL, so a name with a blank needs quotes.
    EXPECT_EQ(count(QStringLiteral("\"T_X Y\"")), 0);
}

TEST_F(ArchiveInitTest, BlanksAfterANameEndTheStatementAsTheyWould) {
    // Blanks after the name are the end of the statement, not part of the
    // table's name; and a name that reads "PREVENTIVI " is not exempt.
    test::execSql(path, fullArchive() +
                            QStringLiteral("DELETE FROM CAUSALI;"
                                           "INSERT INTO CAUSALI VALUES ('FT', 'FATTURE  ', 1),"
                                           " ('PR', 'PREVENTIVI ', 1), ('OC', ' DDT', 1);"));
    // 'FATTURE  ' empties FATTURE despite its trailing blanks, and 'PREVENTIVI ' is emptied
    // because it does not equal the exempt name.
    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    expectSuccess();
    for (const char* table : {"T_FATTURE", "C_FATTURE", "T_PREVENTIVI", "C_PREVENTIVI"})
        EXPECT_EQ(count(QLatin1String(table)), 0) << table;
    // A blank before the name makes it another name: there is no such table.
    EXPECT_EQ(count(QStringLiteral("T_DDT")), 2);
    EXPECT_EQ(count(QStringLiteral("C_DDT")), 2);
}

TEST_F(ArchiveInitTest, NameWithAClosingBracketTouchesNothingElse) {
    test::execSql(
        path, fullArchive() +
                  QStringLiteral("DELETE FROM CAUSALI;"
                                 "INSERT INTO CAUSALI VALUES"
                                 " ('Y', 'FATTURE] ; delete from ANAG_ART; --', 1),"
                                 " ('W', 'FATTURE] where 1=1 or [x', 1),"
                                 " ('Z', 'A]B', 1);"
                                 "CREATE TABLE \"T_A]B\" (x); INSERT INTO \"T_A]B\" VALUES (1);"));
    // Only failures are checked here; the names that are not tables may or may not show boxes.
    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    EXPECT_TRUE(form.failures.empty());
    // A real table whose name holds a bracket is emptied like any other.
    EXPECT_EQ(count(QStringLiteral("\"T_A]B\"")), 0);
    // Only the blocked article goes: the names deleted nothing else.
    EXPECT_EQ(count(QStringLiteral("ANAG_ART")), 2);
    EXPECT_EQ(count(QStringLiteral("T_FATTURE")), 2);
    EXPECT_EQ(count(QStringLiteral("C_FATTURE")), 2);
}

TEST_F(ArchiveInitTest, FailuresBeforeTheCommitsLeaveTheDatabaseAsItWas) {
    struct Case {
        const char* what;
        QString change; // applied to the full archive
        long number;
        // Left empty, named asks nothing, because every text contains the empty string.
        QString named = {}; // what the message must name
    };
    // Each failure comes before either commit, so the snapshot after the run must equal the one
    // before.
    const std::vector<Case> cases = {
        {"no active document type", "UPDATE CAUSALI SET Attivazione_causale = 0;",
         err::NoCurrentRecord},
        {"no document types table", "DROP TABLE CAUSALI;", err::ObjectClosed, "'CAUSALI'"},
        {"no counters table", "DROP TABLE CONTATORI;", err::ObjectClosed, "'CONTATORI'"},
        {"no counters row", "DELETE FROM CONTATORI;", err::NoCurrentRecord},
        {"a missing counter column", "ALTER TABLE CONTATORI DROP COLUMN Progr_Mov_Iva;", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempPrefix own;
        test::TestForm window;
        window.DataRoot = test::kDataRoot;
        window.WorkgroupPath = test::kWorkgroup;
        test::execSql(path, fullArchive() + c.change);
        const QStringList before = snapshot(path);

        phases::INIZIALIZZAZIONE_FILE(window, kKey);

        EXPECT_EQ(snapshot(path), before);
        ASSERT_EQ(window.boxes.size(), 1u);
        ASSERT_EQ(window.failures.size(), 1u);
        const long number = window.failures[0].number;
        // A number of 0 accepts any error number, but never TableNotFound.
        if (c.number) {
            EXPECT_EQ(number, c.number);
        }
        EXPECT_NE(number, err::TableNotFound);
        EXPECT_TRUE(window.boxes[0].text.contains(c.named)) << window.boxes[0].text.toStdString();
        EXPECT_TRUE(window.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(number)));
        EXPECT_TRUE(window.boxes[0].text.endsWith(
            QStringLiteral(") in procedure INIZIALIZZAZIONE_FILE of Form frmRiapri")));
        EXPECT_EQ(window.boxes[0].buttons, MsgButtons::Ok);
        EXPECT_EQ(window.boxes[0].icon, MsgIcon::None);
        EXPECT_EQ(window.boxes[0].title, QString());
        // A failed run leaves the checkbox at 0.
        EXPECT_EQ(window.value(Control::chkInizializzazione), 0);
    }
}

TEST_F(ArchiveInitTest, MissingDatabaseIsShown) {
    // Nothing has created the database yet, so the phase stops with DatabaseNotFound before the
    // counter step: only the first progress message is listed.
    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(
        form.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(err::DatabaseNotFound)));
    EXPECT_EQ(form.value(Control::chkInizializzazione), 0);
    EXPECT_EQ(form.items(), QStringList{QStringLiteral("sto inizializzando il nuovo archivio...")});
    // A workgroup file that is not there.
    test::execSql(path, fullArchive());
    // Only boxes are cleared, because the second run is checked by its box and by MOV_MAG keeping
    // both rows.
    form.boxes.clear();
    form.WorkgroupPath = QStringLiteral("c:\\altro\\System.mdw");
    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(count(QStringLiteral("MOV_MAG")), 2);
}

TEST_F(ArchiveInitTest, FailureBetweenTheCommitsKeepsTheFirstConnectionsWork) {
    // The second commit is refused: a deferred reference to a document row
    // that the second connection deletes is checked when its work is committed.
    test::execSql(
        path, fullArchive() +
                  QStringLiteral("CREATE TABLE T_FATTURE_RIGHE (id INTEGER REFERENCES T_FATTURE(x)"
                                 " DEFERRABLE INITIALLY DEFERRED);"
                                 "CREATE UNIQUE INDEX IX_TF ON T_FATTURE (x);"
                                 "INSERT INTO T_FATTURE_RIGHE VALUES (1);"));
    // The foreign key check is enabled on this connection only, and it stays open while the phase
    // runs.
    db::Connection holder; // keeps the file's handle, with references enforced
    holder.Open(archive::connectionString(path, test::kWorkgroup));
    holder.Execute(QStringLiteral("PRAGMA foreign_keys = ON"));

    phases::INIZIALIZZAZIONE_FILE(form, kKey);
    // The holder is closed before the asserts, which read the file by path.
    holder.Close();

    ASSERT_EQ(form.boxes.size(), 1u);
    // ConstraintViolation is the error number reported when the second commit is refused.
    EXPECT_EQ(form.failures.at(0).number, err::ConstraintViolation);
    EXPECT_EQ(form.value(Control::chkInizializzazione), 0);
    // The first connection's deletions stay; the second's work is discarded.
    EXPECT_EQ(count(QStringLiteral("MOV_MAG")), 0);
    EXPECT_EQ(count(QStringLiteral("ANAG_ART")), 2);
    EXPECT_EQ(count(QStringLiteral("Scadenziario")), 4);
    EXPECT_EQ(count(QStringLiteral("T_FATTURE")), 2);
    EXPECT_EQ(value(QStringLiteral("select Progr_Fatture from CONTATORI order by rowid limit 1")),
              QVariant(100LL));
}

} // namespace
