// Opening stock movements of the new year: which stock is carried, how each
// movement is numbered and filled, the guard, the early ends and what a
// failure leaves behind.

#include "Phases.h"
#include "TestEnv.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <gtest/gtest.h>

#include <optional>

using namespace riapertura;

namespace {

// The company key: both year databases are found under test::kDataRoot by it. Progress lines show
// it in lower case as "azienda_1", and the caption shows it as written.
const QString kCompany = QStringLiteral("Azienda_1");

// Only the columns the phase reads and writes, created alike in both years. SQLite's NOCASE
// collation folds ASCII letters only, so it makes "art1" equal "ART1" but not "tè" equal "TÈ".
const char* kSchema = R"(
CREATE TABLE ANAG_ART (CodArt TEXT(50) COLLATE NOCASE, DescrArt TEXT(255) COLLATE NOCASE,
  CodIva TEXT(10) COLLATE NOCASE, Giacenza1 DOUBLE, Giacenza2 DOUBLE, Giacenza3 DOUBLE,
  Giacenza4 DOUBLE, Giacenza5 DOUBLE, CostoStandard DOUBLE, CostoMedio DOUBLE, CostoUltimo DOUBLE,
  ArticoloBloccato BOOLEAN);
CREATE TABLE MOV_MAG (Progr_Mov_Mag INTEGER, DataMov DATETIME, oRAMov DATETIME,
  CodArt TEXT(50) COLLATE NOCASE, Dep TEXT(10) COLLATE NOCASE, Qta DOUBLE,
  Carico_Scarico TEXT(1) COLLATE NOCASE, TipoMov TEXT(20) COLLATE NOCASE,
  DescrMov TEXT(255) COLLATE NOCASE, CodCliFor TEXT(20) COLLATE NOCASE,
  TipoCliFor TEXT(1) COLLATE NOCASE, TipoDoc TEXT(20) COLLATE NOCASE,
  NumDoc TEXT(20) COLLATE NOCASE, DataDoc DATETIME, CodIva TEXT(10) COLLATE NOCASE,
  CostoMedio DOUBLE, CostoUltimo DOUBLE, CostoStandard DOUBLE);
CREATE TABLE CONTATORI (Progr_Mov_Mag INTEGER, Progr_Mov_Cont INTEGER);
)";

// The phase reads the old year's articles and movements from this database and writes the new
// year's movements and counter into newDb.
QString oldDb() {
    return archive::yearDatabase(test::kDataRoot, kCompany, archive::oldYear());
}
QString newDb() {
    return archive::yearDatabase(test::kDataRoot, kCompany, archive::newYear());
}

// An empty optional becomes the literal NULL, so a case can store a null stock. For example
// nullopt gives "NULL" and 12 gives "12".
QString sqlNumber(std::optional<double> v) {
    return v ? QString::number(*v) : QStringLiteral("NULL");
}

