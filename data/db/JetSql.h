#pragma once
// Rewrites a statement of the Jet dialect into SQLite's, on tokens: quoted
// texts ('...' and "...") and bracketed names ([...]) are never looked into.
//
//   delete * from T              -> delete from T
//   select [distinct] top N ...  -> select [distinct] ... limit N
//   #m/d/yyyy[ hh:mm[:ss]]#      -> '2023-12-31[ hh:mm:ss]' (the stored date form)
//   true / false (bare words)    -> 1 / 0
//   "text"                       -> 'text' (Jet reads double quotes as a text literal)

#include <QString>

namespace riapertura::jetsql {

// Throws err::SyntaxError on an unterminated literal or an invalid date literal.
QString rewrite(const QString& statement);

// When `sql` (SQLite dialect) is "select <columns> from <one table> [where ...]
// [order by ...] [limit ...]" without distinct, grouping, aggregates, joins or
// an alias, returns the table name (brackets removed) and sets `withRowid` to
// the statement with "rowid AS __rowid__" first in its column list, so that
// its rows can be written back. Otherwise returns an empty string.
QString singleTableSelect(const QString& sql, QString* withRowid);

} // namespace riapertura::jetsql
