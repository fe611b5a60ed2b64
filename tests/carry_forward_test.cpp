// Open items carry-forward: which rows are carried, in which order and with
// which numbers; items the writer refuses or fails; years without open items;
// the window's connection; failures of the phase itself.

#include "ArchiveSchema.h"
#include "Phases.h"
#include "TestEnv.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace riapertura;

namespace {

// Company folder name from which both year databases' paths are built through
// archive::yearDatabase.
const QString kCompany = QStringLiteral("Azienda_2");

// The product's movements table, with a counters row of two columns.
QString schema() {
    // The counters table is appended after ";\n" to the product's own MOV_CONT statement, so a
    // single test::execSql call creates both tables in a year's file.
    return archive::tableStatement(archive::MOV_CONT) +
           QStringLiteral(
               ";\nCREATE TABLE CONTATORI (Progr_Mov_Mag INTEGER, Progr_Mov_Cont INTEGER);\n");
}

// Path of the company's database for archive::oldYear(); newDb below is the same for
// archive::newYear(), so the two files differ only by year.
QString oldDb() {
    return archive::yearDatabase(test::kDataRoot, kCompany, archive::oldYear());
}
QString newDb() {
    return archive::yearDatabase(test::kDataRoot, kCompany, archive::newYear());
}

// kDone is the caption lblArt must show on success, and its lower-cased form must be the list's
// last item. kStart, lower-cased, is the list's first item, and it is the caption left behind when
// the phase fails.
const QString kDone = QStringLiteral("RIPRISTINO MOVIMENTO CONTABILI COMPLETATI...");
const QString kStart = QStringLiteral("STO CREANDO I MOVIMENTI CONTABILI...");

class CarryForwardTest : public ::testing::Test {
public:
    // The clock is fixed so the phase's timestamps repeat from run to run. The two counters differ
    // (500 old, 10 new) so a test can tell which year numbers the carried rows: they must start at
    // 11, never at 501.
    void SetUp() override {
        clock::set(QDateTime(QDate(2024, 1, 20), QTime(11, 0, 0)));
        form.DataRoot = test::kDataRoot;
        form.WorkgroupPath = test::kWorkgroup;
        test::execSql(oldDb(), schema());
        test::execSql(newDb(), schema());
        test::execSql(oldDb(), QStringLiteral("INSERT INTO CONTATORI VALUES (0, 500)"));
        test::execSql(newDb(), QStringLiteral("INSERT INTO CONTATORI VALUES (0, 10)"));
    }
    // Clears the fixed time so later tests read the real clock again.
    void TearDown() override { clock::set(std::nullopt); }

    // One old year movement; the texts are SQLite literals (quoted or NULL)
    // where a column may be null.
    // Both years without movements, the new year's counter at 10: each case starts so.
    void emptyBothYears() {
        // A case's run advances the new year's counter and adds rows, so each case of a
        // table-driven test starts from this reset rather than from SetUp.
        test::execSql(oldDb(), QStringLiteral("DELETE FROM MOV_CONT"));
        test::execSql(
            newDb(),
            QStringLiteral("DELETE FROM MOV_CONT; UPDATE CONTATORI SET Progr_Mov_Cont = 10"));
    }

