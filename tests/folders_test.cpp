// The path layer (Windows text -> host path under the drive prefix) and the
// folder and file operations built on it.

#include "TestEnv.h"
#include "base/Error.h"
#include "base/WinPath.h"
#include "files/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace riapertura;
using riapertura::test::TempPrefix;

namespace {

class PathTest : public ::testing::Test {
protected:
    TempPrefix prefix{false};
    // Cleaned so it compares equal to the cleaned paths that winpath::toHost returns.
    QString root() const { return QDir::cleanPath(prefix.root()); }
};

// Returns the number of the Error that f throws, or 0 when f returns normally; exceptions of any
// other type pass through.
long errorNumberOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

} // namespace

// --- The path layer ----------------------------------------------------------

TEST_F(PathTest, MapsDriveUncRootAndRelativePaths) {
    struct Case {
        QString windows;
        QString host; // relative to the prefix, or to the current folder for "./"
    };
    const std::vector<Case> cases = {
        {"C:\\Program Files (x86)\\Tecnar\\", "c/Program Files (x86)/Tecnar"},
        {"D:\\x", "d/x"},
        {"d:/a//b\\\\c", "d/a/b/c"},
        {"\\\\srv\\archivi\\dati", "unc/srv/archivi/dati"},
        {"//srv/archivi/", "unc/srv/archivi"},
        {"\\Programmi\\x", "c/Programmi/x"},
        {"C:\\a\\.\\b\\..\\c", "c/a/c"},
    };
    // Each case shows a mapping rule: the drive letter becomes a lower-case folder, UNC paths go
    // under "unc", a root without a drive means C, mixed or doubled separators collapse, "." and
    // ".." are resolved, and a trailing separator is dropped.
    for (const Case& c : cases)
        EXPECT_EQ(winpath::toHost(c.windows), root() + u'/' + c.host) << c.windows.toStdString();
    // A path with no drive and no leading separator is resolved against the process's current
    // folder, not the prefix.
    EXPECT_EQ(winpath::toHost(QStringLiteral("dati\\Tmp\\")),
              QDir::currentPath() + QStringLiteral("/dati/Tmp"));
}

TEST_F(PathTest, GluedServerRootWithoutBackslash) {
    // "D:\x" + "dati" names the folder "xdati", not "x\dati".
    const QString glued = QStringLiteral("D:\\x") + QStringLiteral("dati\\Tmp\\");
    // The layer inserts no separator between the glued parts, so the last component before the
    // join and the first one after it merge into a single name.
    EXPECT_TRUE(winpath::toHost(glued).endsWith(QStringLiteral("/d/xdati/Tmp")));
}

// Components that already exist match without regard to case, so all three spellings map to the
// one host path that exists on disk.
TEST_F(PathTest, ThreeSpellingsReachOneFolder) {
    TempPrefix::mkpath(QStringLiteral("C:\\T\\dati\\esercizi\\Azienda_1\\2023"));
    const QString expected =
        TempPrefix::host(QStringLiteral("C:\\T\\dati\\esercizi\\Azienda_1\\2023"));
    for (const QString& spelling : {QStringLiteral("C:\\T\\dati\\esercizi\\Azienda_1\\2023"),
                                    QStringLiteral("C:\\T\\dati\\Esercizi\\Azienda_1\\2023"),
                                    QStringLiteral("c:\\t\\Dati\\Esercizi\\AZIENDA_1\\2023")}) {
        EXPECT_EQ(winpath::toHost(spelling), expected) << spelling.toStdString();
        EXPECT_TRUE(fs::FolderExists(spelling)) << spelling.toStdString();
    }
}

// Existing components take their spelling on disk ("t" becomes "T", "DATI" becomes "dati"), while
// components that do not exist yet keep the spelling given.
TEST_F(PathTest, NewComponentKeepsItsSpellingBelowAnExistingOne) {
    TempPrefix::mkpath(QStringLiteral("C:\\T\\dati\\esercizi"));
    const QString host =
        winpath::toHost(QStringLiteral("c:\\t\\DATI\\Esercizi\\Azienda_2\\New\\Deeper"));
    EXPECT_EQ(host, root() + QStringLiteral("/c/T/dati/esercizi/Azienda_2/New/Deeper"));
}

