// The verification of a finished opening: a right installation checks clean
// after the run and after each operation, without a byte written; each kind
// of fault is found and named where it lies; the new year's own work is
// counted, never reported; and the results read as text and CSV files.

#include "Phases.h"
#include "Run.h"
#include "TestEnv.h"
#include "TestInstallation.h"
#include "Verification.h"
#include "archive/Archive.h"
#include "archive/InstanceLock.h"
#include "base/Clock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace riapertura;
using test::TempPrefix;

namespace {

namespace stdfs = std::filesystem;

// The two years are fixed once for the whole file; every database name and expected text below is
// built from them.
const QString kOld = archive::oldYear();
const QString kNew = archive::newYear();

// Company n's database of the old year below the test data root.
QString oldDb(int n) {
    return archive::oldYearDatabase(test::kDataRoot, n);
}
// Company n's database of the new year, reached through the company's key.
QString newDb(int n) {
    return archive::yearDatabase(test::kDataRoot, archive::companyKey(n), kNew);
}
// The path on this machine for a path written in the installation's Windows form.
QString host(const QString& windowsPath) {
    return TempPrefix::host(windowsPath);
}
// The safety copy folder is named from the day of the run in ddMMyyyy form, so the clock must be
// set to that same day when the run happens.
QString safetyCopy() {
    return archive::safetyCopyFolder(test::kDataRoot,
                                     test::aDayOfTheNewYear().date().toString("ddMMyyyy"));
}
// A file of the old year folder beside its database, which the new year folder receives.
const QString kPrintout = QStringLiteral("Stampe\\registro.txt");

// Copies a whole tree, replacing files already there and keeping symbolic links as links. Any
// error fails the current test.
void copyTree(const QString& from, const QString& to) {
    std::error_code ec;
    stdfs::copy(from.toStdString(), to.toStdString(),
                stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing |
                    stdfs::copy_options::copy_symlinks,
                ec);
    ASSERT_FALSE(ec) << ec.message();
}

// Every file below a folder with its size and time: what reading only must keep.
std::map<QString, std::pair<qint64, qint64>> filesWithTimes(const QString& root) {
    std::map<QString, std::pair<qint64, qint64>> files;
    // Hidden and system files are included, so a journal or a manifest that appears or changes is
    // noticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files[info.filePath()] = {info.size(), info.lastModified().toMSecsSinceEpoch()};
    }
    return files;
}

// The installation at three moments, built once: the sample's two companies
// after the run; then company 1 after its opening stock movements; then
// after its carry-forward. Each case works on a copy of one of them.
struct Stages {
    // Each folder holds a whole copy of the prefix root at that moment, and lives until the suite
    // ends.
    QTemporaryDir afterRun;
    QTemporaryDir afterOpening;
    QTemporaryDir complete;
};
// Built by the first suite set-up and freed by the suite tear-down. Cases only ever copy from it,
// so it stays unchanged between cases.
Stages* stages = nullptr;

void buildStages() {
    stages = new Stages;
    TempPrefix prefix(false); // the sample writes the workgroup files itself
    QProcess tool;
    // The sample installation is made by an external tool with 60 articles, 400 movements, 6 open
    // items and 12 due dates, which is enough for every fault case below to find rows to damage.
    tool.start(QStringLiteral(RIAPERTURA_SAMPLE_TOOL),
               {QStringLiteral("--prefix"), prefix.root(), QStringLiteral("--articles"),
                QStringLiteral("60"), QStringLiteral("--movements"), QStringLiteral("400"),
                QStringLiteral("--open-items"), QStringLiteral("6"), QStringLiteral("--due-dates"),
                QStringLiteral("12")});
    // The tool is given up to 120 seconds; its error output is shown when it fails.
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // The printout is written before the run, so the run's new year folder and safety copy both
    // receive it. The fault cases later remove it from one and change it in the other.
    TempPrefix::writeFile(archive::oldYearFolder(test::kDataRoot, 1) + u'\\' + kPrintout,
                          "registro del vecchio esercizio\n");

    // The run happens on a fixed day of the new year, so its dates and its safety copy folder
    // agree with safetyCopy().
    clock::set(test::aDayOfTheNewYear());
    test::TestForm form;
    Form_Load(form);
    // Loading the form and then clicking performs the whole run for every company of the
    // installation; any failures are collected on the form.
    cmd_Click(form);
    ASSERT_TRUE(form.failures.empty()) << form.failures.front().description.toStdString();
    // The first copy is taken before either operation, so company 1 has neither opening stock nor
    // carried items here.
    copyTree(prefix.root(), stages->afterRun.path());
    // Only company 1 gets the two operations. This is why company 3 reads as NotApplicable for the
    // checks that need them.
    phases::CREAZIONE_MOVIMENTI_MAGAZZINO(form, archive::companyKey(1));
    ASSERT_TRUE(form.failures.empty()) << form.failures.front().description.toStdString();
    copyTree(prefix.root(), stages->afterOpening.path());
    phases::CREAZIONE_MOVIMENTI_CONTABILI(form, archive::companyKey(1));
    ASSERT_TRUE(form.failures.empty()) << form.failures.front().description.toStdString();
    form.WindowConnection.reset();
    copyTree(prefix.root(), stages->complete.path());
    // Returns to the real clock for whatever runs after the suite set-up.
    clock::set(std::nullopt);
}