    // Every old row gets progr_mov_cont 1, so the new numbers can only come from the new year's
    // counter. Tipo_Mov is 'fattura ' with a trailing space, and tests expect "FATTURA". tipoDoc,
    // numDoc, totale and stato go in unquoted, so callers pass SQL literals such as "'FT'" or
    // "NULL".
    void addOld(const QString& date, const QString& tipoDoc, const QString& numDoc,
                const QString& totale, const QString& stato, const QString& descr = "incasso") {
        test::execSql(
            oldDb(),
            QStringLiteral("INSERT INTO MOV_CONT (progr_mov_cont, Data_Mov_Cont, TipoCliFor, "
                           "CodCLIFOR, Tipo_Documento, Numero_Documento, "
                           "DESCRIZIONE_OPERAZIONE, Tipo_Mov, Totale_Mov_Cont, "
                           "Stato_Partita, Dep, Sezione, ID_PARTITA, CodAgente, ID_Generico) "
                           "VALUES (1, '%1', 'C', '00012', %2, %3, '%4', 'fattura ', %5, %6, "
                           "'01', 'D', 'P1', 'AG', 'G')")
                .arg(date, tipoDoc, numDoc, descr, totale, stato));
    }
    // Rows come back ordered by the number the phase gave them, so list positions match the carry
    // order.
    QVariantList newColumn(const QString& column) {
        return test::column(
            newDb(), QStringLiteral("SELECT %1 FROM MOV_CONT ORDER BY progr_mov_cont").arg(column));
    }
    QVariant newCounter() {
        return test::scalar(newDb(), QStringLiteral("SELECT Progr_Mov_Cont FROM CONTATORI"));
    }
    void run() { phases::CREAZIONE_MOVIMENTI_CONTABILI(form, kCompany); }
    // Success means all three signs together: the caption, the lower-cased last list item and the
    // check box set to 1.
    void expectCompleted() {
        EXPECT_EQ(form.caption(Control::lblArt), kDone);
        ASSERT_FALSE(form.items().isEmpty());
        EXPECT_EQ(form.items().back(), kDone.toLower());
        EXPECT_EQ(form.value(Control::chkCreazioneMovimContabili), 1);
    }

