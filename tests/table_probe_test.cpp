// The table probe: does the database hold an ordinary table of that name?

#include "Phases.h"
#include "TestEnv.h"
#include "archive/Archive.h"

#include <gtest/gtest.h>

using namespace riapertura;

namespace {

// Each case gets its own temporary prefix, the new year database path of Azienda_1 below the test
// data root, and a connection that is not yet opened.
class TableProbeTest : public ::testing::Test {
protected:
    test::TempPrefix prefix;
    const QString path =
        archive::yearDatabase(test::kDataRoot, QStringLiteral("Azienda_1"), archive::newYear());
    db::Connection connection;

    // The script is run on the file before the connection opens, so every table it makes already
    // exists when the probe looks. Each case calls this once.
    void open(const QString& script) {
        test::execSql(path, script);
        connection.Open(archive::connectionString(path, test::kWorkgroup));
    }
};

// Names match after trimming and without regard to case, but only whole names: " Spaziata " is
// found as "spaziata", while "SCADENZ" is not found through "SCADENZIARIO". Views, indexes and the
// schema table never count, and empty or blank names give false.
TEST_F(TableProbeTest, MatchesTrimmedNamesWithoutRegardToCase) {
    open(QStringLiteral("CREATE TABLE Anag_Art (CodArt TEXT COLLATE NOCASE);"
                        "CREATE TABLE Scadenziario (scadenza DATETIME);"
                        "CREATE TABLE \" Spaziata \" (x INTEGER);"
                        "CREATE TABLE SCADENZIARIO_OLD (x INTEGER);"
                        "CREATE VIEW VISTA AS SELECT * FROM Anag_Art;"
                        "CREATE INDEX IX_SCAD ON Scadenziario (scadenza);"));
    struct Case {
        QString name;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"SCADENZIARIO", true},
        {"scadenziario", true},
        {"  Scadenziario  ", true},
        {"spaziata", true},
        {"ANAG_ART", true},
        {"SCADENZIARIO_OLD", true},
        {"SCADENZ", false},
        {"VISTA", false},
        {"IX_SCAD", false},
        {"sqlite_master", false},
        {"", false},
        {"   ", false},
        {"MOV_MAG", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phases::gEsistenza_Tabella(connection, c.name), c.expected)
            << '"' << c.name.toStdString() << '"';
    // The connection is neither opened nor closed by the probe.
    EXPECT_EQ(connection.State(), db::adStateOpen);
}

// A closed connection, and one never opened, both read as "no such table". The probe leaves the
// closed connection closed instead of reopening it.
TEST_F(TableProbeTest, ClosedConnectionGivesFalse) {
    open(QStringLiteral("CREATE TABLE SCADENZIARIO (scadenza DATETIME);"));
    connection.Close();
    EXPECT_FALSE(phases::gEsistenza_Tabella(connection, QStringLiteral("SCADENZIARIO")));
    EXPECT_EQ(connection.State(), db::adStateClosed);
    db::Connection never;
    EXPECT_FALSE(phases::gEsistenza_Tabella(never, QStringLiteral("SCADENZIARIO")));
}

// A view with the name sought is not a table. A null name finds nothing, even though the database
// holds a schema entry.
TEST_F(TableProbeTest, DatabaseWithoutOrdinaryTablesGivesFalse) {
    open(QStringLiteral("CREATE VIEW SCADENZIARIO AS SELECT 1 AS scadenza;"));
    EXPECT_FALSE(phases::gEsistenza_Tabella(connection, QStringLiteral("SCADENZIARIO")));
    EXPECT_FALSE(phases::gEsistenza_Tabella(connection, QString()));
}

// The probe must see the schema inside an uncommitted transaction and must not commit or end that
// transaction.
TEST_F(TableProbeTest, SeesTablesOfAnOpenTransaction) {
    open(QStringLiteral("CREATE TABLE A (x INTEGER);"));
    connection.BeginTrans();
    connection.Execute(QStringLiteral("delete * from A"));
    EXPECT_TRUE(phases::gEsistenza_Tabella(connection, QStringLiteral("a")));
    EXPECT_TRUE(connection.inTransaction());
}

} // namespace