// Each test gets its own scratch prefix and form, both year databases created with kSchema, and a
// fixed clock that TearDown releases.
class OpeningStockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The time of day reappears in the written movement: oRAMov is expected as "1899-12-30
        // 10:30:05".
        clock::set(QDateTime(QDate(2024, 1, 15), QTime(10, 30, 5)));
        form.DataRoot = test::kDataRoot;
        form.WorkgroupPath = test::kWorkgroup;
        test::execSql(oldDb(), kSchema);
        test::execSql(newDb(), kSchema);
    }
    // Clears the fixed time so that nothing after this test runs on it.
    void TearDown() override { clock::set(std::nullopt); }

    // Adds a counters row. Tests that add a later row show that the phase reads and advances only
    // the first row.
    void setCounter(int value) {
        test::execSql(newDb(), QStringLiteral("INSERT INTO CONTATORI VALUES (%1, 0)").arg(value));
    }
    // An old year article with its stock of depots 1 to 5.
    void addArticle(const QString& code, std::optional<double> g1, std::optional<double> g2,
                    double g3 = 0, double g4 = 0, double g5 = 0) {
        // Costs are 1.5 standard, 2.5 average and 3.5 last, with VAT code '22' and not blocked.
        // The complete movement expects these values back. The first arg fills %1 to %3, and the
        // chained ones fill %4 to %6 with depots 3 to 5.
        test::execSql(oldDb(), QStringLiteral("INSERT INTO ANAG_ART VALUES ('%1', 'Descr %1', "
                                              "'22', %2, %3, %4, %5, %6, 1.5, 2.5, 3.5, 0)")
                                   .arg(code, sqlNumber(g1), sqlNumber(g2))
                                   .arg(g3)
                                   .arg(g4)
                                   .arg(g5));
        // The new year is a copy of the old: the article is there too.
        test::execSql(newDb(), QStringLiteral("INSERT INTO ANAG_ART (CodArt, DescrArt, Giacenza1, "
                                              "Giacenza2, Giacenza3, Giacenza4, Giacenza5) "
                                              "VALUES ('%1', 'Descr %1', 0, 0, 0, 0, 0)")
                                   .arg(code));
    }
    // A movement makes its article eligible to be carried. The quantity carried comes from the
    // article's stock columns, not from the movements: in the complete test, movements of 20 and
    // -8 still carry 12.
    void addOldMovement(const QString& code, const QString& dep, double qta) {
        test::execSql(oldDb(), QStringLiteral("INSERT INTO MOV_MAG (CodArt, Dep, Qta, TipoMov) "
                                              "VALUES ('%1', '%2', %3, 'VENDITA')")
                                   .arg(code, dep)
                                   .arg(qta));
    }
    // Read without ORDER BY and kept as a QVariant, so a test can compare it to an int or a list.
    QVariant counter() {
        return test::scalar(newDb(), QStringLiteral("SELECT Progr_Mov_Mag FROM CONTATORI"));
    }
    qlonglong newMovements() {
        return test::scalar(newDb(), QStringLiteral("SELECT count(*) FROM MOV_MAG")).toLongLong();
    }
    void run() { phases::CREAZIONE_MOVIMENTI_MAGAZZINO(form, kCompany); }

    // Declared before the form, so the prefix is built first and destroyed last.
    test::TempPrefix prefix;
    test::TestForm form;
};

// Which depots are carried, with which quantity and number.
struct StockCase {
    const char* name;
    std::optional<double> g1, g2;
    double g3, g4, g5;
    // The value in the counters row before the phase runs, which is also the number the first
    // movement gets.
    int counterAtStart;
    QStringList expected; // "progr|dep|qta" in number order
    // The counter after the run: the start plus the movements written, e.g. 40 with two movements
    // gives 42.
    int counterAtEnd;
};

