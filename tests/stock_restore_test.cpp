// The stock restoration: the five stock columns of the articles rebuilt from
// the warehouse movements, on the caller's connection and transaction.

#include "Phases.h"
#include "TestEnv.h"
#include "archive/Archive.h"

#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>

using namespace riapertura;

namespace {

// Codes and depots use SQLite's COLLATE NOCASE, which makes A to Z equal in either case. The stock
// columns are spelled Giacenza1 and giacenza2 to giacenza5, and SQLite matches column names
// without regard to case.
const QString kSchema = QStringLiteral(
    "CREATE TABLE MOV_MAG (Progr_Mov_Mag INTEGER, CodArt TEXT COLLATE NOCASE, Qta DOUBLE,"
    " Dep TEXT COLLATE NOCASE, Carico_Scarico TEXT COLLATE NOCASE);"
    "CREATE TABLE ANAG_ART (CodArt TEXT COLLATE NOCASE, DescrArt TEXT COLLATE NOCASE,"
    " Giacenza1 DOUBLE, giacenza2 DOUBLE, giacenza3 DOUBLE, giacenza4 DOUBLE, giacenza5 DOUBLE);");

// Doubles each single quote and wraps the text in quotes, so O'NEIL becomes 'O''NEIL'. A null
// QString gives '' (empty text), not NULL; article() handles a null description itself.
QString sqlText(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

// Fills only CodArt, Qta and Dep, leaving the other movement columns NULL. QString::number writes
// 2.25 as 2.25 and -4 as -4.
QString movement(const QString& code, double qta, const QString& dep) {
    return QStringLiteral("INSERT INTO MOV_MAG (CodArt, Qta, Dep) VALUES (%1, %2, %3);")
        .arg(sqlText(code), QString::number(qta), sqlText(dep));
}

// An article with 7 in every stock column, so that a column left alone shows.
QString article(const QString& code, const QString& description = QStringLiteral("Descrizione")) {
    // Articles are numbered by rowid in insertion order, starting at 1 in a fresh table; the
    // tests' rowid expectations depend on that. A null description is stored as SQL NULL.
    return QStringLiteral("INSERT INTO ANAG_ART VALUES (%1, %2, 7, 7, 7, 7, 7);")
        .arg(sqlText(code), description.isNull() ? QStringLiteral("NULL") : sqlText(description));
}

// Each test gets a temporary prefix, a TestForm that records what the phase does to the window,
// and the old-year database of company 1.
class StockRestoreTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the prefix exists before form and path are built.
    test::TempPrefix prefix;
    test::TestForm form;
    const QString path = archive::oldYearDatabase(test::kDataRoot, 1);

    // The run button starts disabled so a test can see whether the phase enables it again: it does
    // on success and does not on failure.
    void SetUp() override {
        form.DataRoot = test::kDataRoot;
        form.WorkgroupPath = test::kWorkgroup;
        form.setEnabled(Control::cmd, false);
    }

    // As the run calls it: inside a transaction on the old year's database,
    // committed afterwards whatever happened.
    void restore() { restoreWith(form); }
    // The commit in the catch block is needed because the failure test reads the articles stored
    // before the throw. Rolling back there would erase them.
    void restoreWith(test::TestForm& on) {
        db::Connection Db;
        Db.Open(archive::connectionString(path, test::kWorkgroup));
        Db.BeginTrans();
        try {
            phases::RIPRISTINA_MAGAZZINO(on, Db, QStringLiteral("Azienda_1"));
        } catch (...) {
            Db.CommitTrans();
            throw;
        }
        Db.CommitTrans();
    }

    // The five stock columns of an article row, by rowid.
    QVariantList stock(qint64 rowid) const {
        // Each column is read with its own query, straight from the file, after the commit.
        // archive::stockColumn(d) names column d for d from 1 to 5.
        QVariantList out;
        for (int d = 1; d <= 5; ++d)
            out << test::scalar(path, QStringLiteral("select %1 from ANAG_ART where rowid = %2")
                                          .arg(archive::stockColumn(d))
                                          .arg(rowid));
        return out;
    }
};

// Builds the list of double QVariants that stock() results are compared against.
QVariantList numbers(std::initializer_list<double> values) {
    QVariantList out;
    for (double v : values)
        out << QVariant(v);
    return out;
}

// Each article below covers one rule of the restoration: depot mapping, zero net, case, quotes and
// duplicate codes.
TEST_F(StockRestoreTest, RebuildsTheStockColumnsFromTheMovements) {
    test::execSql(path, kSchema +
                            // rowid 1: +10 in "01", -4 in "03"
                            article(QStringLiteral("A1"), QStringLiteral("Articolo uno")) +
                            movement(QStringLiteral("A1"), 10, QStringLiteral("01")) +
                            movement(QStringLiteral("A1"), -4, QStringLiteral("03")) +
                            // rowid 2: nets to zero over all depots: not restored
                            article(QStringLiteral("ZERO")) +
                            movement(QStringLiteral("ZERO"), 5, QStringLiteral("01")) +
                            movement(QStringLiteral("ZERO"), -5, QStringLiteral("02")) +
                            // rowid 3: moved only in depot "06"
                            article(QStringLiteral("D6")) +
                            movement(QStringLiteral("D6"), 3, QStringLiteral("06")) +
                            // rowid 4: depot written "1"
                            article(QStringLiteral("D1")) +
                            movement(QStringLiteral("D1"), 8, QStringLiteral("1")) +
                            // rowid 5: a quote in the code, several movements, halves
                            article(QStringLiteral("O'NEIL"), QString()) +
                            movement(QStringLiteral("O'NEIL"), 1.5, QStringLiteral("02")) +
                            movement(QStringLiteral("o'neil"), 2.25, QStringLiteral("02")) +
                            movement(QStringLiteral("O'Neil"), 6, QStringLiteral("05")) +
                            // rowids 6 and 7: the same code twice; the first row is updated
                            article(QStringLiteral("dup"), QStringLiteral("primo")) +
                            article(QStringLiteral("DUP"), QStringLiteral("secondo")) +
                            movement(QStringLiteral("Dup"), 9, QStringLiteral("04")) +
                            // no article row: passed over
                            movement(QStringLiteral("NOART"), 1, QStringLiteral("01")) +
                            // rowid 8: a small code in the movements, a capital one in the articles
                            article(QStringLiteral("LOWER")) +
                            movement(QStringLiteral("lower"), 2, QStringLiteral("01")));

    // Runs the whole phase in a transaction that is committed afterwards, as restoreWith does.
    restore();

    // A1 gets 10 in column 1 (depot 01) and -4 in column 3 (depot 03). Its other three columns are
    // set to 0, not left at 7.
    EXPECT_EQ(stock(1), numbers({10, 0, -4, 0, 0}));
    // ZERO nets 5 - 5 = 0 over all depots, so it is not in the list. Its 7s survive.
    EXPECT_EQ(stock(2), numbers({7, 7, 7, 7, 7}));
    // D6 nets 3, so it is restored. Depot 06 maps to no column, so all five columns become 0.
    EXPECT_EQ(stock(3), numbers({0, 0, 0, 0, 0}));
    // Depot "1" is text and differs from "01", so D1's 8 counts nowhere.
    EXPECT_EQ(stock(4), numbers({0, 0, 0, 0, 0}));
    // All three spellings of O'NEIL match. Column 2 gets 1.5 + 2.25 = 3.75 and column 5 gets 6.
    EXPECT_EQ(stock(5), numbers({0, 3.75, 0, 0, 6}));
    // Only the first row with the code, rowid 6, gets Dup's 9 in depot 04. Rowid 7 keeps its 7s.
    EXPECT_EQ(stock(6), numbers({0, 0, 0, 9, 0}));
    EXPECT_EQ(stock(7), numbers({7, 7, 7, 7, 7}));
    EXPECT_EQ(stock(8), numbers({2, 0, 0, 0, 0}));
    // No stock column anywhere is left NULL by the update.
    EXPECT_EQ(test::scalar(
                  path, QStringLiteral("select count(*) from ANAG_ART where Giacenza1 is null or "
                                       "giacenza2 is null or giacenza3 is null or giacenza4 is "
                                       "null or giacenza5 is null")),
              QVariant(0LL));

    // One line per restored article, in the list's order, the code as read;
    // a null description shows nothing.
    const QStringList lines = {
        "ripristino in corso articolo: a1 - articolo uno",
        "ripristino in corso articolo: d1 - descrizione",
        "ripristino in corso articolo: d6 - descrizione",
        "ripristino in corso articolo: dup - primo",
        "ripristino in corso articolo: lower - descrizione",
        "ripristino in corso articolo: o'neil - ",
    };
    // Only the six codes that have an article row produce a line. They appear in the list's order,
    // which here runs alphabetically without regard to case.
    EXPECT_EQ(form.items(), lines);
    // The label is left showing the last article processed.
    EXPECT_TRUE(form.caption(Control::lblArt)
                    .startsWith(QStringLiteral("Ripristino in corso articolo: O'NEIL - "),
                                Qt::CaseInsensitive));
    // Seven articles in the list (NOART included), six passes per article.
    EXPECT_EQ(form.doEvents, 7 * 6);
    // On success the restoration checkbox is ticked and the run button is enabled again.
    EXPECT_EQ(form.value(Control::chkRipristinoMagazzino), 1);
    EXPECT_TRUE(form.isEnabled(Control::cmd));
    EXPECT_EQ(form.pointerChanges, std::vector<bool>{true}); // left as the hourglass
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_FALSE(form.windowWasClosed());
    // The window keeps the last article's state.
    EXPECT_EQ(form.CurrentArticleCode.toUpper(), QStringLiteral("O'NEIL"));
    // DepotQuantities is indexed by depot number. Slot 2 still holds O'NEIL's 3.75, and slot 6 was
    // never filled.
    EXPECT_EQ(form.DepotQuantities[2], 3.75);
    EXPECT_EQ(form.DepotQuantities[6], 0);
}

// Shows that trimming applies to the lookup key and not to the movement codes stored in the table.
TEST_F(StockRestoreTest, TrailingBlanksAreTrimmedFromTheKeyOnly) {
    // The key is trimmed; the stored codes are compared as they are.
    test::execSql(path, kSchema + article(QStringLiteral("TRAIL"), QStringLiteral("t")) +
                            movement(QStringLiteral("TRAIL  "), 4, QStringLiteral("04")) +
                            movement(QStringLiteral("TRAIL"), 1, QStringLiteral("01")) +
                            article(QStringLiteral("SOLO")) +
                            movement(QStringLiteral("  solo "), 5, QStringLiteral("02")));
    restore();
    // The groups "TRAIL" and "TRAIL  " both use the key TRAIL. That key equals only the unpadded
    // movement, so the 4 in depot 04 is never counted, and each pass writes 1 in column 1.
    EXPECT_EQ(stock(1), numbers({1, 0, 0, 0, 0}));
    // "  solo " trims to solo and finds SOLO. No stored code equals solo, so SOLO's columns become
    // 0.
    EXPECT_EQ(stock(2), numbers({0, 0, 0, 0, 0}));
    // The lines show each code as read, blanks included, and the padded "  solo " sorts first.
    EXPECT_EQ(form.items(), (QStringList{"ripristino in corso articolo:   solo  - descrizione",
                                         "ripristino in corso articolo: trail - t",
                                         "ripristino in corso articolo: trail   - t"}));
}

// Checks that codes match without regard to case for accented and other letters outside A to Z.
TEST_F(StockRestoreTest, AccentedLettersMatchInEitherCase) {
    // The product's engine ignores the case of every letter, not only A to Z.
    test::execSql(path, kSchema + article(QStringLiteral("TÈ"), QStringLiteral("tè verde")) +
                            movement(QStringLiteral("tè"), 3, QStringLiteral("01")) +
                            article(QStringLiteral("caffè"), QStringLiteral("miscela")) +
                            movement(QStringLiteral("CAFFÈ"), 2, QStringLiteral("02")) +
                            movement(QStringLiteral("Caffè"), 1.5, QStringLiteral("02")) +
                            article(QStringLiteral("ŒUVRE")) +
                            movement(QStringLiteral("œuvre"), -1, QStringLiteral("05")) +
                            article(QStringLiteral("STRASSE")) +
                            movement(QStringLiteral("straße"), 4, QStringLiteral("01")));
    restore();
    // TÈ matches tè and gets 3 in depot 01.
    EXPECT_EQ(stock(1), numbers({3, 0, 0, 0, 0}));
    // CAFFÈ and Caffè both match caffè: 2 + 1.5 = 3.5 in depot 02.
    EXPECT_EQ(stock(2), numbers({0, 3.5, 0, 0, 0}));
    // ŒUVRE matches œuvre, and its -1 goes to column 5.
    EXPECT_EQ(stock(3), numbers({0, 0, 0, 0, -1}));
    // ß has no capital in the code page: it never equals "SS".
    EXPECT_EQ(stock(4), numbers({7, 7, 7, 7, 7}));
}

// Covers two ways of having nothing to restore: an empty movements table, and movements whose net
// sum is zero.
TEST_F(StockRestoreTest, NothingToRestoreWarnsAndClosesTheWindow) {
    struct Case {
        const char* what;
        QString movements;
        bool busy; // a run is under way: the close waits for its end
    };
    // In the second case A's 5 and -5 cancel, so the list is empty even though movements exist.
    const std::vector<Case> cases = {
        {"empty movements", QString(), false},
        {"every article nets to zero",
         movement(QStringLiteral("A"), 5, QStringLiteral("01")) +
             movement(QStringLiteral("a"), -5, QStringLiteral("02")),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempPrefix own;
        test::TestForm window;
        test::execSql(path, kSchema + article(QStringLiteral("A")) + c.movements);
        // Marks a run as under way, which makes the window postpone its close.
        if (c.busy)
            window.beginBusy();
        db::Connection Db;
        Db.Open(archive::connectionString(path, test::kWorkgroup));
        Db.BeginTrans();
        // Called without restoreWith's try block, because this path reports to the user instead of
        // throwing.
        phases::RIPRISTINA_MAGAZZINO(window, Db, QStringLiteral("Azienda_1"));
        Db.CommitTrans();

        // Exactly one box is shown: Ok only, exclamation icon, empty title.
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].text, QStringLiteral("Nessun Movimento trovato!"));
        EXPECT_EQ(window.boxes[0].buttons, MsgButtons::Ok);
        EXPECT_EQ(window.boxes[0].icon, MsgIcon::Exclamation);
        EXPECT_EQ(window.boxes[0].title, QString());
        // The pointer is set to busy and then back again, unlike the success path, which leaves it
        // busy.
        EXPECT_EQ(window.pointerChanges, (std::vector<bool>{true, false}));
        // The article keeps its 7s, and the checkbox stays clear.
        EXPECT_EQ(stock(1), numbers({7, 7, 7, 7, 7}));
        EXPECT_TRUE(window.items().isEmpty());
        EXPECT_EQ(window.value(Control::chkRipristinoMagazzino), 0);
        // With no run under way the window closes at once. Otherwise the close waits until
        // endBusy.
        EXPECT_EQ(window.windowWasClosed(), !c.busy);
        if (c.busy) {
            window.endBusy();
            EXPECT_TRUE(window.windowWasClosed());
        }
        EXPECT_EQ(window.ArticleListRecordset, nullptr); // the unload closed the cursors
    }
}

