// What keeps the archive whole when a run is repeated, interrupted or undone:
// copies that are never half-done or poisoned by a stale journal, safety
// copies that are never overwritten and must exist before any change, a data
// root that is never guessed, the new year's work kept unless the user says
// so, both operations all-or-nothing, the restore of a safety copy, and
// writes refused by a file size limit.

#include "Batch.h"
#include "NewYearGuard.h"
#include "Phases.h"
#include "Preview.h"
#include "Run.h"
#include "TestEnv.h"
#include "TestInstallation.h"
#include "archive/Archive.h"
#include "archive/Fingerprint.h"
#include "base/Clock.h"
#include "files/Folders.h"
#include "files/Manifest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace riapertura;
using test::TempPrefix;

namespace {

// Drives the program's copy, mirror, manifest, run, operation and restore entry points against a
// temporary tree of Windows-style paths, then compares what is left on disk byte for byte.
// `host()` maps each Windows path onto a real file under the fixture's `TempPrefix`, and `files()`
// snapshots a folder as relative path to bytes, so each test is a before/after comparison of such
// maps. `SafetyTest` pins the clock to a date in the new year before loading its window and
// releases it on teardown, which keeps dated safety copy names predictable. `run()` presses the
// main button in a fresh window and keeps the failures, copy folder and button state that window
// reported. `NewYearWorkTest` and `OperationsTest` first make one complete run and then add work
// of their own to the new year or the old year.
const QString kRoot = test::kDataRoot;
// The failed-copy test lists this folder and expects nothing but "dati", so nothing else may be
// placed here.
const QString kFsRoot = QStringLiteral("D:\\x\\"); // a folder of nothing else

// For example, if `newYear()` is "2024" this gives 15 March 2024 at 10:00, and `safetyCopy()` then
// names its folder with "15032024".
QDateTime inNewYear() {
    return QDateTime(QDate(archive::newYear().toInt(), 3, 15), QTime(10, 0));
}

// Tests speak in Windows paths; every real file access goes through this mapping onto the host
// tree.
QString host(const QString& windowsPath) {
    return TempPrefix::host(windowsPath);
}

bool exists(const QString& windowsPath) {
    return QFileInfo::exists(host(windowsPath));
}

// The date comes from `clock::today()`, which `SetUp` has pinned, so every call in one test gives
// the same folder; the suffix selects a later copy of the same day, such as "_2".
QString safetyCopy(const QString& suffix = QString()) {
    return archive::safetyCopyFolder(kRoot, clock::today().toString(QStringLiteral("ddMMyyyy"))) +
           suffix;
}

// The new year's database of company n, from the company key and `newYear()`.
QString newDb(int n) {
    return archive::yearDatabase(kRoot, archive::companyKey(n), archive::newYear());
}

// The old year's database of company n; the operations read from it and the "not work" cases copy
// it over the new year.
QString oldDb(int n) {
    return archive::oldYearDatabase(kRoot, n);
}

// The manifest's name as a `QString`, used to skip it in `files()` and to build its path inside a
// copy.
const QString kManifest = QString::fromLatin1(manifest::kFileName);

// Every file below a folder, by relative path, with its bytes; a safety
// copy's manifest is not among them (it describes the files, it is not one).
QMap<QString, QByteArray> files(const QString& windowsFolder) {
    QMap<QString, QByteArray> all;
    const QString base = host(windowsFolder);
    // Hidden and System are included so that dot-prefixed temporary names such as
    // ".x.riapertura-tmp" appear in the map and the tests can prove none were left behind.
    QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only the manifest directly below the folder is skipped; a file of that name in a
        // subfolder would still be listed.
        if (path == base + u'/' + kManifest)
            continue;
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        // Keys come from `QDir::relativeFilePath` and use "/" separators, so the tests compare
        // against names like "sub/b.txt" rather than Windows paths.
        all.insert(QDir(base).relativeFilePath(path), f.readAll());
    }
    return all;
}

long long count(const QString& db, const QString& query) {
    return test::scalar(db, query).toLongLong();
}

// SQLite's integrity check gives the single text "ok" for a sound file, and that is the value the
// tests expect.
std::string integrity(const QString& windowsPath) {
    return test::scalar(windowsPath, QStringLiteral("PRAGMA integrity_check"))
        .toString()
        .toStdString();
}

