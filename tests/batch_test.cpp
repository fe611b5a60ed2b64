/*
 * Tests for the batch front end and the command line that chooses it. parseCommandLine is checked
 * against its own option table and the text of usage(), and the built program is run as a child
 * process to see its exit statuses and its standard error. runBatch is driven through Streams,
 * inside a TempPrefix and with the clock fixed by clock::set; the clock must be set before a run
 * and cleared after it. A pseudo-terminal stands in for the operator's answer. The last test runs
 * the window and the batch on the same installation and compares every file and database row each
 * leaves.
 */
#include "Batch.h"
#include "ConsoleForm.h"
#include "FrmRiapri.h"
#include "MessageBoxes.h"
#include "TestEnv.h"
#include "TestInstallation.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <cstring>
#include <gtest/gtest.h>
#include <pty.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace riapertura;
using test::Streams;
using test::TempPrefix;

namespace {

// Parses the arguments and runs with the out, err and in of the Streams. Their in is not a
// terminal, so a run that would ask for confirmation needs --yes.
int batch(const QStringList& args, Streams& s) {
    return runBatch(parseCommandLine(args), s.out, s.err, s.in);
}

// A day of the new year is set on the clock before each test, because runs outside the new year
// are refused. TearDown clears it so later tests see no fixed time. Each test gets its own
// TempPrefix.
class BatchTest : public testing::Test {
protected:
    void SetUp() override { clock::set(test::aDayOfTheNewYear()); }
    void TearDown() override { clock::set(std::nullopt); }
    TempPrefix prefix;
};

// No arguments opens the window. --help or -h wins over --batch and --yes, and --version wins over
// a later --batch, but an unknown option still makes the line invalid even after --help. Options
// of the batch need --batch, the opening stock takes only 1 to 10, it cannot be combined with
// --carry-forward, and a bare word is refused.
TEST(CommandLine, ParsesTheFrontEnds) {
    struct Case {
        QStringList args;
        CommandLine::Mode mode;
    } const cases[] = {
        {{}, CommandLine::Mode::Window},
        {{"--batch"}, CommandLine::Mode::Batch},
        {{"--batch", "--yes", "--server", "--quorva"}, CommandLine::Mode::Batch},
        {{"--batch", "--opening-stock", "3", "--yes"}, CommandLine::Mode::Batch},
        {{"--batch", "--carry-forward", "10"}, CommandLine::Mode::Batch},
        {{"--help"}, CommandLine::Mode::Help},
        {{"--version"}, CommandLine::Mode::Version},
        {{"--yes"}, CommandLine::Mode::Invalid},
        {{"--batch", "--opening-stock"}, CommandLine::Mode::Invalid},
        {{"--batch", "--opening-stock", "11"}, CommandLine::Mode::Invalid},
        {{"--batch", "--carry-forward", "x"}, CommandLine::Mode::Invalid},
        {{"--batch", "--opening-stock", "1", "--carry-forward", "2"}, CommandLine::Mode::Invalid},
        {{"--batch", "--opening-stock", "1", "--server"}, CommandLine::Mode::Batch},
        {{"--batch", "--frobnicate"}, CommandLine::Mode::Invalid},
        {{"-h"}, CommandLine::Mode::Help},
        {{"--batch", "--yes", "--help"}, CommandLine::Mode::Help},
        {{"--version", "--batch"}, CommandLine::Mode::Version},
        {{"--help", "--frobnicate"}, CommandLine::Mode::Invalid},
        {{"--batch", "--dry-run", "--replace-new-year", "--server"}, CommandLine::Mode::Batch},
        {{"--batch", "--restore-safety-copy", "Copia_dati_13122026_2"}, CommandLine::Mode::Batch},
        {{"window"}, CommandLine::Mode::Invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCommandLine(c.args).mode, c.mode) << c.args.join(u' ').toStdString();
    // Values are stored in their fields, not only used to pick the mode.
    const CommandLine ops = parseCommandLine({"--batch", "--carry-forward", "7", "--yes"});
    EXPECT_EQ(ops.carryForward, 7);
    EXPECT_TRUE(ops.yes);
}

// A value may follow its option as the next argument or after "=". Given twice, as "2" then "=4",
// the later one, 4, is kept.
TEST(CommandLine, ValuesComeSeparateOrAfterAnEqualsSign) {
    struct Case {
        QStringList args;
        int openingStock = 0;
        int carryForward = 0;
        QString restore;
    } const cases[] = {
        {{"--opening-stock", "3"}, 3, 0, {}},
        {{"--opening-stock=3"}, 3, 0, {}},
        {{"--carry-forward", "10"}, 0, 10, {}},
        {{"--carry-forward=1"}, 0, 1, {}},
        {{"--restore-safety-copy", "Copia_dati_13122026_2"}, 0, 0, "Copia_dati_13122026_2"},
        {{"--restore-safety-copy=Copia_dati_13122026"}, 0, 0, "Copia_dati_13122026"},
        // The last of an option given twice counts.
        {{"--opening-stock", "2", "--opening-stock=4"}, 4, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        // --batch goes first because all these options are refused outside it.
        const CommandLine line = parseCommandLine(QStringList{"--batch"} + c.args);
        EXPECT_EQ(line.mode, CommandLine::Mode::Batch) << line.error.toStdString();
        EXPECT_EQ(line.openingStock, c.openingStock);
        EXPECT_EQ(line.carryForward, c.carryForward);
        EXPECT_EQ(line.restoreSafetyCopy, c.restore);
    }
    // Short switches, apart or run together.
    for (const QStringList& args : {QStringList{"--batch", "-y", "-v"}, {"--batch", "-yv"}}) {
        const CommandLine line = parseCommandLine(args);
        EXPECT_EQ(line.mode, CommandLine::Mode::Batch) << line.error.toStdString();
        EXPECT_TRUE(line.yes && line.verbose) << args.join(u' ').toStdString();
    }
}

// Every refusal is one line that names what was wrong, so that a script's log says it.
TEST(CommandLine, RefusalsAreOneLineNamingTheOption) {
    // named lists every text the error must contain. A bundle with a bad letter must name both the
    // letter and the bundle, as -q and -yq. A missing opening stock must also name its range, "1 a
    // 10". An option that takes no value is refused when written with "=". After "--" the next
    // argument is refused under its own name.
    struct Case {
        QStringList args;
        QStringList named;
    } const cases[] = {
        {{"--batch", "--nope"}, {"--nope"}},
        {{"--nope=1"}, {"--nope"}},
        {{"--batch", "-q"}, {"-q"}},
        {{"--batch", "-yq"}, {"-q", "-yq"}},
        {{"--batch", "--opening-stock"}, {"--opening-stock", "1 a 10"}},
        {{"--batch", "--opening-stock", "0"}, {"--opening-stock"}},
        {{"--batch", "--opening-stock=11"}, {"--opening-stock"}},
        {{"--batch", "--opening-stock=3x"}, {"--opening-stock"}},
        {{"--batch", "--carry-forward", "--yes"}, {"--carry-forward"}},
        {{"--batch", "--restore-safety-copy"}, {"--restore-safety-copy"}},
        {{"--batch", "--restore-safety-copy="}, {"--restore-safety-copy"}},
        {{"--batch", "--restore-safety-copy", "--yes"}, {"--restore-safety-copy"}},
        {{"--batch=1"}, {"--batch"}},
        {{"--batch", "--yes=no"}, {"--yes"}},
        {{"--yes"}, {"--yes", "--batch"}},
        {{"--dry-run"}, {"--dry-run", "--batch"}},
        {{"--opening-stock", "1"}, {"--opening-stock", "--batch"}},
        {{"--batch", "--dry-run", "--carry-forward", "1"}, {"--dry-run", "--carry-forward"}},
        {{"--batch", "--opening-stock", "1", "--restore-safety-copy", "X"},
         {"--opening-stock", "--restore-safety-copy"}},
        {{"--batch", "extra"}, {"extra"}},
        {{"--batch", "--", "--yes"}, {"--yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.mode, CommandLine::Mode::Invalid);
        EXPECT_FALSE(line.error.isEmpty());
        // One line, so a script's log gets no stray fragments.
        EXPECT_FALSE(line.error.contains(u'\n')) << line.error.toStdString();
        for (const QString& name : c.named)
            EXPECT_TRUE(line.error.contains(name)) << line.error.toStdString();
    }
}

// The table is all there is: whatever it lists the parser takes and --help shows.
TEST(CommandLine, EveryOptionOfTheTableIsTakenAndShown) {
    // commandLineOptions() is the table both the parser and usage() must follow. Each option's
    // effect is a variant: a mode, a pointer to a bool member of CommandLine, or StoreValue for
    // options that take a value.
    const QString help = usage();
    QStringList names;
    QString shorts;
    for (const CommandLineOption& o : commandLineOptions()) {
        SCOPED_TRACE(o.name.toStdString());
        names << o.name;
        if (!o.shortName.isNull())
            shorts += o.shortName;
        // An option takes a value exactly when the table gives it a value name.
        const bool value = std::holds_alternative<CommandLineOption::StoreValue>(o.effect);
        EXPECT_EQ(value, !o.valueName.isEmpty());
        EXPECT_FALSE(o.description.isEmpty());

        const QString longForm = QStringLiteral("--") + o.name;
        QStringList args;
        // Options not scoped to Any are only accepted after --batch.
        if (o.scope != CommandLineOption::Scope::Any)
            args << QStringLiteral("--batch");
        args << longForm;
        if (value)
            args << QStringLiteral("1"); // a company and a name alike
        const CommandLine line = parseCommandLine(args);
        // An option whose effect is a mode must give that mode. Every other option must leave the
        // line in batch mode.
        const auto* mode = std::get_if<CommandLine::Mode>(&o.effect);
        EXPECT_EQ(line.mode, mode ? *mode : CommandLine::Mode::Batch) << line.error.toStdString();
        // A flag option must set the bool member its pointer names, read here through .*.
        if (const auto* flag = std::get_if<bool CommandLine::*>(&o.effect)) {
            EXPECT_TRUE(line.*(*flag));
        }
        if (!o.shortName.isNull()) {
            // The short form in place of the long one must parse to the same mode.
            args.replace(args.indexOf(longForm), QStringLiteral("-") + o.shortName);
            EXPECT_EQ(parseCommandLine(args).mode, line.mode);
        }

        // The help shows a value option as "--name VALUE", and an option with a short name as "-x,
        // --name ...".
        const QString form = longForm + (value ? u' ' + o.valueName : QString());
        EXPECT_TRUE(help.contains(form)) << form.toStdString();
        if (!o.shortName.isNull()) {
            EXPECT_TRUE(help.contains(QStringLiteral("-%1, %2").arg(o.shortName).arg(form)));
        }
        // The first words of the description, however the help wraps the rest.
        EXPECT_TRUE(help.contains(o.description.section(u' ', 0, 2))) << help.toStdString();
    }
    // No long name and no short letter may appear twice in the table.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(QSet<QChar>(shorts.begin(), shorts.end()).size(), shorts.size());
}

// Each help line is at most 79 characters. Accented letters are written as letters ("più"), not
// with an apostrophe. Each exit status starts its own line as two spaces, the number and two
// spaces.
TEST(CommandLine, HelpFitsATerminalAndSaysEveryExitStatus) {
    const QString help = usage();
    for (const QString& line : help.split(u'\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("più")));
    EXPECT_FALSE(help.contains(QStringLiteral("piu'")));
    for (const int status : {kExitOk, kExitFailed, kExitRefused})
        EXPECT_TRUE(help.contains(QStringLiteral("\n  %1  ").arg(status))) << status;
}

// RIAPERTURA_PROGRAM is the path of the built program. The same QProcess is started twice, and
// each run gets 30 seconds to finish.
TEST(Program, BadArgumentsAndHelpGiveTheirStatuses) {
    QProcess p;
    p.start(QStringLiteral(RIAPERTURA_PROGRAM),
            {QStringLiteral("--batch"), QStringLiteral("--nope")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), kExitRefused);
    // The refusal names the bad option on standard error. The help goes to standard output with
    // status 0.
    EXPECT_TRUE(p.readAllStandardError().contains("--nope"));
    p.start(QStringLiteral(RIAPERTURA_PROGRAM), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("--opening-stock"));
}

// What a script sees: status 2, nothing on standard output, one line on
// standard error that names the program and the option.
TEST(Program, RefusesBadArgumentsWithOneLine) {
    struct Case {
        QStringList args;
        QByteArray named;
    } const cases[] = {
        {{"--batch", "--opening-stock=12"}, "--opening-stock"},
        {{"--batch", "--restore-safety-copy"}, "--restore-safety-copy"},
        {{"--verbose"}, "--verbose"},
        {{"--batch", "-x"}, "-x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QProcess p;
        p.start(QStringLiteral(RIAPERTURA_PROGRAM), c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), kExitRefused);
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        const QByteArray err = p.readAllStandardError();
        // The error line starts with the program's name, as "riapertura: ".
        EXPECT_TRUE(err.startsWith("riapertura: ")) << err.toStdString();
        EXPECT_TRUE(err.contains(c.named)) << err.toStdString();
        // Exactly one newline, and it is the last character.
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.endsWith('\n'));
    }
    QProcess p;
    p.start(QStringLiteral(RIAPERTURA_PROGRAM), {QStringLiteral("-h")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // -h prints exactly usage(), nothing more or less.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), usage());
    p.start(QStringLiteral(RIAPERTURA_PROGRAM), {QStringLiteral("--version")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains(archive::newYear().toUtf8()));
}

// Moves the clock to 1 January of the year after the new year. The run must refuse, name the new
// year on standard error, and create neither the tmp folder nor the new year folder.
TEST_F(BatchTest, OutsideTheNewYearRefusesAndChangesNothing) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    // Overrides the day set by the fixture for this test only.
    clock::set(QDateTime(QDate(archive::newYear().toInt() + 1, 1, 1), QTime(0, 0)));
    Streams s;
    EXPECT_EQ(batch({"--batch", "--yes"}, s), kExitRefused);
    EXPECT_TRUE(Streams::read(s.err).contains(archive::newYear()));
    EXPECT_FALSE(QFileInfo::exists(TempPrefix::host(archive::tmpFolder(test::kDataRoot))));
    EXPECT_FALSE(QFileInfo::exists(TempPrefix::host(archive::newYearFolder(test::kDataRoot, 1))));
}

// With no terminal to ask and no --yes, the batch refuses. The error must name --yes, stdout stays
// empty and no tmp folder is made.
TEST_F(BatchTest, WithoutTerminalAndWithoutYesRefuses) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    Streams s;
    EXPECT_EQ(batch({"--batch"}, s), kExitRefused);
    EXPECT_TRUE(Streams::read(s.err).contains(QStringLiteral("--yes")));
    // Not in silence: nothing was changed.
    EXPECT_TRUE(
        Streams::read(s.err).contains(QStringLiteral("Annullato: nessun archivio modificato.")));
    EXPECT_FALSE(QFileInfo::exists(TempPrefix::host(archive::tmpFolder(test::kDataRoot))));
    EXPECT_TRUE(Streams::read(s.out).isEmpty());
}

// A server path without its data folder.
void emptyServerRoot() {
    test::writeSystemDatabase(QStringLiteral("D:\\vuoto\\"));
    TempPrefix::mkpath(QStringLiteral("D:\\vuoto\\"));
}

// --server takes its root from the system database. The missing data folder is reported before any
// confirmation is asked, so standard error never mentions --yes.
TEST_F(BatchTest, WithoutADataFolderTheRunIsRefusedBeforeItsQuestion) {
    emptyServerRoot();
    Streams s;
    EXPECT_EQ(batch({"--batch", "--server"}, s), kExitRefused);
    const QString err = Streams::read(s.err);
    EXPECT_TRUE(err.contains(QStringLiteral("Cartella dei dati non trovata"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("--yes"))) << err.toStdString();
}

// The verification: 0 when everything checks, 1 when anything does not, 2
// when it cannot run; its table on standard output.
TEST_F(BatchTest, VerifyGivesItsTableAndItsStatus) {
    // A full run first gives two companies both years. Then a plain verification reports no
    // anomaly, names Azienda_3 and says where it saved its result.
    test::writeInstallation({{1, QStringLiteral("Uno")}, {3, QStringLiteral("Tre")}});
    {
        Streams s;
        ASSERT_EQ(batch({"--batch", "--yes"}, s), kExitOk) << Streams::read(s.err).toStdString();
    }
    {
        Streams s;
        EXPECT_EQ(batch({"--batch", "--verify"}, s), kExitOk) << Streams::read(s.out).toStdString();
        const QString out = Streams::read(s.out);
        EXPECT_TRUE(out.contains(QStringLiteral("Esito: nessuna anomalia"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Azienda_3")));
        EXPECT_TRUE(out.contains(QStringLiteral("Verifica salvata in ")));
    }
    // A stock column changed by hand.
    test::execSql(archive::oldYearDatabase(test::kDataRoot, 3),
                  QStringLiteral("UPDATE ANAG_ART SET Giacenza1 = Giacenza1 + 7 WHERE rowid = "
                                 "(SELECT rowid FROM ANAG_ART WHERE Giacenza1 <> 0 LIMIT 1)"));
    {
        Streams s;
        // The mismatch gives status 1 and its first anomalies on stdout. The summary of failed
        // steps must not appear on standard error.
        EXPECT_EQ(batch({"--batch", "--verify"}, s), kExitFailed);
        const QString out = Streams::read(s.out);
        EXPECT_TRUE(out.contains(QStringLiteral("Prime anomalie"))) << out.toStdString();
        EXPECT_FALSE(Streams::read(s.err).contains(QStringLiteral("Passi non riusciti")));
    }
    // A server path without its data folder: it cannot run.
    test::execSql(archive::kSystemDatabase,
                  QStringLiteral("UPDATE system SET Percorso = 'D:\\vuoto\\'"));
    TempPrefix::mkpath(QStringLiteral("D:\\vuoto\\"));
    {
        Streams s;
        EXPECT_EQ(batch({"--batch", "--verify", "--server"}, s), kExitRefused);
        EXPECT_TRUE(Streams::read(s.err).contains(QStringLiteral("Cartella dei dati non trovata")));
    }
}

// A terminal for the confirmation: what is typed on it is the answer.
struct Terminal {
    int master = -1;
    std::FILE* in = nullptr;
    Terminal(const char* typed) {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        in = ::fdopen(slave, "r");
        // The byte count is ignored. A short write shows up as a wrong answer in the test.
        const ssize_t written = ::write(master, typed, std::strlen(typed));
        (void)written;
    }
    // fclose also closes the slave descriptor, so only the master is closed by hand.
    ~Terminal() {
        if (in)
            std::fclose(in);
        if (master >= 0)
            ::close(master);
    }
};

// Answering "n" refuses after asking "Continuare? (s/n)" and leaves no tmp folder. Answering "s"
// on a fresh terminal runs to the end and creates the new year folder of company 1. The first
// terminal is closed by its scope before the second opens.
TEST_F(BatchTest, OnATerminalTheConfirmationIsAsked) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    {
        Terminal no("n\n");
        ASSERT_TRUE(no.in);
        Streams s;
        EXPECT_EQ(runBatch(parseCommandLine({"--batch"}), s.out, s.err, no.in), kExitRefused);
        EXPECT_TRUE(Streams::read(s.err).contains(QStringLiteral("Continuare? (s/n)")));
        EXPECT_FALSE(QFileInfo::exists(TempPrefix::host(archive::tmpFolder(test::kDataRoot))));
    }
    Terminal yes("s\n");
    ASSERT_TRUE(yes.in);
    Streams s;
    EXPECT_EQ(runBatch(parseCommandLine({"--batch"}), s.out, s.err, yes.in), kExitOk)
        << Streams::read(s.err).toStdString();
    EXPECT_TRUE(QFileInfo::exists(TempPrefix::host(archive::newYearFolder(test::kDataRoot, 1))));
}

// Progress lines, company by company, go to stdout and end with the success line. The messages of
// the procedure go to standard error, each with its bracketed title.
TEST_F(BatchTest, WholeRunPrintsProgressAndMessagesAndSucceeds) {
    test::writeInstallation({{1, QStringLiteral("Uno")}, {3, QStringLiteral("Tre")}});
    Streams s;
    EXPECT_EQ(batch({"--batch", "--yes"}, s), kExitOk) << Streams::read(s.err).toStdString();
    const QString out = Streams::read(s.out);
    EXPECT_TRUE(out.contains(QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. 3 IN CORSO...\n")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!\n")));
    const QString err = Streams::read(s.err);
    EXPECT_TRUE(err.contains(
        QStringLiteral("[Tecnar] Riapertura nuovo esercizio per L'azienda: Tre eseguita\n")));
    EXPECT_TRUE(err.contains(
        QStringLiteral("[Tecnar 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE\n")));
}

// The batch has no event list: every progress line goes to standard output
// and none is kept (a run sets one per article).
TEST(ConsoleFormTest, ProgressLinesArePrintedAndNotKept) {
    // Each caption set on lblArt is printed at once as its own line. items() stays empty, so a run
    // with many articles stores none of them.
    Streams s;
    ConsoleForm form(true, s.out, s.err, s.in);
    for (const char* line : {"RIPRISTINO MAGAZZINO AZIENDA N. 1 IN CORSO...",
                             "Ripristino in corso articolo: A1 - VITE", "Fine"})
        form.setCaption(Control::lblArt, QString::fromUtf8(line));
    EXPECT_TRUE(form.items().isEmpty());
    EXPECT_EQ(Streams::read(s.out), QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. 1 IN CORSO...\n"
                                                   "Ripristino in corso articolo: A1 - VITE\n"
                                                   "Fine\n"));
}

// Company 2 has only an unreadable old year database, so its opening fails. The run still ends
// with status 1, the procedure's error message, a "Passi non riusciti" summary naming that step,
// and the error line on stdout.
TEST_F(BatchTest, FailuresAreSummarisedWithStatusOne) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    TempPrefix::writeFile(archive::oldYearDatabase(test::kDataRoot, 2), "garbage");
    Streams s;
    EXPECT_EQ(batch({"--batch", "--yes"}, s), kExitFailed);
    const QString err = Streams::read(s.err);
    EXPECT_TRUE(
        err.contains(QStringLiteral("[Tecnar 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI")));
    EXPECT_TRUE(err.contains(QStringLiteral("Passi non riusciti")));
    EXPECT_TRUE(err.contains(QStringLiteral("AZIENDA N. 2: APERTURA ARCHIVIO")));
    // Each fact once more than the procedure's own final message at most: the
    // failure in that message and in the report; the safety copy in the
    // preview (where it will go) and in the report (where it went).
    EXPECT_EQ(err.count(QStringLiteral("AZIENDA N. 2: APERTURA ARCHIVIO")), 2) << err.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("Copia di salvataggio: ")), 2) << err.toStdString();
    EXPECT_TRUE(
        Streams::read(s.out).endsWith(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON ERRORI!\n")));
}

// After the full run, opening stock for company 1 succeeds and writes MOV_MAG rows in the new year
// database. A second attempt must be refused by the guard message and leave the row count exactly
// as it was.
TEST_F(BatchTest, OpeningStockGuardEndsWithStatusTwo) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    {
        Streams s;
        ASSERT_EQ(batch({"--batch", "--yes"}, s), kExitOk) << Streams::read(s.err).toStdString();
    }
    {
        Streams s;
        EXPECT_EQ(batch({"--batch", "--opening-stock", "1", "--yes"}, s), kExitOk)
            << Streams::read(s.err).toStdString();
        EXPECT_TRUE(Streams::read(s.out).contains(
            QStringLiteral("Riapertura Magazzino Azienda_1 completata!")));
    }
    // The new year database of company 1, where the opening stock writes.
    const QString newDb =
        archive::yearDatabase(test::kDataRoot, QStringLiteral("Azienda_1"), archive::newYear());
    const int movements =
        test::scalar(newDb, QStringLiteral("select count(*) from MOV_MAG")).toInt();
    EXPECT_GT(movements, 0);
    Streams s;
    EXPECT_EQ(batch({"--batch", "--opening-stock", "1", "--yes"}, s), kExitRefused);
    EXPECT_TRUE(Streams::read(s.err).contains(
        QStringLiteral("Ripertura Magazzino Già esistente, impossibile continuare!")));
    EXPECT_EQ(test::scalar(newDb, QStringLiteral("select count(*) from MOV_MAG")).toInt(),
              movements);
}

// Without a full run first, company 1 has only its old year, so carry-forward is refused with
// status 2.
TEST_F(BatchTest, OperationOnACompanyWithoutBothYearsIsRefused) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    Streams s;
    EXPECT_EQ(batch({"--batch", "--carry-forward", "1", "--yes"}, s), kExitRefused);
}

// --- The batch leaves what the window leaves ---------------------------------------------

// Every file below the prefix, with the rows of every table of the databases.
QStringList snapshot(const QString& root) {
    QStringList lines;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& file : files) {
        const QString rel = QDir(root).relativeFilePath(file);
        if (rel == QStringLiteral("riapertura.ini") ||
            rel.endsWith(QStringLiteral(".mdw"), Qt::CaseInsensitive))
            continue;
        lines << rel;
        if (rel.endsWith(QStringLiteral(".csv"))) {
            // The report: every column but the time each company took.
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            // The report's rows end in CRLF, and its first row holds the column names.
            const QStringList rows = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
            const qsizetype duration =
                rows.first().split(u';').indexOf(QStringLiteral("Durata (s)"));
            // The report must have the timing column, or nothing would be removed and durations
            // would make the runs differ.
            EXPECT_GE(duration, 0);
            for (const QString& row : rows) {
                QStringList cells = row.split(u';');
                // A row too short to reach that column is kept whole.
                if (duration >= 0 && duration < cells.size())
                    cells.removeAt(duration);
                lines << cells.join(u';');
            }
            continue;
        }
        if (!rel.endsWith(QStringLiteral(".mdb"))) {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            lines << QString::fromLatin1(f.readAll().toHex());
            continue;
        }
        sqlite3* db = nullptr;
        // The .mdb files here are opened with SQLite, read-only, so the dump changes nothing.
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        // Table names come sorted by name so both snapshots list tables in the same order.
        const QVariantList tables = [&] {
            QVariantList t;
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db,
                               "select name from sqlite_master where type='table' order by name",
                               -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW)
                t << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            return t;
        }();
        for (const QVariant& t : tables) {
            sqlite3_stmt* st = nullptr;
            // Rows are read in rowid order. The bracketed name lets tables with unusual names be
            // queried.
            sqlite3_prepare_v2(
                db, ("select * from [" + t.toString() + "] order by rowid").toUtf8().constData(),
                -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) {
                QStringList row{t.toString()};
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const auto* text = sqlite3_column_text(st, i);
                    // SQLite gives a null pointer for NULL, so "<null>" keeps it apart from empty
                    // text. Every value is compared as its text.
                    row << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text))
                                 : QStringLiteral("<null>"));
                }
                lines << row.join(u'|');
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
    return lines;
}

// The QApplication is created once with new and never deleted, so the window here, and any later
// one, always has an application. Without the fixture, the clock is set and cleared by hand.
TEST(BatchAgainstWindow, SameFilesDatabasesAndLog) {
    static int argc = 1;
    static char name[] = "batch_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // outlives every window
    (void)app;
    clock::set(test::aDayOfTheNewYear());
    const std::vector<test::Company> companies{{1, QStringLiteral("Uno"), 5},
                                               {4, QStringLiteral("Quattro"), 2}};

    QStringList byWindow;
    {
        // Each run gets its own TempPrefix with the same installation, so the paths relative to
        // each root match.
        TempPrefix prefix;
        test::writeInstallation(companies);
        FrmRiapri window;
        // The window's message boxes get their answers in advance before the button named "cmd"
        // starts the run.
        MessageBoxes::setNextAnswers({}, true);
        window.findChild<QPushButton*>(QStringLiteral("cmd"))->click();
        ASSERT_TRUE(window.failures.empty());
        // The window's log object is released before the snapshot reads the files.
        window.LogFile.reset();
        byWindow = snapshot(prefix.root());
        MessageBoxes::clear();
    }
    QStringList byBatch;
    {
        TempPrefix prefix;
        test::writeInstallation(companies);
        Streams s;
        ASSERT_EQ(batch({"--batch", "--yes"}, s), kExitOk) << Streams::read(s.err).toStdString();
        byBatch = snapshot(prefix.root());
    }
    // More than 20 lines, so the comparison cannot pass on two nearly empty trees.
    EXPECT_GT(byWindow.size(), 20);
    EXPECT_EQ(byWindow, byBatch);
    clock::set(std::nullopt);
}

} // namespace
