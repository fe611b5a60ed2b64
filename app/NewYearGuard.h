#pragma once
// What the new year archives of the roster hold that a run would replace.
// A run copies the old year over each company's new year and empties it, so
// before anything is written it asks whether the new year already holds
// work. What a completed or interrupted run left is not work:
// - a new year equal, table by table, to the fingerprint its run recorded
//   when it initialised it (Fingerprint.h);
// - a new year still the old year's plain copy: every table with the same
//   rows as the old year's, ANAG_ART apart from its stock columns, which the
//   run rebuilds in the old year after copying it.
// Anything else is work, every table included: new or changed articles,
// prices, orders and quotes, due dates. A new year without a fingerprint
// (initialised by an earlier version) that is no plain copy is work.
//
// The work is listed per table: against the fingerprint, every table that
// differs; against the old year (no fingerprint), the tables whose row counts
// differ or, when all counts agree, the first table whose rows differ.

#include "db/Db.h"

#include <QString>
#include <optional>
#include <vector>

namespace riapertura {

// One table of a new year that differs from what a run left.
struct TableWork {
    enum class Change {
        Rows,    // another number of rows
        Changed, // as many rows, not the same
        Added,   // a table the run did not leave
        Removed, // a table the run left, gone
    };
    QString table;
    long long rows = 0; // rows now
    Change change = Change::Rows;
    long long oldYearRows = -1; // compared with the old year: its rows
};

// "MOV_MAG 50", "MOV_MAG 0 (nel 2023: 8)", "ANAG_ART 4 (righe modificate)", ...
QString tableWorkText(const TableWork& work);

struct NewYearWork {
    int company = 0;
    std::vector<TableWork> tables;
    QString unreadable; // why the new year could not be read (it counts as work)
    bool holdsWork() const { return !tables.empty() || !unreadable.isEmpty(); }
};

// What the new year database of company n holds (it must exist).
NewYearWork newYearWorkOf(const QString& dataRoot, const QString& workgroup, int n);

// Rows of a table; nothing for a missing table. Other failures are thrown.
std::optional<long long> rowCount(db::Connection& connection, const QString& table);

// The companies among `companies` whose new year database holds work.
std::vector<NewYearWork> newYearWork(const QString& dataRoot, const QString& workgroup,
                                     const std::vector<int>& companies);

// The question of the run, listing the companies and their counts.
QString newYearWorkQuestion(const std::vector<NewYearWork>& work);

} // namespace riapertura