class VerificationTest : public testing::Test {
protected:
    // Stages are built only once for the whole suite, however many cases run.
    static void SetUpTestSuite() {
        if (!stages)
            buildStages();
    }
    static void TearDownTestSuite() {
        delete stages;
        stages = nullptr;
    }
    // Each case verifies one hour after the moment of the run.
    void SetUp() override { clock::set(test::aDayOfTheNewYear().addSecs(3600)); }
    void TearDown() override { clock::set(std::nullopt); }

    // This case's own copy of a stage.
    void from(const QTemporaryDir& stage) {
        ASSERT_TRUE(stage.isValid());
        copyTree(stage.path(), prefix.root());
    }

    // By default both of the sample's companies are verified.
    Verification verify(const std::vector<int>& companies = {1, 3}) {
        return verifyInstallation(test::kDataRoot, test::kWorkgroup, companies);
    }

    // Returns the first result for that company and check, or null when there is none.
    static const CheckResult* find(const Verification& v, int company, VerificationCheck check) {
        for (const CheckResult& c : v.checks)
            if (c.company == company && c.check == check)
                return &c;
        return nullptr;
    }
    // A missing result fails the expectation and is read as Fault, so the caller's own comparison
    // fails as well.
    static CheckResult::State state(const Verification& v, int company, VerificationCheck check) {
        const CheckResult* c = find(v, company, check);
        EXPECT_NE(c, nullptr) << checkName(check).toStdString();
        return c ? c->state : CheckResult::State::Fault;
    }
    // All of a company's checks at fault, compared as a whole against the case's expected set.
    static std::set<VerificationCheck> faulted(const Verification& v, int company) {
        std::set<VerificationCheck> checks;
        for (const CheckResult& c : v.checks)
            if (c.company == company && c.state == CheckResult::State::Fault)
                checks.insert(c.check);
        return checks;
    }

    // The prefix owned by this case, which from() fills.
    TempPrefix prefix{false};
};

// --- A right installation ---------------------------------------------------------

TEST_F(VerificationTest, RightInstallationChecksCleanAfterTheRunAndEachOperation) {
    using S = CheckResult::State;
    using C = VerificationCheck;
    struct Stage {
        const char* name;
        const QTemporaryDir* dir;
        S opening; // company 1; company 3 never has them
        S carried;
    };
    const Stage list[] = {
        {"after the run", &stages->afterRun, S::NotApplicable, S::NotApplicable},
        {"after the opening stock", &stages->afterOpening, S::Ok, S::NotApplicable},
        {"after the carry-forward", &stages->complete, S::Ok, S::Ok}};
    for (const Stage& s : list) {
        SCOPED_TRACE(s.name);
        TempPrefix own(false);
        copyTree(s.dir->path(), own.root());
        // Sizes and modification times are taken before verifying and compared afterwards to prove
        // that nothing was written.
        const auto before = filesWithTimes(own.root());
        // lastTotal starts at -1, so if the callback is never called, lastDone (0) differs from it
        // and the case fails.
        int calls = 0, lastDone = 0, lastTotal = -1;
        const Verification v =
            verifyInstallation(test::kDataRoot, test::kWorkgroup, {1, 3}, [&](int done, int total) {
                ++calls;
                lastDone = done;
                lastTotal = total;
            });
        EXPECT_TRUE(v.clean()) << verificationText(v).toStdString();
        // Reading only: no file changed, added or removed, not even a journal.
        EXPECT_EQ(filesWithTimes(own.root()), before);
        // The last report must say that all the work is done, and there must be exactly one report
        // per unit of work.
        EXPECT_EQ(lastDone, lastTotal);
        EXPECT_EQ(calls, lastTotal);

        for (int company : {1, 3}) {
            SCOPED_TRACE(company);
            for (C check : {C::Integrity, C::Folder, C::OldStock, C::NewYear})
                EXPECT_EQ(state(v, company, check), S::Ok) << checkName(check).toStdString();
            EXPECT_EQ(state(v, company, C::OpeningStock),
                      company == 1 ? s.opening : S::NotApplicable);
            EXPECT_EQ(state(v, company, C::NewStock), company == 1 ? s.opening : S::NotApplicable);
            EXPECT_EQ(state(v, company, C::CarryForward),
                      company == 1 ? s.carried : S::NotApplicable);
        }
        // The safety copy belongs to no company, so its result carries company 0 and comes after
        // every company's results.
        ASSERT_EQ(v.checks.back().company, 0);
        EXPECT_EQ(v.checks.back().check, C::SafetyCopy);
        // The check is named after the folder of the safety copy that the run made.
        EXPECT_EQ(v.checks.back().checkName, QFileInfo(host(safetyCopy())).fileName());
        EXPECT_EQ(v.checks.back().state, S::Ok);
    }
}