// A database with one row, and beside it a hot journal that undoes a change
// whose pages already reached the file: what a writer killed mid-transaction
// leaves. The committed value is "old".
void writeDatabaseWithHotJournal(const QString& windowsPath) {
    // The committed state the journal must bring back: one row whose value is 'old'.
    test::execSql(windowsPath,
                  QStringLiteral("CREATE TABLE t(x TEXT); INSERT INTO t VALUES('old');"));
    const QString file = host(windowsPath);
    // The transaction runs on a scratch copy, so the real path can later be replaced by a snapshot
    // taken while that transaction is still open.
    const QString scratch = file + QStringLiteral(".scratch");
    QFile::copy(file, scratch);
    sqlite3* db = nullptr;
    // `ASSERT_EQ` inside a void helper only returns from the helper; the calling test keeps going,
    // and its own `ASSERT_TRUE` on the journal catches the failure.
    ASSERT_EQ(sqlite3_open(scratch.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN; UPDATE t SET x='new';", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Flushing the cache writes the uncommitted 'new' page into the scratch file while the journal
    // keeps the original page, which is exactly the state a kill mid-transaction leaves.
    ASSERT_EQ(sqlite3_db_cacheflush(db), SQLITE_OK);
    // The file and its journal as they are in the middle of the transaction.
    QFile::remove(file);
    // The file is copied while the transaction is still open, so the copy holds 'new', and the
    // journal copied beside it makes that journal hot.
    QFile::copy(scratch, file);
    QFile::copy(scratch + QStringLiteral("-journal"), file + QStringLiteral("-journal"));
    // Rolling back restores only the scratch file and removes its journal; the copies placed under
    // the real name keep the mid-transaction state.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile::remove(scratch);
}

// Raw bytes of a database without opening it (opening would roll a journal back).
QByteArray rawBytes(const QString& windowsPath) {
    QFile f(host(windowsPath));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Gives every test a temporary tree, a window loaded in the new year, and the results of the last
// `run()`.
class SafetyTest : public testing::Test {
protected:
    // The clock is set before `Form_Load`, so anything named or checked by date sees 15 March of
    // the new year from the very start.
    void SetUp() override {
        clock::set(inNewYear());
        Form_Load(form);
    }
    // Releases the pinned clock so that later tests start from the real date.
    void TearDown() override { clock::set(std::nullopt); }

    // Writes an installation of companies 1 to n named "Azienda numero n"; most tests use the
    // default of two, and the operations tests use one.
    void install(int companies = 2) {
        std::vector<test::Company> list;
        for (int n = 1; n <= companies; ++n)
            list.push_back({n, QStringLiteral("Azienda numero %1").arg(n), 3});
        test::writeInstallation(list);
    }

    // A confirmed run in a fresh window; returns the window's message boxes.
    std::vector<test::TestForm::Box> run(std::deque<MsgAnswer> answers = {}) {
        test::TestForm w;
        Form_Load(w);
        w.answers = std::move(answers);
        cmd_Click(w);
        // Kept in fixture fields because `w` goes out of scope at return, while the tests check
        // these values after several runs.
        lastFailures = w.failures;
        lastCopy = w.SafetyCopyFolder;
        // True means the button was enabled again when the run ended, so the user can press it
        // again.
        lastCmdEnabled = w.isEnabled(Control::cmd);
        return w.boxes;
    }

    // Declared before `form`, so the temporary tree exists for the whole lifetime of the window.
    TempPrefix prefix;
    // The window loaded in `SetUp`; the preview is gathered from it, while `run()` uses windows of
    // its own.
    test::TestForm form;
    std::vector<Failure> lastFailures;
    QString lastCopy;
    bool lastCmdEnabled = false;
};

// --- Copies ----------------------------------------------------------------------------

TEST_F(SafetyTest, CopyResolvesTheSourceJournalAndNeverCarriesOne) {
    const QString source = kFsRoot + QStringLiteral("src");
    // The source ends up as a database whose file holds the flushed 'new' page and whose hot
    // journal holds 'old'.
    writeDatabaseWithHotJournal(source + QStringLiteral("\\dati.mdb"));
    ASSERT_TRUE(exists(source + QStringLiteral("\\dati.mdb-journal")));

    // The copy must not contain the uncommitted 'new' value.
    fs::CopyFolder(source, kFsRoot + QStringLiteral("dst"));

    const QString copied = kFsRoot + QStringLiteral("dst\\dati.mdb");
    // A journal carried into the destination could be rolled onto a file it does not belong to, so
    // none may appear there.
    EXPECT_FALSE(exists(copied + QStringLiteral("-journal")));
    EXPECT_EQ(integrity(copied), "ok");
    // The copy holds the committed value, not the flushed page.
    EXPECT_EQ(test::scalar(copied, QStringLiteral("select x from t")).toString(), "old");
    // The source was rolled back in place, as any open of it would do.
    EXPECT_FALSE(exists(source + QStringLiteral("\\dati.mdb-journal")));
    EXPECT_EQ(test::scalar(source + QStringLiteral("\\dati.mdb"), QStringLiteral("select x from t"))
                  .toString(),
              "old");
}

TEST_F(SafetyTest, ReplacedDatabaseTakesItsStaleSideFilesWithIt) {
    // A new year left with a hot journal by a killed initialisation, then
    // copied over from the old year.
    const QString target = kFsRoot + QStringLiteral("dst\\DATI.MDB");
    // The destination starts with a hot journal and also a stale "-wal" file beside it; both would
    // apply to whatever file later takes the name "DATI.MDB".
    writeDatabaseWithHotJournal(target);
    TempPrefix::writeFile(kFsRoot + QStringLiteral("dst\\DATI.MDB-wal"), "stale");
    test::execSql(kFsRoot + QStringLiteral("src\\dati.mdb"),
                  QStringLiteral("CREATE TABLE t(x TEXT); INSERT INTO t VALUES('fresh');"));
    // Taken raw so that reading it cannot change the source before the copy.
    const QByteArray fresh = rawBytes(kFsRoot + QStringLiteral("src\\dati.mdb"));

    fs::CopyFolder(kFsRoot + QStringLiteral("src"), kFsRoot + QStringLiteral("dst"));

    const QMap<QString, QByteArray> left = files(kFsRoot + QStringLiteral("dst"));
    // Only "DATI.MDB" is left: its journal and wal went with the replaced file, and the source's
    // "dati.mdb" took the existing name rather than being added beside it as a second file.
    EXPECT_EQ(left.keys(), QStringList{QStringLiteral("DATI.MDB")});
    EXPECT_EQ(left.value(QStringLiteral("DATI.MDB")), fresh);
    EXPECT_EQ(integrity(target), "ok");
    // Reads 'fresh'; if the old journal had been kept, opening the file would have rolled its
    // pages into the new content.
    EXPECT_EQ(test::scalar(target, QStringLiteral("select x from t")).toString(), "fresh");
}

TEST_F(SafetyTest, FailedCopyLeavesNoFileUnderAFinalNameAndNoFolder) {
    const QString source = kFsRoot + QStringLiteral("dati");
    TempPrefix::writeFile(source + QStringLiteral("\\a.txt"), "a");
    TempPrefix::writeFile(source + QStringLiteral("\\sub\\b.txt"), "b");
    // An entry that cannot be copied (a pipe) makes the copy fail part-way.
    ASSERT_EQ(
        ::mkfifo((host(source) + QStringLiteral("/sub/z.txt")).toLocal8Bit().constData(), 0644), 0);

    // The copy throws `Error`, not a partial success, when one entry fails.
    EXPECT_THROW(fs::CopyFolderToNew(source, (kFsRoot + QStringLiteral("Copia_dati_15032024"))),
                 Error);
    // The listing includes hidden entries, so it rules out the final folder and also any
    // dot-prefixed temporary folder left by the failed copy.
    EXPECT_EQ(QDir(host(kFsRoot)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("dati")});

    // A merge that fails keeps what each destination file was: whole.
    TempPrefix::writeFile(kFsRoot + QStringLiteral("dst\\a.txt"), "before");
    // `CopyFolder` merges into an existing folder and meets the same FIFO, so it throws as well.
    EXPECT_THROW(fs::CopyFolder(source, kFsRoot + QStringLiteral("dst")), Error);
    const QMap<QString, QByteArray> left = files(kFsRoot + QStringLiteral("dst"));
    // A temporary name left behind would be a half-written file.
    for (auto it = left.begin(); it != left.end(); ++it)
        EXPECT_FALSE(it.key().contains(QStringLiteral(".riapertura-tmp")))
            << it.key().toStdString();
    // a.txt is the source's or what it was, depending on when the copy failed.
    EXPECT_TRUE(left.value(QStringLiteral("a.txt")) == "a" ||
                left.value(QStringLiteral("a.txt")) == "before");
}

TEST_F(SafetyTest, LeftoversOfAKilledCopyAreRemovedAndNeverCopied) {
    const QString source = kFsRoot + QStringLiteral("dati");
    TempPrefix::writeFile(source + QStringLiteral("\\a.txt"), "a");
    // A half file inside the source, which must not be copied as if it were data.
    TempPrefix::writeFile(source + QStringLiteral("\\.a.txt.riapertura-tmp"), "half");
    // A leftover in the destination from a killed merge; it is removed.
    TempPrefix::writeFile(kFsRoot + QStringLiteral("dst\\.b.txt.riapertura-tmp"), "half");
    // A hidden temporary folder for the very name `CopyFolderToNew` will be asked for next.
    TempPrefix::writeFile(kFsRoot + QStringLiteral(".Copia_dati_15032024.riapertura-tmp\\x"),
                          "half");

    fs::CopyFolder(source, kFsRoot + QStringLiteral("dst"));
    // The destination holds only "a.txt": its own leftover is gone and the source's leftover was
    // not copied.
    EXPECT_EQ(files(kFsRoot + QStringLiteral("dst")).keys(), QStringList{QStringLiteral("a.txt")});
    // The leftover temporary folder does not count as the name being taken, so the requested name
    // comes back without a suffix.
    const QString written =
        fs::CopyFolderToNew(source, (kFsRoot + QStringLiteral("Copia_dati_15032024")));
    EXPECT_EQ(written, (kFsRoot + QStringLiteral("Copia_dati_15032024")));
    EXPECT_EQ(files(written).keys(), QStringList{QStringLiteral("a.txt")});
    EXPECT_FALSE(exists(kFsRoot + QStringLiteral(".Copia_dati_15032024.riapertura-tmp")));
}

TEST_F(SafetyTest, MirrorMakesTheFolderEqualToTheSource) {
    TempPrefix::writeFile(kFsRoot + QStringLiteral("src\\a.txt"), "new a");
    TempPrefix::writeFile(kFsRoot + QStringLiteral("src\\sub\\b.txt"), "b");
    // Differs only in case from the source's "a.txt"; under the byte-for-byte comparison it is an
    // extra file.
    TempPrefix::writeFile(kFsRoot + QStringLiteral("dst\\A.TXT"), "old a");
    TempPrefix::writeFile(kFsRoot + QStringLiteral("dst\\extra.txt"), "x");
    TempPrefix::writeFile(kFsRoot + QStringLiteral("dst\\gone\\c.txt"), "c");
    // An extra file beside a file the source does have; mirroring removes it too.
    TempPrefix::writeFile(kFsRoot + QStringLiteral("dst\\sub\\extra.txt"), "x");

    fs::MirrorFolder(kFsRoot + QStringLiteral("src"), kFsRoot + QStringLiteral("dst"));

    // Names are the bytes on disk: "A.TXT" is another file than the source's "a.txt".
    const QMap<QString, QByteArray> left = files(kFsRoot + QStringLiteral("dst"));
    // Exactly the source's files remain: the extra files at every level are gone, and so is
    // "A.TXT".
    EXPECT_EQ(left.keys(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}));
    EXPECT_EQ(left.value(QStringLiteral("a.txt")), "new a");
    // A folder that exists only in the destination is removed as a whole, not just emptied.
    EXPECT_FALSE(exists(kFsRoot + QStringLiteral("dst\\gone")));
}

// --- Safety copy and data root -----------------------------------------------------------

TEST_F(SafetyTest, TwoRunsOnOneDayKeepTheFirstCopyAsItWas) {
    install();
    // Taken before the first run, so the first copy can be compared with the data as it was.
    const QMap<QString, QByteArray> before = files(archive::dataFolder(kRoot));
    run();
    EXPECT_TRUE(lastFailures.empty());
    // The first copy of the day gets the plain dated name, with no suffix.
    EXPECT_EQ(lastCopy, safetyCopy());
    const QMap<QString, QByteArray> first = files(safetyCopy());
    // The loop runs over the keys of `before` only, so the copy may contain more files; each file
    // that was there must carry the same bytes.
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(first.value(it.key()), it.value()) << it.key().toStdString();

    run();
    EXPECT_TRUE(lastFailures.empty());
    // The name for today is taken, so the second run writes "_2" instead of replacing the first
    // copy.
    EXPECT_EQ(lastCopy, safetyCopy(QStringLiteral("_2")));
    // The first copy is still byte-identical after the second run.
    EXPECT_EQ(files(safetyCopy()), first);
    // The second copy was taken after the first run, so it already contains the new year's
    // database of company 1.
    EXPECT_TRUE(exists(safetyCopy(QStringLiteral("_2")) +
                       QStringLiteral("\\esercizi\\Azienda_1\\") + archive::newYear() +
                       QStringLiteral("\\dati.mdb")));
}

TEST_F(SafetyTest, FailedSafetyCopyChangesNothingAndTheRunCanBePressedAgain) {
    install();
    const QByteArray old1 = rawBytes(oldDb(1));
    // A file size limit below the size of a database: the copy cannot be
    // written, and the limit is a failure with a message, not a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    // `saved` keeps the current limits so they can be put back after the run.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    // Only the soft limit is lowered; the hard limit stays as it was, which is why `setrlimit` can
    // raise it back afterwards.
    tight.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &tight);
    const auto boxes = run();
    // Restored at once, so that the assertions below and the next tests can write files of any
    // size.
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(lastFailures.empty());
    // The first failure is the safety copy step, so the run stopped before changing any database.
    EXPECT_EQ(lastFailures[0].step, QStringLiteral("COPIO_CARTELLA"));
    EXPECT_EQ(lastFailures[0].number, err::DiskFull);
    EXPECT_TRUE(
        lastFailures[0].description.contains(QStringLiteral("limite di dimensione dei file")));
    EXPECT_TRUE(lastFailures[0].description.contains(QStringLiteral("dati.mdb")));
    // The last box is the run's final report, and it says the run ended with errors.
    EXPECT_TRUE(boxes.back().text.startsWith(
        QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI")));
    // The button is enabled again, so the run can be pressed once more.
    EXPECT_TRUE(lastCmdEnabled);
    // The old year is untouched, down to the byte.
    EXPECT_EQ(rawBytes(oldDb(1)), old1);
    EXPECT_FALSE(exists(archive::newYearFolder(kRoot, 1)));
    // No entry whose name contains "copia" in any case remains, hidden ones included, so neither
    // the copy nor a temporary folder for it was left.
    EXPECT_EQ(QDir(host(kRoot))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .filter(QStringLiteral("copia"), Qt::CaseInsensitive),
              QStringList());
}

TEST_F(SafetyTest, UnresolvedServerRootStopsTheRunBeforeAnythingIsWritten) {
    // Two ways the data root can be unknown: no system database at all, or one whose Percorso is
    // empty.
    struct Case {
        const char* name;
        bool systemDatabase;
        QString percorso;
    } const cases[] = {
        {"system database missing", false, QString()},
        {"empty Percorso", true, QString()},
    };
    install();
    // A snapshot of the whole drive, so that any write anywhere would show up.
    const QMap<QString, QByteArray> before = files(QStringLiteral("C:\\"));
    for (const Case& c : cases) {
        // Removed on every pass, so each case starts from the same state whatever the previous
        // case wrote.
        QFile::remove(host(archive::kSystemDatabase));
        if (c.systemDatabase)
            test::writeSystemDatabase(c.percorso);
        test::TestForm w;
        Form_Load(w);
        w.DataRoot = kRoot; // what an earlier run resolved is never reused
        // A source is selected, so that what stops the run is the unresolved root and not an empty
        // selection.
        w.setValue(Control::cmbSorgente, 1);
        // Refused before its question.
        EXPECT_EQ(cmd_Click(w), Outcome::Refused) << c.name;
        // Exactly one box, the refusal message; a confirmation question would have made two.
        ASSERT_EQ(w.boxes.size(), 1u) << c.name;
        EXPECT_TRUE(w.boxes[0].text.startsWith(QStringLiteral("Percorso dei dati non disponibile")))
            << c.name;
        EXPECT_TRUE(w.boxes[0].text.contains(archive::kSystemDatabase)) << c.name;
        EXPECT_TRUE(w.isEnabled(Control::cmd));
        // The system database is left out on both sides, because the case itself removed or
        // rewrote it.
        QMap<QString, QByteArray> after = files(QStringLiteral("C:\\"));
        after.remove(
            QDir(host(QStringLiteral("C:\\"))).relativeFilePath(host(archive::kSystemDatabase)));
        QMap<QString, QByteArray> expected = before;
        expected.remove(
            QDir(host(QStringLiteral("C:\\"))).relativeFilePath(host(archive::kSystemDatabase)));
        EXPECT_EQ(after, expected) << c.name;
    }
}

// --- The new year's work ---------------------------------------------------------------

class NewYearWorkTest : public SafetyTest {
protected:
    // A complete run, then daily work in company 2's new year.
    void SetUp() override {
        // Each test of this class starts after one complete run, so the new year is already
        // initialised.
        SafetyTest::SetUp();
        install();
        run();
        ASSERT_TRUE(lastFailures.empty());
        // The recursive CTE counts from 1 to 50, giving 50 MOV_MAG rows on 1 February of the new
        // year, plus one T_FATTURE row; these are the "MOV_MAG 50, T_FATTURE 1" that the list
        // shows.
        test::execSql(newDb(2),
                      QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c "
                                     "WHERE i<50) INSERT INTO MOV_MAG(Progr_Mov_Mag, DataMov, "
                                     "CodArt, Dep, Qta, TipoMov) SELECT i, '%1-02-01', 'A1', "
                                     "'01', 1, 'CARICO' FROM c;"
                                     "INSERT INTO T_FATTURE(ID_Documento) VALUES(7);")
                          .arg(archive::newYear()));
        // The new year's bytes after the work, the baseline for `expectUnchanged()`.
        work = rawBytes(newDb(2));
        // The list of top-level folders, so a new safety copy would also count as a change.
        copiesBefore = QDir(host(kRoot)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Both checks together mean the refusal wrote nothing: no database byte and no new copy
    // folder.
    void expectUnchanged() {
        EXPECT_EQ(rawBytes(newDb(2)), work);
        EXPECT_EQ(QDir(host(kRoot)).entryList(QDir::Dirs | QDir::NoDotAndDotDot), copiesBefore);
    }
    QByteArray work;
    QStringList copiesBefore;
};

TEST_F(NewYearWorkTest, WindowAsksWithNoAsDefaultAndOnlyYesReplaces) {
    const auto boxes = run(); // the confirmation, then the default answer: No
    // The confirmation, then the question about the new year's work.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].buttons, MsgButtons::YesNoDefaultNo);
    // The list names company 2 with the count of each table it changed.
    EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("Azienda_2: MOV_MAG 50, T_FATTURE 1")));
    // Company 1's new year was not changed after its initialisation, so it is not listed.
    EXPECT_FALSE(boxes[1].text.contains(QStringLiteral("Azienda_1")));
    expectUnchanged();

    // The first Yes confirms the run and the second agrees to replace the work.
    run({MsgAnswer::Yes, MsgAnswer::Yes});
    EXPECT_TRUE(lastFailures.empty());
    // MOV_MAG is empty again, so the new year was replaced and re-initialised.
    EXPECT_EQ(count(newDb(2), QStringLiteral("select count(*) from MOV_MAG")), 0);
}

TEST_F(NewYearWorkTest, BatchRefusesWithTheListUnlessToldToReplace) {
    struct Streams {
        // Temporary files stand in for the three streams, so what the batch writes to its error
        // stream can be read back.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::FILE* in = std::tmpfile();
        ~Streams() {
            std::fclose(out);
            std::fclose(err);
            std::fclose(in);
        }
        // Flushes, then rewinds to the start, so it can be called more than once; it reads at most
        // 64 KiB.
        QString errText() {
            std::fflush(err);
            std::rewind(err);
            QByteArray all(1 << 16, 0);
            all.resize(qsizetype(std::fread(all.data(), 1, size_t(all.size()), err)));
            return QString::fromUtf8(all);
        }
    };
    {
        Streams s;
        // `--yes` answers the confirmation but not the replacement of work, so the batch refuses.
        EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--yes"}), s.out, s.err, s.in),
                  kExitRefused);
        EXPECT_TRUE(s.errText().contains(QStringLiteral("Azienda_2: MOV_MAG 50, T_FATTURE 1")));
        // The refusal names the option that would allow the replacement.
        EXPECT_TRUE(s.errText().contains(QStringLiteral("--replace-new-year")));
        expectUnchanged();
    }
    // Fresh streams, so this run's output is separate from the refused one.
    Streams s;
    EXPECT_EQ(
        runBatch(parseCommandLine({"--batch", "--yes", "--replace-new-year"}), s.out, s.err, s.in),
        kExitOk);
    EXPECT_EQ(count(newDb(2), QStringLiteral("select count(*) from MOV_MAG")), 0);
}

TEST_F(SafetyTest, WhatARunLeftIsNotWorkAndTheRerunDoesNotAsk) {
    install();
    run();
    ASSERT_TRUE(lastFailures.empty());
    // Initialised: nothing is asked.
    for (const auto& b : run())
        EXPECT_NE(b.buttons, MsgButtons::YesNoDefaultNo) << b.text.toStdString();
    EXPECT_TRUE(lastFailures.empty());
    // A copy not yet initialised, as a run killed after the new year folders leaves it.
    QFile::remove(host(newDb(1)));
    QFile::copy(host(oldDb(1)), host(newDb(1)));
    const auto boxes = run();
    for (const auto& b : boxes)
        EXPECT_NE(b.buttons, MsgButtons::YesNoDefaultNo) << b.text.toStdString();
    EXPECT_TRUE(lastFailures.empty());
}

// Every table of the new year is guarded: a change since the run left it is
// work, listed per table in the question, the preview and the dry run; what a
// run leaves, completed or stopped before its initialisation's commit, is not.
TEST_F(SafetyTest, EveryTableOfTheNewYearIsGuardedAndWhatARunLeftIsNot) {
    install();
    run();
    ASSERT_TRUE(lastFailures.empty());
    // The fingerprint file the run recorded for company 2's new year.
    const QString print = fingerprint::filePath(newDb(2), archive::newYear());
    ASSERT_TRUE(exists(print));
    // Both files are captured once and written back before each case, so every case starts from
    // the state a completed run left.
    const QByteArray initialised = rawBytes(newDb(2));
    const QByteArray recorded = rawBytes(print);
    // Returns a closure rather than running at once, so each case's SQL runs only inside the loop,
    // after the reset; "{new}" becomes the new year.
    const auto sql = [](const QString& script) {
        return [script] {
            test::execSql(newDb(2),
                          QString(script).replace(QStringLiteral("{new}"), archive::newYear()));
        };
    };
    // Replaces a file by removing it and then copying, since `QFile::copy` does not overwrite an
    // existing file.
    const auto copyOver = [](const QString& from, const QString& to) {
        QFile::remove(host(to));
        QFile::copy(host(from), host(to));
    };
    // What is expected when there is no usable fingerprint: each listed table with its new year
    // count, and in brackets the old year's count.
    const QString unprinted = QStringLiteral("MOV_CONT 0 (nel %1: 1), MOV_MAG 0 (nel %1: 6), "
                                             "T_FATTURE 0 (nel %1: 1)")
                                  .arg(archive::oldYear());
    // `listed` empty means the change must not count as work.
    struct Case {
        const char* name;
        std::function<void()> change;
        QString listed; // what is listed for Azienda_2; empty: not work
    };
    const std::vector<Case> cases{
        {"untouched", [] {}, {}},
        {"a new article", sql("INSERT INTO ANAG_ART(CodArt) VALUES('NUOVO')"), "ANAG_ART 4"},
        {"a changed price", sql("UPDATE ANAG_ART SET PrezzoVendita1 = 9.9 WHERE CodArt = 'A2'"),
         "ANAG_ART 3 (righe modificate)"},
        {"a customer order", sql("INSERT INTO T_ORDINE_CLIENTE(ID_Documento) VALUES(1)"),
         "T_ORDINE_CLIENTE 1"},
        {"a quote's row", sql("INSERT INTO C_PREVENTIVI(ID_Documento, Riga) VALUES(1, 1)"),
         "C_PREVENTIVI 1"},
        {"a due date",
         sql("INSERT INTO SCADENZIARIO(Progr_Scadenza, scadenza) VALUES(1, '{new}-05-31')"),
         "SCADENZIARIO 1"},
        {"a table of the user's",
         sql("CREATE TABLE Appunti(x TEXT); INSERT INTO Appunti VALUES(1)"),
         "Appunti 1 (tabella nuova)"},
        {"a table dropped", sql("DROP TABLE T_DDT"), "T_DDT (tabella eliminata)"},
        {"initialised without a fingerprint (an earlier version)",
         [&] { QFile::remove(host(print)); }, unprinted},
        {"a fingerprint cut short",
         [&] { TempPrefix::writeFile(print, recorded.left(recorded.size() / 2)); }, unprinted},
        {"another company's new year with its fingerprint",
         [&] {
             // Company 1's new year together with its own fingerprint, placed under company 2's
             // names; it is still listed, because that fingerprint does not match this database.
             copyOver(newDb(1), newDb(2));
             copyOver(fingerprint::filePath(newDb(1), archive::newYear()), print);
         },
         unprinted},
        {"the copy of a run stopped after the old year's restoration",
         [&] {
             // The old year's copy with only its stock columns changed, as a run stopped after
             // restoring the old year leaves it; this is not work.
             copyOver(oldDb(2), newDb(2));
             test::execSql(newDb(2), QStringLiteral("UPDATE ANAG_ART SET Giacenza1 = 99, "
                                                    "Giacenza2 = 99, Giacenza3 = 99, "
                                                    "Giacenza4 = 99, Giacenza5 = 99"));
         },
         {}},
        {"that copy with a new article as well",
         [&] {
             // The same copy plus one new article; that extra row is work and is listed against
             // the old year's count.
             copyOver(oldDb(2), newDb(2));
             test::execSql(newDb(2), QStringLiteral("UPDATE ANAG_ART SET Giacenza1 = 99; "
                                                    "INSERT INTO ANAG_ART(CodArt) VALUES('N')"));
         },
         QStringLiteral("ANAG_ART 4 (nel %1: 3)").arg(archive::oldYear())},
    };
    // `SCOPED_TRACE` tags every failure in the loop with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset first, so one case's change never leaks into the next.
        TempPrefix::writeFile(newDb(2), initialised);
        TempPrefix::writeFile(print, recorded);
        c.change();
        // Kept so the check after the answer No can prove nothing was written.
        const QByteArray changed = rawBytes(newDb(2));

        // The preview is gathered from the fixture's window; the dry run below runs as the batch,
        // separately.
        const QString preview = previewText(gatherPreview(form));
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::FILE* in = std::tmpfile();
        // The dry run's exit code alone tells whether the batch would refuse; its output is not
        // read.
        const int dryRun = runBatch(parseCommandLine({"--batch", "--dry-run"}), out, err, in);
        for (std::FILE* f : {out, err, in})
            std::fclose(f);
        // Not work: the preview, the dry run and `newYearWork` for companies 1 and 2 all agree.
        if (c.listed.isEmpty()) {
            EXPECT_FALSE(preview.contains(QStringLiteral("contiene dati")))
                << preview.toStdString();
            EXPECT_EQ(dryRun, kExitOk);
            EXPECT_TRUE(newYearWork(kRoot, test::kWorkgroup, {1, 2}).empty());
            continue;
        }
        EXPECT_TRUE(preview.contains(QStringLiteral("esiste e contiene dati: ") + c.listed))
            << preview.toStdString();
        EXPECT_EQ(dryRun, kExitRefused);
        const auto boxes = run(); // the question's default answer: No
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].buttons, MsgButtons::YesNoDefaultNo);
        // The trailing "\r" makes the match exact, so "ANAG_ART 3" could not pass for "ANAG_ART 3
        // (righe modificate)".
        EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("Azienda_2: ") + c.listed + u'\r'))
            << boxes[1].text.toStdString();
        EXPECT_FALSE(boxes[1].text.contains(QStringLiteral("Azienda_1")));
        // With the default No the changed database stays as it was.
        EXPECT_EQ(rawBytes(newDb(2)), changed);
    }
}

