// The preview before a run, the report after it, and the batch's progress
// on a terminal.

#include "Batch.h"
#include "NewYearGuard.h"
#include "Preview.h"
#include "Report.h"
#include "Run.h"
#include "RunProgress.h"
#include "TestEnv.h"
#include "TestInstallation.h"
#include "access/Settings.h"
#include "archive/Archive.h"
#include "base/Clock.h"
#include "base/Progress.h"
#include "files/Folders.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <pty.h>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

using namespace riapertura;
using test::Streams;
using test::TempPrefix;

namespace {

// Every file and folder below the prefix, with the hash of each file's bytes.
QMap<QString, QByteArray> snapshot(const QString& root) {
    // Keys are paths with the root cut off, and a folder maps to a fixed marker instead of a hash.
    // Two snapshots of the same tree are equal only if no file or folder was added, removed or
    // changed in content. QMap keeps its keys sorted, so the order the iterator walks in does not
    // matter.
    QMap<QString, QByteArray> all;
    // Hidden and system entries are walked too, so a stray dot-file also changes the snapshot.
    // NoDotAndDotDot skips the "." and ".." entries, which would otherwise be listed in every
    // folder.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QByteArray content = QByteArrayLiteral("<folder>");
        if (it.fileInfo().isFile()) {
            QFile f(path);
            // A file that cannot be read fails the test instead of being skipped without notice.
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            content = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        }
        all.insert(path.mid(root.size()), content);
    }
    return all;
}

// A new year of company `n` that holds work of its own: a movement the old
// year does not have.
void giveNewYearWork(int n) {
    // The path of company n's new-year database, built from its company key and the new year.
    const QString newYear =
        archive::yearDatabase(test::kDataRoot, archive::companyKey(n), archive::newYear());
    // The folder must exist first, because QFile::copy does not create missing parent folders.
    TempPrefix::mkpath(archive::newYearFolder(test::kDataRoot, n));
    // Copying the old year gives the new year the same tables and rows. QFile::copy will not
    // overwrite, so this expects no new-year database to be there yet.
    QFile::copy(TempPrefix::host(archive::oldYearDatabase(test::kDataRoot, n)),
                TempPrefix::host(newYear));
    // The row added here is the one the old year lacks. The preview reports this as the new year's
    // work, by table and row count.
    test::execSql(newYear, QStringLiteral("INSERT INTO MOV_MAG(Progr_Mov_Mag, CodArt, Dep, Qta) "
                                          "VALUES(9001, 'A1', '01', 5);"));
}

// Each test gets a fixed date and a loaded form. TearDown undoes every global that tests set: the
// date and the free-space and writability probes. This stops one test's fake disk from reaching
// the next.
class PreviewTest : public testing::Test {
protected:
    void SetUp() override {
        // Fixes today's date, so dated names such as the safety copy folder are predictable.
        clock::set(test::aDayOfTheNewYear());
        Form_Load(form);
    }
    void TearDown() override {
        clock::set(std::nullopt);
        // An empty function object clears whatever probe a test installed.
        setFreeSpaceProbe({});
        setWritableProbe({});
    }
    // prefix is declared before form, so it is built before the form and destroyed after it.
    TempPrefix prefix;
    test::TestForm form;
};

