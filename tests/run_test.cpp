/*
 * Drives the window's logic through a test form: each test loads it with Form_Load, queues its
 * answers to message boxes in form.answers, presses cmd_Click or calls runOperation, and then
 * reads back the boxes shown, the event list items, the failures and the files written. Before
 * each run the clock is set to a moment inside the new year and it is cleared afterwards, because
 * the date decides whether the run button is enabled. TempPrefix maps the Windows paths the code
 * uses onto a temporary host folder. test::writeInstallation builds the installation there, and
 * exists and TempPrefix::readFile check what the run left behind.
 */
#include "Run.h"
#include "TestEnv.h"
#include "TestInstallation.h"
#include "WindowsVersion.h"
#include "access/Workgroup.h"
#include "archive/Archive.h"
#include "base/Clock.h"
#include "base/WinPath.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace riapertura;
using test::TempPrefix;

namespace {

// archive::newYear() is text, compared directly in the caption checks; dates need it as a number.
int newYear() {
    return archive::newYear().toInt();
}

// The middle of the new year, at 10:00, well inside the range where DateGuard shows the run button
// enabled.
QDateTime inNewYear() {
    return QDateTime(QDate(newYear(), 3, 15), QTime(10, 0));
}

// Day, month, then the four-digit year with no separators: day 5 of month 3 gives "0503" followed
// by the year. The safety copy folder names end with this.
QString ddmmyyyy(const QDate& d) {
    return d.toString(QStringLiteral("ddMMyyyy"));
}

// Maps the Windows path onto the temporary prefix first. QFileInfo::exists is true for folders as
// well as files.
bool exists(const QString& windowsPath) {
    return QFileInfo::exists(TempPrefix::host(windowsPath));
}

// prefix is declared before form, so it is built first and destroyed last: the temporary folder
// outlives everything the form opened in it.
class RunTest : public testing::Test {
protected:
    // The clock is set before Form_Load, because loading reads the date to enable or disable the
    // run button, as DateGuard checks.
    void SetUp() override {
        clock::set(inNewYear());
        Form_Load(form);
    }
    // Clears the set time so that no later test inherits it.
    void TearDown() override { clock::set(std::nullopt); }

    // The texts of the message boxes shown so far.
    QStringList boxTexts() const {
        QStringList texts;
        // Kept in the order shown, so an index here is the same as an index into form.boxes.
        for (const auto& b : form.boxes)
            texts << b.text;
        return texts;
    }