// --- The operations, all or nothing --------------------------------------------------------

class OperationsTest : public SafetyTest {
protected:
    void SetUp() override {
        SafetyTest::SetUp();
        // A single company, so `killMidway` watches one journal.
        install(1);
        // Many open items and many articles with stock, so that a kill finds the work under way.
        test::execSql(oldDb(1),
                      QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c "
                                     "WHERE i<20000) INSERT INTO MOV_CONT(progr_mov_cont, "
                                     "ID_MOV_CONT, Data_Mov_Cont, Tipo_Documento, "
                                     "Numero_Documento, TipoCliFor, CodCLIFOR, Totale_Mov_Cont, "
                                     "DESCRIZIONE_OPERAZIONE, Tipo_Mov) SELECT 1+i, 'x', "
                                     "'%1-11-20', 'FT', i, 'C', '00012', i, 'fattura', 'dare' "
                                     "FROM c;"
                                     "WITH RECURSIVE c(i) AS (SELECT 10 UNION ALL SELECT i+1 "
                                     "FROM c WHERE i<10000) INSERT INTO ANAG_ART(CodArt, "
                                     "Giacenza1, Giacenza2) SELECT 'A'||i, 5, 7 FROM c;"
                                     "WITH RECURSIVE c(i) AS (SELECT 10 UNION ALL SELECT i+1 "
                                     "FROM c WHERE i<10000) INSERT INTO MOV_MAG(Progr_Mov_Mag, "
                                     "DataMov, CodArt, Dep, Qta, TipoMov) SELECT i, '%1-03-01', "
                                     "'A'||i, '01', 5, 'CARICO' FROM c;")
                          .arg(archive::oldYear()));
        // A complete run first, so the new year exists before the operations run.
        run();
        ASSERT_TRUE(lastFailures.empty());
        // Old-year items whose Stato_Partita is null; a carry-forward must bring exactly this many
        // into the new year.
        items = count(oldDb(1), QStringLiteral("select count(*) from MOV_CONT where "
                                               "Stato_Partita is null"));
    }

    // Runs the operation in a child process and kills it once its transaction
    // on the new year has begun writing. Returns false when it ended first.
    bool killMidway(const QStringList& args) {
        // A non-empty rollback journal is the sign that the transaction on the new year has begun
        // writing.
        const QString journal = host(newDb(1)) + QStringLiteral("-journal");
        // The batch runs in a child process, so SIGKILL ends it without running any cleanup, as a
        // real kill would.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // `_exit` returns the batch's code without running exit handlers or the fixture's
            // destructors in the child.
            std::FILE* devnull = std::fopen("/dev/null", "w");
            ::_exit(runBatch(parseCommandLine(args), devnull, devnull, devnull));
        }
        bool killed = false;
        // At most 3000 polls of about 2 ms each, so the wait is bounded even if the journal never
        // appears.
        for (int i = 0; i < 3000 && !killed; ++i) {
            int status = 0;
            // The child finished before it could be killed; returning false makes the caller's
            // `ASSERT_TRUE` fail.
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return false;
            // The extra 10 ms lets the transaction go further before the kill.
            if (QFileInfo(journal).size() > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                killed = ::kill(pid, SIGKILL) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::waitpid(pid, nullptr, 0);
        return killed;
    }

    // Runs the batch in this process with every stream on /dev/null and returns only its exit
    // code.
    int batch(const QStringList& args) {
        std::FILE* devnull = std::fopen("/dev/null", "w");
        const int rc = runBatch(parseCommandLine(args), devnull, devnull, devnull);
        std::fclose(devnull);
        return rc;
    }

    long long items = 0;
};