TEST_F(PathTest, TwoNamesDifferingInCase) {
    TempPrefix::mkpath(QStringLiteral("C:\\T\\dati"));
    // Created directly on the host, so that two folders differing only in case sit side by side.
    QDir().mkpath(root() + QStringLiteral("/c/T/Dati"));
    // The exact spelling wins; otherwise the first in sorted order ("Dati" < "dati").
    EXPECT_TRUE(winpath::toHost(QStringLiteral("C:\\T\\dati")).endsWith(QStringLiteral("/T/dati")));
    EXPECT_TRUE(winpath::toHost(QStringLiteral("C:\\T\\Dati")).endsWith(QStringLiteral("/T/Dati")));
    EXPECT_TRUE(winpath::toHost(QStringLiteral("C:\\T\\DATI")).endsWith(QStringLiteral("/T/Dati")));
}

TEST_F(PathTest, PrefixFallsBackToXdgDataHome) {
    // Both variables are saved first and restored afterwards, so later tests keep their own
    // prefix.
    const QByteArray saved = qgetenv("RIAPERTURA_PREFIX");
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    qunsetenv("RIAPERTURA_PREFIX");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-home");
    // With RIAPERTURA_PREFIX unset, the prefix is XDG_DATA_HOME followed by "/riapertura".
    EXPECT_EQ(winpath::prefix(), QStringLiteral("/tmp/xdg-home/riapertura"));
    qputenv("RIAPERTURA_PREFIX", saved);
    if (savedXdg.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedXdg);
}

// --- Existence tests, listing, one-level folder creation -------------------------

TEST_F(PathTest, ListingsTellFoldersFromOrdinaryFiles) {
    TempPrefix::writeFile(QStringLiteral("C:\\T\\dati\\esercizi\\Azienda_1\\2023\\dati.mdb"), "x");
    TempPrefix::writeFile(QStringLiteral("C:\\T\\dati\\.nascosto"), "x");
    const QString db = QStringLiteral("c:\\t\\Dati\\Esercizi\\azienda_1\\2023\\DATI.MDB");
    // DirFile returns the name as spelled on disk; it returns empty for a hidden file, for a
    // folder and for a missing file.
    EXPECT_EQ(fs::DirFile(db), QStringLiteral("dati.mdb"));
    EXPECT_EQ(fs::DirFile(QStringLiteral("C:\\T\\dati\\.nascosto")), QString()); // hidden
    EXPECT_EQ(fs::DirFile(QStringLiteral("C:\\T\\dati")), QString());            // a folder
    EXPECT_EQ(fs::DirFile(QStringLiteral("C:\\T\\dati\\nulla.mdb")), QString());
    // DirFolder accepts a trailing separator and also returns the spelling on disk; given a file,
    // it returns empty.
    EXPECT_EQ(fs::DirFolder(QStringLiteral("C:\\T\\DATI\\")), QStringLiteral("dati"));
    EXPECT_EQ(fs::DirFolder(db), QString());
    EXPECT_FALSE(fs::FolderExists(db));
    EXPECT_FALSE(fs::FolderExists(QStringLiteral("C:\\T\\nulla")));
}

TEST_F(PathTest, MkDirMakesOneLevel) {
    TempPrefix::mkpath(QStringLiteral("C:\\T\\dati"));
    // MkDir makes one level and accepts a trailing separator; the parent must already exist.
    fs::MkDir(QStringLiteral("C:\\T\\DATI\\Tmp\\"));
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/c/T/dati/Tmp")).isDir());
    // "tmp" matches the existing "Tmp" without regard to case, so the folder counts as existing
    // and the call fails with PathFileAccess.
    EXPECT_EQ(errorNumberOf([] { fs::MkDir(QStringLiteral("C:\\T\\dati\\tmp")); }),
              err::PathFileAccess);
    EXPECT_EQ(errorNumberOf([] { fs::MkDir(QStringLiteral("C:\\T\\manca\\Tmp\\")); }),
              err::PathNotFound);
}

// --- CopyFolder ---------------------------------------------------------------------

class CopyFolderTest : public PathTest {
protected:
    // These helpers take Windows paths directly, unlike the data-root helpers in the phases tests.
    static QByteArray read(const QString& w) { return TempPrefix::readFile(w); }
    static void write(const QString& w, const QByteArray& c) { TempPrefix::writeFile(w, c); }
};