// An article whose movements net to zero has a stock that cannot be rebuilt from them. The
// OldStock check counts it in its figures instead of reporting a fault.
TEST_F(VerificationTest, ArticlesNettingToZeroAreNotVerifiableNotFaults) {
    from(stages->afterRun);
    const auto notVerifiable = [&] {
        const Verification v = verify({3});
        EXPECT_TRUE(v.clean()) << verificationText(v).toStdString();
        const CheckResult* stock = find(v, 3, VerificationCheck::OldStock);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("([0-9.]+) non verificabili")).match(stock->figures);
        EXPECT_TRUE(m.hasMatch()) << stock->figures.toStdString();
        // The count may carry thousands dots, so "1.234" becomes 1234 before it is read.
        return m.captured(1).remove(u'.').toInt();
    };
    const int before = notVerifiable();
    EXPECT_GE(before, 1); // the sample's ART-ZERO
    // Another one, in two spellings: its stock is whatever it was, never rebuilt.
    test::execSql(oldDb(3), QStringLiteral("INSERT INTO ANAG_ART(CodArt, Giacenza1) VALUES "
                                           "('ZERO-BIS', 42);"
                                           "INSERT INTO MOV_MAG(CodArt, Dep, Qta) VALUES "
                                           "('ZERO-BIS', '01', 4), ('zero-bis', '02', -4);"));
    // The +4 and -4 are written under two spellings of one code but count as a single article. Its
    // stock of 42 is not compared, so the verification stays clean.
    EXPECT_EQ(notVerifiable(), before + 1);
}

// Codes that the engine groups apart but the program takes as one (accented
// letters in another case) are summed together; a code with blanks after it
// finds its article, whose stock holds only the movements of the plain code.
TEST_F(VerificationTest, CodesAreComparedAsTheProgramComparesThem) {
    TempPrefix own; // with the workgroup files the small installation needs
    // The run happens on the fixed day, so the safety copy and the dates agree as in the shared
    // stages.
    clock::set(test::aDayOfTheNewYear());
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    // In depot 01, Caffè has movements of 5 under "CAFFÈ" and 2 under "caffè", 7 in all; its depot
    // 02 movement of 1 does not enter depot 01. "PIPPO  " moves 6 units in depot 01 under a code
    // with trailing blanks.
    test::execSql(oldDb(1), QStringLiteral("INSERT INTO ANAG_ART(CodArt, Giacenza1) VALUES "
                                           "('Caffè', 0), ('PIPPO', 9);"
                                           "INSERT INTO MOV_MAG(CodArt, Dep, Qta) VALUES "
                                           "('CAFFÈ', '01', 5), ('caffè', '01', 2), "
                                           "('caffè', '02', 1), ('PIPPO  ', '01', 6);"));
    test::TestForm form;
    Form_Load(form);
    cmd_Click(form);
    ASSERT_TRUE(form.failures.empty());
    // The run leaves the installation clean, so the single discrepancy found in each case comes
    // only from the column changed here.
    EXPECT_TRUE(verify({1}).clean());

    struct Case {
        const char* code;
        double held; // in depot 01
        const char* expected;
    };
    // As SQLite's own grouping would give them: one spelling's sum; the
    // movements of the code with blanks.
    for (const Case& c : {Case{"Caffè", 5, "7"}, Case{"PIPPO", 6, "0"}}) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromUtf8(c.code);
        // The right stock is read first so it can be restored afterwards, which leaves the next
        // case with a clean installation.
        const QVariant right = test::scalar(
            oldDb(1), QStringLiteral("select Giacenza1 from ANAG_ART where CodArt='%1'").arg(code));
        test::execSql(oldDb(1),
                      QStringLiteral("UPDATE ANAG_ART SET Giacenza1 = %1 WHERE CodArt='%2'")
                          .arg(c.held)
                          .arg(code));
        const Verification v = verify({1});
        // The expected figures are 7 for Caffè, the two spellings together, and 0 for PIPPO, whose
        // plain code has no movements, even though 6 units moved under the code with blanks.
        ASSERT_EQ(v.discrepancies.size(), 1u) << verificationText(v).toStdString();
        EXPECT_EQ(v.discrepancies[0].subject, code);
        EXPECT_EQ(v.discrepancies[0].place, QStringLiteral("01"));
        EXPECT_EQ(v.discrepancies[0].expected, QString::fromUtf8(c.expected));
        EXPECT_EQ(v.discrepancies[0].found, QString::number(c.held));
        test::execSql(oldDb(1),
                      QStringLiteral("UPDATE ANAG_ART SET Giacenza1 = %1 WHERE CodArt='%2'")
                          .arg(right.toDouble())
                          .arg(code));
    }
}