    // Declared before form, so it is built first and destroyed last, as C++ builds members in
    // declaration order.
    test::TempPrefix prefix;
    test::TestForm form;
};

// Of five rows only those with a null Stato_Partita are open (documents 1, 3 and 5); 'CHIUSA' and
// 'S' both count as closed. The carried order follows the old rows, not their dates, which are out
// of order on purpose.
TEST_F(CarryForwardTest, CarriesOpenItemsOnlyInWalkOrderWithTheNewYearsNumbers) {
    addOld("2023-11-20", "'FT'", "1", "122", "NULL", "prima");
    addOld("2023-05-02", "'FT'", "2", "50", "'CHIUSA'", "chiusa uno");
    addOld("2023-03-01", "'NC'", "3", "0", "NULL", "seconda");
    addOld("2023-07-07", "'FT'", "4", "10", "'S'", "chiusa due");
    addOld("2023-12-31", "'FT'", "5", "NULL", "NULL", "terza");

    run();

    // On failure, the first box's text is printed to show why.
    EXPECT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
    EXPECT_TRUE(form.failures.empty());
    EXPECT_EQ(newColumn("progr_mov_cont"), (QVariantList{11, 12, 13}));
    EXPECT_EQ(newColumn("DESCRIZIONE_OPERAZIONE"), (QVariantList{"PRIMA", "SECONDA", "TERZA"}));
    // The key joins the movement's year, customer type, customer code, document type and document
    // number with '*'.
    EXPECT_EQ(newColumn("ID_MOV_CONT"),
              (QVariantList{"2023*C*00012*FT*1", "2023*C*00012*NC*3", "2023*C*00012*FT*5"}));
    EXPECT_EQ(newColumn("Data_Mov_Cont"), (QVariantList{"2023-11-20", "2023-03-01", "2023-12-31"}));
    // Zero and null totals are left unset.
    EXPECT_EQ(newColumn("Totale_Mov_Cont"), (QVariantList{122.0, QVariant(), QVariant()}));
    EXPECT_EQ(newColumn("Tipo_Mov"), (QVariantList{"FATTURA", "FATTURA", "FATTURA"}));
    EXPECT_EQ(newColumn("Giorni_Scadenza"), (QVariantList{0, 0, 0}));
    EXPECT_EQ(newColumn("Cod_Cantiere"), (QVariantList{0, 0, 0}));
    EXPECT_EQ(newColumn("Stato_Partita"), (QVariantList{QVariant(), QVariant(), QVariant()}));
    EXPECT_EQ(newColumn("User"), (QVariantList{"Velmaro", "Velmaro", "Velmaro"}));
    // 10 + 3 carried items = 13: the counter ends on the last number used.
    EXPECT_EQ(newCounter().toInt(), 13);
    EXPECT_EQ(form.items().front(), kStart.toLower());
    expectCompleted();
    // The old year is only read.
    EXPECT_EQ(test::scalar(oldDb(), QStringLiteral("SELECT count(*) FROM MOV_CONT")).toInt(), 5);
    EXPECT_EQ(test::scalar(oldDb(), QStringLiteral("SELECT Progr_Mov_Cont FROM CONTATORI")).toInt(),
              500);
}

// One row has an empty document type and one a null document number; each must be reported without
// stopping the carry of the two good rows around them.
TEST_F(CarryForwardTest, ItemsTheWriterRefusesOrFailsAreShownAndTheWalkGoesOn) {
    addOld("2023-01-10", "'FT'", "1", "10", "NULL", "buona uno");
    addOld("2023-01-11", "''", "2", "20", "NULL", "senza tipo");
    addOld("2023-01-12", "'FT'", "NULL", "30", "NULL", "senza numero");
    addOld("2023-01-13", "'FT'", "4", "40", "NULL", "buona due");

    run();

    ASSERT_EQ(form.boxes.size(), 2u);
    // The first box is the writer's refusal for missing parameters; the second is a failure named
    // after GENERO_MOVIMENTO_CONTABILE.
    EXPECT_EQ(form.boxes[0].title, QStringLiteral("CONTATTARE IL GESTORE - "));
    EXPECT_TRUE(form.boxes[0].text.contains(
        QStringLiteral("(Nome File:MOV_CONT), per mancanza parametri.")));
    EXPECT_TRUE(form.boxes[1].text.endsWith(
        QStringLiteral(" in procedure GENERO_MOVIMENTO_CONTABILE of Form frmRiapri")));
    // Both are recorded, so the phase is not reported as a success.
    ASSERT_EQ(form.failures.size(), 2u);
    EXPECT_EQ(form.failures[0].step, QStringLiteral("GENERO_MOVIMENTO_CONTABILE"));
    // The failed movement did not advance the counter: no gap in the numbers.
    EXPECT_EQ(newColumn("DESCRIZIONE_OPERAZIONE"), (QVariantList{"BUONA UNO", "BUONA DUE"}));
    // The good rows take 11 and 12 with no hole where the bad rows were: a failed item consumes no
    // number.
    EXPECT_EQ(newColumn("progr_mov_cont"), (QVariantList{11, 12}));
    EXPECT_EQ(newCounter().toInt(), 12);
    expectCompleted();
}

// Each case expects no box and no failure, and counter = 10 + rows carried. Open items with a zero
// or null total are still carried (2 rows), while closed items carry nothing.
TEST_F(CarryForwardTest, NothingToCarryIsANormalCompletion) {
    struct Case {
        const char* name;
        void (*fill)(CarryForwardTest&);
        int rowsCarried;
    };
    const std::vector<Case> cases{
        {"empty old year", [](CarryForwardTest&) {}, 0},
        {"only closed items",
         [](CarryForwardTest& t) { t.addOld("2023-02-02", "'FT'", "1", "10", "'CHIUSA'"); }, 0},
        {"open items without totals",
         [](CarryForwardTest& t) {
             t.addOld("2023-02-02", "'FT'", "1", "0", "NULL");
             t.addOld("2023-02-03", "'FT'", "2", "NULL", "NULL");
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyBothYears();
        // The form is shared by the cases, so boxes and the check box are reset; expectCompleted
        // then proves this run set the box to 1.
        form.boxes.clear();
        form.setValue(Control::chkCreazioneMovimContabili, 0);
        c.fill(*this);

        run();

        EXPECT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
        EXPECT_TRUE(form.failures.empty());
        EXPECT_EQ(newColumn("progr_mov_cont").size(), c.rowsCarried);
        EXPECT_EQ(newCounter().toInt(), 10 + c.rowsCarried);
        expectCompleted();
    }
}

// A second carry-forward is refused when any open item of the old year is
// already in the new year, whatever its date; movements of the new year that
// are not carried items do not stop the first one.
TEST_F(CarryForwardTest, RefusesWhenAnOpenItemIsAlreadyInTheNewYearWhateverItsDate) {
    // %1 takes the old year and %2 the number of old open items already found in the new year.
    const QString refused = QStringLiteral(
        "Movimenti contabili dell'esercizio %1 già riportati nel nuovo esercizio (%2 movimenti), "
        "impossibile continuare!");
    struct Case {
        const char* name;
        void (*fill)(CarryForwardTest&);
        bool carryFirst;   // a first carry-forward has taken place
        const char* since; // then this happened in the new year
        int carriedFound;  // items the second one finds (0: it carries)
        int rowsAfter;     // the new year's movements at the end
    };
    // In the first two cases both carried items are still found after the first carry, even once
    // closed in the new year. In the third, deleting the keys beginning with the old year leaves
    // only the earlier year's item, so 1 is found. In the fourth, a new-year movement that is not
    // a carried item finds 0, so the first carry goes ahead.
    const std::vector<Case> cases{
        {"items still open from an earlier year",
         [](CarryForwardTest& t) {
             t.addOld("2021-06-30", "'FT'", "7", "80", "NULL", "vecchia");
             t.addOld("2022-10-05", "'NC'", "8", "NULL", "NULL", "meno vecchia");
             t.addOld("2023-04-01", "'FT'", "9", "5", "'S'", "chiusa");
         },
         true, "", 2, 2},
        {"a carried item closed since in the new year",
         [](CarryForwardTest& t) {
             t.addOld("2022-12-01", "'FT'", "3", "15", "NULL");
             t.addOld("2023-11-20", "'FT'", "4", "25", "NULL");
         },
         true, "UPDATE MOV_CONT SET Stato_Partita = 'S'", 2, 2},
        {"an earlier year's item carried, the rest of the new year deleted",
         [](CarryForwardTest& t) {
             t.addOld("2022-03-03", "'FT'", "11", "33", "NULL");
             t.addOld("2023-03-03", "'FT'", "12", "44", "NULL");
         },
         true, "DELETE FROM MOV_CONT WHERE ID_MOV_CONT LIKE '2023*%'", 1, 1},
        {"the new year's own movement dated in the old year",
         [](CarryForwardTest& t) {
             t.addOld("2023-11-20", "'FT'", "1", "122", "NULL");
             test::execSql(newDb(),
                           QStringLiteral("INSERT INTO MOV_CONT (progr_mov_cont, ID_MOV_CONT, "
                                          "Data_Mov_Cont, TipoCliFor, CodCLIFOR, Tipo_Documento, "
                                          "Numero_Documento, Totale_Mov_Cont, Sezione, ID_PARTITA) "
                                          "VALUES (5, '2023*F*00077*FA*90', '2023-12-28', 'F', "
                                          "'00077', 'FA', 90, 300, 'A', 'P9')"));
         },
         false, "", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyBothYears();
        c.fill(*this);
        // The first carry runs on the fixture's form and must succeed before the case's change in
        // the new year is applied.
        if (c.carryFirst) {
            run();
            ASSERT_TRUE(form.failures.empty());
            if (*c.since)
                test::execSql(newDb(), QString::fromUtf8(c.since));
        }
        // Taken before the second run, so a refusal can be shown to leave every number as it was.
        const QVariantList before = newColumn("progr_mov_cont");
        // A fresh form, so its boxes and check box reflect only the second run.
        test::TestForm second;
        second.DataRoot = test::kDataRoot;
        second.WorkgroupPath = test::kWorkgroup;

        phases::CREAZIONE_MOVIMENTI_CONTABILI(second, kCompany);

        if (c.carriedFound > 0) {
            ASSERT_EQ(second.boxes.size(), 1u);
            EXPECT_EQ(second.boxes[0].text, refused.arg(archive::oldYear()).arg(c.carriedFound));
            EXPECT_EQ(second.value(Control::chkCreazioneMovimContabili), 0);
            EXPECT_EQ(newColumn("progr_mov_cont"), before);
        } else {
            EXPECT_TRUE(second.boxes.empty()) << second.boxes.front().text.toStdString();
            EXPECT_EQ(second.value(Control::chkCreazioneMovimContabili), 1);
        }
        EXPECT_EQ(newColumn("progr_mov_cont").size(), c.rowsAfter);
    }
}

// The window's connection is open on the old year before the phase; afterwards the object must
// still exist, in the closed state.
TEST_F(CarryForwardTest, WindowConnectionOpenAtStartIsClosedAndStaysClosed) {
    form.WindowConnection = std::make_unique<db::Connection>();
    form.WindowConnection->setConnectionString(
        archive::connectionString(oldDb(), test::kWorkgroup));
    form.WindowConnection->Open();
    addOld("2023-02-02", "'FT'", "1", "10", "NULL");

    run();

    ASSERT_TRUE(form.WindowConnection);
    EXPECT_EQ(form.WindowConnection->State(), db::adStateClosed);
    expectCompleted();
}

// A removed new-year file, a dropped table and a dropped column must each end in one box and one
// recorded failure, named CREAZIONI_MOVIMENTI_CONTABILI, with the start caption left and the check
// box at 0. A rowsCarried of -1 skips the row count, because the new-year file is gone.
TEST_F(CarryForwardTest, FailureOfThePhaseShowsItsMessageAndDoesNotComplete) {
    struct Case {
        const char* name;
        void (*breakIt)();
        int rowsCarried;
    };
    const std::vector<Case> cases{
        {"new year missing", [] { QFile::remove(test::TempPrefix::host(newDb())); }, -1},
        {"old year without MOV_CONT", [] { test::execSql(oldDb(), "DROP TABLE MOV_CONT"); }, 0},
        {"old year without a column the walk reads",
         [] { test::execSql(oldDb(), "ALTER TABLE MOV_CONT DROP COLUMN Sezione"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own prefix, form and databases, so one case's breakage does not
        // reach the next.
        test::TempPrefix own;
        test::TestForm caseForm;
        caseForm.DataRoot = test::kDataRoot;
        caseForm.WorkgroupPath = test::kWorkgroup;
        test::execSql(oldDb(), schema());
        test::execSql(newDb(), schema());
        test::execSql(newDb(), QStringLiteral("INSERT INTO CONTATORI VALUES (0, 10)"));
        // A single open row holding only the columns the walk needs; it must not be carried,
        // because the phase fails first.
        test::execSql(oldDb(),
                      QStringLiteral("INSERT INTO MOV_CONT (Data_Mov_Cont, TipoCliFor, "
                                     "CodCLIFOR, Tipo_Documento, Numero_Documento, Sezione) "
                                     "VALUES ('2023-02-02', 'C', '1', 'FT', 1, 'D')"));
        c.breakIt();

        phases::CREAZIONE_MOVIMENTI_CONTABILI(caseForm, kCompany);

        ASSERT_EQ(caseForm.boxes.size(), 1u);
        EXPECT_TRUE(caseForm.boxes[0].text.startsWith(QStringLiteral("Error ")));
        EXPECT_TRUE(caseForm.boxes[0].text.endsWith(
            QStringLiteral(" in procedure CREAZIONI_MOVIMENTI_CONTABILI of Form frmRiapri")));
        EXPECT_EQ(caseForm.boxes[0].icon, MsgIcon::None);
        ASSERT_EQ(caseForm.failures.size(), 1u);
        EXPECT_EQ(caseForm.failures[0].step, QStringLiteral("CREAZIONI_MOVIMENTI_CONTABILI"));
        EXPECT_EQ(caseForm.caption(Control::lblArt), kStart);
        EXPECT_EQ(caseForm.value(Control::chkCreazioneMovimContabili), 0);
        if (c.rowsCarried >= 0) {
            EXPECT_EQ(newColumn("progr_mov_cont").size(), c.rowsCarried);
        }
    }
}

} // namespace
