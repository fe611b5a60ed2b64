#pragma once
// The database layer's glue to SQLite: the engine's failures as Errors,
// statements, and table and column names as the engine reads them.

#include "base/Error.h"

#include <QString>
#include <memory>
#include <sqlite3.h>

namespace riapertura::db::detail {

// ---------------------------------------------------------------- errors

// The engine's description of the last failure on a handle, in Italian.
QString sqliteMessage(sqlite3* db);
// An engine's description in Italian (its fixed texts and usual forms);
// anything else as it is.
QString italianMessage(const QString& message);

// The engine's failure on a handle, as an Error.
Error engineFailure(sqlite3* db, int rc);

[[noreturn]] void fail(sqlite3* db, int rc);

// `why`: what left the object closed, when known (an open that failed).
Error closedError(const QString& why = QString());

// `table`: the table the cursor reads, when it reads one.
Error noCurrentRecord(const QString& table = QString());

Error notUpdatable(const QString& table = QString());

// ---------------------------------------------------------------- statements

struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

Stmt prepare(sqlite3* db, const QString& sql);

void execRaw(sqlite3* db, const char* sql);

// Every row of a table with its row id first, in row id order. A table
// without row ids gives its columns alone, in the order of its primary key.
Stmt rowsInOrder(sqlite3* db, const QString& table);

// A commit or a rollback waits on the disk: a front end takes its events meanwhile.
int execWaiting(sqlite3* db, const char* sql);

void execRawWaiting(sqlite3* db, const char* sql);

// A table or column name as SQLite reads it. Backquotes, because SQLite's
// brackets cannot hold a "]" and a double-quoted name may turn into a text.
QString quoteName(const QString& name);

// A table name as a table command gives it: "[T]]X]" is the table T]X.
QString unbracket(const QString& name);

} // namespace riapertura::db::detail