// --- Each kind of fault ------------------------------------------------------------

struct FaultCase {
    const char* name;
    // Called on the case's own copy of the complete stage, before verifying.
    std::function<void()> damage;
    // Company 0 stands for the safety copy, which belongs to no company.
    int company;
    VerificationCheck check;
    QString subject; // contained in the subject of one of its discrepancies
    QString place;   // the beginning of that discrepancy's place
    QString found;   // contained in what it found
    // Every check of the company at fault, when the fault is confined; empty:
    // the database cannot be read well enough to tell.
    std::set<VerificationCheck> faulted;
};

// The number a new row of a counted table takes, and the counter advanced past it.
QString nextNumber(const QString& counter) {
    // A subquery reading the counter from CONTATORI's first row, so an inserted row takes the
    // number that the counter holds.
    return QStringLiteral("(select %1 from CONTATORI order by rowid limit 1)").arg(counter);
}
// The statement starts and ends with ";", so it can be placed between other statements. It adds 1
// to the counter in the row with the lowest rowid.
QString advance(const QString& counter) {
    return QStringLiteral(";UPDATE CONTATORI SET %1 = %1 + 1 WHERE rowid = (select min(rowid) "
                          "from CONTATORI);")
        .arg(counter);
}

// Overwrites the header of the first page of an index: the engine's check finds it.
void corruptIndexPage(const QString& database, const QString& index) {
    // The index's root page number, read from the schema table.
    const int root = test::scalar(database, QStringLiteral("select rootpage from sqlite_master "
                                                           "where name='%1'")
                                                .arg(index))
                         .toInt();
    const int pageSize = test::scalar(database, QStringLiteral("PRAGMA page_size")).toInt();
    // Page 1 carries the database's own file header and is never an index root here.
    ASSERT_GT(root, 1);
    QFile file(host(database));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Pages are numbered from 1, so page 5 with 4096-byte pages starts at offset 16384.
    file.seek(qint64(root - 1) * pageSize);
    // Overwrites the first 12 bytes of the page, where a b-tree page header lies, with 0xFF.
    file.write(QByteArray(12, '\xFF'));
}