// Only depots 1 and 2 are carried. Each stock that is neither null nor zero gives one load
// movement, numbered from the counter in depot order 01 then 02. A negative stock is kept. Zero
// stocks, and any stock in depots 3 to 5, write nothing and leave the counter as it was.
TEST_F(OpeningStockTest, CarriesDepotsOneAndTwoWithTheCounterValueRead) {
    const std::vector<StockCase> cases{
        {"depot 1 only", 12, 0, 0, 0, 0, 40, {"40|01|12"}, 41},
        {"both depots, depot 01 first", 5, 7, 0, 0, 0, 40, {"40|01|5", "41|02|7"}, 42},
        {"negative stock kept as a load", 0, -3, 0, 0, 0, 9, {"9|02|-3"}, 10},
        {"null stock is not carried", std::nullopt, 4, 0, 0, 0, 9, {"9|02|4"}, 10},
        {"counter at 0 numbers the first movement 0", 2, 0, 0, 0, 0, 0, {"0|01|2"}, 1},
        {"depots 3 to 5 are not carried", 0, 0, 3, 4, 5, 7, {}, 7},
    };
    for (const StockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own scratch prefix and form, and creates the schema again in that
        // prefix, so cases share no rows.
        test::TempPrefix own;
        test::TestForm caseForm;
        caseForm.DataRoot = test::kDataRoot;
        caseForm.WorkgroupPath = test::kWorkgroup;
        test::execSql(oldDb(), kSchema);
        test::execSql(newDb(), kSchema);
        setCounter(c.counterAtStart);
        addArticle(QStringLiteral("ART1"), c.g1, c.g2, c.g3, c.g4, c.g5);
        addOldMovement(QStringLiteral("ART1"), QStringLiteral("01"), 1);

        phases::CREAZIONE_MOVIMENTI_MAGAZZINO(caseForm, kCompany);

        QStringList got;
        for (const QVariant& row : test::column(
                 newDb(), QStringLiteral("SELECT Progr_Mov_Mag || '|' || Dep || '|' || Qta "
                                         "FROM MOV_MAG ORDER BY Progr_Mov_Mag")))
            got << row.toString().replace(QStringLiteral(".0"), QString());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(counter().toInt(), c.counterAtEnd);
        // Every movement written is a load ('C'), including the negative one.
        for (const QVariant& load :
             test::column(newDb(), QStringLiteral("SELECT Carico_Scarico FROM MOV_MAG")))
            EXPECT_EQ(load.toString(), QStringLiteral("C"));
        // Checked only when something was written. The case that writes nothing is not asked to
        // tick the box.
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(caseForm.failures.empty());
            EXPECT_EQ(caseForm.value(Control::chkCreazioneMagazzino), 1);
        }
    }
}

TEST_F(OpeningStockTest, CompletePhaseWritesTheWholeMovementAndRebuildsTheNewYearStock) {
    setCounter(40);
    addArticle(QStringLiteral("ART1"), 12, 0);
    addOldMovement(QStringLiteral("ART1"), QStringLiteral("01"), 20);
    addOldMovement(QStringLiteral("art1"), QStringLiteral("01"), -8); // same code, other case
    // Stock without movements in the old year: not carried.
    addArticle(QStringLiteral("SENZAMOV"), 9, 9);
    // Movements of a code without an article: nothing to carry.
    addOldMovement(QStringLiteral("ORFANO"), QStringLiteral("02"), 3);

    run();

    // gtest evaluates the streamed text only when the check fails, so front() is called only when
    // a box exists.
    EXPECT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
    EXPECT_TRUE(form.failures.empty());
    // Only ART1 depot 01 is carried: its depot 2 stock is 0, SENZAMOV has no old movements and
    // ORFANO has no article.
    ASSERT_EQ(newMovements(), 1);
    // One name per expected value below, in the same order, split apart at ", ".
    const QString cols = QStringLiteral(
        "Progr_Mov_Mag, DataMov, Dep, Carico_Scarico, DescrMov, oRAMov, TipoMov, CodCliFor, "
        "TipoCliFor, TipoDoc, DataDoc, CodArt, CodIva, CostoMedio, CostoUltimo, CostoStandard, "
        "Qta, "
        "NumDoc");
    // The number comes from the counter. Both dates are the first day of the new year. The costs
    // and VAT code are copied from the old article, Qta is Giacenza1 (12), and NumDoc is "0".
    const QStringList expected{"40",
                               "2024-01-01",
                               "01",
                               "C",
                               "RIPORTO DA ESERCIZIO PRECEDENTE",
                               "1899-12-30 10:30:05",
                               "RIAPERTURA",
                               "TECNAR",
                               "F",
                               "RIAPERTURA",
                               "2024-01-01",
                               "ART1",
                               "22",
                               "2.5",
                               "3.5",
                               "1.5",
                               "12",
                               "0"};
    const QStringList names = cols.split(QStringLiteral(", "));
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QVariant v =
            test::scalar(newDb(), QStringLiteral("SELECT %1 FROM MOV_MAG").arg(names[i]));
        QString text = v.toString();
        // Doubles are formatted by QString::number to match the short forms expected, such as
        // "2.5" and "12".
        if (v.typeId() == QMetaType::Double)
            text = QString::number(v.toDouble());
        EXPECT_EQ(text, expected[i]);
    }
    // One movement moves the counter from 40 to 41.
    EXPECT_EQ(counter().toInt(), 41);

    // The new year's stock columns come from its movements.
    EXPECT_EQ(
        test::scalar(newDb(), QStringLiteral("SELECT Giacenza1 FROM ANAG_ART WHERE CodArt='ART1'"))
            .toDouble(),
        12.0);
    // Progress: start, one restoration line per article, then the completion line.
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 1);
    EXPECT_FALSE(form.busyPointer());
    const QStringList& items = form.items();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items.front(), QStringLiteral("sto creando i movimenti di magazzino nel nuovo db"));
    // The line just before the completion line is an article's restoration line.
    EXPECT_TRUE(
        items[items.size() - 2].startsWith(QStringLiteral("ripristino in corso articolo: ")));
    EXPECT_EQ(items.back(), QStringLiteral("riapertura magazzino azienda_1 completata!"));
    // The caption shows the completion line with the company key as written, where the progress
    // list has it lowered.
    EXPECT_EQ(form.caption(Control::lblArt),
              QStringLiteral("Riapertura Magazzino Azienda_1 completata!"));
    // The window's connection stays open on the old year.
    ASSERT_TRUE(form.WindowConnection);
    EXPECT_EQ(form.WindowConnection->State(), db::adStateOpen);
}