// A CHECK constraint on giacenza3 rejects C's -500 in depot 03.
TEST_F(StockRestoreTest, AFailureEndsThePhaseAndKeepsWhatWasStored) {
    // The third article of the list refuses its depot 3 value.
    test::execSql(path, QString(kSchema).replace(
                            QStringLiteral("giacenza3 DOUBLE"),
                            QStringLiteral("giacenza3 DOUBLE CHECK (giacenza3 > -100)")) +
                            article(QStringLiteral("A")) + article(QStringLiteral("B")) +
                            article(QStringLiteral("C")) + article(QStringLiteral("D")) +
                            movement(QStringLiteral("A"), 1, QStringLiteral("01")) +
                            movement(QStringLiteral("B"), 2, QStringLiteral("02")) +
                            movement(QStringLiteral("C"), -500, QStringLiteral("03")) +
                            movement(QStringLiteral("D"), 4, QStringLiteral("04")));
    // The error must propagate. FAIL marks the test if restore returns normally.
    try {
        restore();
        FAIL() << "the refused store must reach the caller";
    } catch (const Error& e) {
        // The constraint's refusal arrives as err::ConstraintViolation.
        EXPECT_EQ(e.number(), err::ConstraintViolation);
    }
    // A and B were stored before C and stay stored, because restoreWith commits even on failure.
    EXPECT_EQ(stock(1), numbers({1, 0, 0, 0, 0}));
    EXPECT_EQ(stock(2), numbers({0, 2, 0, 0, 0}));
    // C's five columns are stored together: the refusal leaves none of them.
    EXPECT_EQ(stock(3), numbers({7, 7, 7, 7, 7}));
    // D comes after C in the list and is never reached.
    EXPECT_EQ(stock(4), numbers({7, 7, 7, 7, 7}));
    // A failure leaves the checkbox clear, the run button disabled, the pointer busy, and shows no
    // box.
    EXPECT_EQ(form.value(Control::chkRipristinoMagazzino), 0);
    EXPECT_FALSE(form.isEnabled(Control::cmd));
    EXPECT_EQ(form.pointerChanges, std::vector<bool>{true});
    EXPECT_TRUE(form.boxes.empty());
}