TEST_F(OperationsTest, CarryForwardKilledLeavesNothingAndTheRerunCompletesIt) {
    const QStringList args = {"--batch", "--yes", "--carry-forward", "1"};
    // The counter before the carry-forward, to show that the kill rolled it back too.
    const long long counter =
        count(newDb(1), QStringLiteral("select Progr_Mov_Cont from CONTATORI"));
    ASSERT_TRUE(killMidway(args));
    // Sound, with no MOV_CONT row and the counter unchanged: nothing of the killed transaction is
    // left.
    EXPECT_EQ(integrity(newDb(1)), "ok");
    EXPECT_EQ(count(newDb(1), QStringLiteral("select count(*) from MOV_CONT")), 0);
    EXPECT_EQ(count(newDb(1), QStringLiteral("select Progr_Mov_Cont from CONTATORI")), counter);

    // The rerun is not refused as if the carry-forward had already been done.
    EXPECT_EQ(batch(args), kExitOk);
    EXPECT_EQ(count(newDb(1), QStringLiteral("select count(*) from MOV_CONT")), items);
    // The counter moved forward by one for each carried item, for example from c to c + `items`.
    EXPECT_EQ(count(newDb(1), QStringLiteral("select Progr_Mov_Cont from CONTATORI")),
              counter + items);

    // Carried once: a second carry-forward is refused and changes nothing.
    const QByteArray done = rawBytes(newDb(1));
    // Refused because the items were already carried, and the file is byte-identical afterwards.
    EXPECT_EQ(batch(args), kExitRefused);
    EXPECT_EQ(rawBytes(newDb(1)), done);
    test::TestForm w;
    Form_Load(w);
    // One Yes is enough for the confirmation; the refusal comes after it.
    w.answers = {MsgAnswer::Yes};
    EXPECT_EQ(runOperation(w, Operation::CarryForward, 1), Outcome::Refused);
    EXPECT_TRUE(w.boxes.back().text.contains(QStringLiteral("già riportati")));
    // The window also clears its carry-forward check box.
    EXPECT_EQ(w.value(Control::chkCreazioneMovimContabili), 0);
    EXPECT_EQ(rawBytes(newDb(1)), done);
}