// An old movement's code is trimmed and upper-cased to find its article. The movement then takes
// the article's own code, whatever the movement's spelling.
TEST_F(OpeningStockTest, MovementCodesFindTheirArticleByTheTrimmedUpperCaseKey) {
    setCounter(1);
    // A quote in the code, a small-letter code with blanks around it.
    addArticle(QStringLiteral("O''NEIL"), 3, 0);
    addOldMovement(QStringLiteral("o''neil  "), QStringLiteral("01"), 3);
    addArticle(QStringLiteral("BETA"), 0, 4);
    addOldMovement(QStringLiteral(" beta"), QStringLiteral("02"), 4);
    // A later row of the counters is not the counter.
    test::execSql(newDb(), QStringLiteral("INSERT INTO CONTATORI VALUES (900, 0)"));

    run();

    EXPECT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
    // The movement carries the article's code, not the movement's spelling.
    EXPECT_EQ(test::column(newDb(), QStringLiteral("SELECT Progr_Mov_Mag || '|' || CodArt || '|' "
                                                   "|| Dep FROM MOV_MAG ORDER BY Progr_Mov_Mag")),
              (QVariantList{QStringLiteral("1|BETA|02"), QStringLiteral("2|O'NEIL|01")}));
    // Only the first row by rowid moves, from 1 to 3, and the row holding 900 is left alone.
    EXPECT_EQ(test::column(newDb(), QStringLiteral("SELECT Progr_Mov_Mag FROM CONTATORI "
                                                   "ORDER BY rowid")),
              (QVariantList{3, 900}));
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 1);
}

// Three spellings group apart in the old movements but find one article. Its depots are carried
// once: 12 in depot 01 and 5 in depot 02, with the counter going from 1 to 3. A spelling whose
// movement has zero quantity still counts as a match.
TEST_F(OpeningStockTest, CodesThatFindTheSameArticleCarryItOnce) {
    setCounter(1);
    // Spellings of one code that group apart: blanks after it, other letter case.
    addArticle(QStringLiteral("ART-SPAZI"), 12, 5);
    addOldMovement(QStringLiteral("ART-SPAZI"), QStringLiteral("01"), 12);
    addOldMovement(QStringLiteral("ART-SPAZI   "), QStringLiteral("01"), 0);
    addOldMovement(QStringLiteral(" art-spazi"), QStringLiteral("02"), 5);

    run();

    EXPECT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
    EXPECT_EQ(test::column(newDb(), QStringLiteral("SELECT Progr_Mov_Mag || '|' || Dep || '|' || "
                                                   "Qta FROM MOV_MAG ORDER BY Progr_Mov_Mag")),
              (QVariantList{QStringLiteral("1|01|12.0"), QStringLiteral("2|02|5.0")}));
    EXPECT_EQ(counter(), 3);
    // The new year's stock is rebuilt from the two movements as 12 and 5.
    EXPECT_EQ(test::scalar(newDb(), QStringLiteral("SELECT Giacenza1 || '|' || Giacenza2 FROM "
                                                   "ANAG_ART WHERE CodArt='ART-SPAZI'")),
              QStringLiteral("12.0|5.0"));
}

