// The accounting movement writer: refusal, counter, key, the columns of the
// new row, and that a failing movement leaves neither a counter advance nor a
// row, with or without a transaction of the caller.

#include "ArchiveSchema.h"
#include "Phases.h"
#include "TestEnv.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <gtest/gtest.h>

using namespace riapertura;

namespace {

// The product's movements table, with a counters row of two columns.
QString schema() {
    // The writer's counter column is passed as "Progr_mov_cont" while this table spells it
    // Progr_Mov_Cont; SQLite matches column names without regard to case, so both name the same
    // column. Progr_Mov_Mag is present only so the row has the counters table's usual shape.
    return archive::tableStatement(archive::MOV_CONT) +
           QStringLiteral(
               ";\nCREATE TABLE CONTATORI (Progr_Mov_Mag INTEGER, Progr_Mov_Cont INTEGER);\n");
}

// The refusal text is compared whole, blank lines and accents included, so any change to the
// writer's wording fails the refusal test.
const QString kRefusal = QStringLiteral(
    "Attenzione!!!Non è stato possibile registrare questo movimento contabile per problemi interni "
    "al programma, si prega di contattare il Gestore!\r\n\r\nDETTAGLIO ERRORE: Non si è potuto "
    "creare l'ID del Movimento Contabile (Nome File:MOV_CONT), per mancanza parametri.");

// Every helper reaches this file by path, not through the fixture's connection, so what it reads
// is the database itself rather than the writer's view of it.
QString dbPath() {
    return archive::yearDatabase(test::kDataRoot, QStringLiteral("Azienda_1"), archive::newYear());
}

// The arguments of one movement, by default a complete invoice.
struct Movement {
    // The year of this date opens the expected key: "2023*C*00012*FT*45" is year, Tp_CLI_FOR,
    // Cod_CLIFOR, Tipo_Documento and Num_Documento joined by '*'.
    Value Data_Movimento = QDate(2023, 3, 15);
    Value Giorni_Scadenza = 30;
    Value Tp_CLI_FOR = "C";
    Value Cod_CLIFOR = "00012";
    Value Tipo_Documento = "FT";
    Value Num_Documento = 45;
    Value ID_Generico = "G7";
    // Leading and trailing blanks and small letters are there so the stored "VENDITA MERCE" shows
    // both trimming and upper casing.
    Value DESCRIZIONE_OPERAZIONE = "  vendita merce ";
    Value DEPOSITO = "01";
    Value Imponibile = 100.0;
    Value Imposta = 22.0;
    Value Totale = 122.0;
    Value Sezione = "D";
    Value ID_PARTITA = "P3";
    // The leading blank and small letters become "FATTURA" in Tipo_Mov, the same treatment as the
    // description.
    Value Tipo_Mov = " fattura";
    Value Cod_Cantiere = 0;
    Value Cod_SubCantiere = 0;
    Value CodAgente = "AG1";
    // Left null by default, so Stato_Partita is expected null in the complete invoice.
    Value Partita_Chiusa;
};

class AccountingWriterTest : public ::testing::Test {
protected:
    // The clock is fixed so that UltimoAggiornamento can be expected as exactly 2024-02-03
    // 09:08:07. The counter starts at 41, so the first movement must take 42.
    void SetUp() override {
        clock::set(QDateTime(QDate(2024, 2, 3), QTime(9, 8, 7)));
        test::execSql(dbPath(), schema());
        test::execSql(dbPath(), QStringLiteral("INSERT INTO CONTATORI VALUES (0, 41)"));
        connection.setConnectionString(archive::connectionString(dbPath(), test::kWorkgroup));
        connection.Open();
    }
    // Clearing the fixed clock keeps the fixed time from reaching later tests.
    void TearDown() override { clock::set(std::nullopt); }

    // Every argument goes through as a Value, so a test changes one field of Movement and leaves
    // the rest a valid invoice.
    void write(const Movement& m) {
        phases::GENERO_MOVIMENTO_CONTABILE(
            form, Value("MOV_CONT"), connection, Value("Progr_mov_cont"), m.Data_Movimento,
            m.Giorni_Scadenza, m.Tp_CLI_FOR, m.Cod_CLIFOR, m.Tipo_Documento, m.Num_Documento,
            m.ID_Generico, m.DESCRIZIONE_OPERAZIONE, m.DEPOSITO, m.Imponibile, m.Imposta, m.Totale,
            m.Sezione, m.ID_PARTITA, m.Tipo_Mov, m.Cod_Cantiere, m.Cod_SubCantiere, m.CodAgente,
            m.Partita_Chiusa);
    }
    QVariant counter() {
        return test::scalar(dbPath(), QStringLiteral("SELECT Progr_Mov_Cont FROM CONTATORI"));
    }
    qlonglong rows() {
        return test::scalar(dbPath(), QStringLiteral("SELECT count(*) FROM MOV_CONT")).toLongLong();
    }
    // The column name is pasted into the SQL text, so only the test's own column names are passed.
    // progr picks the row by the counter value it was given.
    QVariant cell(const QString& column, int progr) {
        return test::scalar(dbPath(),
                            QStringLiteral("SELECT %1 FROM MOV_CONT WHERE progr_mov_cont = %2")
                                .arg(column)
                                .arg(progr));
    }