TEST_F(OperationsTest, OpeningStockKilledLeavesNothingAndTheRerunCompletesIt) {
    const QStringList args = {"--batch", "--yes", "--opening-stock", "1"};
    ASSERT_TRUE(killMidway(args));
    EXPECT_EQ(integrity(newDb(1)), "ok");
    EXPECT_EQ(count(newDb(1), QStringLiteral("select count(*) from MOV_MAG")), 0);
    // The counter is still 0, so the killed transaction's numbering did not survive either.
    EXPECT_EQ(count(newDb(1), QStringLiteral("select Progr_Mov_Mag from CONTATORI")), 0);

    EXPECT_EQ(batch(args), kExitOk);
    // Two depots for each of the articles with movements and stock.
    EXPECT_EQ(count(newDb(1), QStringLiteral("select count(*) from MOV_MAG where "
                                             "TipoMov='RIAPERTURA'")),
              count(newDb(1), QStringLiteral("select Progr_Mov_Mag from CONTATORI")));
    // The seeded articles run from A10 to A10000, 9991 in all, so the count must be above 9900.
    EXPECT_GT(count(newDb(1), QStringLiteral("select count(*) from MOV_MAG")), 9900);
    // The article's recorded stock stays 5; the opening movements do not change ANAG_ART.
    EXPECT_EQ(count(newDb(1), QStringLiteral("select Giacenza1 from ANAG_ART where CodArt='A10'")),
              5);
}