// NOCASE does not fold È, so these matches rest on the phase's own upper-casing. Each article is
// carried once, under its own spelling: caffè in lower case and TÈ in upper case.
TEST_F(OpeningStockTest, AccentedCodesFindTheirArticleInEitherCaseOnce) {
    setCounter(1);
    addArticle(QStringLiteral("TÈ"), 3, 0);
    addOldMovement(QStringLiteral("tè"), QStringLiteral("01"), 3);
    addOldMovement(QStringLiteral("TÈ"), QStringLiteral("01"), 0);
    addArticle(QStringLiteral("caffè"), 0, 2);
    addOldMovement(QStringLiteral("CAFFÈ"), QStringLiteral("02"), 2);

    run();

    EXPECT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
    EXPECT_EQ(test::column(newDb(), QStringLiteral("SELECT CodArt || '|' || Dep || '|' || Qta "
                                                   "FROM MOV_MAG ORDER BY Progr_Mov_Mag")),
              (QVariantList{QStringLiteral("caffè|02|2.0"), QStringLiteral("TÈ|01|3.0")}));
    EXPECT_EQ(counter(), 3);
}

// One old movement has a null code. The phase reports InvalidUseOfNull in its error box and writes
// nothing: no movements, counter still 40, one failure, box unticked.
TEST_F(OpeningStockTest, NullCodeInTheOldMovementsIsAnErrorAndWritesNothing) {
    setCounter(40);
    addArticle(QStringLiteral("ART1"), 12, 0);
    addOldMovement(QStringLiteral("ART1"), QStringLiteral("01"), 12);
    test::execSql(oldDb(), QStringLiteral("INSERT INTO MOV_MAG (CodArt, Dep, Qta) "
                                          "VALUES (NULL, '01', 1)"));

    run();

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(
        form.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(err::InvalidUseOfNull)));
    EXPECT_TRUE(form.boxes[0].text.endsWith(
        QStringLiteral(" in procedure CREAZIONE_MOVIMENTI_MAGAZZINO of Form frmRiapri")));
    EXPECT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(newMovements(), 0);
    EXPECT_EQ(counter().toInt(), 40);
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 0);
}

// A movement of type RIAPERTURA already in the new year stops the program with ProgramEnd, after
// an exclamation box titled Tecnar whose text is matched exactly. The new year keeps only that one
// movement and counter 5, and the busy pointer is off.
TEST_F(OpeningStockTest, ExistingOpeningMovementsEndTheProgramWithTheNewYearUnchanged) {
    setCounter(5);
    addArticle(QStringLiteral("ART1"), 12, 3);
    addOldMovement(QStringLiteral("ART1"), QStringLiteral("01"), 12);
    test::execSql(newDb(), QStringLiteral("INSERT INTO MOV_MAG (Progr_Mov_Mag, TipoMov, Qta) "
                                          "VALUES (4, 'RIAPERTURA', 1)"));

    EXPECT_THROW(run(), ProgramEnd);

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].text,
              QStringLiteral("Ripertura Magazzino Già esistente, impossibile continuare!"));
    EXPECT_EQ(form.boxes[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(form.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(form.boxes[0].title, QStringLiteral("Tecnar"));
    EXPECT_FALSE(form.busyPointer());
    EXPECT_EQ(newMovements(), 1);
    EXPECT_EQ(counter().toInt(), 5);
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 0);
}

// Old movements but no article: the phase ends with its own message and records one failure under
// the step's name. The caption stays on the first progress line, in upper case.
TEST_F(OpeningStockTest, OldYearWithoutArticlesEndsWithItsMessageAndCountsAsFailed) {
    setCounter(5);
    addOldMovement(QStringLiteral("ART1"), QStringLiteral("01"), 12);

    run();

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].text, QStringLiteral("Nessun Articolo trovato"));
    EXPECT_EQ(form.boxes[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(form.boxes[0].title, QStringLiteral("Tecnar"));
    ASSERT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(form.failures[0].step, QStringLiteral("CREAZIONE_MOVIMENTI_MAGAZZINO"));
    EXPECT_EQ(newMovements(), 0);
    EXPECT_EQ(counter().toInt(), 5);
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 0);
    EXPECT_EQ(form.caption(Control::lblArt),
              QStringLiteral("STO CREANDO I MOVIMENTI DI MAGAZZINO NEL NUOVO DB"));
}