// Each broken database must make the phase throw an Error to its caller.
TEST_F(StockRestoreTest, FailuresReachTheCaller) {
    struct Case {
        const char* what;
        QString script;
        // A number of 0 accepts any error that is not zero.
        long number;
        QStringList named = {}; // what the description must name
    };
    const std::vector<Case> cases = {
        {"no movements table", "CREATE TABLE ANAG_ART (CodArt TEXT);", err::TableNotFound},
        // A file written by another tool: the engine would sum the text as 0.
        {"a quantity that is not a number",
         kSchema + "INSERT INTO ANAG_ART (CodArt) VALUES ('A1'); INSERT INTO MOV_MAG (CodArt, "
                   "Qta, Dep) VALUES ('A1', 3, '01'), ('A1', 'dieci', '01');",
         err::TypeMismatch,
         {"MOV_MAG", "Qta", "2", "dieci"}},
        {"no articles table",
         "CREATE TABLE MOV_MAG (CodArt TEXT, Qta DOUBLE, Dep TEXT); INSERT INTO MOV_MAG VALUES "
         "('A', 1, '01');",
         err::TableNotFound},
        {"a movement group without a code",
         kSchema + "INSERT INTO MOV_MAG (CodArt, Qta, Dep) VALUES (NULL, 1, '01');",
         err::InvalidUseOfNull},
        {"a missing stock column",
         "CREATE TABLE MOV_MAG (CodArt TEXT, Qta DOUBLE, Dep TEXT); INSERT INTO MOV_MAG VALUES "
         "('A', 1, '01');"
         "CREATE TABLE ANAG_ART (CodArt TEXT, DescrArt TEXT, Giacenza1 DOUBLE); INSERT INTO "
         "ANAG_ART "
         "VALUES ('A', 'a', 0);",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempPrefix own;
        test::execSql(path, c.script);
        // The number stays 0 when nothing is thrown, so a silent return fails both checks below.
        long number = 0;
        QString description;
        try {
            restore();
        } catch (const Error& e) {
            number = e.number();
            description = e.description();
        }
        // For "a missing stock column" only the presence of an error is checked, not its number.
        if (c.number) {
            EXPECT_EQ(number, c.number);
        } else {
            EXPECT_NE(number, 0);
        }
        // Each named string must appear in the error's description. Here that is the table, the
        // column and the two values given in the case.
        for (const QString& name : c.named)
            EXPECT_TRUE(description.contains(name)) << description.toStdString();
        // Every failure leaves the restoration checkbox clear.
        EXPECT_EQ(form.value(Control::chkRipristinoMagazzino), 0);
    }
}

// The article update reads only the columns it uses when the table has them
// all, whatever their spelling and whatever else the row holds; a table
// missing one fails as the whole row's update would: after the article's line.
TEST_F(StockRestoreTest, TheArticleUpdateReadsTheColumnsItUses) {
    // lines lists the log lines expected before the update runs or fails.
    struct Case {
        const char* what;
        const char* articles;
        long number; // 0: restored
        QStringList lines;
    };
    // In the first case the upper-case names and extra columns still restore. The other two cases
    // lack a column and fail with err::ItemNotFound.
    const std::vector<Case> cases = {
        {"other spellings, more columns",
         "CREATE TABLE ANAG_ART (Extra1 TEXT, CODART TEXT COLLATE NOCASE, DESCRART TEXT,"
         " Extra2 DATETIME, GIACENZA1 DOUBLE, GIACENZA2 DOUBLE, GIACENZA3 DOUBLE, GIACENZA4 "
         "DOUBLE, GIACENZA5 DOUBLE, Extra3 DOUBLE); INSERT INTO ANAG_ART VALUES ('x', 'A', "
         "'primo', '2023-05-01', 7, 7, 7, 7, 7, 1.5);",
         0,
         {"ripristino in corso articolo: a - primo"}},
        {"no fifth stock column",
         "CREATE TABLE ANAG_ART (CodArt TEXT COLLATE NOCASE, DescrArt TEXT, Giacenza1 DOUBLE,"
         " giacenza2 DOUBLE, giacenza3 DOUBLE, giacenza4 DOUBLE); INSERT INTO ANAG_ART VALUES "
         "('A', 'primo', 7, 7, 7, 7);",
         err::ItemNotFound,
         {"ripristino in corso articolo: a - primo"}},
        {"no description",
         "CREATE TABLE ANAG_ART (CodArt TEXT COLLATE NOCASE, Giacenza1 DOUBLE, giacenza2 DOUBLE,"
         " giacenza3 DOUBLE, giacenza4 DOUBLE, giacenza5 DOUBLE); INSERT INTO ANAG_ART VALUES "
         "('A', 7, 7, 7, 7, 7);",
         err::ItemNotFound,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempPrefix own;
        test::TestForm fresh;
        // Each case gets the same movement: 4 for A in depot 05.
        test::execSql(path, QStringLiteral("CREATE TABLE MOV_MAG (CodArt TEXT COLLATE NOCASE,"
                                           " Qta DOUBLE, Dep TEXT COLLATE NOCASE);") +
                                movement(QStringLiteral("A"), 4, QStringLiteral("05")) +
                                QString::fromUtf8(c.articles));
        long number = 0;
        try {
            restoreWith(fresh);
        } catch (const Error& e) {
            number = e.number();
        }
        EXPECT_EQ(number, c.number);
        // With no fifth column the article's line is written before the failure. With no
        // description no line is written at all.
        EXPECT_EQ(fresh.items(), c.lines);
        if (!c.number) {
            // SQLite renders REAL values as 4.0. Column 5 gets 4, column 1 gets 0, and Extra3's
            // 1.5 shows that the update left the other columns alone.
            EXPECT_EQ(test::scalar(path, QStringLiteral("select GIACENZA5 || '/' || GIACENZA1 || "
                                                        "'/' || Extra3 from ANAG_ART")),
                      QVariant(QStringLiteral("4.0/0.0/1.5")));
        }
    }
}

// Runs only the per-article read of movements, without a transaction, for one code held on the
// form.
TEST_F(StockRestoreTest, LeggoMovimentiAlone) {
    test::execSql(path, kSchema + movement(QStringLiteral("O'NEIL"), 2, QStringLiteral("01")) +
                            movement(QStringLiteral("o'neil"), 3, QStringLiteral("01")) +
                            movement(QStringLiteral("O'NEIL "), 100, QStringLiteral("01")) +
                            movement(QStringLiteral("O'NEIL"), 5, QStringLiteral("05")) +
                            movement(QStringLiteral("O'NEIL"), 1, QStringLiteral("5")));
    db::Connection Db;
    Db.Open(archive::connectionString(path, test::kWorkgroup));
    // Filling with 99 shows which slots the read writes.
    form.DepotQuantities.fill(99);
    // The code is padded on both sides and in lower case. The key is trimmed before matching.
    form.CurrentArticleCode = QStringLiteral(" o'neil ");
    phases::LEGGO_MOVIMENTI(form, Db);
    // Depot 01 gets 2 + 3 = 5. The "O'NEIL " movement of 100 is left out because stored codes are
    // compared as they are.
    EXPECT_EQ(form.DepotQuantities[1], 5);
    // A depot with no movements is written as 0, not left at 99.
    EXPECT_EQ(form.DepotQuantities[2], 0);
    // Only depot 05's 5 counts; the movement in depot "5" does not.
    EXPECT_EQ(form.DepotQuantities[5], 5);
    EXPECT_EQ(form.DepotQuantities[6], 99); // only slots 1 to 5
    // One yield per depot read: five of the six per article counted in the full run.
    EXPECT_EQ(form.doEvents, 5);
    // The sum recordset is left open on the form after the read.
    EXPECT_EQ(form.MovementSumRecordset->State(), db::adStateOpen);
}

// The sums and rows the restoration writes are exactly those the per-article
// queries give, on tangled codes (accented letters in both cases among them),
// with and without indexes on the codes.
TEST_F(StockRestoreTest, AgreesWithThePerArticleQueries) {
    // The codes mix case, leading and trailing blanks, quotes, accented letters, ß, ẞ and SS, an
    // empty code and a blank one.
    const QStringList codes = {"AB", "ab", "Ab ", " AB", "A'B", "a'b", "città", "CITTÀ", "Città",
                               "X",  "x",  "X  ", "Q",   "ẞ",   "ß",   "SS",    "",      " "};
    // Depots "06", "1" and "5 " map to no stock column.
    const QStringList depots = {"01", "02", "03", "04", "05", "06", "1", "5 "};
    // Each pass builds its own database with a fixed seed, so both passes repeat from run to run.
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "not indexed");
        test::TempPrefix own;
        test::TestForm window;
        QRandomGenerator random(indexed ? 7 : 11);
        QString script = kSchema;
        if (indexed)
            script += QStringLiteral("CREATE INDEX IX_MOV ON MOV_MAG (CodArt); CREATE INDEX IX_ART "
                                     "ON ANAG_ART (CodArt);");
        for (int i = 0; i < 400; ++i) {
            // Tenths are not exact in binary: the sums must also add in the same order.
            const double qta = double(random.bounded(-200, 201)) / (random.bounded(2) ? 4 : 10);
            script += movement(codes[random.bounded(codes.size())], qta,
                               depots[random.bounded(depots.size())]);
        }
        // Thirty articles drawn from the same codes, so duplicates and codes with no movements
        // occur.
        for (int i = 0; i < 30; ++i)
            script += article(codes[random.bounded(codes.size())], QStringLiteral("d%1").arg(i));
        test::execSql(path, script);

        // What the per-article queries give, applied in the list's order, with
        // codes equal when the product's engine finds them equal: the case of
        // every letter ignored (SQLite's NOCASE groups by A to Z only, so the
        // groups of one code add up, in their order).
        std::map<qint64, QVariantList> expected;
        // The groups whose net sum is not zero form the list the phase walks.
        const QVariantList list = test::column(
            path,
            QStringLiteral("select CodArt from MOV_MAG group by CodArt having sum(qta) <> 0"));
        // Every group is kept, zero-net ones included, since a NOCASE group such as città can add
        // to the key of a listed group such as CITTÀ.
        const QVariantList groups =
            test::column(path, QStringLiteral("select CodArt from MOV_MAG group by CodArt"));
        const QVariantList articles = test::column(
            path, QStringLiteral("select rowid || '|' || CodArt from ANAG_ART order by rowid"));
        for (const QVariant& code : list) {
            const QString key = archive::comparedKey(code.toString());
            qint64 row = -1;
            // The first article row, in rowid order, whose code matches the key receives the sums,
            // as with dup in the first test.
            for (const QVariant& a : articles) {
                const QString text = a.toString();
                const qsizetype bar = text.indexOf(u'|');
                if (row < 0 && archive::comparedCode(text.mid(bar + 1)) == key)
                    row = text.left(bar).toLongLong();
            }
            // A listed code with no article row is passed over, but the phase still yields for it.
            if (row < 0)
                continue;
            QVariantList sums;
            for (int d = 1; d <= 5; ++d) {
                QVariant total;
                // Adds, depot by depot, every group equal to the key, in group order, so the
                // floating-point sums round exactly as the phase's do.
                for (const QVariant& group : groups) {
                    if (group.isNull() || archive::comparedCode(group.toString()) != key)
                        continue;
                    const QVariant sum = test::scalar(
                        path, QStringLiteral("select sum(Qta) from MOV_MAG where (MOV_MAG.CodArt="
                                             "'%1' and MOV_MAG.Dep ='%2')")
                                  .arg(group.toString().replace(u'\'', QStringLiteral("''")),
                                       archive::depotCode(d)));
                    // A depot with no rows sums to NULL and is skipped. A total left NULL is
                    // stored as 0.
                    if (!sum.isNull())
                        total = total.isNull() ? sum.toDouble() : total.toDouble() + sum.toDouble();
                }
                sums << QVariant(total.isNull() ? 0.0 : total.toDouble());
            }
            // A later list entry with the same key overwrites the row, matching the list order in
            // which the phase applies its updates.
            expected[row] = sums;
        }
        // Ensures the random data restored enough articles for the comparison to mean something.
        ASSERT_GT(expected.size(), 5u);

        db::Connection Db;
        Db.Open(archive::connectionString(path, test::kWorkgroup));
        Db.BeginTrans();
        phases::RIPRISTINA_MAGAZZINO(window, Db, QStringLiteral("Azienda_1"));
        Db.CommitTrans();

        const QVariantList rowids =
            test::column(path, QStringLiteral("select rowid from ANAG_ART"));
        // Rows that no listed code reaches must keep their 7s.
        for (const QVariant& rowid : rowids) {
            const auto it = expected.find(rowid.toLongLong());
            EXPECT_EQ(stock(rowid.toLongLong()),
                      it == expected.end() ? numbers({7, 7, 7, 7, 7}) : it->second)
                << "article row " << rowid.toLongLong();
        }
        // Six yields per list entry, whether or not an article was found.
        EXPECT_EQ(window.doEvents, 6 * list.size());
    }
}

} // namespace