TEST_F(CopyFolderTest, MissingDestinationIsCreatedAsTheCopy) {
    write(QStringLiteral("C:\\T\\dati\\a.txt"), "A");
    write(QStringLiteral("C:\\T\\dati\\esercizi\\Azienda_1\\2023\\dati.mdb"), "DB");
    // An empty folder, to check that the copy creates it too.
    QDir().mkpath(TempPrefix::host(QStringLiteral("C:\\T\\dati\\vuota")));
    fs::CopyFolder(QStringLiteral("C:\\T\\dati"), QStringLiteral("C:\\T\\Copia"));
    EXPECT_EQ(read(QStringLiteral("C:\\T\\Copia\\a.txt")), "A");
    EXPECT_EQ(read(QStringLiteral("C:\\T\\Copia\\esercizi\\Azienda_1\\2023\\dati.mdb")), "DB");
    EXPECT_TRUE(fs::FolderExists(QStringLiteral("C:\\T\\Copia\\vuota")));
}

// Copying into an existing folder merges at every level: files present on both sides are
// overwritten, and files only in the destination stay.
TEST_F(CopyFolderTest, ExistingDestinationIsMergedAndOverwritten) {
    write(QStringLiteral("C:\\T\\src\\both.txt"), "new");
    write(QStringLiteral("C:\\T\\src\\sub\\both.txt"), "new-sub");
    write(QStringLiteral("C:\\T\\dst\\both.txt"), "old");
    write(QStringLiteral("C:\\T\\dst\\only-old.txt"), "stays");
    write(QStringLiteral("C:\\T\\dst\\sub\\only-old.txt"), "stays-sub");
    fs::CopyFolder(QStringLiteral("C:\\T\\src"), QStringLiteral("C:\\T\\dst"));
    EXPECT_EQ(read(QStringLiteral("C:\\T\\dst\\both.txt")), "new");
    EXPECT_EQ(read(QStringLiteral("C:\\T\\dst\\sub\\both.txt")), "new-sub");
    EXPECT_EQ(read(QStringLiteral("C:\\T\\dst\\only-old.txt")), "stays");
    EXPECT_EQ(read(QStringLiteral("C:\\T\\dst\\sub\\only-old.txt")), "stays-sub");
}

TEST_F(CopyFolderTest, MergeReplacesEntriesThatDifferOnlyInCase) {
    // As on Windows: the source's dati.mdb replaces the destination's DATI.MDB
    // instead of landing beside it, so that every spelling reads the new file.
    write(QStringLiteral("C:\\T\\src\\Sub\\dati.mdb"), "new");
    // The destination is written straight on the host in upper case, bypassing the path layer, so
    // its spelling differs from the source's.
    QDir().mkpath(root() + QStringLiteral("/c/T/dst/SUB"));
    QFile f(root() + QStringLiteral("/c/T/dst/SUB/DATI.MDB"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    fs::CopyFolder(QStringLiteral("C:\\T\\src"), QStringLiteral("C:\\T\\dst"));
    // Only "SUB" is there: no second "Sub" folder was created beside it.
    EXPECT_EQ(QDir(root() + QStringLiteral("/c/T/dst"))
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("SUB")});
    // The file keeps its destination spelling, DATI.MDB, but now holds the source's content.
    EXPECT_EQ(QDir(root() + QStringLiteral("/c/T/dst/SUB")).entryList(QDir::Files),
              QStringList{QStringLiteral("DATI.MDB")});
    EXPECT_EQ(read(QStringLiteral("C:\\T\\dst\\sub\\Dati.mdb")), "new");
}

TEST_F(CopyFolderTest, TrailingSeparatorReceivesTheFolderByName) {
    write(QStringLiteral("C:\\T\\src\\a.txt"), "A");
    TempPrefix::mkpath(QStringLiteral("C:\\T\\into"));
    // With a trailing separator, the destination is the parent that receives a folder named after
    // the source.
    fs::CopyFolder(QStringLiteral("C:\\T\\src"), QStringLiteral("C:\\T\\into\\"));
    EXPECT_EQ(read(QStringLiteral("C:\\T\\into\\src\\a.txt")), "A");
}

TEST_F(CopyFolderTest, Failures) {
    write(QStringLiteral("C:\\T\\src\\a.txt"), "A");
    struct Case {
        const char* what;
        QString source;
        QString destination;
        long number;
    };
    const std::vector<Case> cases = {
        {"missing source", "C:\\T\\manca", "C:\\T\\dst", err::PathNotFound},
        {"source is a file", "C:\\T\\src\\a.txt", "C:\\T\\dst", err::PathNotFound},
        {"missing parent of the destination", "C:\\T\\src", "C:\\T\\manca\\dst", err::PathNotFound},
        {"destination inside the source", "C:\\T\\src", "C:\\T\\src\\dentro", err::PathFileAccess},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorNumberOf([&] { fs::CopyFolder(c.source, c.destination); }), c.number)
            << c.what;
    }
    // No failing case leaves a destination folder behind, not even a partial one.
    EXPECT_FALSE(fs::FolderExists(QStringLiteral("C:\\T\\dst")));
    EXPECT_FALSE(fs::FolderExists(QStringLiteral("C:\\T\\src\\dentro")));
}

