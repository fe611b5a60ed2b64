// The safety copy of the data folder and the new year folders.

#include "Phases.h"
#include "TestEnv.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

using namespace riapertura;
using riapertura::test::TempPrefix;

namespace {

const QString kRoot = test::kDataRoot;

// Joins by plain string concatenation and adds no separator, so every relative path in this file
// is written to follow kRoot directly.
QString at(const QString& relative) {
    return kRoot + relative;
}

// These helpers take Windows-style text below the data root and go through TempPrefix, so every
// file lands under the test's temporary drive prefix rather than on real drives.
void write(const QString& relative, const QByteArray& content) {
    TempPrefix::writeFile(at(relative), content);
}
QByteArray read(const QString& relative) {
    return TempPrefix::readFile(at(relative));
}
bool exists(const QString& relative) {
    return QFileInfo::exists(TempPrefix::host(at(relative)));
}

// Builds company n's database path for the year that archive::oldYear() reports; newDb differs
// only in using archive::newYear(), so the two paths are sibling year folders of one company.
QString oldDb(int n) {
    return QStringLiteral("dati\\esercizi\\Azienda_%1\\%2\\dati.mdb")
        .arg(n)
        .arg(archive::oldYear());
}
QString newDb(int n) {
    return QStringLiteral("dati\\esercizi\\Azienda_%1\\%2\\dati.mdb")
        .arg(n)
        .arg(archive::newYear());
}

// A window that notes, at each pass of its event loop, which new year
// databases exist: the passes come before each company's copy.
class RecordingForm : public test::TestForm {
public:
    // Holds one entry per DoEvents call, listing in ascending order the numbers from 1 to 10 whose
    // new year database exists at that moment.
    std::vector<QStringList> seenAtDoEvents;
    void DoEvents() override {
        // The base call comes first so TestForm's own bookkeeping, such as the doEvents count,
        // still sees every pass.
        TestForm::DoEvents();
        QStringList seen;
        for (int n = 1; n <= 10; ++n) {
            if (exists(newDb(n)))
                seen << QString::number(n);
        }
        seenAtDoEvents.push_back(seen);
    }
};

class FolderPhasesTest : public ::testing::Test {
public:
    // Declared before form, so it is constructed first and destroyed after it.
    TempPrefix prefix{false};
    RecordingForm form;

    void SetUp() override {
        form.DataRoot = kRoot;
        // A fixed instant one second before midnight makes the safety copy's name predictable and
        // shows that only the day goes into it, not the time.
        clock::set(QDateTime(QDate(2024, 1, 5), QTime(23, 59, 59)));
    }
    // Returning the clock to real time keeps the fixed instant from leaking into later tests.
    void TearDown() override { clock::set(std::nullopt); }

    // A roster entry is the old year database path, a '*', then a status; the default upper-case
    // status is the one the phase treats as active.
    void activate(int n, const QString& status = QStringLiteral("ATTIVA")) {
        form.CompanyRoster(n) = archive::oldYearDatabase(kRoot, n) + u'*' + status;
    }
};

// --- Safety copy ------------------------------------------------------------------

TEST_F(FolderPhasesTest, SafetyCopyHoldsTheWholeDataFolder) {
    write(oldDb(1), "db1");
    write(QStringLiteral("dati\\esercizi\\Azienda_3\\2022\\dati.mdb"), "db3-2022");
    // An empty folder, to show that the copy also carries folders with no files in them.
    TempPrefix::mkpath(at(QStringLiteral("dati\\Tmp")));

    phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(kRoot));

    // Named after the day only (5 January 2024, late in the evening), beside "dati".
    EXPECT_EQ(read(QStringLiteral("Copia_dati_05012024\\esercizi\\Azienda_1\\2023\\dati.mdb")),
              "db1");
    EXPECT_EQ(read(QStringLiteral("Copia_dati_05012024\\esercizi\\Azienda_3\\2022\\dati.mdb")),
              "db3-2022");
    EXPECT_TRUE(exists(QStringLiteral("Copia_dati_05012024\\Tmp")));
    // The copy is a sibling of the data folder, never nested inside it.
    EXPECT_FALSE(exists(QStringLiteral("dati\\Copia_dati_05012024")));

    // The progress line is shown and then cleared to an empty string once the copy finishes.
    EXPECT_EQ(
        form.items(),
        (QStringList{QStringLiteral("backup di sicurezza degli archivi in corso..."), QString()}));
    // The busy pointer is switched on and then back off, and the event loop runs exactly once.
    EXPECT_EQ(form.pointerChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(form.doEvents, 1);
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_TRUE(form.failures.empty());
}

TEST_F(FolderPhasesTest, SecondCopyOfTheSameDayGoesBesideTheFirst) {
    write(QStringLiteral("dati\\a.txt"), "first");
    // This file is deleted before the second copy, so its absence from the second folder proves
    // that copy starts fresh rather than merging into the first.
    write(QStringLiteral("dati\\only-first.txt"), "x");
    EXPECT_TRUE(phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(kRoot)));
    EXPECT_EQ(form.SafetyCopyFolder, at(QStringLiteral("Copia_dati_05012024")));