// Articles but no old movements: the box is the generic error form, with no icon and no title, and
// the window's connection stays open.
TEST_F(OpeningStockTest, OldYearWithoutMovementsIsAnError) {
    setCounter(5);
    addArticle(QStringLiteral("ART1"), 12, 3);

    run();

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(form.boxes[0].text.startsWith(QStringLiteral("Error ")));
    EXPECT_TRUE(form.boxes[0].text.endsWith(
        QStringLiteral(" in procedure CREAZIONE_MOVIMENTI_MAGAZZINO of Form frmRiapri")));
    EXPECT_EQ(form.boxes[0].icon, MsgIcon::None);
    EXPECT_TRUE(form.boxes[0].title.isEmpty());
    EXPECT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(newMovements(), 0);
    EXPECT_EQ(counter().toInt(), 5);
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 0);
    ASSERT_TRUE(form.WindowConnection);
    EXPECT_EQ(form.WindowConnection->State(), db::adStateOpen);
}

TEST_F(OpeningStockTest, FailureDuringTheWalkDiscardsEveryMovementOfTheCall) {
    // The second article's movement is refused by the new year's table: the
    // first one, already stored, goes with the discarded transaction.
    test::execSql(
        newDb(),
        QStringLiteral("DROP TABLE MOV_MAG; CREATE TABLE MOV_MAG ("
                       "Progr_Mov_Mag INTEGER, DataMov DATETIME, oRAMov DATETIME,"
                       "CodArt TEXT(50) COLLATE NOCASE, Dep TEXT(10) COLLATE NOCASE,"
                       "Qta DOUBLE, Carico_Scarico TEXT(1) COLLATE NOCASE,"
                       "TipoMov TEXT(20) COLLATE NOCASE, DescrMov TEXT(255) COLLATE NOCASE,"
                       "CodCliFor TEXT(20) COLLATE NOCASE, TipoCliFor TEXT(1) COLLATE NOCASE,"
                       "TipoDoc TEXT(20) COLLATE NOCASE, NumDoc TEXT(20) COLLATE NOCASE,"
                       "DataDoc DATETIME, CodIva TEXT(10) COLLATE NOCASE NOT NULL,"
                       "CostoMedio DOUBLE, CostoUltimo DOUBLE, CostoStandard DOUBLE)"));
    setCounter(40);
    addArticle(QStringLiteral("A1"), 5, 0);
    addArticle(QStringLiteral("B2"), 6, 0);
    // The null VAT code is copied into B2's movement, where the new table's NOT NULL refuses it
    // after A1's movement was stored.
    test::execSql(oldDb(), QStringLiteral("UPDATE ANAG_ART SET CodIva = NULL WHERE CodArt = 'B2'"));
    addOldMovement(QStringLiteral("A1"), QStringLiteral("01"), 5);
    addOldMovement(QStringLiteral("B2"), QStringLiteral("01"), 6);

    run();

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(form.boxes[0].text.endsWith(
        QStringLiteral(" in procedure CREAZIONE_MOVIMENTI_MAGAZZINO of Form frmRiapri")));
    EXPECT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(newMovements(), 0);
    EXPECT_EQ(counter().toInt(), 40);
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 0);
    EXPECT_TRUE(form.busyPointer()); // past the hourglass, a failure leaves it
    ASSERT_TRUE(form.WindowConnection);
    EXPECT_EQ(form.WindowConnection->State(), db::adStateOpen);
    // The old year's read-only transaction does not outlive the failure.
    EXPECT_FALSE(form.WindowConnection->inTransaction());
}

