/*
 * Decides whether a company's new year database already holds work that a run would replace, and
 * builds the question about it. workOf first compares the new year with the fingerprint the run
 * recorded, then with the old year as a plain copy. It reports work only when both comparisons
 * find differences, listing whichever of the two lists is shorter. Errors while reading become an
 * unreadable entry instead of no work. newYearWork keeps the companies whose result holdsWork, and
 * newYearWorkQuestion joins them into the text, one line per company built with tableWorkText.
 */
#include "NewYearGuard.h"

#include "archive/Archive.h"
#include "archive/Fingerprint.h"
#include "base/Error.h"
#include "base/Progress.h"
#include "db/Db.h"
#include "files/Folders.h"

#include <QHash>

#include <algorithm>
#include <optional>

namespace riapertura {

std::optional<long long> rowCount(db::Connection& connection, const QString& table) {
    db::Recordset rs;
    try {
        // The count of a whole table is one step of the engine, which reports
        // no progress: a front end takes its events meanwhile.
        progress::whileWorking([&] {
            rs.Open(QStringLiteral("select count(*) as n from ") + archive::quoteIdentifier(table),
                    connection, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        });
    } catch (const Error& e) {
        // A missing table gives no count. Any other Error reaches the caller.
        if (e.number() == err::TableNotFound)
            return std::nullopt;
        throw;
    }
    // The count is read as a double and truncated to long long.
    return (long long)rs.field(QStringLiteral("n")).toDouble();
}

namespace {

using Change = TableWork::Change;

// The stock columns of ANAG_ART, which the run rebuilds in the old year after
// copying it: a copy whose run stopped before its initialisation differs from
// the old year in these alone.
QStringList stockColumns() {
    QStringList columns;
    // Depots 1 to 5 give five column names.
    for (int depot = 1; depot <= 5; ++depot)
        columns << archive::stockColumn(depot);
    return columns;
}

void sortByTable(std::vector<TableWork>& changes) {
    // The sort is stable, so entries for the same table keep their order.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TableWork& a, const TableWork& b) { return a.table < b.table; });
}

// Every table that differs from the fingerprint the run recorded.
std::vector<TableWork> changesSince(db::Connection& newYear, const fingerprint::Print& print) {
    std::vector<TableWork> changes;
    QHash<QString, const db::TablePrint*> recorded;
    for (const db::TablePrint& t : print.tables)
        recorded.insert(t.table, &t);
    // Each table met in the new year is taken out of recorded. Tables whose row counts agree are
    // hashed only then, as the last test.
    for (const QString& table : db::tables(newYear)) {
        const long long rows = db::rows(newYear, table);
        const db::TablePrint* then = recorded.take(table);
        if (!then)
            changes.push_back({table, rows, Change::Added});
        else if (rows != then->rows)
            changes.push_back({table, rows, Change::Rows});
        else if (db::tablePrint(newYear, table).hash != then->hash)
            changes.push_back({table, rows, Change::Changed});
    }
    // Whatever is still in recorded was not found in the new year. For example, a print of {A,B}
    // against a new year of {A,C} gives C added, B removed, and A compared.
    for (const db::TablePrint& t : print.tables)
        if (recorded.contains(t.table))
            changes.push_back({t.table, 0, Change::Removed});
    sortByTable(changes);
    return changes;
}

// How the new year differs from the old year's plain copy; nothing when it is
// one. Counts first, for every table; rows only when every count agrees, up to
// the first table that differs.
std::vector<TableWork> changesFrom(db::Connection& newYear, db::Connection& oldYear) {
    std::vector<TableWork> changes;
    const QStringList before = db::tables(oldYear);
    QStringList common;
    for (const QString& table : db::tables(newYear)) {
        const long long rows = db::rows(newYear, table);
        if (!before.contains(table)) {
            changes.push_back({table, rows, Change::Added});
            continue;
        }
        // Only tables whose counts match go into common, and a count difference keeps the old
        // year's count for the text.
        if (const long long then = db::rows(oldYear, table); rows != then)
            changes.push_back({table, rows, Change::Rows, then});
        else
            common << table;
    }
    // An old year table is marked removed only when it is neither common nor already listed.
    for (const QString& table : before)
        if (!common.contains(table) &&
            std::none_of(changes.begin(), changes.end(),
                         [&](const TableWork& w) { return w.table == table; }))
            changes.push_back({table, 0, Change::Removed});
    // Rows are compared only when no count differs, and the loop stops at the first differing
    // table. ANAG_ART leaves out the stock columns, which the run rebuilds.
    if (changes.empty()) {
        for (const QString& table : common) {
            const bool articles = table.compare(archive::ANAG_ART, Qt::CaseInsensitive) == 0;
            if (!db::sameRows(newYear, oldYear, table, articles ? stockColumns() : QStringList())) {
                changes.push_back({table, db::rows(newYear, table), Change::Changed});
                break;
            }
        }
    }
    sortByTable(changes);
    return changes;
}

NewYearWork workOf(const QString& dataRoot, const QString& workgroup, int n) {
    // Empty tables and empty unreadable text mean no work.
    NewYearWork work{n, {}, {}};
    const QString key = archive::companyKey(n);
    const QString database = archive::yearDatabase(dataRoot, key, archive::newYear());
    db::Connection newYear;
    newYear.Open(archive::connectionString(database, workgroup));
    std::optional<std::vector<TableWork>> sincePrint;
    if (const std::optional<fingerprint::Print> print =
            fingerprint::recorded(database, key, archive::newYear())) {
        sincePrint = changesSince(newYear, *print);
        // A fingerprint with no differences ends the check without opening the old year.
        if (sincePrint->empty())
            return work;
    }
    // A run that stopped before its initialisation's commit left the plain
    // copy, whatever fingerprint lies beside it.
    db::Connection oldYear;
    oldYear.Open(archive::connectionString(archive::oldYearDatabase(dataRoot, n), workgroup));
    std::vector<TableWork> fromOldYear = changesFrom(newYear, oldYear);
    // A plain copy of the old year holds no work, even when the fingerprint differs. Otherwise the
    // shorter list wins, and a tie keeps the fingerprint's list. For example, 3 changes since the
    // print and 1 from the old year gives the old year's list.
    if (fromOldYear.empty())
        return work;
    // Listed against whichever of the two it is nearer to.
    work.tables = sincePrint && sincePrint->size() <= fromOldYear.size() ? std::move(*sincePrint)
                                                                         : std::move(fromOldYear);
    return work;
}

} // namespace

QString tableWorkText(const TableWork& work) {
    switch (work.change) {
    case Change::Rows:
        break;
    case Change::Changed:
        return QStringLiteral("%1 %2 (righe modificate)").arg(work.table).arg(work.rows);
    case Change::Added:
        return QStringLiteral("%1 %2 (tabella nuova)").arg(work.table).arg(work.rows);
    case Change::Removed:
        return QStringLiteral("%1 (tabella eliminata)").arg(work.table);
    }
    // A non-negative oldYearRows comes from changesFrom and reads, for example, "X 120 (nel <old
    // year>: 100)". Otherwise only the name and count are shown.
    if (work.oldYearRows >= 0)
        return QStringLiteral("%1 %2 (nel %3: %4)")
            .arg(work.table)
            .arg(work.rows)
            .arg(archive::oldYear())
            .arg(work.oldYearRows);
    return QStringLiteral("%1 %2").arg(work.table).arg(work.rows);
}

NewYearWork newYearWorkOf(const QString& dataRoot, const QString& workgroup, int n) {
    try {
        // Because the Error is caught here, one unreadable company does not stop newYearWork from
        // checking the others.
        return workOf(dataRoot, workgroup, n);
    } catch (const Error& e) {
        // What cannot be read cannot be told apart from work.
        return NewYearWork{n, {}, e.text()};
    }
}

std::vector<NewYearWork> newYearWork(const QString& dataRoot, const QString& workgroup,
                                     const std::vector<int>& companies) {
    std::vector<NewYearWork> all;
    for (int n : companies) {
        const QString key = archive::companyKey(n);
        // A company without a new year database is skipped without opening anything.
        if (fs::DirFile(archive::yearDatabase(dataRoot, key, archive::newYear())).isEmpty())
            continue;
        NewYearWork work = newYearWorkOf(dataRoot, workgroup, n);
        if (work.holdsWork())
            all.push_back(std::move(work));
    }
    return all;
}

QString newYearWorkQuestion(const std::vector<NewYearWork>& work) {
    QString text = QStringLiteral("L'esercizio %1 contiene già dei dati in queste aziende:\r\n")
                       .arg(archive::newYear());
    for (const NewYearWork& w : work) {
        text += QStringLiteral("\r\n") + archive::companyKey(w.company) + QStringLiteral(": ");
        // An unreadable company shows its error text in place of its list of tables.
        if (!w.unreadable.isEmpty()) {
            text += QStringLiteral("archivio non leggibile, ") + w.unreadable;
            continue;
        }
        QStringList counts;
        for (const TableWork& table : w.tables)
            counts << tableWorkText(table);
        text += counts.join(QStringLiteral(", "));
    }
    text += QStringLiteral("\r\n\r\nContinuando, i loro archivi %1 saranno sostituiti da una copia "
                           "dell'esercizio %2 e svuotati: questi dati resteranno solo nella copia "
                           "di salvataggio.\r\nSostituire gli archivi %1?")
                .arg(archive::newYear(), archive::oldYear());
    return text;
}

} // namespace riapertura
