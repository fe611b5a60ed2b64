#pragma once
// What the new year archives of the roster hold that a run would replace.
// A run copies the old year over each company's new year and empties it, so
// before anything is written it asks whether the new year already holds
// work. What a completed or interrupted run left is not work: tables that are
// empty (initialised), or that hold the same rows as the old year's (a copy
// not yet initialised, recognised by row count and the sum of row ids).

#include "Db.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace riapertura {

struct NewYearWork {
    int company = 0;
    std::vector<std::pair<QString, long long>> tables; // table, rows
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