    write(QStringLiteral("dati\\a.txt"), "second");
    QFile::remove(TempPrefix::host(at(QStringLiteral("dati\\only-first.txt"))));
    // An earlier hour of the same day still yields the same day name, so the clash is resolved
    // with a numeric suffix.
    clock::set(QDateTime(QDate(2024, 1, 5), QTime(8, 0)));
    EXPECT_TRUE(phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(kRoot)));
    // Two more runs give suffixes _2 and then _3; SafetyCopyFolder always ends up holding the
    // folder from the latest run.
    EXPECT_TRUE(phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(kRoot)));

    // The first copy of the day still holds the data as they were then.
    EXPECT_EQ(read(QStringLiteral("Copia_dati_05012024\\a.txt")), "first");
    EXPECT_EQ(read(QStringLiteral("Copia_dati_05012024\\only-first.txt")), "x");
    EXPECT_EQ(read(QStringLiteral("Copia_dati_05012024_2\\a.txt")), "second");
    EXPECT_FALSE(QFileInfo::exists(
        TempPrefix::host(at(QStringLiteral("Copia_dati_05012024_2\\only-first.txt")))));
    EXPECT_EQ(read(QStringLiteral("Copia_dati_05012024_3\\a.txt")), "second");
    EXPECT_EQ(form.SafetyCopyFolder, at(QStringLiteral("Copia_dati_05012024_3")));
    // The progress items list the destination path in lower case.
    EXPECT_TRUE(form.items().contains(
        (QStringLiteral("copia di salvataggio in ") + at(QStringLiteral("Copia_dati_05012024_3")))
            .toLower()));

    // A later day gets a folder of its own; the earlier one is left alone.
    write(QStringLiteral("dati\\a.txt"), "third");
    clock::set(QDateTime(QDate(2024, 11, 30), QTime(9, 0)));
    phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(kRoot));
    EXPECT_EQ(read(QStringLiteral("Copia_dati_30112024\\a.txt")), "third");
    EXPECT_EQ(read(QStringLiteral("Copia_dati_05012024\\a.txt")), "first");
    EXPECT_TRUE(form.boxes.empty());
}

TEST_F(FolderPhasesTest, MissingDataFolderShowsTheFolderServiceError) {
    // Only the root exists, so the data folder to copy is missing.
    TempPrefix::mkpath(kRoot);
    phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(kRoot));

    ASSERT_EQ(form.boxes.size(), 1u);
    // The message is built as error number, description in parentheses, procedure, then form; here
    // the number is 76, which is err::PathNotFound.
    EXPECT_EQ(form.boxes[0].text,
              QStringLiteral("Error 76 (Impossibile trovare il percorso: %1) in procedure "
                             "COPIO_CARTELLA of Form frmRiapri")
                  .arg(archive::dataFolder(kRoot)));
    EXPECT_EQ(form.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(form.boxes[0].icon, MsgIcon::None);
    EXPECT_EQ(form.boxes[0].title, QString());
    // The progress line is not cleared and the pointer stays busy.
    EXPECT_EQ(form.caption(Control::lblArt),
              QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO..."));
    // Only the switch to busy is recorded: on this failure the pointer is never restored.
    EXPECT_EQ(form.pointerChanges, std::vector<bool>{true});
    ASSERT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(form.failures[0].number, err::PathNotFound);
    EXPECT_FALSE(exists(QStringLiteral("Copia_dati_05012024")));
}

// --- New year folders ---------------------------------------------------------------

TEST_F(FolderPhasesTest, CopiesActiveCompaniesInOrder) {
    // Four companies, each with a database and a nested file, so the test can check that whole
    // folder trees are copied.
    for (int n : {1, 2, 3, 10}) {
        write(oldDb(n), "db" + QByteArray::number(n));
        write(QStringLiteral("dati\\esercizi\\Azienda_%1\\2023\\sub\\f.txt").arg(n), "f");
    }
    activate(1);
    activate(3);
    activate(10);
    // The status comparison is case-sensitive, so company 2 is not active and gets no new year
    // folder.
    activate(2, QStringLiteral("attiva")); // letter case counts

    phases::CREO_NUOVO_ANNO(form);

    for (int n : {1, 3, 10}) {
        EXPECT_EQ(TempPrefix::readFile(at(newDb(n))), "db" + QByteArray::number(n)) << n;
        EXPECT_TRUE(exists(QStringLiteral("dati\\esercizi\\Azienda_%1\\2024\\sub\\f.txt").arg(n)));
    }
    EXPECT_FALSE(exists(QStringLiteral("dati\\esercizi\\Azienda_2\\2024")));
    // The new year folder is the sibling of the old one, whatever the spelling.
    EXPECT_EQ(QDir(TempPrefix::host(at(QStringLiteral("dati\\esercizi\\Azienda_1"))))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("2023"), QStringLiteral("2024")}));
    // No second, differently spelled folder appears beside "esercizi".
    EXPECT_EQ(QDir(TempPrefix::host(at(QStringLiteral("dati"))))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("esercizi")});

    // One pass of the event loop before each copy, company 1 first, entry 10 visited.
    ASSERT_EQ(form.seenAtDoEvents.size(), 3u);
    EXPECT_EQ(form.seenAtDoEvents[0], QStringList());
    EXPECT_EQ(form.seenAtDoEvents[1], QStringList{QStringLiteral("1")});
    EXPECT_EQ(form.seenAtDoEvents[2], (QStringList{QStringLiteral("1"), QStringLiteral("3")}));

    EXPECT_EQ(form.items(),
              (QStringList{QStringLiteral("creazione nuovi archivi in corso..."), QString()}));
    EXPECT_EQ(form.pointerChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_TRUE(form.failures.empty());
}