// --- Restore ------------------------------------------------------------------------------

TEST_F(SafetyTest, RestoreRoundTripMakesTheDataFolderAsBeforeTheRun) {
    install();
    // Taken before the run, to compare with what the restore brings back.
    const QMap<QString, QByteArray> before = files(archive::dataFolder(kRoot));
    run();
    ASSERT_TRUE(lastFailures.empty());
    const QString name = QFileInfo(host(lastCopy)).fileName();
    // The copy's content, which the restored data folder must match.
    const QMap<QString, QByteArray> chosen = files(lastCopy);
    // The run did change the data folder, so a restore has something to undo.
    ASSERT_NE(files(archive::dataFolder(kRoot)), before);

    // Declined: nothing changes.
    test::TestForm w;
    Form_Load(w);
    // With no answer given, the default No declines the restore.
    EXPECT_EQ(restoreSafetyCopy(w, name), Outcome::Declined);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].buttons, MsgButtons::YesNoDefaultNo);
    EXPECT_TRUE(w.boxes[0].text.contains(name));
    // The data after the run; the restore's own safety copy must hold exactly this.
    const QMap<QString, QByteArray> afterRun = files(archive::dataFolder(kRoot));

    w.answers = {MsgAnswer::Yes};
    // The name is also accepted in lower case.
    EXPECT_EQ(restoreSafetyCopy(w, name.toLower()), Outcome::Done);
    QMap<QString, QByteArray> now = files(archive::dataFolder(kRoot));
    // The data folder now equals the chosen copy, file for file.
    EXPECT_EQ(now, chosen);
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
    // Only what the run created before its copy (the working folder) is beyond it.
    EXPECT_EQ(now.size(), before.size());
    // Restoring from the copy leaves the copy itself unchanged.
    EXPECT_EQ(files(lastCopy), chosen);
    // What was replaced is kept in a copy of its own, so the restore can be undone.
    ASSERT_EQ(w.SafetyCopyFolder, safetyCopy(QStringLiteral("_2")));
    EXPECT_EQ(files(w.SafetyCopyFolder), afterRun);

    // The installation lists both copies, each with a size greater than zero.
    const std::vector<SafetyCopy> listed = operationInstallation(w).safetyCopies();
    ASSERT_EQ(listed.size(), 2u);
    QStringList names;
    for (const SafetyCopy& c : listed) {
        names << c.name;
        EXPECT_GT(c.bytes, 0);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{name, name + QStringLiteral("_2")}));
}

TEST_F(SafetyTest, BatchRestoreRefusesAnUnknownOrUnsafeName) {
    install();
    run();
    const QMap<QString, QByteArray> data = files(archive::dataFolder(kRoot));
    // A dated name with no copy, a name that climbs out of the root, and the data folder's own
    // name: each one is refused.
    for (const QString& name : {QStringLiteral("Copia_dati_01012000"), QStringLiteral("..\\Tecnar"),
                                QStringLiteral("dati")}) {
        std::FILE* devnull = std::fopen("/dev/null", "w");
        EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--yes", "--restore-safety-copy", name}),
                           devnull, devnull, devnull),
                  kExitRefused)
            << name.toStdString();
        std::fclose(devnull);
    }
    // None of the refused names changed the data folder.
    EXPECT_EQ(files(archive::dataFolder(kRoot)), data);
    // Without --yes and without a terminal the confirmation cannot be given.
    std::FILE* devnull = std::fopen("/dev/null", "w");
    EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--restore-safety-copy",
                                         QFileInfo(host(lastCopy)).fileName()}),
                       devnull, devnull, devnull),
              kExitRefused);
    std::fclose(devnull);
    EXPECT_EQ(files(archive::dataFolder(kRoot)), data);
}

// --- Manifest ---------------------------------------------------------------------------

namespace stdfs = std::filesystem;

// Host path of a raw name (any bytes) below a Windows folder.
stdfs::path raw(const QString& windowsFolder, const std::string& rel) {
    // Built with `std::filesystem`, so names that are not valid UTF-8 or that contain a newline
    // can be created and removed.
    return stdfs::path(host(windowsFolder).toStdString()) / rel;
}

