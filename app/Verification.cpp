/*
 * Checks, company by company, that a year's reopening left both year databases, the new year
 * folder and the safety copies as they should be, reading the archives without writing to them.
 * verifyInstallation refuses to start when the data folder is missing or another instance holds
 * the lock, then runs verifyCompany for each company and safetyCopy for each copy folder,
 * advancing the progress callback seven times per company and once per copy. Each check fills a
 * Findings, which counts every fault but keeps only the first few as Discrepancy rows, and then
 * adds itself to the shared Verification. The stock figures read from the old year serve both the
 * old stock check and the opening movements check, and whether items were carried forward decides
 * how the new year's check treats earlier accounting rows. verificationText, verificationTable and
 * the two CSV builders render the same Verification, and writeVerification saves the CSV pair
 * beside the log.
 */
#include "Verification.h"

#include "Report.h"

#include "archive/Archive.h"
#include "archive/InstanceLock.h"
#include "base/Clock.h"
#include "base/CodePage.h"
#include "base/Error.h"
#include "base/FileHandle.h"
#include "base/WinPath.h"
#include "db/Db.h"
#include "db/EngineFile.h"
#include "db/Value.h"
#include "files/Folders.h"
#include "files/Manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace riapertura {

namespace {

namespace stdfs = std::filesystem;

// The engine's quick check: every page of every table and index, and every
// record's form, but not each index row against its table, which on the
// largest archives takes six times as long for a fault the program's own
// writes do not make.
const QString kIntegrityPragma = QStringLiteral("PRAGMA quick_check");

// ---------------------------------------------------------------------------
// Texts and numbers

const QLocale& italian() {
    // Built once on first use and shared by every formatter below; the Italian locale groups
    // thousands with a dot and writes decimals with a comma.
    static const QLocale locale(QLocale::Italian);
    return locale;
}

// For example 1234567 comes out as "1.234.567".
QString count(long long n) {
    return italian().toString(n);
}

// The shortest digits that give back the same double, with no fixed number of decimals: 2.5 shows
// as "2,5" and 10 as "10".
QString quantity(double v) {
    return italian().toString(v, 'f', QLocale::FloatingPointShortest);
}

// How a stored value appears in a discrepancy: null as "(vuoto)", a number in the Italian style,
// anything else as its text.
QString shownValue(const Value& v) {
    if (v.isNull())
        return QStringLiteral("(vuoto)");
    if (v.isNumber())
        return quantity(v.toDouble());
    return v.toText();
}

// Sums of the same movements taken in another order may differ in their last digits.
bool sameQuantity(double a, double b) {
    // A relative tolerance of one part in a billion, with a floor of 1 so values near zero are
    // compared absolutely: 1000 and 1000.0000000005 differ by 5e-10, under the limit 1e-6, and
    // count as the same.
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

// Movements that add up to zero, or so near it that the order of the sum
// decides: whether the restoration took them cannot be told.
bool addsUpToZero(double balance, double volume) {
    // The balance is weighed against the volume, the sum of the absolute quantities: a balance of
    // 1e-10 over a volume of 10 is under the limit 1e-8, so that code counts as adding up to zero.
    return std::abs(balance) <= 1e-9 * std::max(1.0, volume);
}

// Blanks at either end removed, as the program trims a code (other white space
// stays). Written here again: a check that shared the restoration's trimming
// could not find a fault in it.
QString withoutBlanks(const QString& text) {
    // Only U+0020 is removed: "  AB C  " gives "AB C", while a tab at either end stays where it
    // is.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

QString newYearStart() {
    // The first day of the new year as ISO text, compared as a string against the stored date
    // columns.
    return archive::newYear() + QStringLiteral("-01-01");
}

// A condition: the date column holds a day of the new year (dates are stored as ISO text).
QString inNewYear(const QString& column) {
    // For a new year N the condition keeps dates from N-01-01 up to, but not including, the first
    // of January of the year after; string comparison works because ISO dates sort as text, and a
    // time stored after the day still falls inside the range.
    return QStringLiteral("(%1 >= '%2' and %1 < '%3-01-01')")
        .arg(column, newYearStart(), QString::number(archive::newYear().toInt() + 1));
}

// Company 0 stands for the installation as a whole; the safety copies' results carry it.
QString companyLabel(int company) {
    return company == 0 ? QStringLiteral("Installazione") : archive::companyKey(company);
}

// ---------------------------------------------------------------------------
// What one check found

class Findings {
public:
    // An empty name takes the check's standard title; safety copies pass their folder name
    // instead, which is what later tells their discrepancies apart in the reports.
    Findings(int company, VerificationCheck check, const QString& name = QString()) {
        result.company = company;
        result.check = check;
        result.checkName = name.isEmpty() ? checkName(check) : name;
    }

    // Every call counts, but only the first kShownDiscrepancies are kept as rows for the reports,
    // so a table with thousands of faults stays small in memory and on screen.
    void fault(const QString& subject, const QString& place, const QString& expected,
               const QString& found) {
        ++result.faults;
        if (shown.size() < std::size_t(kShownDiscrepancies))
            shown.push_back(Discrepancy{result.company, result.check, result.checkName, subject,
                                        place, expected, found});
    }

    // The check could not be made: that is no proof of a right opening.
    void unverifiable(const QString& what, const QString& why) {
        // Counted as a fault as well, so an archive that could not be read can never let its check
        // end as correct.
        fault(what, QString(), QStringLiteral("leggibile"), why);
        figures << QStringLiteral("non verificabile: ") + why;
    }

    void notApplicable(const QString& why) {
        // A fault recorded before or after still wins: addTo looks at the fault count before it
        // looks at this flag.
        applicable = false;
        figures << why;
    }

    // Settles the state, appends the fault count to the figures and moves the result and its kept
    // discrepancies into the verification; each Findings is meant to be added once, at the end of
    // its check.
    void addTo(Verification& v) {
        result.state = result.faults > 0 ? CheckResult::State::Fault
                       : applicable      ? CheckResult::State::Ok
                                         : CheckResult::State::NotApplicable;
        if (result.faults > 0)
            figures << (result.faults == 1 ? QStringLiteral("1 anomalia")
                                           : count(result.faults) + QStringLiteral(" anomalie"));
        result.figures = figures.join(QStringLiteral(", "));
        v.checks.push_back(result);
        v.discrepancies.insert(v.discrepancies.end(), shown.begin(), shown.end());
    }

    CheckResult result;
    QStringList figures;
    std::vector<Discrepancy> shown;
    bool applicable = true;
};

// ---------------------------------------------------------------------------
// A company year database, opened for reading only

// Why a database is left unopened: opening it would write (db::unsettled).
QString leftUnopened(const QString& hostPath) {
    // Asks whether opening would have to settle a file left beside the database, a journal or a
    // WAL log, and gives the reason it stays closed; the empty string means opening may go ahead.
    switch (db::unsettled(hostPath.toStdString())) {
    case db::Unsettled::Journal:
        return QStringLiteral("una lavorazione interrotta ha lasciato il suo journal: il database "
                              "non è stato aperto");
    case db::Unsettled::Log:
        return QStringLiteral("un altro programma ha lasciato il suo registro WAL: il database "
                              "non è stato aperto");
    case db::Unsettled::No:
        break;
    }
    return QString();
}

class YearDb {
public:
    // Tried in order: a missing file, a database that opening would settle, then the connection
    // itself; the first failure is kept in why_ and leaves the database closed for every check
    // that follows.
    YearDb(const QString& root, int company, const QString& year, const QString& workgroup)
        : year_(year), path_(archive::yearDatabase(root, archive::companyKey(company), year)) {
        const QString host = winpath::toHost(path_);
        if (!QFileInfo(host).isFile()) {
            why_ = QStringLiteral("archivio mancante: ") + path_;
            return;
        }
        why_ = leftUnopened(host);
        if (!why_.isEmpty())
            return;
        try {
            connection_.Open(archive::connectionString(path_, workgroup));
        } catch (const Error& e) {
            why_ = e.text();
        }
    }

    // Only an open connection runs statements: callers test this or go through the guard in
    // verifyCompany, which turns a closed database into an unverifiable result.
    bool isOpen() const { return connection_.State() == db::adStateOpen; }
    const QString& why() const { return why_; }
    QString label() const { return QStringLiteral("archivio ") + year_; }

    // Walks the rows of a statement once, forward.
    template <class Each> void rows(const QString& statement, Each each) {
        // A forward-only, read-only recordset; each callback sees the current row, and an Error
        // from the engine leaves through the caller.
        db::Recordset rs;
        rs.Open(statement, connection_, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        for (; !rs.isEOF(); rs.MoveNext())
            each(rs);
    }

    // The first column of the first row; null when there is none.
    Value value(const QString& statement) {
        // Every row of the statement is still walked; only the first one is kept.
        Value v;
        bool first = true;
        rows(statement, [&](const db::Recordset& rs) {
            if (first)
                v = rs.field(rs.fieldNames().value(0));
            first = false;
        });
        return v;
    }

    long long number(const QString& statement) {
        const Value v = value(statement);
        // A null result, as a max() over no rows gives, reads as 0.
        return v.isNull() ? 0 : v.toInteger();
    }

    bool hasTable(const QString& table) {
        // The table names are read once per database and kept lower-cased, so each later lookup
        // ignores letter case without another query.
        if (!tables_) {
            tables_.emplace();
            rows(QStringLiteral("select name from sqlite_master where type='table'"),
                 [&](const db::Recordset& rs) {
                     tables_->insert(rs.field(QStringLiteral("name")).toText().toLower());
                 });
        }
        return tables_->contains(table.toLower());
    }

    // The table's column names as declared; empty when it has none or is missing.
    QStringList columns(const QString& table) {
        if (!hasTable(table))
            return {};
        db::Recordset rs;
        // A query that returns no rows still yields the column names, which is all this needs.
        rs.Open(QStringLiteral("select * from %1 limit 0").arg(archive::quoteIdentifier(table)),
                connection_, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        return rs.fieldNames();
    }

    bool hasColumn(const QString& table, const QString& column) {
        return columns(table).contains(column, Qt::CaseInsensitive);
    }

private:
    QString year_;
    QString path_;
    QString why_;
    db::Connection connection_;
    std::optional<QSet<QString>> tables_;
};

// ---------------------------------------------------------------------------
// Integrity of both databases

Findings integrity(int company, YearDb& oldDb, YearDb& newDb) {
    // Runs the quick check on each database that opened; one that stayed closed is a single fault
    // that carries the reason it stayed closed.
    Findings f(company, VerificationCheck::Integrity);
    int whole = 0;
    for (YearDb* year : {&oldDb, &newDb}) {
        if (!year->isOpen()) {
            f.fault(year->label(), QString(), QStringLiteral("ok"), year->why());
            continue;
        }
        long long problems = 0;
        try {
            year->rows(kIntegrityPragma, [&](const db::Recordset& rs) {
                const QString line = rs.field(rs.fieldNames().value(0)).toText();
                if (line == QLatin1String("ok"))
                    return;
                ++problems;
                f.fault(year->label(), QString(), QStringLiteral("ok"), line);
            });
        } catch (const Error& e) {
            // A failure while the check runs counts against that database as well, so it is not
            // reported as whole.
            ++problems;
            f.fault(year->label(), QString(), QStringLiteral("ok"), e.text());
        }
        if (problems == 0)
            ++whole;
    }
    f.figures << QStringLiteral("%1 database su 2 integri").arg(whole);
    return f;
}

// ---------------------------------------------------------------------------
// The new year folder holds the old year's files

bool isSideFile(const QString& name) {
    // The engine's journal, WAL and shared-memory files, matched by their endings in any letter
    // case.
    return name.endsWith(QLatin1String("-journal"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String("-wal"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String("-shm"), Qt::CaseInsensitive);
}

// Relative paths ("/" between names) of what lies below a folder, folders
// apart, links not followed; sorted. Throws Error when the folder cannot be read.
QStringList filesBelow(const stdfs::path& folder) {
    QStringList files;
    std::error_code ec;
    // Errors go into ec instead of throwing; the loop stops at the first one, and the test after
    // the loop turns it into an Error.
    stdfs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A temporary entry is skipped, and if it is a folder its contents are not entered either.
        if (fs::isTempName(name)) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code kindEc;
        // symlink_status looks at the link itself, so a link to a folder is neither descended nor
        // skipped but listed as an entry of its own.
        if (it->symlink_status(kindEc).type() == stdfs::file_type::directory)
            continue;
        // Paths relative to the walked folder with forward slashes, such as "Sub/a.txt", whatever
        // the host's separator.
        files << QString::fromStdString(it->path().lexically_relative(folder).generic_string());
    }
    if (ec)
        throw fs::errorFrom(ec, fs::shown(folder));
    files.sort();
    return files;
}

// Every file below the old year folder, apart from side files and the database at its top, must
// also lie below the new year folder; a missing new folder is one fault and ends the check.
Findings newYearFolder(int company, const QString& root) {
    Findings f(company, VerificationCheck::Folder);
    const QString oldFolder = archive::oldYearFolder(root, company);
    const QString newFolder = archive::newYearFolder(root, company);
    const stdfs::path oldHost = winpath::toHost(oldFolder).toStdString();
    const stdfs::path newHost = winpath::toHost(newFolder).toStdString();
    std::error_code ec;
    if (!stdfs::is_directory(newHost, ec)) {
        f.fault(newFolder, QString(), QStringLiteral("presente"), QStringLiteral("mancante"));
        return f;
    }
    try {
        // The copy matches names without regard to letter case, as Windows does.
        QSet<QString> present;
        // Lower-cased on both sides, so "Sub/A.TXT" in the new folder answers "sub/a.txt" in the
        // old one.
        for (const QString& file : filesBelow(newHost))
            present.insert(file.toLower());
        long long files = 0;
        for (const QString& file : filesBelow(oldHost)) {
            // The last name alone decides whether an entry is a side file, at any depth; the
            // database is matched on the whole relative path, so only the copy at the folder's top
            // is passed over and a dati.mdb in a subfolder is still expected.
            const QString name = file.section(u'/', -1);
            // The database is the new year's own; side files are never copied.
            if (isSideFile(name) ||
                file.compare(QLatin1String("dati.mdb"), Qt::CaseInsensitive) == 0)
                continue;
            ++files;
            // Each missing file is one fault, shown with backslashes as a Windows path.
            if (!present.contains(file.toLower()))
                f.fault(QString(file).replace(u'/', u'\\'), QString(), QStringLiteral("presente"),
                        QStringLiteral("mancante"));
        }
        f.figures << QStringLiteral("%1 file dell'esercizio %2 oltre al database")
                         .arg(count(files), archive::oldYear());
    } catch (const Error& e) {
        // A folder that cannot be walked makes the whole comparison unverifiable, which still
        // counts as a fault.
        f.unverifiable(oldFolder, e.text());
    }
    return f;
}

// ---------------------------------------------------------------------------
// Stock: the movements' sums per code, and the article rows they belong to

struct CodeEntry {
    // Sums of depots "01" to "05" (slots 1 to 5) of the movements whose code,
    // upper-cased, is this entry's text.
    std::array<double, 6> depot{};
    // Some movement code, trimmed and upper-cased, is this text: the key the
    // restoration looks the article up by. `listed` when one such code's
    // movements do not add up to zero.
    bool key = false;
    bool listed = false;
    // The first article row whose code, upper-cased, is this text.
    qint64 row = -1;
    // The article's code as stored, with its own letter case and blanks, used to name it in
    // discrepancies.
    QString code;
    // The five depot stock columns of that first article row, as stored, in the same slots as
    // depot; slot 0 stays unused.
    std::array<Value, 6> stock;
};

using CodeMap = std::unordered_map<QString, CodeEntry>;

// What the stock checks need from one year, filled by readStock and read by stockCheck and
// openingStock.
struct StockFacts {
    CodeMap codes;
    long long movementsWithoutCode = 0;
    std::vector<const CodeMap::value_type*> articles; // keys with an article row, in row order
};

// Depot d's stock column in ANAG_ART: depot 3 reads Giacenza3.
QString depotColumn(int depot) {
    return QStringLiteral("Giacenza%1").arg(depot);
}

// Two grouped passes: the movements per code (one sort of the table, read in
// table order), then the articles. Codes are compared as the program compares
// them: trimmed, and upper-cased by the product's code page, which SQLite's
// own case folding (A to Z) does not do; the grouping by the engine keeps
// apart what the program takes as one code, so the groups are added here.
StockFacts readStock(YearDb& year) {
    StockFacts facts;
    QString sums;
    std::array<QString, 6> sumName;
    // One conditional sum per depot, named D1 to D5, so a single grouped pass gives every depot's
    // total for each code alongside its balance and volume.
    for (int d = 1; d <= 5; ++d) {
        sumName[std::size_t(d)] = QStringLiteral("D%1").arg(d);
        sums += QStringLiteral(", total(case when Dep='%1' then Qta end) as %2")
                    .arg(archive::depotCode(d), sumName[std::size_t(d)]);
    }
    // Groups by the code exactly as stored, and "not indexed" keeps the engine from grouping
    // through an index. Each group is then folded twice: its depot sums into the entry of its
    // upper-cased code, and its key and listed flags into the entry of that code without blanks.
    year.rows(
        QStringLiteral("select CodArt, count(*) as N, total(Qta) as Saldo, total(abs(Qta)) as "
                       "Volume") +
            sums + QStringLiteral(" from MOV_MAG not indexed group by CodArt"),
        [&](const db::Recordset& rs) {
            const Value code = rs.field(QStringLiteral("CodArt"));
            if (code.isNull()) {
                // Movements with a null code are only counted, never summed or keyed.
                facts.movementsWithoutCode += rs.field(QStringLiteral("N")).toInteger();
                return;
            }
            const QString upper = ucase(code.toText());
            // Codes that differ only in letter case land in one entry and their sums are added;
            // the reference stays valid across the insertion that follows, as unordered_map never
            // moves its elements.
            CodeEntry& sumsOf = facts.codes[upper];
            for (int d = 1; d <= 5; ++d)
                sumsOf.depot[std::size_t(d)] += rs.field(sumName[std::size_t(d)]).toDouble();
            // The trimmed text may name another entry: " ab" and "AB" both mark "AB" as a key,
            // while their depot sums stay apart under " AB" and "AB".
            CodeEntry& key = facts.codes[withoutBlanks(upper)];
            key.key = true;
            // One group whose movements do not cancel out is enough to list the key.
            if (!addsUpToZero(rs.field(QStringLiteral("Saldo")).toDouble(),
                              rs.field(QStringLiteral("Volume")).toDouble()))
                key.listed = true;
        });
    QString columns;
    for (int d = 1; d <= 5; ++d)
        columns += QStringLiteral(", ") + depotColumn(d);
    year.rows(QStringLiteral("select rowid as Riga, CodArt") + columns +
                  QStringLiteral(" from ANAG_ART"),
              [&](const db::Recordset& rs) {
                  const Value code = rs.field(QStringLiteral("CodArt"));
                  if (code.isNull())
                      return;
                  // Articles are looked up by their code upper-cased but not trimmed, and count
                  // only where that text is a key.
                  const auto it = facts.codes.find(ucase(code.toText()));
                  if (it == facts.codes.end() || !it->second.key)
                      return;
                  CodeEntry& e = it->second;
                  const qint64 row = rs.field(QStringLiteral("Riga")).toInteger();
                  // Keeps the lowest rowid, so a duplicated code is judged by its first row
                  // whatever order the rows arrive in.
                  if (e.row >= 0 && e.row < row)
                      return;
                  e.row = row;
                  e.code = code.toText();
                  for (int d = 1; d <= 5; ++d)
                      e.stock[std::size_t(d)] = rs.field(depotColumn(d));
              });
    // Only keys that found an article row go on to be checked, sorted next by that row.
    for (const CodeMap::value_type& entry : facts.codes)
        if (entry.second.key && entry.second.row >= 0)
            facts.articles.push_back(&entry);
    std::sort(facts.articles.begin(), facts.articles.end(),
              [](const auto* a, const auto* b) { return a->second.row < b->second.row; });
    return facts;
}

// Compares the stored stock of each article against the depot sums of its movements; the same
// comparison serves the old year and, after reopening, the new one.
Findings stockCheck(int company, VerificationCheck which, const StockFacts& facts) {
    Findings f(company, which);
    long long verified = 0;
    long long zero = 0;
    long long withoutArticle = 0;
    // Listed codes that no article row carries are only counted in the figures, never reported as
    // faults.
    for (const CodeMap::value_type& entry : facts.codes)
        if (entry.second.key && entry.second.listed && entry.second.row < 0)
            ++withoutArticle;
    for (const CodeMap::value_type* entry : facts.articles) {
        const CodeEntry& e = entry->second;
        // An article whose movements cancel out cannot be judged, so it is counted apart and not
        // compared.
        if (!e.listed) {
            ++zero;
            continue;
        }
        ++verified;
        for (int d = 1; d <= 5; ++d) {
            const Value& held = e.stock[std::size_t(d)];
            const double expected = e.depot[std::size_t(d)];
            // A stock that is null or not a number is a fault in itself; movements summing to 12
            // in depot 01 pass against a stored 12.0000000001 and fail against 11.
            if (!held.isNumber() || !sameQuantity(held.toDouble(), expected))
                f.fault(e.code, archive::depotCode(d), quantity(expected), shownValue(held));
        }
    }
    f.figures << QStringLiteral("%1 articoli verificati").arg(count(verified));
    f.figures << QStringLiteral("%1 non verificabili (movimenti a saldo zero)").arg(count(zero));
    if (withoutArticle > 0)
        f.figures
            << QStringLiteral("%1 codici dei movimenti senza articolo").arg(count(withoutArticle));
    if (facts.movementsWithoutCode > 0)
        f.figures
            << QStringLiteral("%1 movimenti senza codice").arg(count(facts.movementsWithoutCode));
    return f;
}

// ---------------------------------------------------------------------------
// Opening stock movements

struct OpeningGroup {
    QString code;
    QString depot;
    long long movements = 0;
    double quantity = 0;
};

// The unit separator keeps code and depot apart inside one string key, so "A" with depot "BC"
// never meets "AB" with depot "C".
QString openingKey(const QString& key, const QString& depot) {
    return key + u'\x1f' + depot;
}

// For example (1, 5) gives "1 movimento di 5" and (3, 7.5) gives "3 movimenti, in tutto 7,5".
QString movementsText(long long n, double q) {
    return n == 1 ? QStringLiteral("1 movimento di %1").arg(quantity(q))
                  : QStringLiteral("%1 movimenti, in tutto %2").arg(count(n), quantity(q));
}

// Whether the new year holds opening movements: they are what the operation writes.
bool openingApplied(YearDb& newDb) {
    // Any RIAPERTURA movement in the new year counts as the operation having run; a missing
    // MOV_MAG table means it has not.
    return newDb.hasTable(archive::MOV_MAG) &&
           newDb.number(QStringLiteral("select count(*) from MOV_MAG where TipoMov='RIAPERTURA'")) >
               0;
}

// Matches the opening movements written in the new year against the depot 01 and 02 stock of the
// old year's articles, then reports what was not due, movements of another day and repeated
// numbers.
Findings openingStock(int company, const StockFacts& old, YearDb& newDb) {
    Findings f(company, VerificationCheck::OpeningStock);
    std::unordered_map<QString, OpeningGroup> found;
    long long written = 0;
    // Grouped by code and depot as stored; groups that fold to the same trimmed, upper-cased code
    // are added into one OpeningGroup below.
    newDb.rows(QStringLiteral("select CodArt, Dep, count(*) as N, total(Qta) as Qta from MOV_MAG "
                              "where TipoMov='RIAPERTURA' group by CodArt, Dep"),
               [&](const db::Recordset& rs) {
                   const Value code = rs.field(QStringLiteral("CodArt"));
                   const QString depot = joinText(rs.field(QStringLiteral("Dep")));
                   // A null code folds into the empty text; every other code is trimmed and
                   // upper-cased like the article keys it is matched against.
                   OpeningGroup& g = found[openingKey(
                       code.isNull() ? QString() : withoutBlanks(ucase(code.toText())), depot)];
                   // The first spelling met names the group in discrepancies.
                   if (g.code.isEmpty())
                       g.code = code.isNull() ? QStringLiteral("(vuoto)") : code.toText();
                   g.depot = depot;
                   const long long n = rs.field(QStringLiteral("N")).toInteger();
                   g.movements += n;
                   g.quantity += rs.field(QStringLiteral("Qta")).toDouble();
                   written += n;
               });

    // One movement per article with movements in the old year and a stock
    // other than zero in depot "01" or "02" (a null is no stock).
    long long expected = 0;
    for (const CodeMap::value_type* entry : old.articles) {
        const CodeEntry& e = entry->second;
        for (int d = 1; d <= 2; ++d) {
            const Value& held = e.stock[std::size_t(d)];
            if (held.isNull() || (held.isNumber() && held.toDouble() == 0))
                continue;
            // A stored value that is not a number is converted with numericValue and still expects
            // a movement.
            const double carried = held.isNumber() ? held.toDouble() : numericValue(held);
            ++expected;
            const QString depot = archive::depotCode(d);
            // entry->first is the article's trimmed, upper-cased key, the same folding the opening
            // movements' codes went through above.
            const auto it = found.find(openingKey(entry->first, depot));
            if (it == found.end()) {
                f.fault(e.code, depot, movementsText(1, carried),
                        QStringLiteral("nessun movimento"));
                continue;
            }
            const OpeningGroup& g = it->second;
            // Exactly one movement must carry the whole stock: two movements of 3 and 2 against a
            // stock of 5 are a fault even though the total agrees.
            if (g.movements != 1 || !sameQuantity(g.quantity, carried))
                f.fault(e.code, depot, movementsText(1, carried),
                        movementsText(g.movements, g.quantity));
            // Erased once judged, so whatever remains afterwards is only what was not due.
            found.erase(it);
        }
    }
    // What is left was not due: an article without stock there, a depot other
    // than "01" and "02", a code without an article.
    std::vector<const OpeningGroup*> extra;
    for (const auto& [key, g] : found)
        extra.push_back(&g);
    // Sorted by code and then depot, so the report does not follow the hash map's order.
    std::sort(extra.begin(), extra.end(), [](const OpeningGroup* a, const OpeningGroup* b) {
        return a->code != b->code ? a->code < b->code : a->depot < b->depot;
    });
    for (const OpeningGroup* g : extra)
        f.fault(g->code, g->depot, QStringLiteral("nessun movimento"),
                movementsText(g->movements, g->quantity));

    // Every opening movement is a load of 1 January, with a number of its own.
    const long long otherDay = newDb.number(
        QStringLiteral("select count(*) from MOV_MAG where TipoMov='RIAPERTURA' and (DataMov is "
                       "null or substr(DataMov, 1, 10) <> '%1')")
            .arg(newYearStart()));
    // The day is the first ten characters of DataMov, so a time stored after it does not matter,
    // and a null date counts as another day.
    if (otherDay > 0)
        f.fault(archive::MOV_MAG, QStringLiteral("DataMov"),
                QStringLiteral("01/01/") + archive::newYear(),
                QStringLiteral("%1 movimenti di apertura con un'altra data").arg(count(otherDay)));
    // count(distinct) leaves nulls out, so a number used twice and a missing one both raise this:
    // three movements numbered 5, 5 and null give 3 minus 1, that is 2.
    const long long repeated = newDb.number(
        QStringLiteral("select count(*) - count(distinct Progr_Mov_Mag) from MOV_MAG where "
                       "TipoMov='RIAPERTURA'"));
    if (repeated > 0)
        f.fault(archive::MOV_MAG, QStringLiteral("Progr_Mov_Mag"),
                QStringLiteral("un numero per movimento"),
                QStringLiteral("%1 numeri ripetuti o mancanti").arg(count(repeated)));

    f.figures << QStringLiteral("%1 movimenti di apertura, %2 attesi")
                     .arg(count(written), count(expected));
    return f;
}

// ---------------------------------------------------------------------------
// Open items carried forward

// What identifies an item in either year: the fields the carried row keeps
// as they were (the day of its date, the document number as a number, a
// zero total as an unset one), letters compared as the program compares
// them. Kept as 128 bits of a digest: a few hundred thousand items in little memory.
struct ItemKey {
    quint64 a = 0;
    quint64 b = 0;
    bool operator==(const ItemKey& o) const { return a == o.a && b == o.b; }
};
struct ItemKeyHash {
    // Only the first half feeds the hash; equality still compares both halves.
    std::size_t operator()(const ItemKey& k) const { return std::size_t(k.a); }
};

const QStringList& itemFields() {
    // The grouping expressions of itemQuery: the day without its time and a null total taken as 0,
    // so rows that differ only there group together.
    static const QStringList fields{QStringLiteral("ID_PARTITA"),
                                    QStringLiteral("TipoCliFor"),
                                    QStringLiteral("CodCLIFOR"),
                                    QStringLiteral("Tipo_Documento"),
                                    QStringLiteral("Numero_Documento"),
                                    QStringLiteral("substr(Data_Mov_Cont, 1, 10)"),
                                    QStringLiteral("coalesce(Totale_Mov_Cont, 0)"),
                                    QStringLiteral("Sezione")};
    return fields;
}

// The items of MOV_CONT grouped by what identifies them, with their count and amounts.
QString itemQuery(const QString& where) {
    // `where` is a filter, or empty, placed before the grouping; the aliases Giorno and Totale are
    // the names itemKey and itemText read.
    return QStringLiteral("select ID_PARTITA, TipoCliFor, CodCLIFOR, Tipo_Documento, "
                          "Numero_Documento, substr(Data_Mov_Cont, 1, 10) as Giorno, "
                          "coalesce(Totale_Mov_Cont, 0) as Totale, Sezione, count(*) as N, "
                          "total(Imponibile_Mov_Cont) as Imponibile, total(Imposta_Mov_Cont) as "
                          "Imposta from MOV_CONT ") +
           where + QStringLiteral(" group by ") + itemFields().join(QStringLiteral(", "));
}

ItemKey itemKey(const db::Recordset& rs) {
    QByteArray identity;
    // Each field ends with 0x1f so neighbouring fields cannot run together; numbers are written
    // with 17 significant digits so equal values give equal bytes, a field taken as numeric that
    // holds text goes through numericValue first, and other text is upper-cased as the program
    // compares it.
    const auto add = [&](const Value& v, bool numeric) {
        if (v.isNull())
            identity += '\x01'; // apart from every text, the empty one included
        else if (numeric || v.isNumber())
            identity += QByteArray::number(v.isNumber() ? v.toDouble() : numericValue(v), 'g', 17);
        else
            identity += ucase(v.toText()).toUtf8();
        identity += '\x1f';
    };
    // These four identity fields are treated as text, unless the stored value is itself a number.
    for (const char* text : {"ID_PARTITA", "TipoCliFor", "CodCLIFOR", "Tipo_Documento"})
        add(rs.field(QString::fromLatin1(text)), false);
    add(rs.field(QStringLiteral("Numero_Documento")), true);
    add(rs.field(QStringLiteral("Giorno")), false);
    add(rs.field(QStringLiteral("Totale")), true);
    add(rs.field(QStringLiteral("Sezione")), false);
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Blake2b_160);
    // The first 16 of its 20 bytes.
    ItemKey key{};
    // Bytes go in big-endian order: bytes 0 to 7 fill a, bytes 8 to 15 fill b, and the last four
    // are dropped.
    for (qsizetype i = 0; i < digest.size() && i < 16; ++i) {
        quint64& part = i < 8 ? key.a : key.b;
        part = (part << 8) | quint8(digest[i]);
    }
    return key;
}

// An item as a person finds it: document, date, counterpart; and its item identifier.
std::pair<QString, QString> itemText(const db::Recordset& rs) {
    // The day shown as dd/MM/yyyy from its ISO text, or "(senza data)" when it is null.
    const QString day =
        rs.field(QStringLiteral("Giorno")).isNull()
            ? QStringLiteral("(senza data)")
            : QDate::fromString(rs.field(QStringLiteral("Giorno")).toText(), Qt::ISODate)
                  .toString(QStringLiteral("dd/MM/yyyy"));
    const QString subject = QStringLiteral("%1 %2 del %3, %4 %5")
                                .arg(joinText(rs.field(QStringLiteral("Tipo_Documento"))),
                                     shownValue(rs.field(QStringLiteral("Numero_Documento"))), day,
                                     joinText(rs.field(QStringLiteral("TipoCliFor"))),
                                     joinText(rs.field(QStringLiteral("CodCLIFOR"))));
    // Returns the discrepancy's subject, the document line, and its place, "partita" followed by
    // the item identifier.
    return {subject, QStringLiteral("partita ") + joinText(rs.field(QStringLiteral("ID_PARTITA")))};
}

// For example (1, 100, 22) gives "1 riga, imponibile 100, imposta 22".
QString amountsText(long long rows, double taxable, double tax) {
    return QStringLiteral("%1 %2, imponibile %3, imposta %4")
        .arg(count(rows), rows == 1 ? QStringLiteral("riga") : QStringLiteral("righe"),
             quantity(taxable), quantity(tax));
}

struct ItemCount {
    long long open = 0; // in the old year
    double taxable = 0, tax = 0;
    long long carried = 0; // in the new year
    double carriedTaxable = 0, carriedTax = 0;
};

struct CarryOutcome {
    Findings findings;
    bool applied = false;
};

// Sums the old year's open items, those with a null Stato_Partita, per identity, adds the new
// year's rows of the same identity, and faults every identity whose row count or amounts differ;
// new year rows dated before the new year that match no open item are strays.
CarryOutcome carryForward(int company, YearDb& oldDb, YearDb& newDb) {
    CarryOutcome out{Findings(company, VerificationCheck::CarryForward), false};
    Findings& f = out.findings;
    std::unordered_map<ItemKey, ItemCount, ItemKeyHash> items;
    long long open = 0;
    oldDb.rows(itemQuery(QStringLiteral("where Stato_Partita is null")),
               [&](const db::Recordset& rs) {
                   // Open rows identical in every identifying field fold into one count, so two
                   // identical open rows expect two carried rows.
                   ItemCount& c = items[itemKey(rs)];
                   const long long n = rs.field(QStringLiteral("N")).toInteger();
                   c.open += n;
                   c.taxable += rs.field(QStringLiteral("Imponibile")).toDouble();
                   c.tax += rs.field(QStringLiteral("Imposta")).toDouble();
                   open += n;
               });
    // Every row of the new year, whatever its state: a carried item may have
    // been closed since. Rows of an earlier year that match no open item were
    // carried without being open; those of the new year are its own work.
    long long carried = 0;
    long long unmatched = 0;
    std::vector<std::pair<ItemKey, std::pair<QString, QString>>> strays;
    newDb.rows(itemQuery(QString()), [&](const db::Recordset& rs) {
        const ItemKey key = itemKey(rs);
        const long long n = rs.field(QStringLiteral("N")).toInteger();
        const auto it = items.find(key);
        if (it != items.end()) {
            it->second.carried += n;
            it->second.carriedTaxable += rs.field(QStringLiteral("Imponibile")).toDouble();
            it->second.carriedTax += rs.field(QStringLiteral("Imposta")).toDouble();
            carried += n;
            return;
        }
        const Value day = rs.field(QStringLiteral("Giorno"));
        // Rows dated in the new year are that year's own work and are not strays; a row with a
        // null day still is.
        if (!day.isNull() && day.toText() >= newYearStart())
            return;
        unmatched += n;
        // Only the first few strays keep their text and key; the rest are counted and added to the
        // faults below.
        if (strays.size() < std::size_t(kShownDiscrepancies))
            strays.emplace_back(key, itemText(rs));
    });
    // No matching row at all means nothing was carried: the check is then not applicable rather
    // than faulty, and the new year's check judges MOV_CONT on its own.
    out.applied = carried > 0;
    if (!out.applied) {
        f.notApplicable(QStringLiteral("non eseguito (%1 partite aperte nel %2)")
                            .arg(count(open), archive::oldYear()));
        return out;
    }

    // The items at fault, named from a second pass over the old year, made
    // only when there are any.
    std::unordered_set<ItemKey, ItemKeyHash> faulty;
    // An item open with 2 rows but carried with 1, or carried with another taxable or tax total,
    // is faulty; one never carried has carried 0 and fails the same way.
    for (const auto& [key, c] : items)
        if (c.carried != c.open || !sameQuantity(c.carriedTaxable, c.taxable) ||
            !sameQuantity(c.carriedTax, c.tax))
            faulty.insert(key);
    if (!faulty.empty()) {
        // The hash keeps no text, so the old year is read again to name each faulty item; erasing
        // it after the first report gives one line per identity even when rows differing in letter
        // case form two groups of the same key.
        oldDb.rows(itemQuery(QStringLiteral("where Stato_Partita is null")),
                   [&](const db::Recordset& rs) {
                       const ItemKey key = itemKey(rs);
                       if (!faulty.contains(key))
                           return;
                       faulty.erase(key);
                       const ItemCount& c = items.at(key);
                       const auto [subject, place] = itemText(rs);
                       const QString expected = amountsText(c.open, c.taxable, c.tax);
                       const QString found =
                           c.carried == 0 ? QStringLiteral("non riportata")
                                          : amountsText(c.carried, c.carriedTaxable, c.carriedTax);
                       f.fault(subject, place, expected, found);
                   });
    }
    // Rows of an earlier year that no open item explains: closed in the old
    // year, or not there at all.
    if (!strays.empty()) {
        std::unordered_set<ItemKey, ItemKeyHash> closed;
        std::unordered_set<ItemKey, ItemKeyHash> wanted;
        for (const auto& s : strays)
            wanted.insert(s.first);
        // A stray whose identity is among the old year's closed items was closed before it was
        // carried; the rest had no item at all there.
        oldDb.rows(itemQuery(QStringLiteral("where Stato_Partita is not null")),
                   [&](const db::Recordset& rs) {
                       const ItemKey key = itemKey(rs);
                       if (wanted.contains(key))
                           closed.insert(key);
                   });
        for (const auto& [key, text] : strays)
            f.fault(text.first, text.second, QStringLiteral("non riportata"),
                    closed.contains(key)
                        ? QStringLiteral("riportata, ma chiusa nel %1").arg(archive::oldYear())
                        : QStringLiteral("riportata, senza partita aperta nel %1")
                              .arg(archive::oldYear()));
        // Those not shown are counted all the same.
        f.result.faults += unmatched - static_cast<long long>(strays.size());
    }
    f.figures << QStringLiteral("%1 partite aperte nel %2, %3 righe riportate")
                     .arg(count(open), archive::oldYear(), count(carried));
    return out;
}

// ---------------------------------------------------------------------------
// The new year as the initialisation leaves it

// The tables the initialisation empties, with the column that dates a row.
struct DatedTable {
    QString table;
    QString date;
};

// Each movement table with the column that dates its rows, as dateColumn looks it up.
const std::vector<DatedTable>& movementTables() {
    static const std::vector<DatedTable> tables{
        {archive::MOV_MAG, QStringLiteral("DataMov")},
        {archive::MOV_CONT, QStringLiteral("Data_Mov_Cont")},
        {archive::MOV_IVA, QStringLiteral("Data_Registrazione")},
        {archive::MOV_PROVV, QStringLiteral("Data_Mov")},
        {archive::MOV_TRASP, QStringLiteral("Data_Trasporto")}};
    return tables;
}

// The document types' tables the initialisation keeps.
const QStringList& keptDocumentTables() {
    static const QStringList names{QStringLiteral("DISTINTA_BASE"),
                                   QStringLiteral("LISTINO_AUTO_1"),
                                   QStringLiteral("ORDINE_CLIENTE"), QStringLiteral("PREVENTIVI")};
    return names;
}

// Counters the initialisation sets to 0 that number documents: the new
// year's own work may have advanced them.
QStringList documentCounters() {
    // Progr_1 to Progr_20 without Progr_10, plus the eight named ones: 27 counters in all.
    QStringList c{QStringLiteral("Progr_Fatture"),    QStringLiteral("Progr_ddt"),
                  QStringLiteral("Progr_OrdFor"),     QStringLiteral("Progr_Carico_Merce"),
                  QStringLiteral("Progr_Preventivo"), QStringLiteral("Progr_Bolla")};
    for (int n = 1; n <= 20; ++n)
        if (n != 10) // left as it was
            c << QStringLiteral("Progr_%1").arg(n);
    c << QStringLiteral("Codice_Libero") << QStringLiteral("Contatore_Corpo_Documenti");
    return c;
}

// Counters of the movement tables: the number of the next movement
// (Progr_Mov_Mag), of the last one (Progr_Mov_Cont), or either where the
// program writes no movement of that table.
struct MovementCounter {
    QString counter;
    QString table;
    QString number;
    int afterLast; // the counter is the highest number plus this; -1 either 0 or 1
};

const std::vector<MovementCounter>& movementCounters() {
    // With 120 as the highest Progr_Mov_Mag the counter must be 121, with 120 as the highest
    // progr_mov_cont it must be 120, and an IVA counter of either 120 or 121 passes.
    static const std::vector<MovementCounter> counters{
        {QStringLiteral("Progr_Mov_Mag"), archive::MOV_MAG, QStringLiteral("Progr_Mov_Mag"), 1},
        {QStringLiteral("Progr_Mov_Cont"), archive::MOV_CONT, QStringLiteral("progr_mov_cont"), 0},
        {QStringLiteral("Progr_Mov_Iva"), archive::MOV_IVA, QStringLiteral("Progr_Mov_Iva"), -1},
        {QStringLiteral("Progr_Mov_Provv"), archive::MOV_PROVV, QStringLiteral("Progr_Mov_Provv"),
         -1},
        {QStringLiteral("Progr_Mov_Trasp"), archive::MOV_TRASP, QStringLiteral("Progr_Mov_Trasp"),
         -1}};
    return counters;
}

// The date column of a table: the one named, or the first whose name begins with "Data".
QString dateColumn(YearDb& year, const QString& table, const QString& named) {
    // A match ignores letter case but returns the name asked for; the fallback returns the first
    // column whose name starts with "data" in any case, and the empty text when there is none.
    const QStringList columns = year.columns(table);
    if (columns.contains(named, Qt::CaseInsensitive))
        return named;
    for (const QString& c : columns)
        if (c.startsWith(QLatin1String("data"), Qt::CaseInsensitive))
            return c;
    return QString();
}

QString rowsText(long long n) {
    return n == 1 ? QStringLiteral("1 riga") : count(n) + QStringLiteral(" righe");
}

// The document tables of the active document types, as the old year names them.
QStringList documentTables(YearDb& oldDb, YearDb& newDb) {
    // The old year names the active document types; the new one stands in when the old cannot be
    // opened.
    YearDb& year = oldDb.isOpen() ? oldDb : newDb;
    QStringList tables;
    if (!year.hasTable(archive::CAUSALI))
        return tables;
    year.rows(QStringLiteral("select Nome_Tabella_Archiviazione_dati_documento as Tabella from "
                             "CAUSALI where Attivazione_causale <> 0"),
              [&](const db::Recordset& rs) {
                  const Value name = rs.field(QStringLiteral("Tabella"));
                  if (name.isNull())
                      return;
                  QString text = name.toText();
                  // Only white space at the end is removed before comparing.
                  while (!text.isEmpty() && text.back().isSpace())
                      text.chop(1);
                  // Exact names only: "preventivi" is not kept.
                  if (text.isEmpty() || keptDocumentTables().contains(text))
                      return;
                  // Each name gives a head table T_ and a body table C_, each added once even when
                  // another row names it in other letter case.
                  for (const QString& prefix : {QStringLiteral("T_"), QStringLiteral("C_")})
                      if (!tables.contains(prefix + text, Qt::CaseInsensitive))
                          tables << prefix + text;
              });
    return tables;
}

// What the parts of the new year's check count.
struct NewYearTally {
    long long work = 0;    // rows of the new year's own
    long long emptied = 0; // tables verified
    long long blocked = 0;
    long long expired = 0;
    int counters = 0;
};

// For example 3 rows read "3 righe non del" followed by the new year.
QString notOfNewYear(long long rows) {
    return rowsText(rows) + QStringLiteral(" non del ") + archive::newYear();
}

QString onlyNewYearRows() {
    return QStringLiteral("solo righe del %1").arg(archive::newYear());
}

// Movement tables: rows dated in the new year are its work; the opening
// movements and, once carried, the items of earlier years are judged by
// their own checks.
void movementTablesEmptied(Findings& f, NewYearTally& t, YearDb& newDb, bool carried) {
    // Only tables that exist in the new year are counted as verified.
    for (const DatedTable& table : movementTables()) {
        if (!newDb.hasTable(table.table))
            continue;
        ++t.emptied;
        const QString date = dateColumn(newDb, table.table, table.date);
        // Only MOV_MAG holds opening rows; elsewhere the literal 0 makes the opening count always
        // zero.
        const QString opening = table.table == archive::MOV_MAG
                                    ? QStringLiteral("TipoMov='RIAPERTURA'")
                                    : QStringLiteral("0");
        // Without a date column no row can be of the new year, so every row that is not an opening
        // one counts as earlier.
        const QString dated = date.isEmpty() ? QStringLiteral("0") : inNewYear(date);
        long long all = 0, openingRows = 0, ofNewYear = 0;
        // One pass gives three counts; a row that is both an opening one and dated in the new year
        // counts as opening only.
        newDb.rows(QStringLiteral("select count(*) as Righe, count(case when %1 then 1 end) as "
                                  "Apertura, count(case when %1 then null when %2 then 1 end) as "
                                  "Nuove from %3")
                       .arg(opening, dated, archive::quoteIdentifier(table.table)),
                   [&](const db::Recordset& rs) {
                       all = rs.field(QStringLiteral("Righe")).toInteger();
                       openingRows = rs.field(QStringLiteral("Apertura")).toInteger();
                       ofNewYear = rs.field(QStringLiteral("Nuove")).toInteger();
                   });
        t.work += ofNewYear;
        // Earlier rows are what the initialisation should have removed: 100 rows with 30 opening
        // and 60 of the new year leave 10 at fault. Once items were carried, MOV_CONT's earlier
        // rows are the carried ones and are left to the carry check.
        const long long earlier =
            table.table == archive::MOV_CONT && carried ? 0 : all - openingRows - ofNewYear;
        if (earlier > 0)
            f.fault(table.table, date.isEmpty() ? QStringLiteral("(nessuna data)") : date,
                    onlyNewYearRows(), notOfNewYear(earlier));
    }
}

// Document tables of the active document types but the four kept ones; a
// body line belongs to the year of its document.
void documentTablesEmptied(Findings& f, NewYearTally& t, YearDb& oldDb, YearDb& newDb) {
    for (const QString& table : documentTables(oldDb, newDb)) {
        if (!newDb.hasTable(table))
            continue;
        ++t.emptied;
        // The head table of a body table, C_X giving T_X; for a head table it is itself.
        const QString head = QStringLiteral("T_") + table.mid(2);
        QString dated;
        QString place;
        // Head tables are dated by their own date column, body lines by the date of their head
        // through ID_Documento, when both tables have that column.
        if (!table.startsWith(QLatin1String("C_"))) {
            place = dateColumn(newDb, table, QStringLiteral("Data_Documento"));
            if (!place.isEmpty())
                dated = inNewYear(place);
        } else if (newDb.hasTable(head) && newDb.hasColumn(table, QStringLiteral("ID_Documento")) &&
                   newDb.hasColumn(head, QStringLiteral("ID_Documento"))) {
            const QString headDate = dateColumn(newDb, head, QStringLiteral("Data_Documento"));
            if (!headDate.isEmpty()) {
                dated = QStringLiteral("ID_Documento in (select ID_Documento from %1 where %2)")
                            .arg(archive::quoteIdentifier(head), inNewYear(headDate));
                place = head + u'.' + headDate;
            }
        }
        long long all = 0, ofNewYear = 0;
        // With no date known, the condition 0 counts no row as new, so every row of the table is
        // at fault.
        newDb.rows(QStringLiteral("select count(*) as Righe, count(case when %1 then 1 end) as "
                                  "Nuove from %2")
                       .arg(dated.isEmpty() ? QStringLiteral("0") : dated,
                            archive::quoteIdentifier(table)),
                   [&](const db::Recordset& rs) {
                       all = rs.field(QStringLiteral("Righe")).toInteger();
                       ofNewYear = rs.field(QStringLiteral("Nuove")).toInteger();
                   });
        t.work += ofNewYear;
        if (all > ofNewYear)
            f.fault(table, place.isEmpty() ? QStringLiteral("(nessuna data)") : place,
                    onlyNewYearRows(), notOfNewYear(all - ofNewYear));
    }
}

// Those blocked in the old year are gone; one blocked since is the new year's work.
void blockedArticlesGone(Findings& f, NewYearTally& t, YearDb& oldDb, YearDb& newDb) {
    const QString column = QStringLiteral("ArticoloBloccato");
    // Nothing to check when the new archive has no block column.
    if (!newDb.hasColumn(archive::ANAG_ART, column))
        return;
    const QString blockedOnes =
        QStringLiteral("select CodArt from ANAG_ART where ArticoloBloccato <> 0");
    QSet<QString> blockedBefore;
    // With the old year closed or without the column the set stays empty, so every blocked article
    // in the new year counts as its work.
    if (oldDb.isOpen() && oldDb.hasColumn(archive::ANAG_ART, column))
        oldDb.rows(blockedOnes, [&](const db::Recordset& rs) {
            blockedBefore.insert(ucase(joinText(rs.field(QStringLiteral("CodArt")))));
        });
    newDb.rows(blockedOnes, [&](const db::Recordset& rs) {
        const QString code = joinText(rs.field(QStringLiteral("CodArt")));
        // Codes are compared after joinText and upper-casing, so letter case alone does not
        // separate them.
        if (!blockedBefore.contains(ucase(code))) {
            ++t.work;
            return;
        }
        ++t.blocked;
        f.fault(code, column, QStringLiteral("eliminato"),
                QStringLiteral("bloccato nel %1 e ancora presente").arg(archive::oldYear()));
    });
}

// Due dates before 31 December of the old year are gone.
void expiredDueDatesGone(Findings& f, NewYearTally& t, YearDb& newDb) {
    if (!newDb.hasTable(archive::SCADENZIARIO))
        return;
    // A text comparison on ISO dates: a due date on 31 December itself stays, and null dates are
    // never counted.
    t.expired =
        newDb.number(QStringLiteral("select count(*) from SCADENZIARIO where scadenza < '%1-12-31'")
                         .arg(archive::oldYear()));
    if (t.expired > 0)
        f.fault(archive::SCADENZIARIO, QStringLiteral("scadenza"),
                QStringLiteral("nessuna scadenza prima del 31/12/%1").arg(archive::oldYear()),
                rowsText(t.expired));
}

// A movement counter against the movements of its table.
void movementCounter(Findings& f, YearDb& newDb, const MovementCounter& m, const Value& held) {
    long long rows = 0;
    std::optional<double> highest;
    if (newDb.hasTable(m.table)) {
        // Without the number column the highest stays unknown and only the row count decides.
        const bool numbered = newDb.hasColumn(m.table, m.number);
        newDb.rows(
            QStringLiteral("select count(*) as Righe, %1 as Ultimo from %2")
                .arg(numbered ? QStringLiteral("max(%1)").arg(m.number) : QStringLiteral("null"),
                     archive::quoteIdentifier(m.table)),
            [&](const db::Recordset& rs) {
                rows = rs.field(QStringLiteral("Righe")).toInteger();
                const Value last = rs.field(QStringLiteral("Ultimo"));
                if (last.isNumber())
                    highest = last.toDouble();
            });
    }
    QString expected;
    // A counter that is not a number is always a fault; the expected text then depends only on
    // whether the table has rows.
    bool right = held.isNumber();
    // An empty or missing table wants the counter at 0, whatever its rule.
    if (right && rows == 0) {
        expected = QStringLiteral("0");
        right = held.toDouble() == 0;
    } else if (right && highest) {
        const double n = held.toDouble();
        if (m.afterLast >= 0) {
            expected = quantity(*highest + m.afterLast);
            right = n == *highest + m.afterLast;
        } else {
            expected = QStringLiteral("%1 o %2").arg(quantity(*highest), quantity(*highest + 1));
            right = n == *highest || n == *highest + 1;
        }
    } else if (right) {
        // Movements without numbers: any advance is theirs.
        expected = QStringLiteral("0 o più");
        right = held.toDouble() >= 0;
    } else {
        expected = rows == 0 ? QStringLiteral("0") : QStringLiteral("un numero");
    }
    if (!right)
        f.fault(m.counter, archive::CONTATORI, expected, shownValue(held));
}

// The first row of CONTATORI: document counters at 0 unless the new year
// holds work; movement counters advanced only by the movements present.
void countersReset(Findings& f, NewYearTally& t, YearDb& newDb) {
    if (!newDb.hasTable(archive::CONTATORI)) {
        f.fault(archive::CONTATORI, QString(), QStringLiteral("presente"),
                QStringLiteral("mancante"));
        return;
    }
    std::optional<QStringList> names;
    std::vector<Value> first;
    // Only the first row by rowid is judged; names stays unset when the table has no row.
    newDb.rows(QStringLiteral("select * from CONTATORI order by rowid limit 1"),
               [&](const db::Recordset& rs) {
                   names = rs.fieldNames();
                   for (const QString& n : *names)
                       first.push_back(rs.field(n));
               });
    if (!names) {
        f.fault(archive::CONTATORI, QString(), QStringLiteral("una riga"),
                QStringLiteral("nessuna riga"));
        return;
    }
    // Finds a column of that row ignoring letter case; an absent column gives nullopt and is
    // reported as missing.
    const auto counter = [&](const QString& name) -> std::optional<Value> {
        for (qsizetype i = 0; i < names->size(); ++i)
            if (names->at(i).compare(name, Qt::CaseInsensitive) == 0)
                return first[std::size_t(i)];
        return std::nullopt;
    };
    const QString missing = QStringLiteral("colonna mancante");
    long long advancedByWork = 0;
    for (const QString& name : documentCounters()) {
        ++t.counters;
        // A document counter must be 0 unless the new year holds work of its own; with work, a
        // non-zero number is only counted in the figures.
        const std::optional<Value> v = counter(name);
        if (!v)
            f.fault(name, archive::CONTATORI, QStringLiteral("0"), missing);
        else if (!v->isNumber() || (v->toDouble() != 0 && t.work == 0))
            f.fault(name, archive::CONTATORI, QStringLiteral("0"), shownValue(*v));
        else if (v->toDouble() != 0)
            ++advancedByWork;
    }
    // Movement counters are checked against their tables whether or not there is work.
    for (const MovementCounter& m : movementCounters()) {
        ++t.counters;
        if (const std::optional<Value> v = counter(m.counter))
            movementCounter(f, newDb, m, *v);
        else
            f.fault(m.counter, archive::CONTATORI, QStringLiteral("0"), missing);
    }
    if (advancedByWork > 0)
        f.figures << QStringLiteral("%1 progressivi avanzati dal lavoro del %2")
                         .arg(count(advancedByWork), archive::newYear());
}

// Runs the parts in an order that feeds the tally: the emptied tables and blocked articles add to
// the work the document counters depend on.
Findings newYearOpened(int company, YearDb& oldDb, YearDb& newDb, bool carried) {
    Findings f(company, VerificationCheck::NewYear);
    NewYearTally t;
    movementTablesEmptied(f, t, newDb, carried);
    documentTablesEmptied(f, t, oldDb, newDb);
    blockedArticlesGone(f, t, oldDb, newDb);
    expiredDueDatesGone(f, t, newDb);
    // Last: whether a document counter may have moved depends on the work found.
    countersReset(f, t, newDb);
    // The summary goes first among the figures, ahead of any the parts added.
    f.figures.prepend(QStringLiteral("%1 tabelle svuotate, %2 articoli bloccati, %3 scadenze "
                                     "scadute, %4 progressivi verificati")
                          .arg(count(t.emptied), count(t.blocked), count(t.expired))
                          .arg(t.counters));
    f.figures << QStringLiteral("lavoro del %1: %2 (non sono errori)")
                     .arg(archive::newYear(), rowsText(t.work));
    return f;
}

// ---------------------------------------------------------------------------
// Safety copies

bool isSafetyCopyName(const QString& name) {
    // Copia_dati_ followed by eight digits and an optional underscore and number, in any letter
    // case.
    static const QRegularExpression pattern(QStringLiteral("^Copia_dati_[0-9]{8}(_[0-9]+)?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

QStringList safetyCopyNames(const QString& root) {
    const QDir dir(winpath::toHost(root));
    QStringList names;
    // Folders directly below the data root, sorted by name; a root that cannot be listed yields
    // none.
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (isSafetyCopyName(name))
            names << name;
    return names;
}

Findings safetyCopy(const QString& root, const QString& name) {
    // Company 0 and named after the copy folder, so each copy is a result of its own.
    Findings f(0, VerificationCheck::SafetyCopy, name);
    manifest::Check c;
    try {
        // Checks the copy against its control list; an Error reading it is taken as a damaged copy
        // with that reason.
        c = manifest::check(root + name, true);
    } catch (const Error& e) {
        c.state = manifest::State::Damaged;
        c.problem = e.text();
    }
    switch (c.state) {
    case manifest::State::Whole:
        f.figures << QStringLiteral("integra, contenuto verificato");
        break;
    case manifest::State::Absent:
        f.notApplicable(QStringLiteral("senza elenco di controllo (copia di una versione "
                                       "precedente): non verificabile"));
        break;
    case manifest::State::Damaged:
        f.fault(
            name,
            QString::fromUtf8(manifest::kFileName.data(), qsizetype(manifest::kFileName.size())),
            QStringLiteral("leggibile e integro"), c.problem);
        f.figures << manifest::differences(c);
        break;
    case manifest::State::Differs:
        for (const QString& path : c.missing)
            f.fault(path, name, QStringLiteral("presente"), QStringLiteral("mancante"));
        for (const QString& path : c.changed)
            f.fault(path, name, QStringLiteral("come nell'elenco di controllo"),
                    QStringLiteral("modificato"));
        for (const QString& path : c.added)
            f.fault(path, name, QStringLiteral("assente"), QStringLiteral("aggiunto"));
        // The line breaks of the differences become "; " so the figures stay on one line.
        f.figures << manifest::differences(c).replace(QStringLiteral("\r\n"), QStringLiteral("; "));
        break;
    }
    return f;
}

// ---------------------------------------------------------------------------
// One company

constexpr int kStepsPerCompany = 7;

void verifyCompany(Verification& v, const QString& root, const QString& workgroup, int company,
                   const std::function<void()>& step) {
    // Both years are opened up front; each YearDb keeps the reason it stayed closed for the guard
    // below.
    YearDb oldDb(root, company, archive::oldYear(), workgroup);
    YearDb newDb(root, company, archive::newYear(), workgroup);

    Findings integrityFound = integrity(company, oldDb, newDb);
    step();
    Findings folderFound = newYearFolder(company, root);
    step();

    // Each of what follows reads a database: a failure to read is its result,
    // and the reason is returned (empty when it read).
    const auto guarded = [](Findings& f, YearDb& year, const auto& work) {
        // A closed database never runs the work: its reason from opening becomes the check's
        // result, and an Error thrown by the work does the same.
        QString why = year.why();
        if (year.isOpen()) {
            try {
                work();
            } catch (const Error& e) {
                why = e.text();
            }
        }
        if (!why.isEmpty())
            f.unverifiable(year.label(), why);
        return why;
    };

    // Created before the work so a failure has a place to go; the work replaces them when it
    // reads.
    Findings oldStock(company, VerificationCheck::OldStock);
    Findings opening(company, VerificationCheck::OpeningStock);
    Findings newStock(company, VerificationCheck::NewStock);
    {
        std::optional<StockFacts> facts;
        // The stock facts outlive this call because the opening check needs them.
        const QString oldUnread = guarded(oldStock, oldDb, [&] {
            facts = readStock(oldDb);
            oldStock = stockCheck(company, VerificationCheck::OldStock, *facts);
        });
        step();
        bool applied = false;
        // This guard only asks whether openings exist; a failure leaves applied false and a fault
        // in opening.
        guarded(opening, newDb, [&] { applied = openingApplied(newDb); });
        if (applied) {
            if (facts)
                guarded(opening, newDb, [&] { opening = openingStock(company, *facts, newDb); });
            else
                opening.unverifiable(oldDb.label(), oldUnread);
        } else if (opening.result.faults == 0) {
            opening.notApplicable(QStringLiteral("non eseguiti"));
        }
        step();
        // Frees the old year's facts before the new year's are read.
        facts.reset();
        // A closed new database still goes through the guard so its reason is shown; an open one
        // without openings is not applicable.
        if (applied || !newDb.isOpen())
            guarded(newStock, newDb, [&] {
                newStock = stockCheck(company, VerificationCheck::NewStock, readStock(newDb));
            });
        else
            newStock.notApplicable(QStringLiteral("movimenti di apertura non eseguiti"));
        step();
    }

    Findings carryFound(company, VerificationCheck::CarryForward);
    // Without the old year the carried items cannot be told from rows left
    // over: the new year's check leaves them to this one, which says why.
    bool carried = !oldDb.isOpen();
    // carried starts true when the old year is closed, so the new year's check then leaves earlier
    // MOV_CONT rows to this check.
    guarded(carryFound, newDb, [&] {
        if (!oldDb.isOpen()) {
            carryFound.unverifiable(oldDb.label(), oldDb.why());
            return;
        }
        CarryOutcome outcome = carryForward(company, oldDb, newDb);
        carryFound = std::move(outcome.findings);
        carried = outcome.applied;
    });
    step();
    Findings newYearFound(company, VerificationCheck::NewYear);
    guarded(newYearFound, newDb,
            [&] { newYearFound = newYearOpened(company, oldDb, newDb, carried); });
    step();

    // Added in report order, not in the order computed: the new year's check comes before the
    // opening and new stock checks.
    for (Findings* f : {&integrityFound, &folderFound, &oldStock, &newYearFound, &opening,
                        &newStock, &carryFound})
        f->addTo(v);
}

QString mark(CheckResult::State state) {
    switch (state) {
    case CheckResult::State::Ok:
        return QStringLiteral("✓");
    case CheckResult::State::Fault:
        return QStringLiteral("✗");
    case CheckResult::State::NotApplicable:
        break;
    }
    return QStringLiteral("–");
}

QString stateText(CheckResult::State state) {
    switch (state) {
    case CheckResult::State::Ok:
        return QStringLiteral("corretta");
    case CheckResult::State::Fault:
        return QStringLiteral("anomalie");
    case CheckResult::State::NotApplicable:
        break;
    }
    return QStringLiteral("non applicabile");
}

// What `subject` and `place` hold for each check.
std::pair<QString, QString> discrepancyHeaders(VerificationCheck check) {
    switch (check) {
    case VerificationCheck::Integrity:
        return {QStringLiteral("Archivio"), QStringLiteral("Dove")};
    case VerificationCheck::Folder:
    case VerificationCheck::SafetyCopy:
        return {QStringLiteral("File"), QStringLiteral("Cartella")};
    case VerificationCheck::OldStock:
    case VerificationCheck::NewStock:
    case VerificationCheck::OpeningStock:
        return {QStringLiteral("Articolo"), QStringLiteral("Deposito")};
    case VerificationCheck::NewYear:
        return {QStringLiteral("Tabella"), QStringLiteral("Colonna")};
    case VerificationCheck::CarryForward:
        return {QStringLiteral("Movimento"), QStringLiteral("Partita")};
    }
    return {QStringLiteral("Oggetto"), QStringLiteral("Dove")};
}

// Columns padded to their widest cell, two blanks apart.
QStringList aligned(const QList<QStringList>& rows, const QString& indent) {
    // The first pass finds each column's widest cell; rows may have fewer cells than others.
    std::vector<qsizetype> width;
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (width.size() <= std::size_t(c))
                width.push_back(0);
            width[std::size_t(c)] = std::max(width[std::size_t(c)], row[c].size());
        }
    QStringList lines;
    for (const QStringList& row : rows) {
        QStringList padded;
        for (qsizetype c = 0; c < row.size(); ++c)
            padded << row[c].leftJustified(width[std::size_t(c)]);
        // trimmed drops the padding after the last cell together with the indent, which is then
        // put back.
        lines << (indent + padded.join(QStringLiteral("  "))).trimmed().prepend(indent);
    }
    return lines;
}

} // namespace

// SafetyCopy takes the title after the switch.
QString checkName(VerificationCheck check) {
    switch (check) {
    case VerificationCheck::Integrity:
        return QStringLiteral("Integrità database");
    case VerificationCheck::Folder:
        return QStringLiteral("Cartella ") + archive::newYear();
    case VerificationCheck::OldStock:
        return QStringLiteral("Giacenze ") + archive::oldYear();
    case VerificationCheck::NewYear:
        return QStringLiteral("Archivio ") + archive::newYear() + QStringLiteral(" inizializzato");
    case VerificationCheck::OpeningStock:
        return QStringLiteral("Movimenti di apertura");
    case VerificationCheck::NewStock:
        return QStringLiteral("Giacenze ") + archive::newYear();
    case VerificationCheck::CarryForward:
        return QStringLiteral("Riporto partite");
    case VerificationCheck::SafetyCopy:
        break;
    }
    return QStringLiteral("Copie di salvataggio");
}

// True only when the verification ran and no check ended in fault; not applicable results do not
// count against it.
bool Verification::clean() const {
    return notVerified.isEmpty() &&
           std::none_of(checks.begin(), checks.end(),
                        [](const CheckResult& c) { return c.state == CheckResult::State::Fault; });
}

// Every fault counted, shown or not.
long long Verification::faults() const {
    long long n = 0;
    for (const CheckResult& c : checks)
        n += c.faults;
    return n;
}

Verification verifyInstallation(const QString& dataRoot, const QString& workgroup,
                                const std::vector<int>& companies,
                                const std::function<void(int, int)>& progress) {
    Verification v;
    v.dataRoot = dataRoot;
    v.made = clock::now();
    // A missing data folder stops everything, with no checks at all.
    if (!QFileInfo(winpath::toHost(archive::dataFolder(dataRoot))).isDir()) {
        v.notVerified = QStringLiteral("Impossibile trovare il percorso: %1")
                            .arg(archive::dataFolder(dataRoot));
        return v;
    }
    // Another instance at work: its databases are not read under it, where a
    // reader could hold back its commits, and what they hold is not final.
    if (const QString holder = fs::InstanceLock::holder(dataRoot); !holder.isEmpty()) {
        v.notVerified = holder;
        return v;
    }
    // Nothing is written, not even beside a database another tool left in write-ahead mode.
    const db::ReadingOnly reading;
    const QStringList copies = safetyCopyNames(dataRoot);
    // For example 3 companies and 2 copies make 3 × 7 + 2 = 23 steps.
    const int total = int(companies.size()) * kStepsPerCompany + int(copies.size());
    int done = 0;
    // Called once per step; a null progress callback is allowed.
    const auto step = [&] {
        ++done;
        if (progress)
            progress(done, total);
    };
    for (const int company : companies)
        verifyCompany(v, dataRoot, workgroup, company, step);
    for (const QString& name : copies) {
        safetyCopy(dataRoot, name).addTo(v);
        step();
    }
    // No copy at all is reported as not applicable rather than left out.
    if (copies.isEmpty()) {
        Findings none(0, VerificationCheck::SafetyCopy);
        none.notApplicable(QStringLiteral("nessuna copia di salvataggio in ") + dataRoot);
        none.addTo(v);
    }
    return v;
}

QString verificationText(const Verification& v) {
    QStringList out;
    out << QStringLiteral("Verifica della riapertura %1 - %2, eseguita il %3")
               .arg(archive::oldYear(), archive::newYear(),
                    v.made.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
    out << QStringLiteral("Cartella dei dati: %1").arg(archive::dataFolder(v.dataRoot))
        << QStringLiteral("  su questo computer: %1")
               .arg(winpath::toHost(archive::dataFolder(v.dataRoot)));
    // When not verified, the text ends at the reason.
    if (!v.notVerified.isEmpty()) {
        out << QString() << QStringLiteral("Verifica non eseguita: ") + v.notVerified;
        return out.join(u'\n') + u'\n';
    }
    const long long faults = v.faults();
    out << (faults == 0 ? QStringLiteral("Esito: nessuna anomalia")
                        : QStringLiteral("Esito: %1 %2")
                              .arg(count(faults), faults == 1 ? QStringLiteral("anomalia")
                                                              : QStringLiteral("anomalie")));
    // Results of one company are contiguous, so a new company label starts whenever the company
    // changes; -1 matches no company.
    int company = -1;
    QList<QStringList> rows;
    const auto flush = [&] {
        out << aligned(rows, QStringLiteral("  "));
        rows.clear();
    };
    for (const CheckResult& c : v.checks) {
        if (c.company != company) {
            flush();
            company = c.company;
            out << QString() << companyLabel(company);
        }
        // Mark, name and figures, padded into columns per company.
        rows << QStringList{mark(c.state), c.checkName, c.figures};
    }
    flush();

    if (!v.discrepancies.empty()) {
        out << QString() << QStringLiteral("Prime anomalie:");
        for (const CheckResult& c : v.checks) {
            if (c.faults == 0)
                continue;
            QList<QStringList> lines;
            const auto [subject, place] = discrepancyHeaders(c.check);
            lines << QStringList{subject, place, QStringLiteral("Atteso"),
                                 QStringLiteral("Trovato")};
            long long kept = 0;
            // Discrepancies are found by company and check name; safety copies differ by their
            // names.
            for (const Discrepancy& d : v.discrepancies)
                if (d.company == c.company && d.checkName == c.checkName) {
                    lines << QStringList{d.subject, d.place, d.expected, d.found};
                    ++kept;
                }
            // For example 25 kept of 140 reads "le prime 25 di 140 anomalie".
            out << QString()
                << QStringLiteral("  %1, %2: %3")
                       .arg(companyLabel(c.company), c.checkName,
                            kept < c.faults
                                ? QStringLiteral("le prime %1 di %2 anomalie")
                                      .arg(count(kept), count(c.faults))
                                : (c.faults == 1 ? QStringLiteral("1 anomalia")
                                                 : count(c.faults) + QStringLiteral(" anomalie")));
            out << aligned(lines, QStringLiteral("    "));
        }
    }
    return out.join(u'\n') + u'\n';
}

ReportTable verificationTable(const Verification& v, const QString& file, const QString& notSaved) {
    ReportTable table;
    table.title = QStringLiteral("Verifica riapertura");
    table.heading = QStringLiteral("Verifica della riapertura %1 - %2, eseguita il %3\n"
                                   "Cartella dei dati: %4")
                        .arg(archive::oldYear(), archive::newYear(),
                             v.made.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
                             archive::dataFolder(v.dataRoot));
    table.columns = QStringList{QStringLiteral("Azienda"), QStringLiteral("Verifica"),
                                QStringLiteral("Esito"), QStringLiteral("Dati")};
    table.countsAfter = false;
    if (!v.notVerified.isEmpty())
        table.notes << QStringLiteral("Verifica non eseguita: ") + v.notVerified;
    for (const CheckResult& c : v.checks) {
        ReportTable::Row row;
        row.cells =
            QStringList{companyLabel(c.company), c.checkName, stateText(c.state), c.figures};
        row.state = c.state == CheckResult::State::Ok      ? ReportTable::State::Ok
                    : c.state == CheckResult::State::Fault ? ReportTable::State::Errors
                                                           : ReportTable::State::NotApplicable;
        const auto [subject, place] = discrepancyHeaders(c.check);
        for (const Discrepancy& d : v.discrepancies)
            if (d.company == c.company && d.checkName == c.checkName)
                row.details << QStringLiteral("%1 %2, %3 %4: atteso %5, trovato %6")
                                   .arg(subject, d.subject, place.toLower(), d.place, d.expected,
                                        d.found);
        // The trailing note only when some faults were counted but not shown.
        if (c.faults > qsizetype(row.details.size()) && !row.details.isEmpty())
            row.details << QStringLiteral("... le prime %1 di %2 anomalie")
                               .arg(count(row.details.size()), count(c.faults));
        table.rows.push_back(row);
    }
    const long long faults = v.faults();
    if (v.notVerified.isEmpty())
        table.notes << (faults == 0 ? QStringLiteral("Esito: nessuna anomalia")
                                    : QStringLiteral("Esito: %1 anomalie").arg(count(faults)));
    if (!file.isEmpty())
        table.notes << QStringLiteral("Verifica salvata in %1 (su questo computer: %2)")
                           .arg(file, winpath::toHost(file));
    else if (!notSaved.isEmpty())
        table.notes << QStringLiteral("Verifica non salvata: ") + notSaved;
    table.file = file;
    return table;
}

// One row per check, preceded by a not-verified row when the verification did not run.
QByteArray verificationCsv(const Verification& v) {
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("Azienda"), QStringLiteral("Verifica"),
                        QStringLiteral("Esito"), QStringLiteral("Anomalie"),
                        QStringLiteral("Dettagli")};
    if (!v.notVerified.isEmpty())
        rows << QStringList{companyLabel(0), QStringLiteral("Verifica"),
                            QStringLiteral("non eseguita"), QString(), v.notVerified};
    for (const CheckResult& c : v.checks)
        rows << QStringList{companyLabel(c.company), c.checkName, stateText(c.state),
                            QString::number(c.faults), c.figures};
    return csvFile(rows);
}

QByteArray discrepanciesCsv(const Verification& v) {
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("Azienda"), QStringLiteral("Verifica"),
                        QStringLiteral("Oggetto"), QStringLiteral("Dove"),
                        QStringLiteral("Atteso"),  QStringLiteral("Trovato")};
    for (const Discrepancy& d : v.discrepancies)
        rows << QStringList{
            companyLabel(d.company), d.checkName, d.subject, d.place, d.expected, d.found};
    return csvFile(rows);
}

// The new year and the moment of the verification, as in Verifica_N_yyyyMMdd_HHmmss.csv.
QString verificationFileName(const QDateTime& made) {
    return QStringLiteral("Verifica_%1_%2.csv")
        .arg(archive::newYear(), made.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString discrepanciesFileName(const QDateTime& made) {
    // Drops ".csv" and appends "_anomalie.csv", so both files share a base.
    return verificationFileName(made).chopped(4) + QStringLiteral("_anomalie.csv");
}

QString writeVerification(const Verification& v) {
    // Beside the log file only: a missing log folder is not created here. A
    // verification of the same second goes beside the first ("_2", ...).
    const QString name = verificationFileName(v.made).chopped(4);
    QString first;
    QString second;
    // Tries the plain name, then "_2", "_3" and so on until neither file of the pair exists, so
    // the two always share a suffix.
    for (int k = 1;; ++k) {
        const QString base =
            archive::kLogFolder + name + (k == 1 ? QString() : QStringLiteral("_%1").arg(k));
        first = base + QStringLiteral(".csv");
        second = base + QStringLiteral("_anomalie.csv");
        if (!QFileInfo::exists(winpath::toHost(first)) &&
            !QFileInfo::exists(winpath::toHost(second)))
            break;
    }
    // The summary is written before the discrepancies; a failure stops with an Error naming the
    // path, and the first file may already be written.
    for (const auto& [path, bytes] :
         {std::pair{first, verificationCsv(v)}, std::pair{second, discrepanciesCsv(v)}}) {
        try {
            fs::WriteFileWhole(path, bytes);
        } catch (const Error& e) {
            throw Error(err::PathFileAccess,
                        QStringLiteral("Impossibile scrivere la verifica %1: %2")
                            .arg(path, e.description()));
        }
    }
    // Returns the summary file's path.
    return first;
}

} // namespace riapertura