    TempPrefix prefix;
    test::TestForm form;
};

// --- Window load ---------------------------------------------------------------

struct GuardCase {
    // A moment's date and whether the run button must be enabled on it.
    QDate date;
    bool enabled;
};

// Each case is taken at 23:59:59, the last second of its day, so the edges are checked: the last
// day before the new year and the first day after it are refused, while the new year's first and
// last days are allowed.
TEST(DateGuard, RunButtonOnlyWithinTheNewYear) {
    const int y = newYear();
    const GuardCase cases[] = {{QDate(y - 1, 12, 31), false},
                               {QDate(y, 1, 1), true},
                               {QDate(y, 12, 31), true},
                               {QDate(y + 1, 1, 1), false}};
    for (const GuardCase& c : cases) {
        clock::set(QDateTime(c.date, QTime(23, 59, 59)));
        test::TestForm form;
        Form_Load(form);
        EXPECT_EQ(form.isEnabled(Control::cmd), c.enabled) << c.date.toString().toStdString();
    }
    // This plain TEST has no fixture TearDown, so it clears the clock itself.
    clock::set(std::nullopt);
}

// The defaults after loading: the local source, logging on but hidden from the user, and the
// Quorva choice off.
TEST_F(RunTest, LoadSetsTitleYearsAndLocalSource) {
    EXPECT_EQ(form.title(), QStringLiteral("Creazione nuovo anno Contabile e Magazzino by Tecnar"));
    EXPECT_EQ(form.caption(Control::txtDbOld), archive::oldYear());
    EXPECT_EQ(form.caption(Control::txtDbNew), archive::newYear());
    EXPECT_EQ(form.value(Control::cmbSorgente), 0);
    EXPECT_EQ(form.value(Control::chklog), 1);
    EXPECT_FALSE(form.isVisible(Control::chklog));
    EXPECT_EQ(form.value(Control::chkQuorva), 0);
    EXPECT_TRUE(form.isEnabled(Control::cmdChiudi));
}

// --- Confirmation --------------------------------------------------------------------

TEST_F(RunTest, AnsweringNoTouchesNothing) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    // A single No answers the first and only question, so the run ends there.
    form.answers = {MsgAnswer::No};
    cmd_Click(form);

    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].text,
              QStringLiteral(
                  "Prima di continuare è preferibile scollegare tutti gli utenti\r\nContinuare?"));
    EXPECT_EQ(form.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(form.boxes[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(form.boxes[0].title, QStringLiteral("Tecnar"));
    EXPECT_TRUE(form.isEnabled(Control::cmd));
    // Nothing of the run has started: no data root is resolved, no company is counted, there is no
    // tmp folder and no log file, and the event list is empty.
    EXPECT_TRUE(form.DataRoot.isEmpty());
    EXPECT_EQ(form.CompanyCount, 0);
    EXPECT_FALSE(exists(archive::tmpFolder(test::kDataRoot)));
    EXPECT_FALSE(exists(archive::logFile()));
    EXPECT_TRUE(form.items().isEmpty());
}

// --- Data root and workgroup file ------------------------------------------------------

struct RootCase {
    // Used by the name generator below as the suffix of each instantiated test.
    const char* name;
    // Value set into cmbSorgente: the cases use 0 for the local folder and 1 for the server.
    int source;
    int quorva;
    // Whether the "Program Files (x86)" folder exists on this machine; the expected workgroup file
    // follows it in every case.
    bool programFiles86;
    const char* percorso; // null: no system database
    // The expected DataRoot; empty when the server choice cannot be resolved.
    const char* dataRoot;
    const char* workgroup;
};

class DataRootChoice : public testing::TestWithParam<RootCase> {};

// Builds only what its case names: the x86 folder, and when percorso is set a system database
// pointing there, plus an account in the system workgroup. It then resolves the root without
// running anything.
TEST_P(DataRootChoice, ResolvesDataRootAndWorkgroup) {
    const RootCase c = GetParam();
    clock::set(inNewYear());
    // Made with false, unlike the fixture's, so that only this case decides which folders exist.
    TempPrefix prefix(false);
    if (c.programFiles86)
        TempPrefix::mkpath(archive::kProgramFiles86);
    if (c.percorso) {
        test::writeSystemDatabase(QString::fromUtf8(c.percorso));
        workgroup::setAccount(archive::kSystemWorkgroup, test::kUser, test::kPassword);
    }
    test::TestForm form;
    Form_Load(form);
    form.setValue(Control::cmbSorgente, c.source);
    form.setValue(Control::chkQuorva, c.quorva);
    resolveDataRoot(form);
    EXPECT_EQ(form.DataRoot, QString::fromUtf8(c.dataRoot));
    EXPECT_EQ(form.WorkgroupPath, QString::fromUtf8(c.workgroup));
    // Cleared here because this is a parameterised TEST_P with no TearDown.
    clock::set(std::nullopt);
}

// This machine names its programs folder "Program files" (see WindowsVersion.h).
INSTANTIATE_TEST_SUITE_P(
    Choices, DataRootChoice,
    testing::Values(RootCase{"Local64", 0, 0, true, nullptr, "C:\\Program Files (x86)\\Tecnar\\",
                             "C:\\Program Files (x86)\\Tecnar\\Dati\\system\\System.mdw"},
                    RootCase{"Local32", 0, 0, false, nullptr, "c:\\Program files\\Tecnar\\",
                             "c:\\Program files\\Tecnar\\Dati\\system\\System.mdw"},
                    RootCase{"LocalQuorva64", 0, 1, true, nullptr, "c:\\Program files\\Quorva\\",
                             "C:\\Program Files (x86)\\Tecnar\\Dati\\system\\System.mdw"},
                    RootCase{"ServerUnc", 1, 0, true, "\\\\srv\\archivi\\", "\\\\srv\\archivi\\",
                             "C:\\Program Files (x86)\\Tecnar\\Dati\\system\\System.mdw"},
                    RootCase{"ServerNoBackslash", 1, 1, false, "D:\\x", "D:\\x",
                             "c:\\Program files\\Tecnar\\Dati\\system\\System.mdw"},
                    RootCase{"ServerWithoutSystemDatabase", 1, 0, true, nullptr, "",
                             "C:\\Program Files (x86)\\Tecnar\\Dati\\system\\System.mdw"}),
    [](const testing::TestParamInfo<RootCase>& test) { return std::string(test.param.name); });

// A server root without a trailing backslash is glued as text: "D:\x" plus "dati" gives
// "D:\xdati". The tmp folder and the safety copy "D:\xCopia_dati_" followed by the date are built
// the same way.
TEST_F(RunTest, ServerRootWithoutBackslashIsGluedAsText) {
    test::writeSystemDatabase(QStringLiteral("D:\\x"));
    // The data folder must exist under the glued name, or the run is refused before writing
    // anything (see MissingDataFolderStopsTheRunBeforeAnythingIsWritten).
    TempPrefix::mkpath(QStringLiteral("D:\\xdati"));
    form.setValue(Control::cmbSorgente, 1);
    cmd_Click(form);
    EXPECT_TRUE(QFileInfo(TempPrefix::host(QStringLiteral("D:\\xdati\\Tmp"))).isDir());
    EXPECT_TRUE(
        QFileInfo(TempPrefix::host(QStringLiteral("D:\\xCopia_dati_") + ddmmyyyy(clock::today())))
            .isDir());
}

// --- Roster and the company loop ----------------------------------------------------------

TEST_F(RunTest, RosterHoldsCompaniesWithAnOldYearDatabaseInOrder) {
    // Only companies 1, 3 and 7 have an old year database, so only they enter the roster.
    test::writeInstallation(
        {{1, QStringLiteral("Uno")}, {3, QStringLiteral("Tre")}, {7, QStringLiteral("Sette")}});
    // Company 2 has only a new year database, company 11 is never looked at, a hidden file does not
    // count.
    test::execSql(
        archive::yearDatabase(test::kDataRoot, QStringLiteral("Azienda_2"), archive::newYear()),
        QStringLiteral("CREATE TABLE x(a)"));
    test::writeCompany(test::kDataRoot, {11, QStringLiteral("Undici")});
    // A file whose name starts with a dot in company 4's old year folder does not make company 4 a
    // member.
    TempPrefix::writeFile(
        archive::oldYearFolder(test::kDataRoot, 4) + QStringLiteral("\\.dati.mdb"), "x");

    cmd_Click(form);

    EXPECT_EQ(form.caption(Control::lblNumAzienda), QStringLiteral("3"));
    EXPECT_EQ(form.CompanyCount, 3);
    // Each roster entry is the old year database path followed by "*ATTIVA".
    for (int n : {1, 3, 7})
        EXPECT_EQ(form.CompanyRoster(n),
                  archive::oldYearDatabase(test::kDataRoot, n) + QStringLiteral("*ATTIVA"));
    // Unused numbers up to 10 are empty, while 11 throws Error, so the roster is looked up only
    // within that range.
    for (int n : {2, 4, 5, 6, 8, 9, 10})
        EXPECT_TRUE(form.CompanyRoster(n).isEmpty()) << n;
    EXPECT_THROW(form.CompanyRoster(11), Error);

    // Keeps only the start line of each company's stock restoration, to show the loop visits the
    // companies in ascending order and skips the gaps.
    QStringList starts;
    for (const QString& item : form.items()) {
        if (item.startsWith(QStringLiteral("ripristino magazzino azienda n.")))
            starts << item;
    }
    EXPECT_EQ(starts,
              (QStringList{QStringLiteral("ripristino magazzino azienda n. 1 in corso..."),
                           QStringLiteral("ripristino magazzino azienda n. 3 in corso..."),
                           QStringLiteral("ripristino magazzino azienda n. 7 in corso...")}));
    // The last company worked is the highest member, 7. Company 11 gets no new year folder.
    EXPECT_EQ(form.caption(Control::lblAziendaLavorata), QStringLiteral("7"));
    EXPECT_TRUE(exists(archive::newYearFolder(test::kDataRoot, 7) + QStringLiteral("\\dati.mdb")));
    EXPECT_FALSE(exists(archive::newYearFolder(test::kDataRoot, 11)));
}

TEST_F(RunTest, CleanRunKeepsItsTextsAndDoesTheWholeJob) {
    test::writeInstallation(
        {{1, QStringLiteral("Ferramenta Città S.r.l.")}, {3, QStringLiteral("Tre")}});
    cmd_Click(form);

    // failures.front() is evaluated only when the assertion fails, that is only when failures is
    // non-empty.
    ASSERT_TRUE(form.failures.empty()) << form.failures.front().step.toStdString() << ": "
                                       << form.failures.front().description.toStdString();
    const QStringList texts = boxTexts();
    // Four boxes: the confirmation, one per company in roster order, and the final summary.
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[1],
              QStringLiteral(
                  "Riapertura nuovo esercizio per L'azienda: Ferramenta Città S.r.l. eseguita"));
    EXPECT_EQ(texts[2], QStringLiteral("Riapertura nuovo esercizio per L'azienda: Tre eseguita"));
    EXPECT_EQ(form.boxes[1].icon, MsgIcon::Information);
    EXPECT_EQ(form.boxes[1].title, QStringLiteral("Tecnar"));
    EXPECT_EQ(texts[3], QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"));
    EXPECT_EQ(form.boxes[3].icon, MsgIcon::Information);
    // The final box's title differs from the per-company boxes' "Tecnar".
    EXPECT_EQ(form.boxes[3].title, QStringLiteral("Tecnar 2005"));
    EXPECT_EQ(form.caption(Control::lblArt),
              QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"));
    EXPECT_EQ(form.items().back(), QStringLiteral("riapertura archivi conclusa con successo!"));

    // The window after the run.
    EXPECT_TRUE(form.isEnabled(Control::cmdChiudi));
    EXPECT_TRUE(form.isEnabled(Control::cmd)); // enabled again by the stock restoration
    EXPECT_TRUE(form.isLocked(Control::txtDbOld));
    EXPECT_TRUE(form.isLocked(Control::txtDbNew));
    EXPECT_EQ(form.value(Control::chkCopia), 1);
    EXPECT_EQ(form.value(Control::chkRipristinoMagazzino), 1);
    EXPECT_EQ(form.value(Control::chkInizializzazione), 1);

    // Safety copy, new year folders, restored stock, initialised new year.
    EXPECT_TRUE(exists(archive::safetyCopyFolder(test::kDataRoot, ddmmyyyy(clock::today())) +
                       QStringLiteral("\\esercizi\\Azienda_3\\") + archive::oldYear() +
                       QStringLiteral("\\dati.mdb")));
    EXPECT_TRUE(exists(archive::tmpFolder(test::kDataRoot)));
    // The old year database is changed in place: article A2's stock columns hold the restored
    // values.
    const QString oldDb = archive::oldYearDatabase(test::kDataRoot, 1);
    EXPECT_EQ(
        test::scalar(oldDb, QStringLiteral("select Giacenza1 from ANAG_ART where CodArt='A2'"))
            .toDouble(),
        20.0);
    EXPECT_EQ(
        test::scalar(oldDb, QStringLiteral("select Giacenza3 from ANAG_ART where CodArt='A2'"))
            .toDouble(),
        -2.0);
    EXPECT_EQ(
        test::scalar(oldDb, QStringLiteral("select Giacenza2 from ANAG_ART where CodArt='A2'"))
            .toDouble(),
        0.0);
    // The new year database is initialised: movements and invoices are emptied, the one estimate
    // is kept, the movement counter is reset to 0 and Progr_10 keeps 10.
    const QString newDb =
        archive::yearDatabase(test::kDataRoot, QStringLiteral("Azienda_1"), archive::newYear());
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select count(*) from MOV_MAG")).toInt(), 0);
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select count(*) from T_FATTURE")).toInt(), 0);
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select count(*) from T_PREVENTIVI")).toInt(), 1);
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select Progr_Mov_Mag from CONTATORI")).toInt(),
              0);
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select Progr_10 from CONTATORI")).toInt(), 10);

    // One line per restored article, in the event list and in the log file.
    EXPECT_TRUE(
        form.items().contains(QStringLiteral("ripristino in corso articolo: a2 - articolo 2")));
    // Each event list item becomes one quoted line ending in CRLF, so the file's CRLF count equals
    // the number of items.
    const QByteArray log = TempPrefix::readFile(archive::logFile());
    EXPECT_TRUE(log.contains("\"ripristino in corso articolo: a2 - articolo 2\"\r\n"));
    EXPECT_TRUE(log.endsWith("\"riapertura archivi conclusa con successo!\"\r\n"));
    EXPECT_EQ(log.count("\r\n"), form.items().size());
}

TEST_F(RunTest, NoCompanyStillCopiesAndEnds) {
    // A system database and an empty data folder, with no company: the run still makes its safety
    // copy and ends with success.
    test::writeSystemDatabase(test::kDataRoot);
    TempPrefix::mkpath(archive::dataFolder(test::kDataRoot));
    cmd_Click(form);
    EXPECT_EQ(form.caption(Control::lblNumAzienda), QStringLiteral("0"));
    EXPECT_TRUE(form.failures.empty());
    EXPECT_EQ(form.boxes.back().text,
              QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"));
    EXPECT_TRUE(exists(archive::safetyCopyFolder(test::kDataRoot, ddmmyyyy(clock::today()))));
}

// The second press in the same window counts the companies again from zero, so the label shows 2
// and not 4. Its lines go to the log file that is already open, so one line per item still holds
// across both runs.
TEST_F(RunTest, SecondRunInTheSameWindowCountsFromZeroAndAppendsToTheOpenLog) {
    test::writeInstallation({{1, QStringLiteral("Uno")}, {3, QStringLiteral("Tre")}});
    cmd_Click(form);
    const qsizetype firstItems = form.items().size();
    ASSERT_TRUE(form.isEnabled(Control::cmd));
    cmd_Click(form);
    EXPECT_EQ(form.caption(Control::lblNumAzienda), QStringLiteral("2"));
    EXPECT_TRUE(form.failures.empty());
    EXPECT_GT(form.items().size(), firstItems);
    EXPECT_EQ(TempPrefix::readFile(archive::logFile()).count("\r\n"), form.items().size());
}

// --- Failures are never reported as success -------------------------------------------------

// Each cause once, and the later steps of the same company that failed
// because of it on one line under it.
TEST(FailureLines, GroupsTheStepsThatFollowFromOneCause) {
    // The same error code on company 1's new year file (sameOnNewYear) counts as a consequence of
    // readOnly. An ObjectClosed in the same company is one as well. A different error (other) is a
    // cause of its own.
    const Failure readOnly{QStringLiteral("AZIENDA N. 1: RIPRISTINA_MAGAZZINO"), err::EngineFailure,
                           QStringLiteral("Database di sola lettura: C:\\dati\\2023\\dati.mdb")};
    const Failure sameOnNewYear{
        QStringLiteral("AZIENDA N. 1: INIZIALIZZAZIONE_FILE"), err::EngineFailure,
        QStringLiteral("Database di sola lettura: C:\\dati\\2024\\dati.mdb")};
    const Failure closed{QStringLiteral("AZIENDA N. 1: CHIUSURA ARCHIVIO 2023"), err::ObjectClosed,
                         QStringLiteral("Operazione non consentita se l'oggetto è chiuso.")};
    const Failure other{QStringLiteral("AZIENDA N. 1: RAGIONE SOCIALE"), err::TypeMismatch,
                        QStringLiteral("Tipo non corrispondente")};
    const Failure secondCompany{QStringLiteral("AZIENDA N. 2: INIZIALIZZAZIONE_FILE"),
                                err::EngineFailure,
                                QStringLiteral("Database di sola lettura: C:\\dati\\b\\dati.mdb")};
    // The run's own steps carry no "AZIENDA N." prefix, and they are never grouped even when an
    // ObjectClosed follows.
    const Failure ofTheRun{QStringLiteral("COPIO_CARTELLA"), err::DiskFull,
                           QStringLiteral("Disco pieno: C:\\x")};
    const Failure closedOfTheRun{
        QStringLiteral("FILE DI LOG"), err::ObjectClosed,
        QStringLiteral("Operazione non consentita se l'oggetto è chiuso.")};
    struct Case {
        const char* name;
        std::vector<Failure> failures;
        QStringList lines;
    };
    // Consequences are listed by step name without the company prefix, comma-separated, on one
    // line under their cause.
    const QString then = QStringLiteral("    di conseguenza non riusciti: ");
    // A cause that names a file is followed by the file as this computer names it.
    const auto named = [](const Failure& f) {
        return QStringList{failureText(f), QStringLiteral("    su questo computer: ") +
                                               winpath::hostPathsIn(f.description).join(", ")};
    };
    // Tracing the third case: readOnly is the cause, closed and sameOnNewYear follow in company 1,
    // so one line lists "CHIUSURA ARCHIVIO 2023, INIZIALIZZAZIONE_FILE" in their order of arrival.
    const Case cases[] = {
        {"one failure", {other}, {failureText(other)}},
        {"a failure that names a file", {readOnly}, named(readOnly)},
        {"the same error on another file, and an object left closed",
         {readOnly, closed, sameOnNewYear},
         named(readOnly) << then + "CHIUSURA ARCHIVIO 2023, INIZIALIZZAZIONE_FILE"},
        {"another error of the same company is a cause of its own",
         {readOnly, other, closed},
         named(readOnly) << then + "CHIUSURA ARCHIVIO 2023" << failureText(other)},
        {"another company is told apart",
         {readOnly, secondCompany},
         named(readOnly) << named(secondCompany)},
        {"failures of the run are not grouped",
         {ofTheRun, closedOfTheRun},
         named(ofTheRun) << failureText(closedOfTheRun)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureLines(c.failures), c.lines);
    }
    // Those before `from` and those not shown are left out, their consequences with them.
    EXPECT_EQ(failureLines({ofTheRun, readOnly, closed}, 1),
              named(readOnly) << then + "CHIUSURA ARCHIVIO 2023");
    // A filter keeping only steps outside the companies shows just ofTheRun: readOnly and its
    // consequence closed are dropped together.
    EXPECT_EQ(failureLines({ofTheRun, readOnly, closed}, 0,
                           [](const Failure& f) { return !f.step.startsWith("AZIENDA"); }),
              named(ofTheRun));
}

TEST_F(RunTest, CompanyThatCannotBeOpenedIsReportedWithErrors) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    // Company 2's old year file is text, not a database: it is in the roster but cannot be opened.
    TempPrefix::writeFile(archive::oldYearDatabase(test::kDataRoot, 2), "not a database at all");
    // The confirmation names Azienda_2 and says No by default: the user says Yes.
    form.answers = {MsgAnswer::Yes};
    cmd_Click(form);

    ASSERT_FALSE(form.failures.empty());
    // When a company would end with errors, the confirmation's default answer is No.
    EXPECT_EQ(form.boxes.front().buttons, MsgButtons::YesNoDefaultNo);
    EXPECT_TRUE(
        form.boxes.front().text.contains(QStringLiteral("Azienda_2 terminerebbe con errori")));
    const QStringList texts = boxTexts();
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Riapertura nuovo esercizio per L'azienda: Uno eseguita")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Riapertura nuovo esercizio per L'azienda: Azienda_2 eseguita con errori")));
    // Only company 2 fails; company 1 ends normally and gets its plain success box.
    for (const auto& f : form.failures)
        EXPECT_TRUE(f.step.startsWith(QStringLiteral("AZIENDA N. 2: "))) << f.step.toStdString();
    EXPECT_EQ(form.caption(Control::lblArt),
              QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON ERRORI!"));
    EXPECT_TRUE(form.boxes.back().text.startsWith(
        QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI")));
    EXPECT_TRUE(form.boxes.back().text.contains(QStringLiteral("AZIENDA N. 2: APERTURA ARCHIVIO")));
    // The steps that failed because the archive did not open are grouped under
    // it: one cause, one line of consequences, the initialisation of the new
    // year (a copy of the same file) among them.
    const QStringList finalLines = form.boxes.back().text.split(QStringLiteral("\r\n"));
    // Exactly one line names company 2, the cause. Its consequences, the initialisation last among
    // them, share the single line beneath it.
    EXPECT_EQ(finalLines.filter(QStringLiteral("AZIENDA N. 2: ")).size(), 1)
        << form.boxes.back().text.toStdString();
    ASSERT_EQ(finalLines.filter(QStringLiteral("di conseguenza non riusciti: ")).size(), 1);
    EXPECT_TRUE(finalLines.filter(QStringLiteral("di conseguenza"))
                    .front()
                    .endsWith(QStringLiteral("INIZIALIZZAZIONE_FILE")));
    EXPECT_EQ(form.boxes.back().icon, MsgIcon::Exclamation);
    EXPECT_EQ(form.boxes.back().title, QStringLiteral("Tecnar 2005"));
    // The event list holds the lowercased error line for the failed opening.
    bool errorLine = false;
    for (const QString& item : form.items())
        errorLine =
            errorLine || item.startsWith(QStringLiteral("errore: azienda n. 2: apertura archivio"));
    EXPECT_TRUE(errorLine);
}

TEST_F(RunTest, MissingLogFolderKeepsTheEventListAndIsAFailure) {
    // Without the log folder the run goes on: the event list still fills, the only failure is
    // "FILE DI LOG", and the final box is a warning.
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    QDir(TempPrefix::host(archive::kLogFolder)).removeRecursively();
    cmd_Click(form);
    EXPECT_FALSE(form.items().isEmpty());
    ASSERT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(form.failures[0].step, QStringLiteral("FILE DI LOG"));
    EXPECT_EQ(form.boxes.back().icon, MsgIcon::Exclamation);
}

TEST_F(RunTest, RestorationFailingAtTheTenthArticleIsRolledBackAndInitialisationStillRuns) {
    test::writeInstallation({{1, QStringLiteral("Uno"), 12}});
    const QString oldDb = archive::oldYearDatabase(test::kDataRoot, 1);
    // The trigger aborts the update of article A10 alone, so the restoration fails partway through
    // the articles.
    test::execSql(
        oldDb,
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON ANAG_ART WHEN old.CodArt = 'A10' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    cmd_Click(form);

    // Nothing of the restoration is kept: every stock column still holds its old value.
    EXPECT_EQ(
        test::scalar(oldDb, QStringLiteral("select count(*) from ANAG_ART where Giacenza1 <> 99"))
            .toInt(),
        0);
    ASSERT_FALSE(form.failures.empty());
    EXPECT_EQ(form.failures.front().step, QStringLiteral("AZIENDA N. 1: RIPRISTINA_MAGAZZINO"));
    // The failure stops only the restoration: the new year is still initialised, with its
    // movements emptied.
    EXPECT_EQ(form.value(Control::chkInizializzazione), 1);
    const QString newDb =
        archive::yearDatabase(test::kDataRoot, QStringLiteral("Azienda_1"), archive::newYear());
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select count(*) from MOV_MAG")).toInt(), 0);
    EXPECT_TRUE(boxTexts().contains(
        QStringLiteral("Riapertura nuovo esercizio per L'azienda: Uno eseguita con errori")));
}

// --- Event log ---------------------------------------------------------------------------

TEST_F(RunTest, EventLogListsAndRecordsEveryChangeLowerCased) {
    // The log file is opened directly, without a run, so that setCaption alone drives the event
    // log.
    TempPrefix::mkpath(archive::kLogFolder);
    form.LogFile = fs::LogFile::openAppend(archive::logFile());
    // Each caption is shown unchanged, added to the list in lower case, and written quoted with
    // CRLF. The accented letter is written as a single byte rather than as UTF-8, an empty caption
    // still gives a quoted empty line, and an inner quote is written as it is.
    const struct {
        const char* line;
        const char* item;
        QByteArray record;
    } cases[] = {
        {"RIPRISTINO MAGAZZINO AZIENDA N. 3 IN CORSO...",
         "ripristino magazzino azienda n. 3 in corso...",
         "\"ripristino magazzino azienda n. 3 in corso...\"\r\n"},
        {"Ripristino in corso articolo: A1 - CITTÀ", "ripristino in corso articolo: a1 - città",
         "\"ripristino in corso articolo: a1 - citt\xe0\"\r\n"},
        {"", "", "\"\"\r\n"},
        {"VITE 3\" ZINCATA", "vite 3\" zincata", "\"vite 3\" zincata\"\r\n"},
    };
    QByteArray expected;
    for (const auto& c : cases) {
        form.setCaption(Control::lblArt, QString::fromUtf8(c.line));
        EXPECT_EQ(form.caption(Control::lblArt), QString::fromUtf8(c.line)); // keeps its case
        EXPECT_EQ(form.items().back(), QString::fromUtf8(c.item));
        expected += c.record;
    }
    EXPECT_EQ(form.items().size(), 4);
    EXPECT_EQ(TempPrefix::readFile(archive::logFile()), expected);

    // Logging off: the event list still grows, the file does not.
    form.setValue(Control::chklog, 0);
    // With chklog at 0 the caption still adds an item, but the file gains no line.
    form.setCaption(Control::lblArt, QStringLiteral("SENZA LOG"));
    EXPECT_EQ(form.items().back(), QStringLiteral("senza log"));
    EXPECT_EQ(TempPrefix::readFile(archive::logFile()), expected);
}

TEST_F(RunTest, EventLogWithoutAnOpenLogFileKeepsTheList) {
    // No run has happened, so no log file is open: the caption goes to the list only and no file
    // is created.
    ASSERT_FALSE(form.LogFile);
    form.setCaption(Control::lblArt, QStringLiteral("PRIMA RIGA"));
    EXPECT_EQ(form.items(), QStringList{QStringLiteral("prima riga")});
    EXPECT_FALSE(exists(archive::logFile()));
}

TEST_F(RunTest, MissingDataFolderStopsTheRunBeforeAnythingIsWritten) {
    const QString root = QStringLiteral("D:\\vuoto\\");
    // The system database points at D:\vuoto\, which exists but has no data folder inside.
    test::writeSystemDatabase(root);
    TempPrefix::mkpath(root);
    form.setValue(Control::cmbSorgente, 1);
    // Refused before the confirmation: the only box is the reason, no failure is recorded, and no
    // step is checked as done.
    EXPECT_EQ(cmd_Click(form), Outcome::Refused);

    // Refused before its question: why, and nothing else.
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_TRUE(form.boxes[0].text.startsWith(
        QStringLiteral("Cartella dei dati non trovata: D:\\vuoto\\dati")));
    EXPECT_EQ(form.refusal, form.boxes[0].text);
    EXPECT_TRUE(form.failures.empty());
    // Nothing written: no folder, no log file; the run can be pressed again.
    EXPECT_EQ(QDir(TempPrefix::host(root)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_FALSE(exists(archive::logFile()));
    EXPECT_TRUE(form.isEnabled(Control::cmd));
    EXPECT_EQ(form.value(Control::chkCopia), 0);
}

// --- The operations before any run -------------------------------------------------------

TEST_F(RunTest, OperationBeforeAnyRunNeverFallsBackToAnEarlierChoice) {
    // No system database: the server choice cannot be resolved.
    TempPrefix::mkpath(archive::kProgramFiles86);
    test::writeCompany(test::kDataRoot, {3, QStringLiteral("Tre")});
    TempPrefix::mkpath(archive::newYearFolder(test::kDataRoot, 3));
    // Company 3's new year database is a copy of its old year one, so a carry-forward has both
    // years to work on.
    QFile::copy(TempPrefix::host(archive::oldYearDatabase(test::kDataRoot, 3)),
                TempPrefix::host(archive::newYearFolder(test::kDataRoot, 3)) +
                    QStringLiteral("/dati.mdb"));
    form.answers = {MsgAnswer::No};
    // Even when declined, the local choice has already resolved DataRoot before the question.
    EXPECT_EQ(runOperation(form, Operation::CarryForward, 3), Outcome::Declined);
    EXPECT_EQ(form.DataRoot, test::kDataRoot);

    // Switching to the server with no system database makes the root unresolvable. The operation
    // reports Unavailable with one OK box and a failure, and DataRoot is emptied instead of
    // keeping the previous root.
    form.setValue(Control::cmbSorgente, 1);
    const std::size_t boxesBefore = form.boxes.size();
    EXPECT_EQ(runOperation(form, Operation::CarryForward, 3), Outcome::Unavailable);
    EXPECT_TRUE(form.DataRoot.isEmpty());
    ASSERT_EQ(form.boxes.size(), boxesBefore + 1);
    EXPECT_EQ(form.boxes.back().buttons, MsgButtons::Ok);
    EXPECT_FALSE(form.failures.empty());
}

TEST_F(RunTest, AfterARunTheOperationsKeepTheRunsDataRoot) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    cmd_Click(form);
    ASSERT_EQ(form.DataRoot, test::kDataRoot);
    // Checking Quorva, which alone would choose another local root, does not move an operation
    // away from the root the run used.
    form.setValue(Control::chkQuorva, 1);
    form.answers = {MsgAnswer::No};
    EXPECT_EQ(runOperation(form, Operation::OpeningStock, 1), Outcome::Declined);
    EXPECT_EQ(form.DataRoot, test::kDataRoot);
}

// --- Close requests and presses during a run --------------------------------------------------

TEST_F(RunTest, WindowCloseDuringTheRunIsCarriedOutAtItsEnd) {
    test::writeInstallation({{1, QStringLiteral("Uno"), 0}, {3, QStringLiteral("Tre")}});
    cmd_Click(form); // company 1 has no movement: its restoration asks to close the window
    EXPECT_TRUE(boxTexts().contains(QStringLiteral("Nessun Movimento trovato!")));
    EXPECT_TRUE(boxTexts().contains(
        QStringLiteral("Riapertura nuovo esercizio per L'azienda: Tre eseguita")));
    // The close asked during company 1 is held until company 3 is also done, is carried out once,
    // and leaves the form no longer busy.
    EXPECT_EQ(form.closes, 1);
    EXPECT_FALSE(form.busy());
}

// Presses the run button from inside the first DoEvents, as a user clicking while the run yields
// to the event loop.
class ReentrantForm : public test::TestForm {
public:
    int pressesDuringRun = 0;
    void DoEvents() override {
        TestForm::DoEvents();
        // The post-increment means only the first call, seeing 0, presses; later calls only count.
        if (pressesDuringRun++ == 0)
            cmd_Click(*this);
    }
};

TEST(RunReentrancy, PressDuringARunIsIgnored) {
    clock::set(inNewYear());
    TempPrefix prefix;
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    ReentrantForm form;
    Form_Load(form);
    cmd_Click(form);
    int confirmations = 0;
    for (const auto& b : form.boxes)
        confirmations += b.buttons == MsgButtons::YesNo;
    // A single YesNo confirmation shows the nested press asked nothing and started no second run.
    // The next check shows DoEvents was indeed reached.
    EXPECT_EQ(confirmations, 1);
    EXPECT_GT(form.pressesDuringRun, 0);
    clock::set(std::nullopt);
}

} // namespace