// Each case starts from a fresh copy of the complete stage, applies one kind of damage, and must
// be found under the expected check, company and discrepancy. No other check of that company may
// be at fault, and the other company must have no faults.
TEST_F(VerificationTest, EachKindOfFaultIsFoundAndNamed) {
    using C = VerificationCheck;
    const std::vector<FaultCase> cases{
        {"a stock column changed by hand",
         [] {
             test::execSql(oldDb(1), "UPDATE ANAG_ART SET Giacenza3 = 7 WHERE CodArt='ART-CINQUE'");
         },
         1,
         C::OldStock,
         "ART-CINQUE",
         "03",
         "7",
         {C::OldStock}},
        {"a new year stock column changed by hand",
         [] {
             // SQL doubles the quote in O'NEIL. After adding 5, the column holds 15.
             test::execSql(newDb(1),
                           "UPDATE ANAG_ART SET Giacenza1 = Giacenza1 + 5 WHERE CodArt='O''NEIL'");
         },
         1,
         C::NewStock,
         "O'NEIL",
         "01",
         "15",
         {C::NewStock}},
        {"a movement table left with an old year row",
         [] {
             // A VAT movement dated in the old year, left in the new year database.
             test::execSql(newDb(3), "INSERT INTO MOV_IVA(Progr_Mov_Iva, Data_Registrazione) "
                                     "VALUES (0, '" +
                                         kOld + "-06-30')");
         },
         3,
         C::NewYear,
         "MOV_IVA",
         "Data_Registrazione",
         "1 riga non del " + kNew,
         {C::NewYear}},
        {"a document table left with an old year row",
         [] {
             test::execSql(newDb(3), "INSERT INTO T_FATTURE(ID_Documento, Data_Documento) "
                                     "VALUES (99, '" +
                                         kOld + "-05-05')");
         },
         3,
         C::NewYear,
         "T_FATTURE",
         "Data_Documento",
         "1 riga",
         {C::NewYear}},
        {"a blocked article of the old year kept",
         [] {
             // A blocked article of the old year, which the check expects not to find in the new
             // year.
             test::execSql(newDb(3), "INSERT INTO ANAG_ART(CodArt, ArticoloBloccato) VALUES "
                                     "('art-bloccato', 1)");
         },
         3,
         C::NewYear,
         "art-bloccato",
         "ArticoloBloccato",
         "ancora presente",
         {C::NewYear}},
        {"an expired due date kept",
         [] {
             // A due date at the end of the old year, which the check expects to find gone.
             test::execSql(newDb(3),
                           "INSERT INTO SCADENZIARIO(scadenza) VALUES ('" + kOld + "-12-30')");
         },
         3,
         C::NewYear,
         "SCADENZIARIO",
         "scadenza",
         "1 riga",
         {C::NewYear}},
        {"a document counter not reset",
         [] { test::execSql(newDb(3), "UPDATE CONTATORI SET Progr_Fatture = 12"); },
         3,
         C::NewYear,
         "Progr_Fatture",
         "CONTATORI",
         "12",
         {C::NewYear}},
        {"a movement counter advanced without a movement",
         [] { test::execSql(newDb(1), advance("Progr_Mov_Cont")); },
         1,
         C::NewYear,
         "Progr_Mov_Cont",
         "CONTATORI",
         "",
         {C::NewYear}},
        {"an opening movement missing",
         [] {
             // Removing an opening movement also leaves the new stock short, so both checks are
             // expected to fail.
             test::execSql(newDb(1), "DELETE FROM MOV_MAG WHERE TipoMov='RIAPERTURA' AND "
                                     "CodArt='ART-CINQUE' AND Dep='02'");
         },
         1,
         C::OpeningStock,
         "ART-CINQUE",
         "02",
         "nessun movimento",
         {C::OpeningStock, C::NewStock}},
        {"an opening movement doubled",
         [] {
             // The depot 01 opening movement of O'NEIL is copied under the next number, so it
             // appears twice.
             test::execSql(newDb(1),
                           "INSERT INTO MOV_MAG(Progr_Mov_Mag, DataMov, CodArt, Dep, Qta, TipoMov) "
                           "SELECT " +
                               nextNumber("Progr_Mov_Mag") +
                               ", DataMov, CodArt, Dep, Qta, TipoMov FROM MOV_MAG WHERE "
                               "TipoMov='RIAPERTURA' AND CodArt='O''NEIL' AND Dep='01'" +
                               advance("Progr_Mov_Mag"));
         },
         1,
         C::OpeningStock,
         "O'NEIL",
         "01",
         "2 movimenti",
         {C::OpeningStock, C::NewStock}},
        {"an opening movement for a depot without one",
         [] {
             // Depot 03 of ART-CINQUE has no opening movement after the operation, so a single
             // added one is reported.
             test::execSql(newDb(1),
                           "INSERT INTO MOV_MAG(Progr_Mov_Mag, DataMov, CodArt, Dep, Qta, TipoMov) "
                           "VALUES (" +
                               nextNumber("Progr_Mov_Mag") + ", '" + kNew +
                               "-01-01', 'ART-CINQUE', '03', 3, 'RIAPERTURA')" +
                               advance("Progr_Mov_Mag"));
         },
         1,
         C::OpeningStock,
         "ART-CINQUE",
         "03",
         "1 movimento",
         {C::OpeningStock, C::NewStock}},
        {"an open item carried twice",
         [] {
             // A temporary table copies the first accounting row, renumbers it to the counter plus
             // one (the number these rows take, as the later insert shows), and adds it back. The
             // same open item then appears in two rows.
             test::execSql(newDb(1), "CREATE TEMP TABLE riga AS SELECT * FROM MOV_CONT ORDER BY "
                                     "rowid LIMIT 1; UPDATE riga SET progr_mov_cont = " +
                                         nextNumber("Progr_Mov_Cont") +
                                         " + 1; INSERT INTO MOV_CONT SELECT * FROM riga" +
                                         advance("Progr_Mov_Cont"));
         },
         1,
         C::CarryForward,
         "del",
         "partita ",
         "2 righe",
         {C::CarryForward}},
        {"an open item missing",
         [] {
             test::execSql(newDb(1), "DELETE FROM MOV_CONT WHERE rowid = (SELECT min(rowid) FROM "
                                     "MOV_CONT)");
         },
         1,
         C::CarryForward,
         "del",
         "partita ",
         "non riportata",
         {C::CarryForward}},
        {"an item carried that was closed",
         [] {
             // Adds the first closed item of the old year as an open row with a new number. It is
             // reported as closed in the old year.
             const QString attachOld =
                 QStringLiteral("ATTACH '%1' AS vecchio;").arg(host(oldDb(1)));
             test::execSql(newDb(1), attachOld +
                                         "INSERT INTO MOV_CONT SELECT * FROM vecchio.MOV_CONT "
                                         "WHERE Stato_Partita IS NOT NULL ORDER BY rowid LIMIT 1;"
                                         "UPDATE MOV_CONT SET Stato_Partita = NULL, "
                                         "progr_mov_cont = " +
                                         nextNumber("Progr_Mov_Cont") +
                                         " + 1 WHERE rowid = (SELECT max(rowid) FROM MOV_CONT)" +
                                         advance("Progr_Mov_Cont"));
         },
         1,
         C::CarryForward,
         "del",
         "partita ",
         "chiusa nel " + kOld,
         {C::CarryForward}},
        {"a file missing from the new year folder",
         [] {
             // The printout that the run copied into the new year folder is removed, so the folder
             // check finds it missing.
             QFile::remove(host(archive::newYearFolder(test::kDataRoot, 1) + u'\\' + kPrintout));
         },
         1,
         C::Folder,
         kPrintout,
         "",
         "mancante",
         {C::Folder}},
        {"a file of a safety copy changed",
         [] {
             // The safety copy's printout grows by one line, so it no longer agrees with the
             // manifest.
             QFile file(host(safetyCopy() + "\\esercizi\\Azienda_1\\" + kOld + u'\\' + kPrintout));
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("una riga in più\n");
         },
         0,
         C::SafetyCopy,
         "registro.txt",
         QString(),
         "modificato",
         {C::SafetyCopy}},
        {"a safety copy's manifest cut short",
         [] {
             // Half the manifest is kept, which cuts it off in the middle of its contents.
             const QString manifest = safetyCopy() + "\\.riapertura-manifest";
             const QByteArray whole = TempPrefix::readFile(manifest);
             TempPrefix::writeFile(manifest, whole.left(whole.size() / 2));
         },
         0,
         C::SafetyCopy,
         "Copia_dati_",
         ".riapertura-manifest",
         "",
         {C::SafetyCopy}},
        {"a database that fails the integrity check",
         [] { corruptIndexPage(newDb(3), "IX_SCADENZIARIO_scadenza"); },
         3,
         C::Integrity,
         "archivio " + kNew,
         "",
         "",
         {}},
        {"a journal left by an interrupted run",
         [] { TempPrefix::writeFile(newDb(3) + "-journal", QByteArray(512, 'x')); },
         3,
         C::Integrity,
         "archivio " + kNew,
         "",
         "journal",
         {}},
    };
    // Each case gets its own prefix and copy of the stage, so damage never carries over into the
    // next case.
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempPrefix own(false);
        copyTree(stages->complete.path(), own.root());
        c.damage();
        const Verification v = verify();
        const std::string text = verificationText(v).toStdString();
        EXPECT_FALSE(v.clean());
        EXPECT_EQ(state(v, c.company, c.check), CheckResult::State::Fault) << text;
        const auto named =
            std::find_if(v.discrepancies.begin(), v.discrepancies.end(), [&](const Discrepancy& d) {
                return d.company == c.company && d.check == c.check &&
                       d.subject.contains(c.subject) &&
                       (c.place.isEmpty() || d.place.startsWith(c.place)) &&
                       d.found.contains(c.found);
            });
        EXPECT_NE(named, v.discrepancies.end()) << text;
        if (!c.faulted.empty()) {
            // Only compared when the fault is confined; an empty set means the database cannot be
            // read well enough to tell.
            EXPECT_EQ(faulted(v, c.company), c.faulted) << text;
        }
        // The other company is untouched.
        if (c.company != 0) {
            // Faults of the safety copy have no other company to compare with.
            EXPECT_TRUE(faulted(v, c.company == 1 ? 3 : 1).empty()) << text;
        }
    }
}