void writeRaw(const stdfs::path& file, const std::string& bytes) {
    // Creates the parent folders first; the `ASSERT` below only returns from this helper.
    stdfs::create_directories(file.parent_path());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A folder with what real installations hold and the sample does not: names
// that differ only in case, a name with a newline, one that is not UTF-8,
// spaces and "%", an empty folder, a link (and a loop) that must not be followed.
void writeAwkwardFolder(const QString& folder) {
    // "A.txt" and "a.txt" are two files here, because names are compared as bytes.
    writeRaw(raw(folder, "A.txt"), "upper");
    writeRaw(raw(folder, "a.txt"), "lower");
    writeRaw(raw(folder, "line\nbreak"), "n");
    // A name whose bytes are not UTF-8.
    writeRaw(raw(folder, "bad\xff\xfename"), "latin");
    writeRaw(raw(folder, "sub/with space %41.txt"), "s");
    writeRaw(raw(folder, "outside.txt"), "target");
    stdfs::create_directories(raw(folder, "empty"));
    // A relative link to a file inside the same folder.
    stdfs::create_symlink("outside.txt", raw(folder, "link"));
    // A link that points at itself; following it would never end.
    stdfs::create_symlink("loop", raw(folder, "loop"));
}

TEST_F(SafetyTest, ManifestProvesAFolderWholeAndNamesEveryDifference) {
    const QString folder = kFsRoot + QStringLiteral("copia");
    struct Case {
        const char* what;
        std::function<void()> change;
        QStringList missing, changed, added;
        // False where the change keeps every size, so a check that compares sizes only cannot see
        // it.
        bool quickSees = true; // the check of the list (sizes only) sees it too
    };
    // Returns a closure, so the write happens only after the folder is rebuilt for its case.
    const auto write = [&](const char* rel, const std::string& bytes) {
        return [=] { writeRaw(raw(folder, rel), bytes); };
    };
    // Removes a single entry by raw name, a file or an empty folder.
    const auto remove = [&](const char* rel) { return [=] { stdfs::remove(raw(folder, rel)); }; };
    const std::vector<Case> cases = {
        {"nothing", [] {}, {}, {}, {}},
        {"one of two names differing in case", remove("a.txt"), {"a.txt"}, {}, {}},
        {"same size, other bytes", write("A.txt", "UPPER"), {}, {"A.txt"}, {}, false},
        {"longer", write("sub/with space %41.txt", "ss"), {}, {"sub\\with space %41.txt"}, {}},
        {"name not UTF-8", remove("bad\xff\xfename"), {"bad%FF%FEname"}, {}, {}},
        {"name with a newline", write("line\nbreak", "N"), {}, {"line%0Abreak"}, {}, false},
        {"empty folder", [&] { stdfs::remove(raw(folder, "empty")); }, {"empty"}, {}, {}},
        {"added in a folder", write("empty/new.txt", "x"), {}, {}, {"empty\\new.txt"}},
        {"link retargeted",
         [&] {
             // Retargeted to another file; the link is reported as changed even though no file's
             // content changed.
             stdfs::remove(raw(folder, "link"));
             stdfs::create_symlink("a.txt", raw(folder, "link"));
         },
         {},
         {"link"},
         {}},
        {"link replaced by what it points to",
         [&] {
             // Replaced by a regular file holding the same bytes as its target; it is still a
             // change, because a link and a file are different entries.
             stdfs::remove(raw(folder, "link"));
             writeRaw(raw(folder, "link"), "target");
         },
         {},
         {"link"},
         {}},
        {"target of a link changed",
         write("outside.txt", "TARGET"),
         {},
         {"outside.txt"},
         {},
         false},
        {"a hidden temporary name", write(".x.riapertura-tmp", "half"), {}, {}, {}},
    };
    // Each case rebuilds the folder and writes a fresh manifest, so the cases do not affect one
    // another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::remove_all(raw(folder, ""));
        writeAwkwardFolder(folder);
        manifest::write(raw(folder, ""));
        ASSERT_TRUE(stdfs::is_regular_file(raw(folder, ".riapertura-manifest")));
        // Checked as whole before the change, so any difference found afterwards comes from the
        // change alone.
        EXPECT_EQ(manifest::check(folder, true).state, manifest::State::Whole);

        c.change();
        // The full check reports missing, changed and added entries by name, with "\" separators
        // and escaped bytes such as %FF%FE and %0A.
        const manifest::Check full = manifest::check(folder, true);
        const bool same = c.missing.isEmpty() && c.changed.isEmpty() && c.added.isEmpty();
        EXPECT_EQ(full.state, same ? manifest::State::Whole : manifest::State::Differs);
        EXPECT_EQ(full.missing, c.missing);
        EXPECT_EQ(full.changed, c.changed);
        EXPECT_EQ(full.added, c.added);
        // The quick check reports only the overall state.
        const manifest::Check quick = manifest::check(folder, false);
        EXPECT_EQ(quick.state,
                  same || !c.quickSees ? manifest::State::Whole : manifest::State::Differs);
    }
    // The link was never followed: its target is listed once, as a file of its own.
    const QByteArray text = TempPrefix::readFile(folder + u'\\' + kManifest);
    // Link lines record the link's own target text, and "outside.txt" has an entry of its own as a
    // file.
    EXPECT_TRUE(text.contains("\nl link outside.txt\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nl loop loop\n")) << text.constData();
    // The manifest does not list itself.
    EXPECT_FALSE(text.contains(manifest::kFileName.data()));
    // Names Qt cannot spell would outlive the temporary prefix.
    stdfs::remove_all(raw(folder, ""));
}