    // Members are built in declaration order and destroyed in reverse, so prefix exists before the
    // form and connection and outlives them.
    test::TempPrefix prefix;
    test::TestForm form;
    db::Connection connection;
};

TEST_F(AccountingWriterTest, WritesTheRowWithTheNextCounterValueAndItsKey) {
    write(Movement{});

    // The streamed text is evaluated only when the expectation fails, that is when boxes is not
    // empty, so front() then has an element.
    EXPECT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
    EXPECT_TRUE(form.failures.empty());
    EXPECT_EQ(counter().toInt(), 42);
    ASSERT_EQ(rows(), 1);
    // The values are the ones the writer must derive. The date is stored without a time, the
    // document number as a number, and the description and movement type trimmed and upper cased.
    const std::vector<std::pair<QString, QVariant>> expected{
        {"ID_MOV_CONT", "2023*C*00012*FT*45"},
        {"Data_Mov_Cont", "2023-03-15"},
        {"DESCRIZIONE_OPERAZIONE", "VENDITA MERCE"},
        {"Tipo_Mov", "FATTURA"},
        {"Tipo_Documento", "FT"},
        {"Numero_Documento", 45},
        {"UltimoAggiornamento", "2024-02-03 09:08:07"},
        {"TipoCliFor", "C"},
        {"CodCLIFOR", "00012"},
        {"CodAgente", "AG1"},
        {"ID_Generico", "G7"},
        {"Sezione", "D"},
        {"Imponibile_Mov_Cont", 100.0},
        {"Imposta_Mov_Cont", 22.0},
        {"Totale_Mov_Cont", 122.0},
        {"Dep", "01"},
        {"Giorni_Scadenza", 30},
        {"ID_PARTITA", "P3"},
        {"Stato_Partita", QVariant()},
        {"Cod_Cantiere", 0},
        {"Cod_SubCantiere", 0},
        {"User", "Velmaro"},
    };
    // Nullness is checked before text, because a null and an empty string give the same
    // toString(). The text compare lets 45 match "45" and 100.0 match "100".
    for (const auto& [column, value] : expected) {
        SCOPED_TRACE(column.toStdString());
        const QVariant got = cell(column, 42);
        EXPECT_EQ(got.isNull(), value.isNull());
        EXPECT_EQ(got.toString(), value.toString());
    }
}

// Each required argument is set to three blanks in turn, so blank counts as missing: the writer
// trims before its test.
TEST_F(AccountingWriterTest, BlankRequiredArgumentRefusesTheMovement) {
    const std::vector<std::pair<const char*, Value Movement::*>> required{
        {"Tipo_Documento", &Movement::Tipo_Documento},
        {"Data_Movimento", &Movement::Data_Movimento},
        {"Tp_CLI_FOR", &Movement::Tp_CLI_FOR},
        {"Cod_CLIFOR", &Movement::Cod_CLIFOR},
        {"Num_Documento", &Movement::Num_Documento},
    };
    // Boxes and failures are cleared each round, so the counts are per argument. The counter stays
    // 41 and no row appears, so a refusal neither advances the counter nor writes.
    for (const auto& [name, member] : required) {
        SCOPED_TRACE(name);
        form.boxes.clear();
        form.failures.clear();
        Movement m;
        // The member pointer puts the blank into exactly one field, and the other fields keep
        // their valid defaults.
        m.*member = Value("   ");
        write(m);
        ASSERT_EQ(form.boxes.size(), 1u);
        EXPECT_EQ(form.boxes[0].text, kRefusal);
        EXPECT_EQ(form.boxes[0].icon, MsgIcon::Critical);
        EXPECT_EQ(form.boxes[0].buttons, MsgButtons::Ok);
        // The title ends in " - " with nothing after it; the text after the dash is expected empty
        // here.
        EXPECT_EQ(form.boxes[0].title, QStringLiteral("CONTATTARE IL GESTORE - "));
        EXPECT_EQ(form.failures.size(), 1u);
        EXPECT_EQ(counter().toInt(), 41);
        EXPECT_EQ(rows(), 0);
    }
}

// Key and column forms of single arguments; each case writes one movement.
struct FormCase {
    // name only labels the trace. change alters one default, column is the column checked,
    // expected is its stored value, and key is the whole expected ID_MOV_CONT.
    const char* name;
    void (*change)(Movement&);
    const char* column;
    QVariant expected;
    const char* key;
};

TEST_F(AccountingWriterTest, KeyAndColumnFormsOfTheArguments) {
    // A null Tp_CLI_FOR passes the required test and leaves an empty place in the key
    // ("2023**00012..."). A null or zero amount stays unset, while a negative one is stored.
    // "45/B" keeps its suffix in the key but stores 45 in Numero_Documento.
    const std::vector<FormCase> cases{
        {"null counterpart kind does not refuse and adds nothing to the key",
         [](Movement& m) { m.Tp_CLI_FOR = Value(); }, "TipoCliFor", QVariant(),
         "2023**00012*FT*45"},
        {"counterpart code is not trimmed", [](Movement& m) { m.Cod_CLIFOR = " 12"; }, "CodCLIFOR",
         " 12", "2023*C* 12*FT*45"},
        {"document number 45/B is 45 in its column", [](Movement& m) { m.Num_Documento = "45/B"; },
         "Numero_Documento", 45, "2023*C*00012*FT*45/B"},
        {"document type trimmed in the key only", [](Movement& m) { m.Tipo_Documento = " FT "; },
         "Tipo_Documento", " FT ", "2023*C*00012*FT*45"},
        {"old year date kept", [](Movement& m) { m.Data_Movimento = QDate(2023, 11, 20); },
         "Data_Mov_Cont", "2023-11-20", "2023*C*00012*FT*45"},
        {"date with a time written without it",
         [](Movement& m) { m.Data_Movimento = QDateTime(QDate(2023, 11, 20), QTime(17, 5)); },
         "Data_Mov_Cont", "2023-11-20", "2023*C*00012*FT*45"},
        {"zero amount left unset", [](Movement& m) { m.Imponibile = 0; }, "Imponibile_Mov_Cont",
         QVariant(), "2023*C*00012*FT*45"},
        {"null amount left unset", [](Movement& m) { m.Imposta = Value(); }, "Imposta_Mov_Cont",
         QVariant(), "2023*C*00012*FT*45"},
        {"negative amount set", [](Movement& m) { m.Totale = -5.5; }, "Totale_Mov_Cont", -5.5,
         "2023*C*00012*FT*45"},
        {"closed state passed as it is", [](Movement& m) { m.Partita_Chiusa = "CHIUSA"; },
         "Stato_Partita", "CHIUSA", "2023*C*00012*FT*45"},
    };
    // Each case writes one movement, so case i reads row 41+i. After the ten cases the counter
    // must be 51.
    int progr = 41;
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        Movement m;
        c.change(m);
        write(m);
        // ASSERT ends the loop at the first refused case; the later cases would otherwise read
        // rows one number off.
        ASSERT_TRUE(form.boxes.empty()) << form.boxes.front().text.toStdString();
        ++progr;
        const QVariant got = cell(QString::fromUtf8(c.column), progr);
        EXPECT_EQ(got.isNull(), c.expected.isNull());
        EXPECT_EQ(got.toString(), c.expected.toString());
        EXPECT_EQ(cell(QStringLiteral("ID_MOV_CONT"), progr).toString(), QString::fromUtf8(c.key));
    }
    EXPECT_EQ(counter().toInt(), progr);
}