// A count of a whole table is one step of the engine. Here it waits on a lock
// that another program holds, as long as a count of millions of rows on a slow
// disk takes: the window goes on taking its events.
TEST_F(PreviewTest, CountingATableLetsTheWindowTakeItsEvents) {
    // The connection is opened before the other thread takes its lock, so only the count waits.
    test::writeInstallation({{1, QStringLiteral("Uno"), 4}});
    const QString oldYear = archive::oldYearDatabase(test::kDataRoot, 1);
    db::Connection connection;
    connection.Open(archive::connectionString(oldYear, test::kWorkgroup));
    std::promise<void> locked;
    // A second thread opens the same file straight through SQLite and holds an exclusive lock for
    // 300 ms. This stands in for a long count.
    std::thread other([&] {
        sqlite3* db = nullptr;
        sqlite3_open(TempPrefix::host(oldYear).toUtf8().constData(), &db);
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        // The promise is fulfilled only after BEGIN EXCLUSIVE returns, so rowCount is sure to
        // start while the lock is held.
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    locked.get_future().wait();
    int calls = 0;
    // Counts each progress callback made while rowCount waits. A count above zero shows the wait
    // keeps calling the progress hook instead of blocking the window.
    progress::setHandler([&calls] { ++calls; });
    const std::optional<long long> movements = rowCount(connection, archive::MOV_MAG);
    // The handler is cleared before joining, so nothing after the count adds to calls.
    progress::setHandler({});
    other.join();
    // A value rather than nullopt shows the count waited out the lock instead of giving up.
    // Company 1's old year holds 8 movements.
    EXPECT_EQ(movements, 8);
    EXPECT_GT(calls, 0);
}

TEST_F(PreviewTest, TellsCompaniesCountsDestinationAndSpaceWithoutWriting) {
    // Companies 1 and 3 only. Company 3 then gets a new year with work of its own, and company 1
    // has none.
    test::writeInstallation({{1, QStringLiteral("Uno"), 4}, {3, QStringLiteral("Tre")}});
    giveNewYearWork(3);
    // A copy of today exists: the next one goes beside it.
    const QString today = clock::today().toString(QStringLiteral("ddMMyyyy"));
    TempPrefix::mkpath(archive::safetyCopyFolder(test::kDataRoot, today));
    // 50 << 30 is 53,687,091,200 bytes. The text later shows this as "50,0 GB".
    setFreeSpaceProbe([](const QString&) { return qint64(50) << 30; });
    const auto before = snapshot(prefix.root());

    const Preview p = gatherPreview(form);

    // An unchanged tree shows that gathering the preview created no folder and no copy, and
    // changed no file.
    EXPECT_EQ(snapshot(prefix.root()), before);
    // The preview reads the data root without storing it on the form.
    EXPECT_TRUE(form.DataRoot.isEmpty()); // the window's state is left as it was
    EXPECT_EQ(p.source, QStringLiteral("LOCAL"));
    EXPECT_EQ(p.dataRoot, test::kDataRoot);
    EXPECT_EQ(p.dataFolder, archive::dataFolder(test::kDataRoot));
    ASSERT_EQ(p.companies.size(), 2u);
    const CompanyPreview& uno = p.companies[0];
    EXPECT_EQ(uno.number, 1);
    EXPECT_EQ(uno.name, QStringLiteral("Uno"));
    EXPECT_EQ(uno.articles, 4);
    EXPECT_EQ(uno.movements, 8);
    EXPECT_EQ(uno.oldYearBytes,
              QFileInfo(TempPrefix::host(archive::oldYearDatabase(test::kDataRoot, 1))).size());
    EXPECT_FALSE(uno.newYearExists);
    EXPECT_FALSE(uno.newYearWork.holdsWork());
    const CompanyPreview& tre = p.companies[1];
    EXPECT_EQ(tre.number, 3);
    EXPECT_TRUE(tre.newYearExists);
    ASSERT_EQ(tre.newYearWork.tables.size(), 1u);
    EXPECT_EQ(tre.newYearWork.tables[0].table, QStringLiteral("MOV_MAG"));
    // The new year's MOV_MAG rows are reported as its work, so the run would have something to
    // replace.
    EXPECT_EQ(tre.newYearWork.tables[0].rows, 7);
    EXPECT_TRUE(p.newYearHoldsWork());
    // Today's folder exists, so the preview proposes the same name with "_2" added.
    EXPECT_EQ(p.safetyCopyFolder,
              archive::safetyCopyFolder(test::kDataRoot, today) + QStringLiteral("_2"));
    // The copy of the data folder at least, and the first new year folder.
    EXPECT_GE(p.neededBytes, fs::FolderSize(p.dataFolder) +
                                 fs::FolderSize(archive::oldYearFolder(test::kDataRoot, 1)));
    EXPECT_EQ(p.freeBytes, qint64(50) << 30);
    // An empty refusal means the run would be allowed.
    EXPECT_TRUE(p.refusal.isEmpty());

    const QString text = previewText(p);
    // Each line the preview text must hold. On a failure, the missing line and the whole text are
    // printed.
    for (const QString& expected :
         {QStringLiteral("Origine dei dati: LOCAL"), QStringLiteral("Aziende: 2"),
          QStringLiteral("Azienda_1 Uno"),
          QStringLiteral("4 articoli, 4 da ripristinare, 8 movimenti di magazzino"),
          QStringLiteral("non esiste, sarà creato"),
          QStringLiteral("esiste e contiene dati: MOV_MAG 7"),
          QStringLiteral("Copia di salvataggio: ") + p.safetyCopyFolder,
          QStringLiteral("spazio libero: 50,0 GB")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();
}

TEST_F(PreviewTest, WithoutADataFolderTheRunWouldBeRefused) {
    // The system database names a data root that does not exist.
    test::writeSystemDatabase(QStringLiteral("D:\\nessuno\\"));
    // Index 1 of the source list selects the server, so the root comes from the system database.
    form.setValue(Control::cmbSorgente, 1);
    const Preview p = gatherPreview(form);
    EXPECT_EQ(p.source, QStringLiteral("SERVER"));
    EXPECT_EQ(p.dataRoot, QStringLiteral("D:\\nessuno\\"));
    // With no data folder, no company is listed, and the refusal names the missing folder.
    EXPECT_TRUE(p.companies.empty());
    EXPECT_TRUE(p.refusal.contains(QStringLiteral("Cartella dei dati non trovata")));
    // The refusal is also part of the text shown to the user.
    EXPECT_TRUE(previewText(p).contains(p.refusal));
}

TEST_F(PreviewTest, TooLittleSpaceRefusesTheRunBeforeItsConfirmation) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    // 1000 free bytes is less than any copy needs, so the run must be refused.
    setFreeSpaceProbe([](const QString&) { return qint64(1000); });
    const auto before = snapshot(prefix.root());

    // The button's full path runs, but the space check comes before the confirmation box.
    cmd_Click(form);

    EXPECT_EQ(snapshot(prefix.root()), before);
    // The only box is the refusal; no Yes/No question was asked.
    ASSERT_EQ(form.boxes.size(), 1u); // no confirmation: the refusal alone
    EXPECT_TRUE(form.boxes[0].text.startsWith(QStringLiteral("Spazio su disco insufficiente")));
    // The free bytes are written with a dot between thousands, as in "1.000".
    EXPECT_TRUE(form.boxes[0].text.contains(QStringLiteral("liberi 1.000 byte")))
        << form.boxes[0].text.toStdString();
    EXPECT_FALSE(form.refusal.isEmpty());
    // A refused run leaves no report file and lists no items.
    EXPECT_TRUE(form.reportFile.isEmpty());
    EXPECT_TRUE(form.items().isEmpty());
}

// --- The batch's dry run ------------------------------------------------------

struct DryRunCase {
    const char* name;
    // Gives company 2 a new year that holds work of its own.
    bool newYearWork;
    bool journal; // a run cut short left the journal of company 2's old year
    // Passes --replace-new-year, which lets the dry run accept a new year that holds work.
    bool replace;
    // The free bytes the probe reports for every path.
    qint64 free;
    // The exit code runBatch must return.
    int exit;
    // Text that must appear in the standard output.
    const char* says;
};

TEST_F(PreviewTest, DryRunWritesNothingAtAll) {
    // 1 << 40 bytes is far more than any copy needs, so only the "no room" case runs short of
    // space.
    const DryRunCase cases[] = {
        {"clean", false, false, false, qint64(1) << 40, kExitOk, "Prova: nulla è stato scritto."},
        {"work", true, false, false, qint64(1) << 40, kExitRefused,
         "--replace-new-year per sostituirli"},
        {"work replaced", true, false, true, qint64(1) << 40, kExitOk,
         "Prova: nulla è stato scritto."},
        {"no room", false, false, false, 1000, kExitRefused, "Spazio su disco insufficiente"},
        // The engine would put the journal back at the first open: it is left to the run.
        {"journal", false, true, false, qint64(1) << 40, kExitOk,
         "Azienda_2 (ragione sociale non letta)"},
    };
    for (const DryRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own installation under its own prefix, and that prefix's root is
        // what the snapshot compares.
        TempPrefix own;
        test::writeInstallation({{1, QStringLiteral("Uno")}, {2, QStringLiteral("Due")}});
        if (c.newYearWork)
            giveNewYearWork(2);
        if (c.journal)
            TempPrefix::writeFile(archive::oldYearDatabase(test::kDataRoot, 2) +
                                      QStringLiteral("-journal"),
                                  QByteArray(512, 'j'));
        // A log of an earlier run is not appended to.
        TempPrefix::writeFile(archive::logFile(), "\"riga precedente\"\r\n");
        // Captures the case by reference. cases lives for the whole test, so the probe stays valid
        // until the next case or TearDown replaces it.
        setFreeSpaceProbe([&](const QString&) { return c.free; });
        const auto before = snapshot(own.root());

        Streams s;
        QStringList args{"--batch", "--dry-run"};
        if (c.replace)
            args << "--replace-new-year";
        // parseCommandLine feeds runBatch, whose result is the process exit code.
        EXPECT_EQ(runBatch(parseCommandLine(args), s.out, s.err, s.in), c.exit);

        // Every case must leave the tree as it found it, including the refused ones and the one
        // with the journal.
        EXPECT_EQ(snapshot(own.root()), before);
        const QString out = Streams::read(s.out);
        EXPECT_TRUE(out.contains(QStringLiteral("Azienda_1 Uno"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.says))) << out.toStdString();
        // The journal is named exactly when one was left, and only then.
        EXPECT_EQ(out.contains(QStringLiteral("lavorazione interrotta ha lasciato il suo journal")),
                  c.journal);
        // Plain streams get no carriage returns. Live lines that are rewritten in place belong to
        // terminals only.
        EXPECT_FALSE(out.contains(u'\r'));
    }
}

// What the run would fail on is found reading only, said first with the file
// and what to do, and acted on: a run no company of which could be done is
// refused before anything is written; one some of whose companies could not
// names them, and its confirmation says No by default.
TEST_F(PreviewTest, ProblemsTheRunWouldMeetAreFoundAndActedOn) {
    // Each fate maps to an exit code below: Runs to kExitOk, EndsWithErrors to kExitFailed,
    // Refused to kExitRefused.
    enum class Fate { Runs, EndsWithErrors, Refused };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        Fate fate;
        const char* says;
    };
    // Makes exactly one host path unwritable. The probe answers true for every other path.
    const auto unwritable = [](const QString& windowsPath) {
        const QString host = TempPrefix::host(windowsPath);
        // The host path is captured by value, because the probe outlives this lambda.
        setWritableProbe([host](const QString& path) { return path != host; });
    };
    const QString oldYear2 = archive::oldYearDatabase(test::kDataRoot, 2);
    const Case cases[] = {
        {"nothing wrong", [] {}, Fate::Runs, "Prova: nulla è stato scritto."},
        {"settings readable by others",
         [] {
             // Owner read and write plus read for others. Settings readable by others fail every
             // company.
             QFile::setPermissions(settings::settingsFile(),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
         },
         Fate::Refused, "tutte le aziende: Impostazioni del database non valide"},
        {"wrong password",
         [] {
             // Credentials that open no database. The fix the user is told to make is to correct
             // them in the settings file.
             settings::writeCredentials({test::kUser, QStringLiteral("sbagliata")});
         },
         Fate::Refused, "correggere user e password nel file delle impostazioni"},
        {"not a database", [&] { TempPrefix::writeFile(oldYear2, "26 bytes of something else"); },
         Fate::EndsWithErrors, "Azienda_2: l'archivio 2023 non si apre"},
        {"not an archive", [&] { test::execSql(oldYear2, QStringLiteral("DROP TABLE MOV_MAG;")); },
         Fate::EndsWithErrors, "mancano le tabelle MOV_MAG"},
        {"data root read-only", [&] { unwritable(test::kDataRoot.chopped(1)); }, Fate::Refused,
         "non si può scrivere la copia di salvataggio in questa cartella"},
        {"old year folder read-only",
         [&] { unwritable(archive::oldYearFolder(test::kDataRoot, 2)); }, Fate::EndsWithErrors,
         "Azienda_2: non si può scrivere nella cartella dell'esercizio"},
        {"no company can be done",
         [&] {
             // With both companies unable to run, nothing could be done, so the whole run is
             // refused. Company 1's problem is named first.
             TempPrefix::writeFile(oldYear2, "26 bytes of something else");
             TempPrefix::writeFile(archive::oldYearDatabase(test::kDataRoot, 1),
                                   "26 bytes of something else");
         },
         Fate::Refused, "Azienda_1: l'archivio 2023 non si apre"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPrefix own;
        test::writeInstallation({{1, QStringLiteral("Uno")}, {2, QStringLiteral("Due")}});
        // Plenty of free space, so no case is refused for lack of room.
        setFreeSpaceProbe([](const QString&) { return qint64(1) << 40; });
        // Spoiling comes after the installation is written, so it overwrites what the installation
        // put there.
        c.spoil();
        // Taken after spoiling, so only what the run itself does can change the tree.
        const auto before = snapshot(own.root());

        Streams s;
        const int exit = runBatch(parseCommandLine({"--batch", "--dry-run"}), s.out, s.err, s.in);
        EXPECT_EQ(exit, c.fate == Fate::Runs             ? kExitOk
                        : c.fate == Fate::EndsWithErrors ? kExitFailed
                                                         : kExitRefused);
        const QString out = Streams::read(s.out);
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.says))) << out.toStdString();
        // The problems first, each with its file on this computer too.
        EXPECT_EQ(out.startsWith(QStringLiteral("Problemi:")), c.fate != Fate::Runs)
            << out.toStdString();
        EXPECT_EQ(out.contains(QStringLiteral("Cosa fare: ")), c.fate != Fate::Runs);
        EXPECT_EQ(snapshot(own.root()), before);

        // The run: refused, or asked with No as the answer by default.
        test::TestForm run;
        Form_Load(run);
        const Outcome outcome = cmd_Click(run);
        ASSERT_FALSE(run.boxes.empty());
        switch (c.fate) {
        case Fate::Runs:
            EXPECT_EQ(outcome, Outcome::Done);
            // With nothing wrong, a plain Yes/No confirmation is asked.
            EXPECT_EQ(run.boxes.front().buttons, MsgButtons::YesNo);
            break;
        case Fate::EndsWithErrors:
            EXPECT_EQ(outcome, Outcome::Declined);
            // Some company would fail, so the default answer is No and the box names the company.
            // The declined run writes nothing.
            EXPECT_EQ(run.boxes.front().buttons, MsgButtons::YesNoDefaultNo);
            EXPECT_TRUE(run.boxes.front().text.contains(QStringLiteral("Azienda_2 terminerebbe")));
            EXPECT_EQ(snapshot(own.root()), before);
            break;
        case Fate::Refused:
            EXPECT_EQ(outcome, Outcome::Refused);
            // A refusal is the only box, and it says that no archive was changed.
            EXPECT_EQ(run.boxes.size(), 1u);
            EXPECT_TRUE(run.boxes.front().text.contains(QString::fromUtf8(c.says)));
            EXPECT_TRUE(run.boxes.front().text.contains(
                QStringLiteral("Nessun archivio è stato modificato.")));
            EXPECT_EQ(snapshot(own.root()), before);
            break;
        }
        // Clears the probe after each case, so a later case does not inherit an unwritable folder.
        setWritableProbe({});
    }
}

TEST(DryRunCommandLine, OnlyForTheRunInTheBatch) {
    // --dry-run is accepted only together with --batch, and not with a single operation such as
    // --opening-stock. --verbose is accepted in batch mode.
    EXPECT_EQ(parseCommandLine({"--batch", "--dry-run"}).mode, CommandLine::Mode::Batch);
    EXPECT_EQ(parseCommandLine({"--dry-run"}).mode, CommandLine::Mode::Invalid);
    EXPECT_EQ(parseCommandLine({"--batch", "--dry-run", "--opening-stock", "1"}).mode,
              CommandLine::Mode::Invalid);
    EXPECT_EQ(parseCommandLine({"--batch", "--verbose"}).mode, CommandLine::Mode::Batch);
}

// --- The report --------------------------------------------------------------

// The report file's rows, split at ";" (the fixtures hold no quoted field).
QList<QStringList> csvRows(const QString& windowsPath) {
    // The report starts with the UTF-8 byte order mark. After it is skipped, lines split at CRLF,
    // with empty lines dropped.
    const QByteArray bytes = TempPrefix::readFile(windowsPath);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    QList<QStringList> rows;
    for (const QString& line :
         QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << line.split(u';');
    return rows;
}

QString cell(const QList<QStringList>& rows, int row, const QString& column) {
    // Columns are found by name in the header row. A missing name fails the test.
    const qsizetype c = rows[0].indexOf(column);
    EXPECT_GE(c, 0) << column.toStdString();
    // A missing column, or a row shorter than the header, gives an empty string instead of reading
    // out of range.
    return c >= 0 && c < rows[row].size() ? rows[row][c] : QString();
}

TEST_F(PreviewTest, ReportOfARunWithAFailingCompany) {
    // Only companies 1 and 3 are installed, but the garbage written at company 2's old-year path
    // makes a third company. That is why the report has three rows.
    test::writeInstallation({{1, QStringLiteral("Uno"), 4}, {3, QStringLiteral("Tre")}});
    // A spelling of A1 with a blank after it: a code of the list of its own,
    // worked and counted, stored on the article of A1.
    test::execSql(archive::oldYearDatabase(test::kDataRoot, 1),
                  QStringLiteral("INSERT INTO MOV_MAG(Progr_Mov_Mag, CodArt, Dep, Qta) "
                                 "VALUES(900, 'A1 ', '01', 2);"));
    // Not a database, so company 2 counts nothing and its row holds the failure.
    TempPrefix::writeFile(archive::oldYearDatabase(test::kDataRoot, 2), "garbage");

    // The one queued answer is Yes to the confirmation that warns about company 2.
    form.answers = {MsgAnswer::Yes}; // the run goes on, although Azienda_2 will end with errors
    cmd_Click(form);

    ASSERT_FALSE(form.reportFile.isEmpty()) << form.reportText.toStdString();
    // The report goes in the log folder, under a name made of the run kind, the new year and a
    // suffix.
    EXPECT_TRUE(form.reportFile.startsWith(archive::kLogFolder +
                                           QStringLiteral("Riepilogo_Riapertura_") +
                                           archive::newYear() + QStringLiteral("_")));
    EXPECT_TRUE(form.reportFile.endsWith(QStringLiteral(".csv")));
    const QList<QStringList> rows = csvRows(form.reportFile);
    ASSERT_EQ(rows.size(), 4); // header and three companies
    EXPECT_EQ(rows[0].mid(0, 4),
              (QStringList{"Azienda", "Ragione sociale", "Esito", "Articoli ripristinati"}));
    EXPECT_EQ(rows[1][0], QStringLiteral("Azienda_1"));
    EXPECT_EQ(cell(rows, 1, "Ragione sociale"), QStringLiteral("Uno"));
    EXPECT_EQ(cell(rows, 1, "Esito"), QStringLiteral("eseguita"));
    // 5 is company 1's 4 articles plus the spelling "A1 " with a trailing blank, which counts as a
    // code of its own.
    EXPECT_EQ(cell(rows, 1, "Articoli ripristinati"), QStringLiteral("5"));
    EXPECT_EQ(cell(rows, 1, "Righe eliminate MOV_MAG"), QStringLiteral("9"));
    EXPECT_EQ(cell(rows, 1, "Righe eliminate MOV_CONT"), QStringLiteral("1"));
    EXPECT_EQ(cell(rows, 1, "Righe eliminate T_FATTURE"), QStringLiteral("1"));
    EXPECT_EQ(cell(rows, 1, "Righe eliminate ANAG_ART bloccati"), QStringLiteral("0"));
    // One counter is reset per column listed by resetCounterColumns.
    EXPECT_EQ(cell(rows, 1, "Progressivi azzerati"),
              QString::number(archive::resetCounterColumns().size()));
    EXPECT_TRUE(cell(rows, 1, "Errori").isEmpty());
    // The company whose database is not one: nothing counted, the failure said.
    EXPECT_EQ(rows[2][0], QStringLiteral("Azienda_2"));
    EXPECT_EQ(cell(rows, 2, "Esito"), QStringLiteral("eseguita con errori"));
    EXPECT_EQ(cell(rows, 2, "Articoli ripristinati"), QStringLiteral("0"));
    EXPECT_EQ(cell(rows, 2, "Righe eliminate MOV_MAG"), QStringLiteral("0"));
    EXPECT_TRUE(
        cell(rows, 2, "Errori").contains(QStringLiteral("AZIENDA N. 2: APERTURA ARCHIVIO")));
    EXPECT_EQ(cell(rows, 3, "Esito"), QStringLiteral("eseguita"));
    EXPECT_EQ(cell(rows, 3, "Articoli ripristinati"), QStringLiteral("3"));

    // The text the front ends show: the table, the per-table counts, the failures.
    EXPECT_TRUE(form.reportText.contains(QStringLiteral("Copia di salvataggio: ")));
    EXPECT_TRUE(form.reportText.contains(QStringLiteral("Righe eliminate per tabella:")));
    // The failure appears under its own heading, indented, after "Errori:".
    EXPECT_TRUE(form.reportText.contains(QStringLiteral("Errori:\n  AZIENDA N. 2: ")));
    EXPECT_TRUE(
        form.reportText.contains(QStringLiteral("Riepilogo salvato in ") + form.reportFile));
    // The final message box is still the last one.
    EXPECT_EQ(form.boxes.back().title, QStringLiteral("Tecnar 2005"));
}

// The preview, the progress and the report count the same codes: those of
// the restoration's list, a code without an article and a second spelling of
// one included, so that each ends at N of N.
TEST_F(PreviewTest, OneCountOfArticlesFromPreviewToReport) {
    test::writeInstallation({{1, QStringLiteral("Uno"), 4}});
    test::execSql(archive::oldYearDatabase(test::kDataRoot, 1),
                  QStringLiteral("INSERT INTO MOV_MAG(Progr_Mov_Mag, CodArt, Dep, Qta) VALUES"
                                 "(900, 'A1 ', '01', 2), (901, 'ZZ9', '01', 3);"));
    const Preview p = gatherPreview(form);
    ASSERT_EQ(p.companies.size(), 1u);
    EXPECT_EQ(p.companies[0].articles, 4);
    // 6 is the 4 articles plus "A1 " plus ZZ9, while the articles count stays 4.
    EXPECT_EQ(p.companies[0].listedArticles, 6);
    EXPECT_TRUE(previewText(p).contains(QStringLiteral("4 articoli, 6 da ripristinare")));

    cmd_Click(form);
    ASSERT_TRUE(form.failures.empty());
    ASSERT_FALSE(form.articleCounts.empty());
    // The progress reached 6 of 6, matching the preview's count.
    EXPECT_EQ(form.articleCounts.front(), (std::pair<long long, long long>{6, 6}));
    const QList<QStringList> rows = csvRows(form.reportFile);
    ASSERT_EQ(rows.size(), 2);
    // The report counts the same 6 codes.
    EXPECT_EQ(cell(rows, 1, "Articoli ripristinati"), QStringLiteral("6"));
    EXPECT_TRUE(form.reportText.contains(
        QStringLiteral("Codici di movimento senza articolo in anagrafica: 1")))
        << form.reportText.toStdString();
}

TEST_F(PreviewTest, ReportOfTheOperationsCountsWhatWasCommitted) {
    test::writeInstallation({{1, QStringLiteral("Uno"), 4}});
    // A full run first, so the new year exists for the operations.
    cmd_Click(form);
    ASSERT_TRUE(form.failures.empty());
    const QString newYear =
        archive::yearDatabase(test::kDataRoot, archive::companyKey(1), archive::newYear());

    // Each operation writes its own report and replaces form.reportFile with it.
    EXPECT_EQ(runOperation(form, Operation::OpeningStock, 1), Outcome::Done);
    QList<QStringList> rows = csvRows(form.reportFile);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(form.reportFile.contains(QStringLiteral("Riepilogo_MovimentiApertura_")));
    EXPECT_EQ(cell(rows, 1, "Ragione sociale"), QStringLiteral("Uno"));
    // The written count matches the RIAPERTURA rows actually in the new year's MOV_MAG.
    EXPECT_EQ(cell(rows, 1, "Movimenti di apertura scritti"),
              test::scalar(newYear, "select count(*) from MOV_MAG where TipoMov='RIAPERTURA'")
                  .toString());
    EXPECT_EQ(cell(rows, 1, "Movimenti di apertura scritti"), QStringLiteral("4")); // depot 01

    EXPECT_EQ(runOperation(form, Operation::CarryForward, 1), Outcome::Done);
    rows = csvRows(form.reportFile);
    EXPECT_TRUE(form.reportFile.contains(QStringLiteral("Riepilogo_RiportoPartite_")));
    EXPECT_EQ(cell(rows, 1, "Partite riportate"), QStringLiteral("1"));
    EXPECT_EQ(cell(rows, 1, "Esito"), QStringLiteral("eseguita"));

    // Carried once: the second time is refused, and the report says so.
    EXPECT_EQ(runOperation(form, Operation::CarryForward, 1), Outcome::Refused);
    rows = csvRows(form.reportFile);
    EXPECT_EQ(cell(rows, 1, "Esito"), QStringLiteral("non eseguita"));
    EXPECT_EQ(cell(rows, 1, "Partite riportate"), QStringLiteral("0"));
    EXPECT_TRUE(cell(rows, 1, "Errori").contains(QStringLiteral("già riportati")));
}

// A form whose user takes `answering` milliseconds over each message box.
struct SlowToAnswer : test::TestForm {
    qint64 answered = 0;
    qint64 answering = 0;
    MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                     const QString& title = QString()) override {
        answered += answering;
        return TestForm::MsgBox(text, buttons, icon, title);
    }
    qint64 answeringMs() const override { return answered; }
};

// The time waiting for an answer is not work: the durations shown leave it out.
TEST(WorkTime, LeavesOutTheTimeSpentWaitingForAnswers) {
    SlowToAnswer form;
    // Real elapsed time is the upper bound the work durations are held to.
    QElapsedTimer real;
    real.start();
    WorkTimer work;
    work.start(form);
    RunProgress progress;
    // Started with 1 of 1, so the progress has a clock of its own to check.
    progress.start(form, 1, 1);
    // 20 real milliseconds of work, of which 15 are then claimed as answering.
    QThread::msleep(20);
    form.answering = 15;
    form.MsgBox(QStringLiteral("eseguita"), MsgButtons::Ok, MsgIcon::Information);
    const qint64 elapsed = real.elapsed();
    EXPECT_GE(work.elapsed(), 0);
    // Work time is at most real time minus the 15 ms spent answering.
    EXPECT_LE(work.elapsed(), elapsed - 15);
    EXPECT_LE(progress.elapsedMs(), elapsed - 15);
    // An answer that took longer than the work: nothing is counted, never less.
    form.answering = 3'600'000;
    form.MsgBox(QStringLiteral("eseguita"), MsgButtons::Ok, MsgIcon::Information);
    EXPECT_EQ(work.elapsed(), 0);
    EXPECT_EQ(progress.elapsedMs(), 0);
}

TEST(ReportFile, AFailureOutsideTheCompaniesIsInTheLastColumn) {
    Report r;
    r.kind = ReportKind::Run;
    r.started = QDateTime(QDate(2024, 1, 5), QTime(9, 7, 3));
    // A failure that belongs to no company goes in a row of its own.
    r.generalFailures << QStringLiteral("COPIO_CARTELLA: Error 61 (Disco pieno: X)");
    // The third field false makes the row read "non eseguita".
    r.rows.push_back(ReportRow{1, QStringLiteral("Uno"), false, {}, 0, {}});
    const QStringList lines =
        QString::fromUtf8(reportCsv(r).mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Three lines: the header, the company, and the general failure.
    ASSERT_EQ(lines.size(), 3);
    const QStringList header = lines[0].split(u';');
    // The errors, then when the work started and the safety copy it kept.
    EXPECT_EQ(header.mid(header.size() - 3),
              (QStringList{"Errori", "Data", "Copia di salvataggio"}));
    // Every row has as many fields as the header, so columns line up in a spreadsheet.
    EXPECT_EQ(lines[1].split(u';').size(), header.size());
    EXPECT_EQ(lines[1].split(u';')[2], QStringLiteral("non eseguita"));
    const QStringList failure = lines[2].split(u';');
    ASSERT_EQ(failure.size(), header.size());
    EXPECT_EQ(failure[2], QStringLiteral("errore"));
    EXPECT_EQ(failure[header.indexOf("Errori")], r.generalFailures[0]);
    // 5 January 2024 at 09:07:03 is written day first, as "05/01/2024 09:07:03".
    EXPECT_EQ(failure[header.indexOf("Data")], QStringLiteral("05/01/2024 09:07:03"));
    // The general failure row leaves the count columns empty.
    EXPECT_TRUE(failure[3].isEmpty());
}

TEST(ReportFile, FieldsWithSeparatorsAreQuoted) {
    Report r;
    r.kind = ReportKind::CarryForward;
    r.started = QDateTime(QDate(2024, 1, 5), QTime(9, 7, 3));
    // The safety copy path holds a ';', so it has to be quoted.
    r.safetyCopy = QStringLiteral("C:\\dati;copia\\Copia_dati_05012024");
    // The third field true with an error listed gives "eseguita con errori". 1250 is the duration
    // in ms, written as "1,3".
    r.rows.push_back(ReportRow{4,
                               QStringLiteral("Rossi; \"Bianchi\""),
                               true,
                               {},
                               1250,
                               {QStringLiteral("a: Error 1 (x;y)")}});
    EXPECT_EQ(
        reportFileName(r),
        QStringLiteral("Riepilogo_RiportoPartite_%1_20240105_090703.csv").arg(archive::newYear()));
    const QByteArray csv = reportCsv(r);
    EXPECT_EQ(
        csv,
        QByteArray("\xEF\xBB\xBF"
                   "Azienda;Ragione sociale;Esito;Partite riportate;Durata (s);Errori;Data;"
                   "Copia di salvataggio\r\n"
                   "Azienda_4;\"Rossi; \"\"Bianchi\"\"\";eseguita con errori;0;1,3;\"a: Error 1 "
                   "(x;y)\";05/01/2024 09:07:03;\"C:\\dati;copia\\Copia_dati_05012024\"\r\n"));
}

// --- The batch on a terminal ------------------------------------------------------

// A pseudo-terminal as standard output; what was written is read back from its master.
struct TerminalOut {
    // The master end. The slave end is wrapped in `out` for the code under test to write to.
    int master = -1;
    std::FILE* out = nullptr;
    TerminalOut() {
        int slave = -1;
        // If no pseudo-terminal opens, `out` stays null, and the test asserts on that.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        out = ::fdopen(slave, "w");
    }
    ~TerminalOut() {
        // Closing the FILE also closes the slave descriptor it wraps.
        if (out)
            std::fclose(out);
        if (master >= 0)
            ::close(master);
    }
    QString read() {
        // Flushes first, so all that was written is in the pseudo-terminal before reading.
        std::fflush(out);
        QByteArray all;
        char buf[4096];
        for (;;) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(master, &fds);
            // Waits up to 100 ms each time. When nothing arrives within that, everything written
            // has been read.
            timeval none{0, 100000};
            if (::select(master + 1, &fds, nullptr, nullptr, &none) <= 0)
                break;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            all.append(buf, n);
        }
        return QString::fromUtf8(all);
    }
};

TEST_F(PreviewTest, OnATerminalEachCompanyIsOneLiveLineUnlessVerbose) {
    // Two companies with 40 and 7 articles, the counts the bars must end at.
    test::writeInstallation({{1, QStringLiteral("Uno"), 40}, {2, QStringLiteral("Due"), 7}});
    const QString articleLine = QStringLiteral("Ripristino in corso articolo: A1 - ARTICOLO 1");
    {
        TerminalOut term;
        ASSERT_TRUE(term.out);
        Streams s;
        // Read back at the end: a run this small stays within the terminal's buffer.
        EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--yes"}), term.out, s.err, s.in), kExitOk);
        const QString out = term.read();
        // Without --verbose, per-article lines are not shown on a terminal.
        EXPECT_FALSE(out.contains(articleLine)) << out.toStdString();
        // Each company's line stays with its final count.
        EXPECT_TRUE(out.contains(QStringLiteral("  Azienda_1 [####################] 40/40")))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("  Azienda_2 [####################] 7/7")));
        EXPECT_TRUE(out.contains(QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. 2 IN CORSO...")));
        EXPECT_TRUE(out.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")));
        // The log file keeps every line.
        EXPECT_TRUE(TempPrefix::readFile(archive::logFile())
                        .contains("ripristino in corso articolo: a1 - articolo 1"));
    }
    {
        TempPrefix own;
        test::writeInstallation({{1, QStringLiteral("Uno"), 40}});
        TerminalOut term;
        Streams s;
        EXPECT_EQ(
            runBatch(parseCommandLine({"--batch", "--yes", "--verbose"}), term.out, s.err, s.in),
            kExitOk);
        const QString out = term.read();
        // With --verbose, each article line is printed in full and ends with CRLF, and no bars are
        // drawn.
        EXPECT_TRUE(out.contains(articleLine + QStringLiteral("\r\n"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("Azienda_1 [")));
    }
    {
        // An operation: its one company's line.
        TerminalOut term;
        Streams s;
        EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--yes", "--opening-stock", "1"}), term.out,
                           s.err, s.in),
                  kExitOk);
        const QString out = term.read();
        // A single operation draws a bar only for the company it was given.
        EXPECT_TRUE(out.contains(QStringLiteral("  Azienda_1 [")));
        EXPECT_FALSE(out.contains(QStringLiteral("Azienda_0")));
    }
    {
        // Not a terminal: the lines as they always were.
        TempPrefix own;
        test::writeInstallation({{1, QStringLiteral("Uno"), 40}});
        Streams s;
        // Plain streams are not terminals, so there are no bars and no carriage returns, just one
        // line per article.
        EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--yes"}), s.out, s.err, s.in), kExitOk);
        const QString out = Streams::read(s.out);
        EXPECT_TRUE(out.contains(articleLine + u'\n'));
        EXPECT_FALSE(out.contains(QStringLiteral("Azienda_1 [")));
        EXPECT_FALSE(out.contains(u'\r'));
        // The report's table follows the message boxes.
        const QString err = Streams::read(s.err);
        EXPECT_TRUE(err.contains(QStringLiteral("Riepilogo: Riapertura archivi")));
        // The report's table is written to standard error after the message boxes.
        EXPECT_TRUE(err.indexOf(QStringLiteral("Riepilogo: ")) >
                    err.indexOf(QStringLiteral("[Tecnar 2005]")));
    }
}

} // namespace