// Opening a database that has a hot journal would let SQLite roll the journal back into it. The
// check must leave both files byte for byte as they were.
TEST_F(VerificationTest, DatabaseLeftWithAJournalIsNotOpened) {
    from(stages->complete);
    const QByteArray journal(512, 'x');
    TempPrefix::writeFile(newDb(3) + "-journal", journal);
    const QByteArray database = TempPrefix::readFile(newDb(3));
    const Verification v = verify({3});
    EXPECT_EQ(TempPrefix::readFile(newDb(3) + "-journal"), journal);
    EXPECT_EQ(TempPrefix::readFile(newDb(3)), database);
    // Whatever needs the new year cannot be verified: that is no proof of a right one.
    for (VerificationCheck check : {VerificationCheck::Integrity, VerificationCheck::NewYear,
                                    VerificationCheck::CarryForward})
        EXPECT_EQ(state(v, 3, check), CheckResult::State::Fault) << checkName(check).toStdString();
}

// Without a manifest there is nothing to compare the safety copy against. It is shown as not
// applicable with its reason, and the verification stays clean.
TEST_F(VerificationTest, SafetyCopyWithoutManifestIsShownNotReported) {
    from(stages->afterRun);
    ASSERT_TRUE(QFile::remove(host(safetyCopy() + "\\.riapertura-manifest")));
    const Verification v = verify();
    EXPECT_TRUE(v.clean()) << verificationText(v).toStdString();
    ASSERT_EQ(v.checks.back().check, VerificationCheck::SafetyCopy);
    EXPECT_EQ(v.checks.back().state, CheckResult::State::NotApplicable);
    EXPECT_TRUE(v.checks.back().figures.contains(QStringLiteral("senza elenco di controllo")));
}