TEST_F(SafetyTest, ManifestThatIsMissingOrNotWholeIsToldApart) {
    const QString folder = kFsRoot + QStringLiteral("copia");
    writeAwkwardFolder(folder);
    // Before any manifest is written the state is Absent, not Damaged.
    EXPECT_EQ(manifest::check(folder, true).state, manifest::State::Absent);
    manifest::write(raw(folder, ""));
    const QByteArray good = TempPrefix::readFile(folder + u'\\' + kManifest);
    struct Case {
        const char* what;
        QByteArray text;
    };
    QByteArray otherHash = good;
    // Changes the field written after A.txt's name on its line, so the entry no longer matches
    // what was recorded.
    otherHash.replace("\nf A.txt 5 ", "\nf A.txt 6 ");
    const std::vector<Case> cases = {
        {"cut short", good.left(good.size() - 20)},
        {"last line lost", good.left(good.lastIndexOf("end "))},
        {"an entry edited", otherHash},
        {"an entry dropped", QByteArray(good).replace("d empty\n", "")},
        {"not a manifest", "hello\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must really differ from the good manifest, or the check below would prove
        // nothing.
        ASSERT_NE(c.text, good);
        TempPrefix::writeFile(folder + u'\\' + kManifest, c.text);
        // Even the quick check reports Damaged, so a broken manifest is detected from its text
        // alone.
        const manifest::Check check = manifest::check(folder, false);
        EXPECT_EQ(check.state, manifest::State::Damaged);
        // A damaged manifest still produces a non-empty list of differences to show.
        EXPECT_FALSE(manifest::differences(check).isEmpty());
    }
    stdfs::remove_all(raw(folder, ""));
}

TEST_F(SafetyTest, EverySafetyCopyCarriesAManifestThatIsNeverRestored) {
    install();
    run();
    ASSERT_TRUE(lastFailures.empty());
    const QString name = QFileInfo(host(lastCopy)).fileName();
    EXPECT_TRUE(exists(lastCopy + u'\\' + kManifest));
    // The copy's manifest proves it whole under the full check.
    EXPECT_EQ(manifest::check(lastCopy, true).state, manifest::State::Whole);
    // A file of that name in the data folder is neither restored over nor removed.
    const QString dati = archive::dataFolder(kRoot);
    // A file with the manifest's name in the data folder, which the restore must neither replace
    // nor delete.
    TempPrefix::writeFile(dati + u'\\' + kManifest, "not the copy's");

    test::TestForm w;
    Form_Load(w);
    w.answers = {MsgAnswer::Yes};
    ASSERT_EQ(restoreSafetyCopy(w, name), Outcome::Done);
    EXPECT_EQ(TempPrefix::readFile(dati + u'\\' + kManifest), "not the copy's");
    // `files()` skips the top-level manifest on both sides, so every other file now matches the
    // copy.
    EXPECT_EQ(files(dati), files(lastCopy));
    // The restore's own copy of the data folder proves itself whole too.
    ASSERT_FALSE(w.SafetyCopyFolder.isEmpty());
    // The copy the restore made of the data folder carries a manifest of its own, and that
    // manifest proves it whole.
    EXPECT_EQ(manifest::check(w.SafetyCopyFolder, true).state, manifest::State::Whole);
    for (const SafetyCopy& c : operationInstallation(w).safetyCopies()) {
        EXPECT_EQ(c.check.state, manifest::State::Whole) << c.name.toStdString();
        // The list of copies uses the quick check, and its text says so.
        EXPECT_EQ(checkText(c.check), QStringLiteral("integra (verifica rapida)"));
    }
}

TEST_F(SafetyTest, RestoreRefusesACopyThatIsNotWholeBeforeAskingOrWriting) {
    install();
    run();
    ASSERT_TRUE(lastFailures.empty());
    const QString name = QFileInfo(host(lastCopy)).fileName();
    // The old year's database of company 1 inside the copy, as a relative path.
    const QString db =
        QStringLiteral("esercizi\\Azienda_1\\") + archive::oldYear() + QStringLiteral("\\dati.mdb");
    const QString dbFile = lastCopy + u'\\' + db;
    const QByteArray dbBytes = rawBytes(dbFile);
    QByteArray flipped = dbBytes;
    // Flips the lowest bit of the last byte: the size stays the same, so the quick check in the
    // copies list still shows the copy as whole.
    flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 1);
    struct Case {
        const char* what;
        std::function<void()> change, undo;
        QStringList named; // in the message
        QString count;     // "how many in all"
        QString listed;    // what the list of copies says
    };
    // Seven extra files, more than the refusal names one by one.
    const auto addSeven = [&] {
        for (int i = 1; i <= 7; ++i)
            TempPrefix::writeFile(lastCopy + QStringLiteral("\\extra%1.txt").arg(i), "x");
    };
    // Undoes `addSeven`, so the next case starts from a whole copy.
    const auto removeSeven = [&] {
        for (int i = 1; i <= 7; ++i)
            QFile::remove(host(lastCopy + QStringLiteral("\\extra%1.txt").arg(i)));
    };
    const std::vector<Case> cases = {
        {"a company database missing",
         [&] { QFile::remove(host(dbFile)); },
         [&] { TempPrefix::writeFile(dbFile, dbBytes); },
         {db},
         QStringLiteral("Mancanti (1)"),
         QStringLiteral("NON INTEGRA (1 mancanti)")},
        {"a byte changed",
         [&] { TempPrefix::writeFile(dbFile, flipped); },
         [&] { TempPrefix::writeFile(dbFile, dbBytes); },
         {db},
         QStringLiteral("Modificati (1)"),
         QStringLiteral("integra (verifica rapida)")},
        {"seven files added",
         addSeven,
         removeSeven,
         {QStringLiteral("extra1.txt"), QStringLiteral("extra5.txt")},
         QStringLiteral("Aggiunti (7)"),
         QStringLiteral("NON INTEGRA (7 aggiunti)")},
        {"the manifest damaged",
         [&] { TempPrefix::writeFile(lastCopy + u'\\' + kManifest, "riapertura-manifest 1\n"); },
         {},
         {kManifest},
         QStringLiteral("incompleto"),
         QStringLiteral("NON INTEGRA (elenco di controllo illeggibile)")},
    };
    // Taken once; every refusal, in the window and in the batch, must leave the data folder like
    // this.
    const QMap<QString, QByteArray> data = files(archive::dataFolder(kRoot));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        test::TestForm w;
        Form_Load(w);
        w.answers = {MsgAnswer::Yes};
        // Refused even though Yes was supplied, because the check runs before the question.
        EXPECT_EQ(restoreSafetyCopy(w, name), Outcome::Refused);
        // No question was asked: the one box is the refusal.
        ASSERT_EQ(w.boxes.size(), 1u);
        EXPECT_EQ(w.boxes[0].buttons, MsgButtons::Ok);
        EXPECT_TRUE(w.boxes[0].text.contains(name));
        // The message gives the count of each kind of difference, for example "Aggiunti (7)".
        EXPECT_TRUE(w.boxes[0].text.contains(c.count)) << w.boxes[0].text.toStdString();
        for (const QString& n : c.named)
            EXPECT_TRUE(w.boxes[0].text.contains(n)) << w.boxes[0].text.toStdString();
        // Only some added files are named: "extra1.txt" and "extra5.txt" appear, "extra6.txt" does
        // not.
        EXPECT_FALSE(w.boxes[0].text.contains(QStringLiteral("extra6.txt")));
        // The window keeps the refusal text as well as showing it.
        EXPECT_EQ(w.refusal, w.boxes[0].text);
        EXPECT_EQ(files(archive::dataFolder(kRoot)), data);
        // No "_2" copy exists, so nothing was copied before the refusal.
        EXPECT_FALSE(exists(safetyCopy(QStringLiteral("_2"))));
        const std::vector<SafetyCopy> listed = operationInstallation(w).safetyCopies();
        ASSERT_EQ(listed.size(), 1u);
        // The copies list gives its own quick-check text, which can still say whole when a byte
        // changed and the size did not.
        EXPECT_EQ(checkText(listed[0].check), c.listed);

        // The batch refuses the same way: exit 2, the same text on standard error.
        test::Streams streams;
        // The batch checks the copy the same way, even with `--yes`.
        EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--yes", "--restore-safety-copy", name}),
                           streams.out, streams.err, streams.in),
                  kExitRefused);
        const QString err = test::Streams::read(streams.err);
        EXPECT_TRUE(err.contains(c.count)) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("non è integra"))) << err.toStdString();
        EXPECT_EQ(files(archive::dataFolder(kRoot)), data);
        // The damaged-manifest case has no undo; it is the last case in the list.
        if (c.undo)
            c.undo();
    }
}

TEST_F(SafetyTest, CopyWithoutManifestIsRestoredOnlyAfterTheWarning) {
    install();
    run();
    ASSERT_TRUE(lastFailures.empty());
    const QString name = QFileInfo(host(lastCopy)).fileName();
    // As an earlier version left it.
    ASSERT_TRUE(QFile::remove(host(lastCopy + u'\\' + kManifest)));
    const QMap<QString, QByteArray> chosen = files(lastCopy);

    test::TestForm w;
    Form_Load(w);
    // The list states that the copy cannot be checked.
    EXPECT_EQ(checkText(operationInstallation(w).safetyCopies().at(0).check),
              QStringLiteral("non verificabile (senza elenco di controllo)"));
    // No answers were given, so the warning's default No declines.
    EXPECT_EQ(restoreSafetyCopy(w, name), Outcome::Declined);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].buttons, MsgButtons::YesNoDefaultNo);
    // The question begins with the warning and ends with "Continuare?".
    EXPECT_TRUE(w.boxes[0].text.contains(QStringLiteral("ATTENZIONE: la copia non ha un elenco")));
    EXPECT_TRUE(w.boxes[0].text.endsWith(QStringLiteral("Continuare?")));
    // Declining left the data folder different from the copy.
    EXPECT_NE(files(archive::dataFolder(kRoot)), chosen);

    w.answers = {MsgAnswer::Yes};
    // Once Yes is given, the copy is restored in full.
    EXPECT_EQ(restoreSafetyCopy(w, name), Outcome::Done);
    EXPECT_EQ(files(archive::dataFolder(kRoot)), chosen);
}

} // namespace