// Three blanks plus 300 characters make 303. The first 254 are kept, leading blanks included, and
// then trimmed: 254 - 3 = 251. The 254th character is a 'y', so nothing trails to trim.
TEST_F(AccountingWriterTest, DescriptionIsCutAt254ThenTrimmed) {
    Movement m;
    const QString body = QStringLiteral("abc ") + QString(296, u'y'); // 300 characters
    m.DESCRIZIONE_OPERAZIONE = QStringLiteral("   ") + body;          // 303 with leading blanks
    write(m);
    const QString stored = cell(QStringLiteral("DESCRIZIONE_OPERAZIONE"), 42).toString();
    EXPECT_EQ(stored, (QStringLiteral("   ") + body).left(254).toUpper().trimmed());
    EXPECT_EQ(stored.size(), 251);
}

// The prefix "fattura città straße " has 21 characters, plus 240 ß, making 261. The cut at 254
// leaves 21 + 233, and since ß upper cases to itself the stored text stays 254 long.
TEST_F(AccountingWriterTest, DescriptionIsUpperCasedInTheCodePage) {
    // ß has no capital in the product's code page: it stays one letter, so the
    // text keeps its length within the column.
    Movement m;
    m.DESCRIZIONE_OPERAZIONE = QStringLiteral("fattura città straße ") + QString(240, u'ß');
    write(m);
    const QString stored = cell(QStringLiteral("DESCRIZIONE_OPERAZIONE"), 42).toString();
    EXPECT_EQ(stored, QStringLiteral("FATTURA CITTÀ STRAßE ") + QString(233, u'ß'));
}