// A second run copies over an existing new year folder: files present in both are replaced, and
// files found only in the new year are kept.
TEST_F(FolderPhasesTest, SecondRunReplacesTheNewYearDatabase) {
    write(oldDb(1), "old");
    activate(1);
    phases::CREO_NUOVO_ANNO(form);
    write(newDb(1), "initialised");
    write(QStringLiteral("dati\\esercizi\\Azienda_1\\2024\\only-new.txt"), "stays");

    phases::CREO_NUOVO_ANNO(form);
    EXPECT_EQ(read(newDb(1)), "old");
    EXPECT_EQ(read(QStringLiteral("dati\\esercizi\\Azienda_1\\2024\\only-new.txt")), "stays");
    EXPECT_TRUE(form.boxes.empty());
}

TEST_F(FolderPhasesTest, VanishedOldYearFolderIsSkippedSilently) {
    write(oldDb(3), "db3");
    // Company 1 is in the roster, but no old year folder exists for it.
    activate(1); // its folder was never there
    activate(3);
    phases::CREO_NUOVO_ANNO(form);
    EXPECT_FALSE(exists(QStringLiteral("dati\\esercizi\\Azienda_1\\2024")));
    EXPECT_EQ(read(newDb(3)), "db3");
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_TRUE(form.failures.empty());
    // Skipping it is not a failure: the caption is cleared and the pointer restored, just as on
    // success.
    EXPECT_EQ(form.caption(Control::lblArt), QString());
    EXPECT_EQ(form.pointerChanges, (std::vector<bool>{true, false}));
}

TEST_F(FolderPhasesTest, OtherFailuresEndThePhaseWithAMessage) {
    struct Case {
        const char* what;
        std::function<void(FolderPhasesTest&)> arrange;
        // Zero means the exact number is not checked; only that it is not 76.
        long number; // 0: any number but 76
    };
    const std::vector<Case> cases = {
        {"an entry without a second field",
         [](FolderPhasesTest& t) { t.form.CompanyRoster(2) = archive::oldYearDatabase(kRoot, 2); },
         err::SubscriptOutOfRange},
        {"a folder in the way of the new year database",
         [](FolderPhasesTest& t) {
             write(oldDb(2), "db2");
             // A folder sits where the new year database file should go, so the copy cannot write
             // it.
             TempPrefix::mkpath(at(newDb(2)));
             t.activate(2);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a TempPrefix of its own that lives for one pass of the loop.
        TempPrefix own(false);
        // The form is shared by all cases, so its roster and recorded outcomes are reset before
        // each one.
        form.roster = {};
        form.boxes.clear();
        form.failures.clear();
        form.pointerChanges.clear();
        write(oldDb(1), "db1");
        write(oldDb(3), "db3");
        activate(1);
        activate(3);
        c.arrange(*this);

        phases::CREO_NUOVO_ANNO(form);

        // Company 1 is copied before company 2 fails, and company 3 is never reached: the phase
        // stops at the first failure.
        EXPECT_EQ(read(newDb(1)), "db1");
        EXPECT_FALSE(
            exists(QStringLiteral("dati\\esercizi\\Azienda_3\\2024"))); // after the failure
        ASSERT_EQ(form.boxes.size(), 1u);
        ASSERT_EQ(form.failures.size(), 1u);
        const long number = form.failures[0].number;
        if (c.number) {
            EXPECT_EQ(number, c.number);
        }
        // Number 76 is the one that gets skipped silently, so a message box here must carry some
        // other number.
        EXPECT_NE(number, err::PathNotFound);
        EXPECT_TRUE(form.boxes[0].text.startsWith(QStringLiteral("Error %1 (").arg(number)));
        EXPECT_TRUE(form.boxes[0].text.endsWith(
            QStringLiteral(") in procedure CREO_NUOVO_ANNO of Form frmRiapri")));
        EXPECT_EQ(form.boxes[0].icon, MsgIcon::None);
        EXPECT_EQ(form.caption(Control::lblArt),
                  QStringLiteral("CREAZIONE NUOVI ARCHIVI IN CORSO..."));
        // As with the safety copy failure, the caption stays and the pointer is left busy.
        EXPECT_EQ(form.pointerChanges, std::vector<bool>{true});
    }
}

} // namespace
