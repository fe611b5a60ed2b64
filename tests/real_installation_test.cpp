// Where a real installation differs from the sample: symbolic links in the
// data folder, names that differ only in case or are not UTF-8, databases
// that another tool left in write-ahead mode. The copies and the restore keep
// every file as it is stored and never reach outside the folders they work on.

#include "Batch.h"
#include "Run.h"
#include "TestEnv.h"
#include "TestInstallation.h"
#include "archive/Archive.h"
#include "archive/InstanceLock.h"
#include "base/Clock.h"
#include "db/Db.h"
#include "files/Folders.h"
#include "files/Manifest.h"

#include <QFileInfo>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace riapertura;
using test::TempPrefix;
namespace stdfs = std::filesystem;

namespace {

const QString kRoot = test::kDataRoot;
const QString kFsRoot = QStringLiteral("D:\\x\\"); // a folder of nothing else

stdfs::path host(const QString& windowsPath) {
    return TempPrefix::host(windowsPath).toStdString();
}

// Every entry below a folder by the bytes of its relative path: a file as
// "f:" + its bytes, a link as "l:" + its target, a folder as "d".
std::map<std::string, std::string> tree(const stdfs::path& base) {
    std::map<std::string, std::string> all;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(base, ec); !ec && it != stdfs::end(it);
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(base).string();
        const stdfs::file_status st = it->symlink_status();
        if (stdfs::is_symlink(st)) {
            all[rel] = "l:" + stdfs::read_symlink(it->path()).string();
        } else if (stdfs::is_directory(st)) {
            all[rel] = "d";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            // Small files by their bytes, others by a digest, so that a failure stays readable.
            all[rel] = bytes.size() <= 64 ? "f:" + bytes
                                          : "h:" + std::to_string(bytes.size()) + ':' +
                                                std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return all;
}

// The paths whose entries differ between two trees; empty when they are equal.
std::string changes(const std::map<std::string, std::string>& a,
                    const std::map<std::string, std::string>& b) {
    std::string text;
    for (const auto& [path, entry] : a)
        if (!b.count(path) || b.at(path) != entry)
            text += path + ' ';
    for (const auto& [path, entry] : b)
        if (!a.count(path))
            text += path + ' ';
    return text;
}

void writeRaw(const stdfs::path& file, const std::string& bytes) {
    stdfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class RealInstallationTest : public testing::Test {
protected:
    void SetUp() override {
        clock::set(QDateTime(QDate(archive::newYear().toInt(), 3, 15), QTime(10, 0)));
    }
    void TearDown() override { clock::set(std::nullopt); }

    stdfs::path root() const { return prefix.root().toStdString(); }

    TempPrefix prefix;
};

// --- Links ------------------------------------------------------------------------------

TEST_F(RealInstallationTest, CopyKeepsLinksAsLinksAndRestoreNeverWritesThroughOne) {
    const stdfs::path src = host(kFsRoot + QStringLiteral("dati"));
    const stdfs::path outside = root() / "outside";
    writeRaw(src / "a.txt", "a");
    writeRaw(src / "sub" / "b.txt", "b");
    writeRaw(src / "out", "the copy's own file");
    stdfs::create_directory(src / "shared");
    writeRaw(outside / "victim.txt", "outside");
    writeRaw(outside / "folder" / "keep.txt", "keep");
    stdfs::create_symlink("loop", src / "loop");                // a link to itself
    stdfs::create_symlink("sub", src / "alias");                // a link to a folder inside
    stdfs::create_symlink(outside / "victim.txt", src / "ext"); // a link outside

    const QString written =
        fs::CopyFolderToNew(kFsRoot + QStringLiteral("dati"), kFsRoot + QStringLiteral("Copia"));
    std::map<std::string, std::string> copied = tree(host(written));
    // The copy's manifest describes it; it is not restored.
    EXPECT_EQ(copied.erase(std::string(manifest::kFileName)), 1u);
    EXPECT_EQ(copied, tree(src));
    EXPECT_EQ(copied.at("loop"), "l:loop");
    EXPECT_EQ(copied.at("ext"), "l:" + (outside / "victim.txt").string());

    // The data folder has links where the copy has a file and a folder, and
    // one the copy does not have.
    const stdfs::path dst = host(kFsRoot + QStringLiteral("dst"));
    stdfs::create_directories(dst);
    stdfs::create_symlink(outside / "victim.txt", dst / "out");
    stdfs::create_symlink(outside / "folder", dst / "shared");
    stdfs::create_symlink(outside / "folder", dst / "gone");
    stdfs::create_symlink(outside / "victim.txt", dst / "a.txt");
    const std::map<std::string, std::string> outsideBefore = tree(outside);

    fs::MirrorFolder(written, kFsRoot + QStringLiteral("dst"));

    EXPECT_EQ(tree(dst), copied);
    EXPECT_EQ(tree(outside), outsideBefore);
}

// --- Names ------------------------------------------------------------------------------

TEST_F(RealInstallationTest, CopyAndRestoreKeepTheBytesOfEveryName) {
    const stdfs::path src = host(kFsRoot + QStringLiteral("dati"));
    writeRaw(src / "A.txt", "upper");
    writeRaw(src / "a.txt", "lower");
    writeRaw(src / "caf\xe9.txt", "latin-1");    // not UTF-8
    writeRaw(src / "sub" / "\xff\xfe", "bytes"); // not UTF-8 either

    const QString written =
        fs::CopyFolderToNew(kFsRoot + QStringLiteral("dati"), kFsRoot + QStringLiteral("Copia"));
    std::map<std::string, std::string> copied = tree(host(written));
    // The copy's manifest describes it; it is not restored.
    EXPECT_EQ(copied.erase(std::string(manifest::kFileName)), 1u);
    EXPECT_EQ(copied, tree(src));

    const stdfs::path dst = host(kFsRoot + QStringLiteral("dst"));
    writeRaw(dst / "A.TXT", "another file");
    writeRaw(dst / "caf\xc3\xa9.txt", "the UTF-8 spelling is another name");
    writeRaw(dst / "sub" / "\xff\xfe", "old bytes");
    fs::MirrorFolder(written, kFsRoot + QStringLiteral("dst"));
    EXPECT_EQ(tree(dst), copied);
}

TEST_F(RealInstallationTest, NewYearMergeStillMatchesNamesWithoutCaseButNeverLosesABadName) {
    const stdfs::path src = host(kFsRoot + QStringLiteral("old"));
    writeRaw(src / "dati.mdb", "new content");
    writeRaw(src / "\xff.txt", "bytes");
    const stdfs::path dst = host(kFsRoot + QStringLiteral("new"));
    writeRaw(dst / "DATI.MDB", "old content");
    writeRaw(dst / "\xff.TXT", "old bytes");
    fs::CopyFolder(kFsRoot + QStringLiteral("old"), kFsRoot + QStringLiteral("new"));
    EXPECT_EQ(tree(dst), (std::map<std::string, std::string>{{"DATI.MDB", "f:new content"},
                                                             {"\xff.TXT", "f:old bytes"},
                                                             {"\xff.txt", "f:bytes"}}));
}

// --- Write-ahead logs -------------------------------------------------------------------

// A database that another tool left in write-ahead mode, with `rows` rows in
// its table t, the last `inLog` of them only in its "-wal": the tool ended
// without closing, as a killed or crashed program does.
void leaveInWalMode(const stdfs::path& file, int rows, int inLog) {
    stdfs::create_directories(file.parent_path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(x INTEGER); "
                     "PRAGMA wal_autocheckpoint=0;",
                     nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) {
            if (i == rows - inLog)
                sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            const std::string insert = "INSERT INTO t VALUES(" + std::to_string(i) + ")";
            sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_GT(stdfs::file_size(file.string() + "-wal"), 32u);
}

// Rows of t in the file alone, as a copy without its side files holds them.
long long rowsInFileAlone(const stdfs::path& file) {
    const stdfs::path alone = file.parent_path() / ".alone";
    stdfs::remove_all(alone);
    stdfs::create_directory(alone);
    stdfs::copy_file(file, alone / "db");
    sqlite3* db = nullptr;
    sqlite3_open((alone / "db").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    stdfs::remove_all(alone);
    return n;
}

TEST_F(RealInstallationTest, CopiesOfADatabaseInWalModeHoldEveryCommittedRow) {
    const stdfs::path src = host(kFsRoot + QStringLiteral("dati"));
    leaveInWalMode(src / "dati.mdb", 50, 20);
    ASSERT_EQ(rowsInFileAlone(src / "dati.mdb"), 30);

    const QString written =
        fs::CopyFolderToNew(kFsRoot + QStringLiteral("dati"), kFsRoot + QStringLiteral("Copia"));
    EXPECT_EQ(rowsInFileAlone(host(written) / "dati.mdb"), 50);
    EXPECT_FALSE(stdfs::exists(host(written) / "dati.mdb-wal"));

    // A database replaced by a merge first takes its log's rows, so that
    // removing the log loses nothing that is not replaced anyway.
    const stdfs::path dst = host(kFsRoot + QStringLiteral("dst"));
    writeRaw(dst / "x", "");
    leaveInWalMode(dst / "other.mdb", 10, 5);
    fs::CopyFolder(kFsRoot + QStringLiteral("dati"), kFsRoot + QStringLiteral("dst"));
    EXPECT_EQ(rowsInFileAlone(dst / "dati.mdb"), 50);
    // A database the copy does not replace keeps its log.
    EXPECT_TRUE(stdfs::exists(dst / "other.mdb-wal"));
}

TEST_F(RealInstallationTest, RestoreKeepsTheRowsOfAWalLogInItsOwnSafetyCopy) {
    test::writeInstallation({{1, QStringLiteral("Uno"), 3}});
    const stdfs::path dati = host(archive::dataFolder(kRoot));
    writeRaw(dati / "keep.txt", "first");
    const QString first = fs::CopyFolderToNew(
        archive::dataFolder(kRoot), archive::safetyCopyFolder(kRoot, QStringLiteral("15032024")));
    // Another tool works on a database of the data folder in write-ahead mode.
    leaveInWalMode(dati / "tool.db", 40, 25);

    test::TestForm w;
    Form_Load(w);
    w.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
    ASSERT_EQ(restoreSafetyCopy(w, QFileInfo(TempPrefix::host(first)).fileName()), Outcome::Done);
    ASSERT_FALSE(w.SafetyCopyFolder.isEmpty());
    EXPECT_EQ(rowsInFileAlone(host(w.SafetyCopyFolder) / "tool.db"), 40);
    EXPECT_FALSE(stdfs::exists(dati / "tool.db"));
    EXPECT_FALSE(stdfs::exists(dati / "tool.db-wal"));
}

// Every entry below a folder with its size and modification time, folders
// included: what "nothing changed" means for a reader.
std::map<std::string, std::string> stamps(const stdfs::path& base) {
    std::map<std::string, std::string> all;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(base, ec); !ec && it != stdfs::end(it);
         it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        all[it->path().lexically_relative(base).string()] =
            std::to_string(st.st_size) + '@' + std::to_string(st.st_mtim.tv_sec) + '.' +
            std::to_string(st.st_mtim.tv_nsec);
    }
    return all;
}

// Another tool's `sql` on a database, committed into its write-ahead log; the
// tool then ends without closing. With `keepIndex` false its "-shm" goes too.
void workInWalMode(const QString& windowsPath, const std::string& sql, bool keepIndex) {
    const stdfs::path file = host(windowsPath);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(stdfs::file_size(file.string() + "-wal"), 32u);
    if (!keepIndex)
        stdfs::remove(file.string() + "-shm");
}

TEST_F(RealInstallationTest, PreviewReadsDatabasesInWalModeWithoutTouchingAnyFile) {
    test::writeInstallation({{1, QStringLiteral("Uno"), 3}, {2, QStringLiteral("Due"), 3}});
    {
        test::TestForm w;
        Form_Load(w);
        cmd_Click(w);
        ASSERT_TRUE(w.failures.empty());
    }
    const std::string moreMovements =
        "INSERT INTO MOV_MAG(Progr_Mov_Mag, DataMov, CodArt, Dep, Qta, TipoMov) "
        "VALUES(900, '2023-05-01', 'A1', '01', 1, 'CARICO'), "
        "(901, '2023-05-02', 'A1', '01', 1, 'CARICO');";
    // Company 1: logs read in place; company 2: an old year whose log lacks its index.
    workInWalMode(archive::oldYearDatabase(kRoot, 1), moreMovements, true);
    workInWalMode(archive::yearDatabase(kRoot, archive::companyKey(1), archive::newYear()),
                  "CREATE TABLE nota(x); INSERT INTO nota VALUES(1);", true);
    workInWalMode(archive::oldYearDatabase(kRoot, 2), moreMovements, false);
    const std::map<std::string, std::string> before = stamps(root());

    test::Streams s;
    runBatch(parseCommandLine({"--batch", "--dry-run"}), s.out, s.err, s.in);
    const QString said = test::Streams::read(s.out);

    EXPECT_EQ(changes(stamps(root()), before), "");
    // The rows of the log were read: 3 articles with 2 movements each, and 2 more.
    EXPECT_TRUE(said.contains(QStringLiteral("3 articoli, 3 da ripristinare, 8 movimenti")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("registro WAL"))) << said.toStdString();
}

// --- Other programs ---------------------------------------------------------------------

// A process of its own that does `hold` and then waits until it is killed:
// another instance, a product or a shell holding a file.
class Holder {
public:
    template <class Hold> explicit Holder(Hold hold) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            hold();
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    ~Holder() { kill(); }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A database held by another program's engine: open, and with `reading`
// inside a read transaction.
void holdDatabase(const QString& windowsPath, bool reading) {
    sqlite3* db = nullptr;
    sqlite3_open(TempPrefix::host(windowsPath).toLocal8Bit().constData(), &db);
    if (reading)
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
}

class OtherProgramsTest : public RealInstallationTest {
protected:
    void SetUp() override {
        RealInstallationTest::SetUp();
        test::writeInstallation({{1, QStringLiteral("Uno"), 3}, {2, QStringLiteral("Due"), 3}});
        // A finished run: both years exist, so that every front end has work to refuse.
        test::TestForm w;
        Form_Load(w);
        cmd_Click(w);
        ASSERT_TRUE(w.failures.empty());
    }

    // Every front end, each refused with `expected` in what it says, and the
    // installation left exactly as it was.
    void expectEveryFrontEndRefused(const QString& expected) {
        const std::map<std::string, std::string> before = tree(root());
        struct Case {
            const char* name;
            QStringList args;
        };
        const QString copy =
            QFileInfo(TempPrefix::host(archive::safetyCopyFolder(
                          kRoot, clock::today().toString(QStringLiteral("ddMMyyyy")))))
                .fileName();
        for (const Case& c :
             {Case{"run", {"--batch", "--yes", "--replace-new-year"}},
              Case{"dry run", {"--batch", "--dry-run", "--replace-new-year"}},
              Case{"opening stock", {"--batch", "--yes", "--opening-stock", "1"}},
              Case{"carry-forward", {"--batch", "--yes", "--carry-forward", "1"}},
              Case{"restore", {"--batch", "--yes", "--restore-safety-copy", copy}}}) {
            test::Streams s;
            EXPECT_EQ(runBatch(parseCommandLine(c.args), s.out, s.err, s.in), kExitRefused)
                << c.name;
            const QString said = test::Streams::read(s.out) + test::Streams::read(s.err);
            EXPECT_TRUE(said.contains(expected, Qt::CaseInsensitive))
                << c.name << ": " << said.toStdString();
            EXPECT_EQ(changes(tree(root()), before), "") << c.name;
        }
        test::TestForm w;
        Form_Load(w);
        w.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
        cmd_Click(w);
        ASSERT_FALSE(w.boxes.empty());
        EXPECT_TRUE(w.boxes.back().text.contains(expected)) << w.boxes.back().text.toStdString();
        EXPECT_EQ(w.boxes.back().icon, MsgIcon::Exclamation);
        EXPECT_EQ(changes(tree(root()), before), "");
    }
};

TEST_F(OtherProgramsTest, AnotherInstanceIsRefusedUntilItsProcessEndsHoweverItEnds) {
    Holder other([] {
        static std::unique_ptr<fs::InstanceLock> held =
            fs::InstanceLock::acquire(kRoot, QStringLiteral("ripristino della copia X"));
    });
    // Who holds it and what it does.
    expectEveryFrontEndRefused(QStringLiteral("ripristino della copia X"));
    expectEveryFrontEndRefused(QStringLiteral("processo %1").arg(other.pid()));

    // Killed: the kernel drops its lock, and nothing stale stops the next one.
    other.kill();
    test::Streams s;
    EXPECT_EQ(runBatch(parseCommandLine({"--batch", "--yes", "--carry-forward", "1"}), s.out, s.err,
                       s.in),
              kExitOk)
        << test::Streams::read(s.err).toStdString();
}

TEST_F(OtherProgramsTest, ADatabaseAnotherProgramHoldsIsNeverReplacedOrChanged) {
    const QString newYear =
        archive::yearDatabase(kRoot, archive::companyKey(1), archive::newYear());
    for (const bool reading : {true, false}) {
        Holder shell([&] { holdDatabase(newYear, reading); });
        expectEveryFrontEndRefused(newYear);
        expectEveryFrontEndRefused(QStringLiteral("processo %1").arg(shell.pid()));
    }
    // The old year too, which the run changes.
    Holder product([] { holdDatabase(archive::oldYearDatabase(kRoot, 1), true); });
    expectEveryFrontEndRefused(archive::oldYearDatabase(kRoot, 1));
}

TEST_F(OtherProgramsTest, AnyFileOfANewYearFolderHeldRefusesTheRun) {
    // The new year folder receives the old year's files over its own.
    const QString note = archive::newYearFolder(kRoot, 1) + QStringLiteral("\\nota.txt");
    TempPrefix::writeFile(note, "appunti");
    Holder editor([&] {
        static const int fd = ::open(TempPrefix::host(note).toLocal8Bit().constData(), O_RDONLY);
        (void)fd;
    });
    for (const QStringList& args : {QStringList{"--batch", "--yes", "--replace-new-year"},
                                    QStringList{"--batch", "--dry-run"}}) {
        test::Streams s;
        EXPECT_EQ(runBatch(parseCommandLine(args), s.out, s.err, s.in), kExitRefused);
        EXPECT_TRUE((test::Streams::read(s.out) + test::Streams::read(s.err))
                        .contains(QStringLiteral("nota.txt")));
    }
}

TEST_F(RealInstallationTest, TwoDataRootsThatShareADataFolderAreOneForTheLock) {
    const QString first = QStringLiteral("D:\\uno\\");
    const QString second = QStringLiteral("D:\\due\\");
    TempPrefix::mkpath(first + QStringLiteral("dati"));
    TempPrefix::mkpath(second);
    stdfs::create_directory_symlink(host(first + QStringLiteral("dati")), host(second) / "dati");
    Holder other([&] {
        static std::unique_ptr<fs::InstanceLock> held =
            fs::InstanceLock::acquire(first, QStringLiteral("riapertura archivi"));
    });
    EXPECT_FALSE(fs::InstanceLock::holder(second).isEmpty());
    EXPECT_THROW(fs::InstanceLock::acquire(second, QStringLiteral("riapertura archivi")), Error);
    other.kill();
    EXPECT_TRUE(fs::InstanceLock::holder(second).isEmpty());
    EXPECT_NO_THROW(fs::InstanceLock::acquire(second, QStringLiteral("riapertura archivi")));
}

TEST_F(RealInstallationTest, ACopyNeitherDropsThisProgramsLocksNorWritesIntoTheCopyItRestores) {
    // A database open in this program: copying it beside the engine would
    // close a descriptor of the file and drop the engine's locks.
    test::execSql(kFsRoot + QStringLiteral("src\\dati.mdb"), QStringLiteral("CREATE TABLE t(x);"));
    {
        db::Connection open;
        open.Open(
            archive::connectionString(kFsRoot + QStringLiteral("src\\dati.mdb"), test::kWorkgroup));
        EXPECT_THROW(fs::CopyFolder(kFsRoot + QStringLiteral("src"), kFsRoot + QStringLiteral("a")),
                     Error);
    }
    EXPECT_NO_THROW(fs::CopyFolder(kFsRoot + QStringLiteral("src"), kFsRoot + QStringLiteral("a")));

    // A copy of a database in write-ahead mode keeps that mode in its header;
    // restoring it opens nothing in the copy, whose folder stays as it was.
    leaveInWalMode(host(kFsRoot + QStringLiteral("dati")) / "wal.db", 10, 5);
    const QString written =
        fs::CopyFolderToNew(kFsRoot + QStringLiteral("dati"), kFsRoot + QStringLiteral("Copia"));
    const std::map<std::string, std::string> copyBefore = stamps(host(written));
    fs::MirrorFolder(written, kFsRoot + QStringLiteral("dst"));
    EXPECT_EQ(changes(stamps(host(written)), copyBefore), "");
    EXPECT_EQ(rowsInFileAlone(host(kFsRoot + QStringLiteral("dst")) / "wal.db"), 10);
}

} // namespace
