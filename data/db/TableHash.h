#pragma once
// What a table holds, in brief: its row count and a hash of its rows in row id
// order (libsodium's BLAKE2b over the column names and every value with its
// type), as the connection sees them (its uncommitted changes included).
// Tables are those of the database's schema, the engine's own ("sqlite_...")
// apart. Every failure is an Error.

#include "db/Db.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace riapertura::db {

constexpr std::size_t kTableHashBytes = 32;

struct TablePrint {
    QString table;
    long long rows = 0;
    QByteArray hash; // kTableHashBytes
    bool operator==(const TablePrint&) const = default;
};

// The tables of the database behind the connection, sorted by name.
QStringList tables(Connection& connection);

// Rows of a table, counted by the engine.
long long rows(Connection& connection, const QString& table);

// One table's rows and hash, in one pass over its rows.
TablePrint tablePrint(Connection& connection, const QString& table);

} // namespace riapertura::db
