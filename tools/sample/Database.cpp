// Raw SQLite for the sample's databases: prepared inserts bound one
// parameter after the other, and the few value formats the columns take
// (amounts in cents, ISO dates, UTF-8 texts).

#include "Sample.h"

#include <cmath>

namespace sample {

// Wraps an SQLite connection and its prepared statements. Database opens the file and builds
// INSERT statements; Stmt binds one value per call in column order, starting at parameter 1, and
// run() inserts the row and rearms the statement for the next one. Every SQLite failure is thrown
// as a Failure carrying SQLite's message.
Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
        throw Failure(std::string("cannot prepare \"") + sql + "\": " + sqlite3_errmsg(db));
}

Stmt::~Stmt() {
    sqlite3_finalize(st_);
}

Stmt& Stmt::text(const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as format() results can be
    // bound.
    sqlite3_bind_text(st_, ++n_, s.data(), int(s.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::text(const char* s) {
    // SQLITE_STATIC keeps only the pointer, so the text must stay alive until run().
    sqlite3_bind_text(st_, ++n_, s, -1, SQLITE_STATIC);
    return *this;
}

Stmt& Stmt::text(const std::optional<std::string>& s) {
    return s ? text(*s) : null();
}

Stmt& Stmt::integer(long long v) {
    sqlite3_bind_int64(st_, ++n_, v);
    return *this;
}

Stmt& Stmt::real(double v) {
    sqlite3_bind_double(st_, ++n_, v);
    return *this;
}

Stmt& Stmt::real(const std::optional<double>& v) {
    return v ? real(*v) : null();
}

Stmt& Stmt::boolean(const std::optional<bool>& v) {
    return v ? integer(*v ? 1 : 0) : null();
}

Stmt& Stmt::null() {
    sqlite3_bind_null(st_, ++n_);
    return *this;
}

void Stmt::run() {
    if (sqlite3_step(st_) != SQLITE_DONE)
        throw Failure(std::string("insert failed: ") + sqlite3_errmsg(db_));
    // Resetting and zeroing n_ make the next row bind again from parameter 1, so each row must
    // bind every column.
    sqlite3_reset(st_);
    n_ = 0;
}

Database::Database(const QString& hostPath) {
    if (sqlite3_open_v2(hostPath.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // The message is read before closing, since SQLite can return a handle even when opening
        // fails.
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw Failure("cannot create " + hostPath.toStdString() + ": " + why);
    }
}

Database::~Database() {
    sqlite3_close(db_);
}

void Database::exec(const QString& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK) {
        const std::string why = msg ? msg : "unknown error";
        sqlite3_free(msg);
        // Only the first 80 characters of the statement go into the message.
        throw Failure("SQLite refused \"" + sql.left(80).toStdString() + "\": " + why);
    }
}

Stmt Database::prepare(const std::string& sql) {
    return Stmt(db_, sql.c_str());
}

Stmt Database::insert(const char* table, std::initializer_list<const char*> columns) {
    // Builds, for example, INSERT INTO T (a, b) VALUES (?, ?).
    std::string sql = std::string("INSERT INTO ") + table + " (";
    std::string marks;
    for (const char* c : columns) {
        if (!marks.empty()) {
            sql += ", ";
            marks += ", ";
        }
        sql += c;
        marks += '?';
    }
    sql += ") VALUES (" + marks + ")";
    return Stmt(db_, sql.c_str());
}

double cents(double v) {
    // Rounds to two decimals: 1.006 gives 100.6, rounded to 101, which is 1.01.
    return std::round(v * 100) / 100;
}

std::string iso(const QDate& d) {
    return d.toString(Qt::ISODate).toStdString();
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

} // namespace sample