// The key is not unique: the same document written twice takes 42 and 43, in insertion order,
// under one key.
TEST_F(AccountingWriterTest, SameDocumentTwiceTakesConsecutiveNumbersAndTheSameKey) {
    write(Movement{});
    write(Movement{});
    EXPECT_EQ(test::column(dbPath(),
                           QStringLiteral("SELECT progr_mov_cont FROM MOV_CONT ORDER BY rowid")),
              (QVariantList{42, 43}));
    EXPECT_EQ(test::column(dbPath(), QStringLiteral("SELECT DISTINCT ID_MOV_CONT FROM MOV_CONT")),
              (QVariantList{"2023*C*00012*FT*45"}));
    EXPECT_EQ(counter().toInt(), 43);
}

// A movement that fails leaves the counter where it was and no row, whether
// the writer holds its own transaction or the caller holds one.
TEST_F(AccountingWriterTest, FailingMovementLeavesNeitherCounterAdvanceNorRow) {
    struct FailCase {
        const char* name;
        void (*change)(Movement&);
    };
    // A null number passes the blank test that refuses with kRefusal, yet fails later with the
    // error box. A null site code and a non-numeric day count fail the same way.
    const std::vector<FailCase> cases{
        {"null document number", [](Movement& m) { m.Num_Documento = Value(); }},
        {"null site code", [](Movement& m) { m.Cod_Cantiere = Value(); }},
        {"value the column refuses", [](Movement& m) { m.Giorni_Scadenza = "trenta"; }},
    };
    // Every case runs first with the writer's own transaction, then inside one begun by the
    // caller.
    for (bool callerTransaction : {false, true}) {
        for (const FailCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (callerTransaction ? ", caller's transaction" : ""));
            form.boxes.clear();
            form.failures.clear();
            // After the call the caller's transaction must still be open. Committing it must still
            // leave counter 41 and no row, so the writer undoes its own part without ending the
            // caller's transaction.
            if (callerTransaction)
                connection.BeginTrans();
            Movement m;
            c.change(m);
            write(m);
            if (callerTransaction) {
                EXPECT_TRUE(connection.inTransaction());
                connection.CommitTrans();
            }
            ASSERT_EQ(form.boxes.size(), 1u);
            // A failure shows "Error ... in procedure GENERO_MOVIMENTO_CONTABILE of Form
            // frmRiapri" with no icon and no title, unlike the refusal's critical box.
            EXPECT_TRUE(form.boxes[0].text.startsWith(QStringLiteral("Error ")));
            EXPECT_TRUE(form.boxes[0].text.endsWith(
                QStringLiteral(" in procedure GENERO_MOVIMENTO_CONTABILE of Form frmRiapri")));
            EXPECT_EQ(form.boxes[0].icon, MsgIcon::None);
            EXPECT_TRUE(form.boxes[0].title.isEmpty());
            ASSERT_EQ(form.failures.size(), 1u);
            EXPECT_EQ(form.failures[0].step, QStringLiteral("GENERO_MOVIMENTO_CONTABILE"));
            EXPECT_EQ(counter().toInt(), 41);
            EXPECT_EQ(rows(), 0);
        }
    }
    // The writer is usable afterwards, inside a caller's transaction too.
    connection.BeginTrans();
    write(Movement{});
    connection.CommitTrans();
    EXPECT_EQ(counter().toInt(), 42);
    EXPECT_EQ(rows(), 1);
}

// With no counters row the writer reports an error box and writes no row rather than inventing a
// number.
TEST_F(AccountingWriterTest, MissingCounterRowIsAnError) {
    test::execSql(dbPath(), QStringLiteral("DELETE FROM CONTATORI"));
    write(Movement{});
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(form.boxes[0].text.endsWith(
        QStringLiteral(" in procedure GENERO_MOVIMENTO_CONTABILE of Form frmRiapri")));
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(form.failures.size(), 1u);
}

} // namespace
