#pragma once
// Column kinds and the conversion of values between the engine and fields.

#include "Value.h"

#include <QString>

struct sqlite3_stmt;

namespace riapertura::db::detail {

enum class ColKind { Any, Date, Boolean, Integer, Number, Text };

struct ColType {
    ColKind kind = ColKind::Any;
    int maxLength = 0; // texts: 0 = no limit
};

// The kind of a column by its declared type (null: none declared).
ColType columnType(const char* declared);

// A column of a result row as a field value, by the column's declared kind.
Value readColumn(sqlite3_stmt* stmt, int i, ColKind kind);

// Binds a value for storing into a column of the given type; a value the
// column does not accept is refused with err::DataTypeMismatch, naming the
// table (when known) and the column.
void bindForColumn(sqlite3_stmt* stmt, int index, const Value& v, const ColType& type,
                   const QString& table, const QString& column);

} // namespace riapertura::db::detail