// --- The new year's own work ------------------------------------------------------------

TEST_F(VerificationTest, WorkDoneInTheNewYearIsCountedNotReported) {
    // Each change of the new year is made together with whatever keeps the rest consistent: the
    // stock lowered by the sale, and the counters advanced past the new rows. The verification
    // therefore finds work to count, but no fault.
    from(stages->complete);
    const QString day = kNew + QStringLiteral("-02-");
    // A sale of the product with its stock, an entry, an invoice with its line
    // and its counter, an article blocked since.
    test::execSql(
        newDb(1),
        "INSERT INTO MOV_MAG(Progr_Mov_Mag, DataMov, CodArt, Dep, Qta, TipoMov) VALUES (" +
            nextNumber("Progr_Mov_Mag") + ", '" + day + "01', 'O''NEIL', '01', -2, 'VENDITA')" +
            advance("Progr_Mov_Mag") +
            "UPDATE ANAG_ART SET Giacenza1 = Giacenza1 - 2 WHERE CodArt='O''NEIL';"
            "INSERT INTO MOV_CONT(progr_mov_cont, Data_Mov_Cont, Tipo_Documento, "
            "Numero_Documento, TipoCliFor, CodCLIFOR, Totale_Mov_Cont) VALUES (" +
            nextNumber("Progr_Mov_Cont") + " + 1, '" + day + "03', 'FT', 1, 'C', '00012', 122)" +
            advance("Progr_Mov_Cont") +
            "INSERT INTO T_FATTURE(ID_Documento, Numero_Documento, Data_Documento) VALUES "
            "(500, 1, '" +
            day +
            "05');"
            "INSERT INTO C_FATTURE(ID_Documento, Riga, CodArt, Qta) VALUES (500, 1, 'O''NEIL', 2);"
            "UPDATE CONTATORI SET Progr_Fatture = 1;"
            "UPDATE ANAG_ART SET ArticoloBloccato = 1 WHERE CodArt='VITE-M6';");
    const Verification v = verify({1});
    EXPECT_TRUE(v.clean()) << verificationText(v).toStdString();
    const CheckResult* opened = find(v, 1, VerificationCheck::NewYear);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->figures.contains("lavoro del " + kNew + ": 5 righe"))
        << opened->figures.toStdString();
    EXPECT_TRUE(opened->figures.contains(QStringLiteral("1 progressivi avanzati")))
        << opened->figures.toStdString();
}

// --- Texts and files -------------------------------------------------------------------