TEST_F(CopyFolderTest, FileOntoAFolderFailsWithAnotherNumber) {
    // A failure other than "path not found" keeps its own number (callers pass over 76 only).
    write(QStringLiteral("C:\\T\\src\\x"), "file");
    // The folder "X" matches the source file "x" without regard to case, so the file would have to
    // be written over a folder.
    TempPrefix::mkpath(QStringLiteral("C:\\T\\dst\\X"));
    const long number = errorNumberOf(
        [] { fs::CopyFolder(QStringLiteral("C:\\T\\src"), QStringLiteral("C:\\T\\dst")); });
    EXPECT_NE(number, 0);
    EXPECT_NE(number, err::PathNotFound);
}

struct Outcome {
    long number = 0; // 0: it did not fail
    QString description;
};

// Like errorNumberOf, but it also keeps the description, for tests that check the message text.
Outcome failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& e) {
        return {e.number(), e.description()};
    }
    return {};
}

// Runs `work` as a user without special rights (the superuser passes every
// permission check), with the tree below `root` made that user's. Returns how
// it failed; number -1 when it could not be run.
Outcome failureAsOrdinaryUser(const QString& root, const std::function<void()>& work) {
    // A process that is not the superuser is already checked against permissions, so it runs the
    // work in-process.
    if (::geteuid() != 0)
        return failureOf(work);
    // Used as both the user id and the group id that the child process switches to.
    const uid_t nobody = 65534;
    std::error_code ec;
    ::lchown(root.toLocal8Bit().constData(), nobody, nobody);
    for (auto it = std::filesystem::recursive_directory_iterator(root.toStdString(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ::lchown(it->path().c_str(), nobody, nobody);
    // The pipe carries the child's outcome back, because the work runs in a separate process.
    int fds[2];
    if (::pipe(fds) != 0)
        return {-1, {}};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group must be dropped first: once the user id is no longer the superuser, the
        // process may no longer change its group.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(1);
        // The report is the number, a newline, then the description in UTF-8; _exit leaves without
        // running the child's copy of the test framework's exit handlers.
        const Outcome f = failureOf(work);
        const QByteArray report =
            QByteArray::number(qlonglong(f.number)) + '\n' + f.description.toUtf8();
        ::_exit(::write(fds[1], report.constData(), size_t(report.size())) == report.size() ? 0
                                                                                            : 1);
    }
    ::close(fds[1]);
    QByteArray report;
    char buf[512];
    // Reads until end of file, which comes once the child exits, because the parent has already
    // closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returns -1 when the child crashed, could not drop its rights, or could not write the whole
    // report.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, {}};
    // The number is the text before the first newline, and everything after it is the description.
    const qsizetype end = report.indexOf('\n');
    return {report.left(end).toLong(), QString::fromUtf8(report.mid(end + 1))};
}

long asOrdinaryUser(const QString& root, const std::function<void()>& work) {
    return failureAsOrdinaryUser(root, work).number;
}

// The superuser ignores read-only modes, so the copy runs as an ordinary user to prove that
// read-only source folders can still be copied and merged into.
TEST_F(CopyFolderTest, ReadOnlySourceFoldersAreCopiedAndTheCopyStaysWritable) {
    const QString oldYear = QStringLiteral("C:\\T\\dati\\esercizi\\Azienda_1\\2025");
    const QString newYear = QStringLiteral("C:\\T\\dati\\esercizi\\Azienda_1\\2026");
    write(oldYear + QStringLiteral("\\dati.mdb"), "DB");
    write(oldYear + QStringLiteral("\\sub\\x.txt"), "X");
    const QByteArray folder = TempPrefix::host(oldYear).toLocal8Bit();
    const QByteArray sub = TempPrefix::host(oldYear + QStringLiteral("\\sub")).toLocal8Bit();
    // The subfolder is made read-only before its parent, while the parent can still be changed.
    ASSERT_EQ(::chmod(sub.constData(), 0555), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0); // an old year archived read-only
    // A copy, then a merge into what it left.
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(asOrdinaryUser(root(), [&] { fs::CopyFolder(oldYear, newYear); }), 0) << pass;
    EXPECT_EQ(read(newYear + QStringLiteral("\\dati.mdb")), "DB");
    EXPECT_EQ(read(newYear + QStringLiteral("\\sub\\x.txt")), "X");
    struct stat st {};
    ASSERT_EQ(::stat(TempPrefix::host(newYear).toLocal8Bit().constData(), &st), 0);
    // The copy takes the source's 0555 and adds the owner's write bit, giving 0755, so a second
    // pass can still write into it.
    EXPECT_EQ(st.st_mode & 0777, 0755u); // the source's, and the owner's right to write
    ::chmod(sub.constData(), 0755);
    ::chmod(folder.constData(), 0755);
}

// What the user reads in a message box: an Italian sentence naming the
// Windows path concerned, never the host path behind it.
TEST_F(CopyFolderTest, FailureDescriptionsAreItalianAndNameThePath) {
    write(QStringLiteral("C:\\T\\src\\a.txt"), "A");
    write(QStringLiteral("C:\\T\\chiuso\\b.txt"), "B");
    const QByteArray unreadable =
        TempPrefix::host(QStringLiteral("C:\\T\\chiuso\\b.txt")).toLocal8Bit();
    // Mode 0 makes the file unreadable to anyone except the superuser.
    ASSERT_EQ(::chmod(unreadable.constData(), 0), 0);
    // Kept open for the whole test, so the "log already open" case finds it open under a different
    // spelling.
    const auto openLog = fs::LogFile::openAppend(QStringLiteral("C:\\T\\log.txt"));
    struct Case {
        const char* what;
        std::function<void()> work;
        long number;
        QString description; // exact
    };
    // The descriptions name the Windows path as the caller typed it, case included; for a missing
    // parent they name the first missing folder, not the full destination.
    const std::vector<Case> cases = {
        {"missing source of a copy",
         [] { fs::CopyFolder(QStringLiteral("C:\\T\\manca"), QStringLiteral("C:\\T\\dst")); },
         err::PathNotFound, "Impossibile trovare il percorso: C:\\T\\manca"},
        {"missing source of a new copy",
         [] { fs::CopyFolderToNew(QStringLiteral("c:\\t\\Manca"), QStringLiteral("C:\\T\\dst")); },
         err::PathNotFound, "Impossibile trovare il percorso: c:\\t\\Manca"},
        {"missing parent of the destination",
         [] { fs::CopyFolder(QStringLiteral("C:\\T\\src"), QStringLiteral("C:\\T\\manca\\dst")); },
         err::PathNotFound, "Impossibile trovare il percorso: C:\\T\\manca"},
        {"destination inside the source",
         [] { fs::CopyFolder(QStringLiteral("C:\\T\\src"), QStringLiteral("C:\\T\\src\\dentro")); },
         err::PathFileAccess,
         "Errore di accesso al percorso/file: la destinazione C:\\T\\src\\dentro è all'interno "
         "dell'origine C:\\T\\src"},
        {"folder that exists", [] { fs::MkDir(QStringLiteral("C:\\T\\src")); }, err::PathFileAccess,
         "Errore di accesso al percorso/file: C:\\T\\src esiste già"},
        {"folder in a missing folder", [] { fs::MkDir(QStringLiteral("C:\\T\\manca\\x")); },
         err::PathNotFound, "Impossibile trovare il percorso: C:\\T\\manca"},
        {"log in a missing folder",
         [] { fs::LogFile::openAppend(QStringLiteral("C:\\T\\manca\\log.txt")); },
         err::PathNotFound, "Impossibile trovare il percorso: C:\\T\\manca\\log.txt"},
        {"log already open", [] { fs::LogFile::openAppend(QStringLiteral("c:\\t\\LOG.TXT")); },
         err::FileAlreadyOpen, "File già aperto: c:\\t\\LOG.TXT"},
    };
    for (const Case& c : cases) {
        const Outcome f = failureOf(c.work);
        EXPECT_EQ(f.number, c.number) << c.what;
        EXPECT_EQ(f.description, c.description) << c.what;
    }

    // A file the user may not read: the copy stops on it and names it.
    const Outcome denied = failureAsOrdinaryUser(root(), [] {
        fs::CopyFolder(QStringLiteral("C:\\T\\chiuso"), QStringLiteral("C:\\T\\copia"));
    });
    EXPECT_EQ(denied.number, err::PermissionDenied);
    EXPECT_EQ(denied.description, QStringLiteral("Autorizzazione negata: C:\\T\\chiuso\\b.txt"));
}

// --- The log file -------------------------------------------------------------------

TEST_F(PathTest, LogRecordsHaveExactBytes) {
    // Created in lower case and then opened with other spellings, so both opens resolve to the
    // same file.
    TempPrefix::mkpath(QStringLiteral("c:\\programmi\\quorva\\dati\\tmp"));
    const QString path = QStringLiteral("C:\\Programmi\\Quorva\\Dati\\Tmp\\log.txt");
    {
        auto log = fs::LogFile::openAppend(path);
        // Each record is wrapped in double quotes, with inner quotes left as they are, and ends in
        // CR LF; non-ASCII text is written as single bytes in a Windows code page, and characters
        // it cannot hold become '?', a surrogate pair giving only one.
        log->writeRecord(QStringLiteral("ripristino in corso articolo: o'neil - \"x\""));
        log->writeRecord(QStringLiteral("città"));
        log->writeRecord(QString());
        log->writeRecord(QStringLiteral("€ ā 😀"));
    }
    {
        // A second open under another spelling appends to the same file instead of truncating it.
        auto log =
            fs::LogFile::openAppend(QStringLiteral("c:\\programmi\\quorva\\dati\\tmp\\LOG.TXT"));
        log->writeRecord(QStringLiteral("seconda apertura"));
    }
    const QByteArray expected = QByteArray("\"ripristino in corso articolo: o'neil - \"x\"\"\r\n") +
                                QByteArray("\"citt\xE0\"\r\n") + QByteArray("\"\"\r\n") +
                                QByteArray("\"\x80 ? ?\"\r\n") +
                                QByteArray("\"seconda apertura\"\r\n");
    EXPECT_EQ(TempPrefix::readFile(path), expected);
}

TEST_F(PathTest, SecondOpenWhileOpenFails) {
    TempPrefix::mkpath(QStringLiteral("c:\\tmp"));
    auto first = fs::LogFile::openAppend(QStringLiteral("c:\\tmp\\log.txt"));
    // A second open fails while the first is still open, even under another spelling.
    EXPECT_EQ(errorNumberOf([] { fs::LogFile::openAppend(QStringLiteral("C:\\TMP\\log.txt")); }),
              err::FileAlreadyOpen);
    first->writeRecord(QStringLiteral("a"));
    // Releasing the first handle frees the file, so a new open succeeds and appends after "a".
    first.reset();
    // Released: it opens again and appends.
    fs::LogFile::openAppend(QStringLiteral("c:\\tmp\\log.txt"))->writeRecord(QStringLiteral("b"));
    EXPECT_EQ(TempPrefix::readFile(QStringLiteral("c:\\tmp\\log.txt")),
              QByteArray("\"a\"\r\n\"b\"\r\n"));
}

TEST_F(PathTest, LogInAMissingFolderFails) {
    EXPECT_EQ(errorNumberOf([] { fs::LogFile::openAppend(QStringLiteral("c:\\manca\\log.txt")); }),
              err::PathNotFound);
}
