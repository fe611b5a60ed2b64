#pragma once
// Column kinds and the conversion of values between the engine and fields.

#include "db/Value.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct sqlite3_stmt;
struct sqlite3_mutex;

namespace riapertura::db::detail {

enum class ColKind { Any, Date, Boolean, Integer, Number, Text };

struct ColType {
    ColKind kind = ColKind::Any;
    int maxLength = 0; // texts: 0 = no limit
};

// The kind of a column by its declared type (null: none declared).
ColType columnType(const char* declared);

// A column of a result row as a field value, by the column's declared kind.
// The caller holds the handle's lock (HandleLock) for the whole row.
Value readColumn(sqlite3_stmt* stmt, int i, ColKind kind);

// The handle's lock, taken once for a row's columns, read or bound: each
// engine call would otherwise take and release it (three or four per column
// read). Calls made while it is held take it again at the cost of a count.
class HandleLock {
public:
    explicit HandleLock(sqlite3_stmt* stmt);
    ~HandleLock();
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;

private:
    sqlite3_mutex* mutex_;
};

// The texts bound to one run of a statement, held until it has run: the
// engine reads them where they are instead of copying each. Reused from run
// to run, so that storing a row allocates nothing for its plain texts.
class BoundTexts {
public:
    // A buffer holding the text's UTF-8, valid until the next clear().
    const QByteArray& hold(const QString& text);
    void clear() { used_ = 0; }

private:
    std::vector<QByteArray> buffers_;
    std::size_t used_ = 0;
};

// Binds a value for storing into a column of the given type; a value the
// column does not accept is refused with err::DataTypeMismatch, naming the
// table (when known) and the column. Texts are bound from `held`, where they
// stay until the statement has run and its bindings are cleared.
void bindForColumn(sqlite3_stmt* stmt, int index, const Value& v, const ColType& type,
                   const QString& table, const QString& column, BoundTexts& held);

} // namespace riapertura::db::detail