TEST_F(VerificationTest, ResultsReadAsTextAndAsCsvFilesBesideTheLog) {
    // A single fault: ART-CINQUE in depot 03 is expected to hold 3 but is set to 7.
    from(stages->complete);
    test::execSql(oldDb(1), "UPDATE ANAG_ART SET Giacenza3 = 7 WHERE CodArt='ART-CINQUE'");
    const Verification v = verify();

    const QString text = verificationText(v);
    // The marks ✗, ✓ and – stand for a fault, a check passed and a check not applicable; "Riporto
    // partite" is not applicable for company 3.
    EXPECT_TRUE(text.contains(QStringLiteral("Esito: 1 anomalia"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("✗  Giacenze ") + kOld)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("✓  Integrità database"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("–  Riporto partite"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Azienda_1, Giacenze %1: 1 anomalia").arg(kOld)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("ART-CINQUE +03 +3 +7\n"))))
        << text.toStdString();

    const QByteArray checks = verificationCsv(v);
    // The CSV starts with a UTF-8 byte order mark, which is skipped before its lines are split.
    ASSERT_TRUE(checks.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(checks.mid(3)).split(QStringLiteral("\r\n"));
    // Fields are separated by ";" and lines end with CRLF, so splitting gives one empty string
    // after the last line.
    EXPECT_EQ(lines.value(0), QStringLiteral("Azienda;Verifica;Esito;Anomalie;Dettagli"));
    // One line per check and company, and the final line end.
    EXPECT_EQ(lines.size(), qsizetype(v.checks.size()) + 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("Azienda_1;Giacenze %1;anomalie;1;").arg(kOld) +
                               find(v, 1, VerificationCheck::OldStock)->figures));
    const QByteArray faults = discrepanciesCsv(v);
    EXPECT_EQ(QString::fromUtf8(faults.mid(3)),
              QStringLiteral("Azienda;Verifica;Oggetto;Dove;Atteso;Trovato\r\n"
                             "Azienda_1;Giacenze %1;ART-CINQUE;03;3;7\r\n")
                  .arg(kOld));

    // For 10 February at 09:30:05, the name joins the new year, the day as yyyyMMdd and the time
    // as hhmmss.
    const QDateTime made(QDate(kNew.toInt(), 2, 10), QTime(9, 30, 5));
    EXPECT_EQ(verificationFileName(made), "Verifica_" + kNew + "_" + kNew + "0210_093005.csv");
    EXPECT_EQ(discrepanciesFileName(made),
              "Verifica_" + kNew + "_" + kNew + "0210_093005_anomalie.csv");

    // Both files whole beside the log file; a second one of the same second beside them.
    const QString first = writeVerification(v);
    EXPECT_EQ(first, archive::kLogFolder + verificationFileName(v.made));
    EXPECT_EQ(TempPrefix::readFile(first), checks);
    EXPECT_EQ(TempPrefix::readFile(archive::kLogFolder + discrepanciesFileName(v.made)), faults);
    // A second file written in the same second gets "_2" before ".csv"; chopped(4) drops the
    // extension.
    EXPECT_EQ(writeVerification(v), archive::kLogFolder + verificationFileName(v.made).chopped(4) +
                                        QStringLiteral("_2.csv"));
    // A missing log folder is not made for them.
    QDir(host(archive::kLogFolder)).removeRecursively();
    // The write fails with an Error and leaves the missing log folder missing.
    EXPECT_THROW(writeVerification(v), Error);
    EXPECT_FALSE(QFileInfo::exists(host(archive::kLogFolder)));
}

// Changing depot 05 on every article gives more faults than are kept. The check's count keeps them
// all, while the discrepancy list and the text keep only the first kShownDiscrepancies.
TEST_F(VerificationTest, DiscrepanciesKeptAreTheFirstOnesOfEachCheck) {
    from(stages->afterRun);
    // Every restored article of company 3 off in depot 05.
    test::execSql(oldDb(3), "UPDATE ANAG_ART SET Giacenza5 = 1000");
    const Verification v = verify({3});
    const CheckResult* stock = find(v, 3, VerificationCheck::OldStock);
    ASSERT_NE(stock, nullptr);
    EXPECT_GT(stock->faults, kShownDiscrepancies);
    EXPECT_EQ(v.discrepancies.size(), std::size_t(kShownDiscrepancies));
    EXPECT_TRUE(verificationText(v).contains(
        QStringLiteral("le prime %1 di %2 anomalie").arg(kShownDiscrepancies).arg(stock->faults)));
}

// While another instance holds the lock on the data root, verify() reads nothing. It gives no
// results, gives a reason as notVerified, and is not clean.
TEST_F(VerificationTest, NothingIsReadWhileAnotherInstanceHoldsTheDataRoot) {
    from(stages->complete);
    const auto lock = fs::InstanceLock::acquire(test::kDataRoot, QStringLiteral("prova"));
    const Verification v = verify();
    EXPECT_FALSE(v.notVerified.isEmpty());
    EXPECT_TRUE(v.checks.empty());
    EXPECT_FALSE(v.clean());
    EXPECT_TRUE(verificationText(v).contains(QStringLiteral("Verifica non eseguita")));
}

} // namespace