TEST_F(OpeningStockTest, ACounterStoreTheDatabaseRefusesDiscardsEveryMovement) {
    setCounter(40);
    addArticle(QStringLiteral("A1"), 5, 7);
    addArticle(QStringLiteral("B2"), 6, 0);
    addOldMovement(QStringLiteral("A1"), QStringLiteral("01"), 5);
    addOldMovement(QStringLiteral("B2"), QStringLiteral("01"), 6);
    // RAISE(ABORT) fails every update of the counters, and its text reaches the message box. All
    // three movements of the call (A1 01, A1 02, B2 01) are discarded, and the tally stays 0.
    test::execSql(newDb(), QStringLiteral("CREATE TRIGGER no_counter BEFORE UPDATE ON CONTATORI "
                                          "BEGIN SELECT RAISE(ABORT, 'contatore bloccato'); END"));

    run();

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(form.boxes[0].text.contains(QStringLiteral("contatore bloccato")));
    EXPECT_TRUE(form.boxes[0].text.endsWith(
        QStringLiteral(" in procedure CREAZIONE_MOVIMENTI_MAGAZZINO of Form frmRiapri")));
    EXPECT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(newMovements(), 0);
    EXPECT_EQ(counter().toInt(), 40);
    EXPECT_EQ(form.tally.movementsWritten, 0);
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 0);
}

// The new year's ANAG_ART has only Giacenza1 and Giacenza2, so the stock rebuild fails after the
// movements are written. Movements, counter and stock all return to their earlier values.
TEST_F(OpeningStockTest, FailureOfTheRestorationLeavesTheNewYearAsItWas) {
    // The new year's articles lack a stock column that the restoration writes.
    test::execSql(
        newDb(), QStringLiteral("DROP TABLE ANAG_ART; CREATE TABLE ANAG_ART ("
                                "CodArt TEXT(50) COLLATE NOCASE, DescrArt TEXT(255) COLLATE NOCASE,"
                                "Giacenza1 DOUBLE, Giacenza2 DOUBLE)"));
    // Only the code and two stocks are filled, so the VAT code and costs are null in the movement.
    test::execSql(oldDb(), QStringLiteral("INSERT INTO ANAG_ART (CodArt, Giacenza1, Giacenza2) "
                                          "VALUES ('ART1', 12, 0)"));
    test::execSql(newDb(), QStringLiteral("INSERT INTO ANAG_ART VALUES ('ART1', 'x', 0, 0)"));
    addOldMovement(QStringLiteral("ART1"), QStringLiteral("01"), 12);
    setCounter(40);

    run();

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(form.boxes[0].text.endsWith(
        QStringLiteral(" in procedure CREAZIONE_MOVIMENTI_MAGAZZINO of Form frmRiapri")));
    EXPECT_EQ(form.failures.size(), 1u);
    // The movements and the counter go with the rebuild: the operation can be run again.
    EXPECT_EQ(newMovements(), 0);
    EXPECT_EQ(counter().toInt(), 40);
    // The restoration failed at the article's third column: none of its stores stays.
    EXPECT_EQ(test::scalar(newDb(), QStringLiteral("select Giacenza1 from ANAG_ART")).toDouble(),
              0.0);
    EXPECT_EQ(form.value(Control::chkCreazioneMagazzino), 0);
    // The completion caption is never set when the rebuild fails.
    EXPECT_NE(form.caption(Control::lblArt),
              QStringLiteral("Riapertura Magazzino Azienda_1 completata!"));
}

} // namespace
