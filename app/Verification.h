#pragma once
// The verification of a finished opening: it reads the archives and the
// safety copies, never writes them, and says per company whether each piece
// of the opening is right. Every figure is recomputed here with queries of
// its own, in one grouped pass per table: the phases that did the work are
// not called, so a fault of theirs cannot hide itself.
//
// What it checks, per company that has both years:
//   - both databases pass the engine's integrity check;
//   - the new year folder holds every file of the old year folder;
//   - the old year's stock columns equal the sums of its movements per depot;
//   - the new year holds no old year row in the tables the opening empties,
//     no blocked article of the old year, no expired due date, and counters
//     that only the rows present have advanced (work done since in the new
//     year is counted and shown, never a fault);
//   - when the opening stock movements were written: one movement per
//     article and depot "01"/"02" carrying the old year's stock, and the new
//     year's stock columns equal the sums of its movements;
//   - when the open items were carried: every open item of the old year once
//     in the new year with the same amounts, nothing carried that was not open;
// and, for the installation, each safety copy against its manifest.
//
// The databases are opened so that nothing is written beside them, not even
// a write-ahead log's side file (db::ReadingOnly); a database left with a
// journal by an interrupted run is not opened at all, and says so.

#include "Report.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

namespace riapertura {

enum class VerificationCheck {
    Integrity,    // the engine's integrity check of both databases
    Folder,       // the new year folder holds the old year's files
    OldStock,     // old year stock columns against its movements
    NewYear,      // the new year as the initialisation leaves it
    OpeningStock, // opening movements of depots "01" and "02"
    NewStock,     // new year stock columns against its movements
    CarryForward, // open items carried into the new year
    SafetyCopy,   // a safety copy against its manifest (the installation)
};

// The check's short Italian name, as shown ("Giacenze 2023").
QString checkName(VerificationCheck check);

// One thing found wrong. `subject` is what is wrong (an article code, a
// table, a file, an item), `place` where (a depot, a column, a database).
struct Discrepancy {
    int company = 0; // 0: the installation
    VerificationCheck check = VerificationCheck::Integrity;
    QString checkName; // as in CheckResult
    QString subject;
    QString place;
    QString expected;
    QString found;
};

struct CheckResult {
    enum class State { Ok, Fault, NotApplicable };
    int company = 0; // 0: the installation
    VerificationCheck check = VerificationCheck::Integrity;
    QString checkName; // checkName(check); for a safety copy, with the copy's name
    State state = State::Ok;
    QString figures; // "2.997 articoli verificati, 3 non verificabili"
    long long faults = 0;
};

// Discrepancies kept per check and company: the first ones met.
inline constexpr int kShownDiscrepancies = 20;

struct Verification {
    QString dataRoot;
    QDateTime made;
    // Why nothing could be verified (another instance at work on the data
    // root); empty when the checks ran.
    QString notVerified;
    std::vector<CheckResult> checks;
    std::vector<Discrepancy> discrepancies;
    bool clean() const; // every check Ok or not applicable, and the checks ran
    long long faults() const;
};

// Verifies the companies given (those with both years) and the safety copies
// below the data root. Reads only. `progress` is told how many of the steps
// are done. Failures to read are results (a check at fault that says why),
// never exceptions.
Verification verifyInstallation(const QString& dataRoot, const QString& workgroup,
                                const std::vector<int>& companies,
                                const std::function<void(int done, int total)>& progress = {});

// The table for a terminal or a dialog: per company each check with its mark
// (✓ right, ✗ at fault, – not applicable) and its figures, then the first
// discrepancies.
QString verificationText(const Verification& verification);

// The result as a table for the window: a row per check and company with its
// figures, the first discrepancies under it; `file` is where it was saved,
// `notSaved` why it was not.
ReportTable verificationTable(const Verification& verification, const QString& file,
                              const QString& notSaved);

// One row per check and company; ";" separated, UTF-8 with a byte order mark.
QByteArray verificationCsv(const Verification& verification);
// One row per discrepancy kept.
QByteArray discrepanciesCsv(const Verification& verification);

// "Verifica_{new year}_{yyyyMMdd_HHmmss}.csv" and the discrepancies'
// "Verifica_{new year}_{yyyyMMdd_HHmmss}_anomalie.csv".
QString verificationFileName(const QDateTime& made);
QString discrepanciesFileName(const QDateTime& made);

// Writes both files beside the log file, each whole or not at all (a missing
// log folder is not created); returns the Windows path of the first. Throws
// Error when either cannot be written.
QString writeVerification(const Verification& verification);

} // namespace riapertura
