#include "Db.h"

#include "Error.h"
#include "JetSql.h"
#include "Progress.h"
#include "RowLog.h"
#include "WinPath.h"
#include "Workgroup.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

// How the layer keeps several connections of the process on one file.
//
// SQLite admits one writer per file, while the phases hold two write
// transactions on one file at once (on different tables). All Connection
// objects of the process on one file therefore share one sqlite3 handle
// (SharedFile), and transactions are logical:
//
// - A BeginTrans takes its part at its first change, not before: a
//   transaction that only reads never holds the file, so it cannot keep
//   another connection's committed work from reaching the disk.
// - The first transaction to change the file while the handle has no
//   transaction starts the physical one (BEGIN IMMEDIATE) and is the "base":
//   its rollback is the physical ROLLBACK, so it needs no log of its own (and
//   its big deletes keep SQLite's truncate optimisation).
// - A transaction that starts changing while the physical one is active is a
//   "guest": every row it changes is first recorded in an undo log (the
//   preupdate hook, registered only while a guest is active), so that
//   discarding the guest puts those rows back. A committed guest keeps a redo
//   image of its rows while the base may still be discarded, so that its work
//   survives the base's rollback.
// - The physical COMMIT or ROLLBACK happens when the base and every guest
//   have ended.
// - A statement of a connection without a transaction while the physical one
//   is active runs as a guest that commits at once.
//
// Reads by any connection see the handle's current data: between the
// connections of the program, reads are uncommitted. A physical ROLLBACK
// aborts the statements of cursors still reading on that file.

namespace riapertura::db {

namespace {

// ---------------------------------------------------------------- errors

QString sqliteMessage(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
}

Error engineError(int rc, const QString& message) {
    static const QRegularExpression noTable(QStringLiteral("^no such table: (?:\\w+\\.)?(.*)$"));
    static const QRegularExpression noColumn(
        QStringLiteral("^(?:no such column: (.*)|table .* has no column named (.*))$"));
    const int primary = rc & 0xff;
    if (auto m = noTable.match(message); m.hasMatch())
        return Error(err::TableNotFound,
                     QStringLiteral("The Microsoft Jet database engine cannot find the input table "
                                    "or query '%1'. Make sure it exists and that its name is "
                                    "spelled correctly.")
                         .arg(m.captured(1)));
    if (auto m = noColumn.match(message); m.hasMatch())
        return Error(err::ColumnNotFound,
                     QStringLiteral("No value given for one or more required parameters (unknown "
                                    "column '%1').")
                         .arg(m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)));
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Error(
            err::DatabaseLocked,
            QStringLiteral("The database file is locked by another program (%1)").arg(message));
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return Error(
            err::DiskIo,
            QStringLiteral("Reading or writing the database file failed (%1)").arg(message));
    case SQLITE_CONSTRAINT:
        return Error(err::ConstraintViolation,
                     QStringLiteral("The table refuses the row (%1)").arg(message));
    case SQLITE_MISMATCH:
        return Error(err::DataTypeMismatch, QStringLiteral("Data type mismatch (%1)").arg(message));
    case SQLITE_ERROR:
        return Error(err::SyntaxError,
                     QStringLiteral("Syntax error or invalid statement (%1)").arg(message));
    default:
        return Error(err::EngineFailure,
                     QStringLiteral("Database engine failure (%1)").arg(message));
    }
}

// The engine's failure on a handle, as an Error.
Error engineFailure(sqlite3* db, int rc) {
    QString message = sqliteMessage(db);
    // A write that the disk or a file size limit refuses names its file and the reason.
    const int primary = rc & 0xff;
    if (db && (primary == SQLITE_IOERR || primary == SQLITE_FULL)) {
        const int e = sqlite3_system_errno(db);
        if (e == ENOSPC || e == EDQUOT || primary == SQLITE_FULL)
            message += QStringLiteral(": disk full");
        else if (e == EFBIG)
            message += QStringLiteral(": file size limit reached");
        else if (e != 0)
            message += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e));
        if (const char* file = sqlite3_db_filename(db, "main"); file && *file)
            message += QStringLiteral(", file ") + QString::fromUtf8(file);
    }
    return engineError(rc, message);
}

[[noreturn]] void fail(sqlite3* db, int rc) {
    throw engineFailure(db, rc);
}

// `why`: what left the object closed, when known (an open that failed).
Error closedError(const QString& why = QString()) {
    return Error(err::ObjectClosed,
                 QStringLiteral("Operation is not allowed when the object is closed.") +
                     (why.isEmpty() ? QString() : QStringLiteral(" It was not opened: ") + why));
}

Error noCurrentRecord() {
    return Error(err::NoCurrentRecord,
                 QStringLiteral("Either BOF or EOF is True, or the current record has been "
                                "deleted. Requested operation requires a current record."));
}

Error notUpdatable() {
    return Error(err::NotUpdatable,
                 QStringLiteral("Current Recordset does not support updating. This may be a "
                                "limitation of the provider, or of the selected locktype."));
}

// ---------------------------------------------------------------- statements

struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

struct ValueFree {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using ValuePtr = std::unique_ptr<sqlite3_value, ValueFree>;

Stmt prepare(sqlite3* db, const QString& sql) {
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, &tail);
    Stmt stmt(raw);
    if (rc != SQLITE_OK)
        fail(db, rc);
    if (tail && QByteArray(tail).trimmed().size() > 0)
        throw Error(err::SyntaxError,
                    QStringLiteral("Characters found after end of SQL statement."));
    if (!stmt)
        throw Error(err::SyntaxError, QStringLiteral("Invalid SQL statement: the text is empty."));
    return stmt;
}

void execRaw(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        sqlite3_free(msg);
        fail(db, rc);
    }
}

// A commit or a rollback waits on the disk: a front end takes its events meanwhile.
int execWaiting(sqlite3* db, const char* sql) {
    int rc = SQLITE_OK;
    progress::whileWorking([&] { rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); });
    return rc;
}

void execRawWaiting(sqlite3* db, const char* sql) {
    if (const int rc = execWaiting(db, sql); rc != SQLITE_OK)
        fail(db, rc);
}

// A table or column name as SQLite reads it. Backquotes, because SQLite's
// brackets cannot hold a "]" and a double-quoted name may turn into a text.
QString quoteName(const QString& name) {
    QString q = name;
    q.replace(u'`', QStringLiteral("``"));
    return u'`' + q + u'`';
}

// A table name as a table command gives it: "[T]]X]" is the table T]X.
QString unbracket(const QString& name) {
    if (name.size() >= 2 && name.startsWith(u'[') && name.endsWith(u']'))
        return name.mid(1, name.size() - 2).replace(QStringLiteral("]]"), QStringLiteral("]"));
    return name;
}

// ---------------------------------------------------------------- column kinds

enum class ColKind { Any, Date, Boolean, Integer, Number, Text };

struct ColType {
    ColKind kind = ColKind::Any;
    int maxLength = 0; // texts: 0 = no limit
};

// Dates and booleans first, then texts, integers and numbers, by substring
// of the declared type as SQLite's affinity rules do.
ColType columnType(const char* declared) {
    ColType t;
    if (!declared)
        return t;
    const QString d = QString::fromUtf8(declared).toUpper();
    auto has = [&](const char* s) { return d.contains(QLatin1String(s)); };
    if (has("DATE") || has("TIME"))
        t.kind = ColKind::Date;
    else if (has("BOOL") || has("BIT") || has("YESNO") || has("LOGICAL"))
        t.kind = ColKind::Boolean;
    else if (has("CHAR") || has("TEXT") || has("MEMO") || has("CLOB") || has("STRING")) {
        t.kind = ColKind::Text;
        static const QRegularExpression length(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
        if (auto m = length.match(d); m.hasMatch() && !has("MEMO"))
            t.maxLength = m.captured(1).toInt();
    } else if (has("INT") || has("LONG") || has("COUNTER") || has("SHORT") || has("BYTE") ||
               has("AUTOINCREMENT"))
        t.kind = ColKind::Integer;
    else if (has("REAL") || has("DOUBLE") || has("FLOA") || has("NUMERIC") || has("DECIMAL") ||
             has("CURRENCY") || has("SINGLE") || has("MONEY") || has("NUMBER"))
        t.kind = ColKind::Number;
    return t;
}

Value textValue(const unsigned char* text, int bytes) {
    return Value(QString::fromUtf8(reinterpret_cast<const char*>(text), bytes));
}

// A column of a result row as a field value, by the column's declared kind.
Value readColumn(sqlite3_stmt* stmt, int i, ColKind kind) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return Value();
    case SQLITE_INTEGER: {
        const qint64 v = sqlite3_column_int64(stmt, i);
        if (kind == ColKind::Boolean)
            return Value(v != 0);
        return Value(v);
    }
    case SQLITE_FLOAT: {
        const double v = sqlite3_column_double(stmt, i);
        if (kind == ColKind::Boolean)
            return Value(v != 0.0);
        return Value(v);
    }
    default: {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        const int bytes = sqlite3_column_bytes(stmt, i);
        Value v = textValue(text, bytes);
        if (kind == ColKind::Date) {
            const QDateTime dt = parseDateText(v.text());
            if (dt.isValid())
                return Value(dt);
        }
        return v;
    }
    }
}

Error refused(const QString& column, const Value& v, const QString& why) {
    QString shown;
    try {
        shown = joinText(v);
    } catch (const Error&) {
    }
    if (shown.size() > 40)
        shown = shown.left(40) + QStringLiteral("...");
    return Error(err::DataTypeMismatch,
                 QStringLiteral("Data type mismatch: the column '%1' does not "
                                "accept the value '%2' (%3).")
                     .arg(column, shown, why));
}

// Binds a value for storing into a column of the given type; a value the
// column does not accept is refused with err::DataTypeMismatch.
void bindForColumn(sqlite3_stmt* stmt, int index, const Value& v, const ColType& type,
                   const QString& column) {
    auto bindText = [&](const QString& s) {
        const QByteArray utf8 = s.toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    if (v.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    try {
        switch (type.kind) {
        case ColKind::Date: {
            QDateTime dt;
            if (v.kind() == Value::Kind::DateTime)
                dt = v.dateTime();
            else if (v.kind() == Value::Kind::Text)
                dt = parseDateText(v.text());
            else if (v.isNumber())
                dt = v.toDateTime();
            if (!dt.isValid())
                throw refused(column, v, QStringLiteral("not a date"));
            bindText(storedDateText(dt));
            return;
        }
        case ColKind::Boolean: {
            bool b = false;
            if (v.kind() == Value::Kind::DateTime)
                throw refused(column, v, QStringLiteral("not a boolean"));
            b = v.toBool();
            sqlite3_bind_int(stmt, index, b ? 1 : 0);
            return;
        }
        case ColKind::Integer: {
            if (v.kind() == Value::Kind::DateTime)
                throw refused(column, v, QStringLiteral("not a number"));
            sqlite3_bind_int64(stmt, index, v.toInteger());
            return;
        }
        case ColKind::Number: {
            if (v.kind() == Value::Kind::DateTime)
                throw refused(column, v, QStringLiteral("not a number"));
            if (v.kind() == Value::Kind::Integer)
                sqlite3_bind_int64(stmt, index, v.integer());
            else
                sqlite3_bind_double(stmt, index, v.toDouble());
            return;
        }
        case ColKind::Text: {
            const QString s = v.toText();
            if (type.maxLength > 0 && s.size() > type.maxLength)
                throw refused(column, v,
                              QStringLiteral("longer than %1 characters").arg(type.maxLength));
            bindText(s);
            return;
        }
        case ColKind::Any:
            switch (v.kind()) {
            case Value::Kind::Integer:
                sqlite3_bind_int64(stmt, index, v.integer());
                return;
            case Value::Kind::Double:
                sqlite3_bind_double(stmt, index, v.dbl());
                return;
            case Value::Kind::Boolean:
                sqlite3_bind_int(stmt, index, v.boolean() ? 1 : 0);
                return;
            case Value::Kind::DateTime:
                bindText(storedDateText(v.dateTime()));
                return;
            default:
                bindText(v.toText());
                return;
            }
        }
    } catch (const Error& e) {
        if (e.number() == err::DataTypeMismatch)
            throw;
        throw refused(column, v, e.description());
    }
}

// ---------------------------------------------------------------- row images

// A guest's rows as they were before its first change of each, in table
// column order, or absent (rows it added).
struct Guest {
    RowLog undo;
    QHash<QString, QSet<qint64>> seen;
    // A row could not be recorded (memory, the log's file): the guest's work
    // can no longer be undone alone.
    bool broken = false;
    QString brokenWhy;
    long brokenNumber = 0;
};

// A column of a cursor.
struct Column {
    QString name;
    ColKind kind = ColKind::Any;
    QString tableColumn; // column of the target table it comes from; empty = not writable
    ColType storeType;
};

// The columns of a cursor's statement, as they are for one schema version.
struct Shape {
    std::vector<Column> columns;
    QHash<QString, int> byName;       // lower-case name -> column
    int rowidColumn = -1;             // statement column holding the rowid, -1 none
    std::vector<int> statementColumn; // cursor column -> statement column
    // Cursor column -> column of "SELECT *" on the table, found at the first reread.
    std::vector<int> rereadColumn;
    // Names as the callers spell them -> column: most callers use one spelling.
    QHash<QString, int> bySpelling;
    // The same for the very texts last asked with (a literal is one text): found
    // by the address of their characters, without hashing them. The copy kept
    // holds the characters, so an equal address is the same text.
    struct Spelling {
        QString text;
        int column = -1;
    };
    std::array<Spelling, 256> recentSpellings;
    // The statement that stores a set of columns (key: adding, then the columns),
    // and the one that reads a row back: statements of the file, which keeps
    // them as long as it is open.
    QHash<QByteArray, sqlite3_stmt*> storeStatements;
    sqlite3_stmt* rereadStatement = nullptr;
};

} // namespace

// ---------------------------------------------------------------- shared file

struct SharedFile {
    QString hostPath;
    sqlite3* db = nullptr;

    bool physicalActive = false;
    int baseId = 0;
    bool baseOpen = false;      // the base's connection still holds its transaction
    bool baseDiscarded = false; // the base ended by rollback while guests were active
    std::map<int, Guest> guests;
    RowLog redo;        // rows of committed guests, in commit order
    std::set<int> lost; // open transactions whose work was discarded under them
    std::set<int> idle; // begun, nothing changed yet: neither base nor guest
    int nextId = 1;
    int current = 0; // transaction of the statement running now (0 = none to log)
    bool hookOn = false;

    struct OpenCursor {
        Connection* connection;
        Recordset* cursor;
    };
    std::vector<OpenCursor> cursors;

    // Statements prepared once per file and reused by every cursor: each use
    // runs to its end and is reset before the next, so they can be shared.
    std::unordered_map<QString, Stmt> statements;
    // Declared column types per table (lower-case names), valid for one schema version.
    QHash<QString, QHash<QString, ColType>> declaredTypes;
    int schemaVersion = -1;
    // Cursor statements not in use, by text, and the shapes of their results:
    // a cursor opened once per item prepares and describes its statement once.
    std::multimap<QString, Stmt> idleStatements;
    QHash<QString, std::shared_ptr<Shape>> shapes;
    // Statements as the engine runs them, by their text (a lookup by one value:
    // its text up to the value): a cursor opened once per item rewrites once.
    struct Rewritten {
        QString sql;       // a lookup's ends with "?"
        QString table;     // the single table read, or empty
        QString withRowid; // the same with the row id, or empty
    };
    QHash<QString, Rewritten> rewritten;
    // Whether a name is an ordinary table, for one schema version.
    QHash<QString, bool> ordinaryTables;

    // Forgets what depends on the schema when it has changed.
    void checkSchema() {
        sqlite3_stmt* version = cached(QStringLiteral("PRAGMA schema_version"));
        const int rc = sqlite3_step(version);
        const int now = rc == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
        sqlite3_reset(version);
        if (now != schemaVersion || now < 0) {
            declaredTypes.clear();
            shapes.clear();
            idleStatements.clear();
            ordinaryTables.clear();
            schemaVersion = now;
        }
    }

    Stmt takeStatement(const QString& sql) {
        auto it = idleStatements.find(sql);
        if (it == idleStatements.end())
            return prepare(db, sql);
        Stmt s = std::move(it->second);
        idleStatements.erase(it);
        return s;
    }

    void giveBack(const QString& sql, Stmt s) {
        // Bounded: texts that differ at every use (a key in the text) are not kept.
        if (!s || idleStatements.size() >= 64 || idleStatements.count(sql) >= 4)
            return;
        sqlite3_reset(s.get());
        sqlite3_clear_bindings(s.get());
        idleStatements.emplace(sql, std::move(s));
    }

    sqlite3_stmt* cached(const QString& sql) {
        auto it = statements.find(sql);
        if (it == statements.end())
            it = statements.emplace(sql, prepare(db, sql)).first;
        sqlite3_reset(it->second.get());
        sqlite3_clear_bindings(it->second.get());
        return it->second.get();
    }

    // Call checkSchema() first.
    const QHash<QString, ColType>& tableTypes(const QString& table) {
        const QString key = table.toLower();
        auto it = declaredTypes.find(key);
        if (it != declaredTypes.end())
            return *it;
        QHash<QString, ColType> types;
        Stmt info = prepare(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            const QString name = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
            types.insert(name.toLower(), columnType(reinterpret_cast<const char*>(
                                             sqlite3_column_text(info.get(), 2))));
        }
        return *declaredTypes.insert(key, std::move(types));
    }

    ~SharedFile() {
        statements.clear();
        idleStatements.clear();
        if (db) {
            sqlite3_preupdate_hook(db, nullptr, nullptr);
            sqlite3_close_v2(db);
        }
    }

    // Called by the engine inside its C frames: nothing may be thrown through
    // them. A row that cannot be recorded marks the guest broken; the
    // statement ends normally and the layer acts on the mark (checkUndo).
    static void preupdate(void* ctx, sqlite3* db, int op, const char* zDb, const char* zName,
                          sqlite3_int64 key1, sqlite3_int64 key2) {
        auto* self = static_cast<SharedFile*>(ctx);
        if (self->current == 0 || qstrcmp(zDb, "main") != 0)
            return;
        auto it = self->guests.find(self->current);
        if (it == self->guests.end() || it->second.broken)
            return;
        Guest& g = it->second;
        try {
            record(g, db, op, zName, key1, key2);
        } catch (const Error& e) {
            g.broken = true;
            g.brokenNumber = e.number();
            g.brokenWhy = e.description();
        } catch (...) {
            g.broken = true;
            g.brokenNumber = err::OutOfMemory;
            g.brokenWhy = QStringLiteral("Out of memory");
        }
    }

    static void record(Guest& g, sqlite3* db, int op, const char* zName, sqlite3_int64 key1,
                       sqlite3_int64 key2) {
        const QString table = QString::fromUtf8(zName);
        QSet<qint64>& seen = g.seen[table];
        if (op == SQLITE_INSERT) {
            if (!seen.contains(key2)) {
                seen.insert(key2);
                g.undo.beginRow(table, key2, false, 0);
                g.undo.endRow();
            }
            return;
        }
        // DELETE or UPDATE: the old row as it is now.
        if (!seen.contains(key1)) {
            seen.insert(key1);
            const int n = sqlite3_preupdate_count(db);
            g.undo.beginRow(table, key1, true, n);
            for (int i = 0; i < n; ++i) {
                sqlite3_value* v = nullptr;
                sqlite3_preupdate_old(db, i, &v);
                g.undo.value(v);
            }
            g.undo.endRow();
        }
        if (op == SQLITE_UPDATE && key2 != key1 && !seen.contains(key2)) {
            seen.insert(key2);
            g.undo.beginRow(table, key2, false, 0);
            g.undo.endRow();
        }
    }

    void updateHook() {
        const bool want = !guests.empty();
        if (want == hookOn)
            return;
        sqlite3_preupdate_hook(db, want ? &SharedFile::preupdate : nullptr, want ? this : nullptr);
        hookOn = want;
    }

    QStringList tableColumns(const QString& table) {
        Stmt s = prepare(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
        QStringList names;
        while (sqlite3_step(s.get()) == SQLITE_ROW)
            names << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
        return names;
    }

    // Writes row images back: absent rows deleted first, then rows put back.
    void apply(const RowLog& images) {
        const int saved = current;
        current = 0;
        struct Restore {
            int& c;
            int v;
            ~Restore() { c = v; }
        } restore{current, saved};
        std::unordered_map<QString, Stmt> deletes;
        images.forEach([&](const RowLog::Row& row) {
            if (row.present)
                return;
            Stmt& s = deletes[*row.table];
            if (!s)
                s = prepare(
                    db, QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(quoteName(*row.table)));
            sqlite3_reset(s.get());
            sqlite3_bind_int64(s.get(), 1, row.rowid);
            if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE)
                fail(db, rc);
        });
        deletes.clear();
        QHash<QString, QStringList> columns;
        std::unordered_map<QString, Stmt> inserts; // by table and number of values
        images.forEach([&](const RowLog::Row& row) {
            if (!row.present)
                return;
            auto cols = columns.find(*row.table);
            if (cols == columns.end())
                cols = columns.insert(*row.table, tableColumns(*row.table));
            const int count = std::min(int(cols->size()), row.columns);
            Stmt& s = inserts[*row.table + QChar(0) + QString::number(count)];
            if (!s) {
                QStringList quoted{QStringLiteral("rowid")};
                QStringList marks{QStringLiteral("?")};
                for (int i = 0; i < count; ++i) {
                    quoted << quoteName((*cols)[i]);
                    marks << QStringLiteral("?");
                }
                s = prepare(db,
                            QStringLiteral("INSERT OR REPLACE INTO %1(%2) VALUES(%3)")
                                .arg(quoteName(*row.table), quoted.join(u','), marks.join(u',')));
            }
            sqlite3_reset(s.get());
            sqlite3_clear_bindings(s.get());
            sqlite3_bind_int64(s.get(), 1, row.rowid);
            RowLog::bindValues(s.get(), 2, row, count);
            if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE)
                fail(db, rc);
        });
    }

    // The current state of the rows a guest touched.
    RowLog currentImages(const Guest& g) {
        RowLog out;
        std::unordered_map<QString, Stmt> reads;
        g.undo.forEach([&](const RowLog::Row& old) {
            Stmt& s = reads[*old.table];
            if (!s)
                s = prepare(
                    db,
                    QStringLiteral("SELECT * FROM %1 WHERE rowid=?").arg(quoteName(*old.table)));
            sqlite3_reset(s.get());
            sqlite3_bind_int64(s.get(), 1, old.rowid);
            const int rc = sqlite3_step(s.get());
            if (rc == SQLITE_ROW) {
                const int n = sqlite3_column_count(s.get());
                out.beginRow(*old.table, old.rowid, true, n);
                for (int i = 0; i < n; ++i)
                    out.value(sqlite3_column_value(s.get(), i));
            } else if (rc == SQLITE_DONE) {
                out.beginRow(*old.table, old.rowid, false, 0);
            } else {
                fail(db, rc);
            }
            out.endRow();
        });
        return out;
    }

    int begin() {
        const int id = nextId++;
        idle.insert(id);
        return id;
    }

    bool isIdle(int id) const { return idle.count(id) > 0; }

    // A transaction about to make its first change takes its part.
    void startWriting(int id) {
        if (!isIdle(id))
            return;
        if (!physicalActive) {
            execRaw(db, "BEGIN IMMEDIATE"); // on failure it stays idle
            physicalActive = true;
            baseId = id;
            baseOpen = true;
            baseDiscarded = false;
            redo = RowLog();
        } else {
            guests.emplace(id, Guest{});
            updateHook();
        }
        idle.erase(id);
    }

    // Whether a transaction still holds a part of the file (or may take one).
    bool holds(int id) const {
        return idle.count(id) || guests.count(id) || (id == baseId && baseOpen);
    }

    void commit(int id) {
        if (lost.erase(id))
            throw Error(err::EngineFailure,
                        QStringLiteral("The changes of this transaction were discarded before "
                                       "its commit: see the error that discarded them."));
        if (idle.erase(id))
            return; // nothing changed
        if (auto it = guests.find(id); it != guests.end()) {
            if (!baseOpen && !baseDiscarded && guests.size() == 1) {
                // The last one out commits the file.
                if (const int rc = execWaiting(db, "COMMIT"); rc != SQLITE_OK)
                    commitRefused(it, engineFailure(db, rc));
                physicalActive = false;
                redo = RowLog();
                guests.erase(it);
                updateHook();
                return;
            }
            if (baseOpen || baseDiscarded)
                redo.append(currentImages(it->second));
            guests.erase(it);
            updateHook();
            finishIfDone();
            return;
        }
        if (id != baseId || !baseOpen)
            return;
        if (guests.empty()) {
            execRawWaiting(db, "COMMIT"); // on failure the transaction stays open
            physicalActive = false;
            baseOpen = false;
            redo = RowLog();
            return;
        }
        baseOpen = false; // committed when the last guest ends
    }

    // The engine refused the commit of the last guest (a deferred check, a
    // reader that keeps the file): the guest's own work is discarded, and the
    // base's, committed before, is tried once more on its own. Says what was
    // kept, and throws.
    [[noreturn]] void commitRefused(std::map<int, Guest>::iterator it, const Error& why) {
        const RowLog undo = std::move(it->second.undo);
        guests.erase(it);
        updateHook();
        bool kept = false;
        try {
            apply(undo);
            kept = execWaiting(db, "COMMIT") == SQLITE_OK;
        } catch (...) {
        }
        if (!kept)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        physicalActive = false;
        redo = RowLog();
        throw Error(why.number(),
                    why.description() +
                        (kept ? QStringLiteral(". The changes of this transaction were discarded; "
                                               "those committed before on this file by another "
                                               "connection are kept.")
                              : QStringLiteral(". The changes of this transaction and those "
                                               "committed before on this file by another "
                                               "connection were all discarded.")));
    }

    void rollback(int id) {
        if (lost.erase(id))
            return; // already discarded
        if (idle.erase(id))
            return; // nothing changed
        if (auto it = guests.find(id); it != guests.end()) {
            const RowLog undo = std::move(it->second.undo);
            guests.erase(it);
            updateHook();
            try {
                apply(undo);
            } catch (...) {
                finishIfDone();
                throw;
            }
            finishIfDone();
            return;
        }
        if (id != baseId || !baseOpen)
            return;
        baseOpen = false;
        baseDiscarded = true;
        finishIfDone();
    }

    // After a statement of transaction `id`: when the guest's undo log could
    // not keep a row, the guest's changes can no longer be undone alone, so
    // everything not yet committed on the file is discarded now, the other
    // transactions learn it when they end, and the statement fails.
    void checkUndo(int id) {
        auto it = guests.find(id);
        if (it == guests.end() || !it->second.broken)
            return;
        const Guest& g = it->second;
        const Error why(g.brokenNumber, g.brokenWhy);
        const bool baseCommitted = !baseOpen && !baseDiscarded;
        for (const auto& [other, guest] : guests)
            lost.insert(other);
        if (baseOpen)
            lost.insert(baseId);
        lost.erase(id); // this one learns it from the statement
        guests.clear();
        updateHook();
        baseOpen = false;
        baseDiscarded = true;
        try {
            finishIfDone(); // rolls back, keeping the committed guests' rows
        } catch (...) {
        }
        throw Error(why.number(),
                    QStringLiteral("The changes of a transaction could not be recorded for "
                                   "undoing (%1): every change not yet committed to this file "
                                   "was discarded%2.")
                        .arg(why.description(),
                             baseCommitted ? QStringLiteral(", with those committed before by "
                                                            "another connection")
                                           : QString()));
    }

    // Ends the physical transaction once the base and all guests are over.
    void finishIfDone() {
        if (!physicalActive || baseOpen || !guests.empty())
            return;
        if (!baseDiscarded) {
            physicalActive = false;
            redo = RowLog();
            if (const int rc = execWaiting(db, "COMMIT"); rc != SQLITE_OK) {
                // Nobody is left to retry: the work that cannot be committed goes.
                const Error e = engineFailure(db, rc);
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw Error(e.number(),
                            e.description() + QStringLiteral(". The changes committed on this "
                                                             "file were all discarded."));
            }
            return;
        }
        physicalActive = false;
        baseDiscarded = false;
        const RowLog keep = std::move(redo);
        redo = RowLog();
        execRawWaiting(db, "ROLLBACK");
        if (keep.empty())
            return;
        execRaw(db, "BEGIN IMMEDIATE");
        try {
            apply(keep);
            execRaw(db, "COMMIT");
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
};

namespace {

std::map<QString, std::weak_ptr<SharedFile>>& registry() {
    static std::map<QString, std::weak_ptr<SharedFile>> files;
    return files;
}

// Called by the engine every few thousand instructions of a statement.
int onProgress(void*) {
    try {
        progress::tick();
    } catch (...) {
        // Nothing may cross the engine; the statement goes on.
    }
    return 0;
}

std::shared_ptr<SharedFile> openShared(const QString& hostPath, const QString& shownPath) {
    const QFileInfo info(hostPath);
    if (!info.exists() || !info.isFile())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("Could not find file '%1'.").arg(shownPath));
    const QString key = info.canonicalFilePath();
    auto& files = registry();
    std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = files.find(key); it != files.end()) {
        if (auto existing = it->second.lock())
            return existing;
    }
    auto file = std::make_shared<SharedFile>();
    file->hostPath = key;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(key.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    file->db = raw;
    if (rc != SQLITE_OK) {
        const QString why = sqliteMessage(raw);
        throw Error((rc & 0xff) == SQLITE_CANTOPEN ? err::DatabaseNotFound : err::EngineFailure,
                    QStringLiteral("Could not open file '%1' (%2).").arg(shownPath, why));
    }
    sqlite3_busy_timeout(raw, 3000);
    // The engine's own page cache stays small (2 MB): on archives larger than
    // any cache, the system's file cache serves the pages with less work.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_progress_handler(raw, 4096, onProgress, nullptr);
    // Reading the schema tells an SQLite file from anything else.
    rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
            throw Error(err::EngineFailure,
                        QStringLiteral("Unrecognized database format '%1'.").arg(shownPath));
        fail(raw, rc);
    }
    files[key] = file;
    return file;
}

// Marks the statement's transaction for the undo log while it runs. A
// statement that changes the file gives its transaction its part first; one
// of a connection without a transaction, while another holds one on the file,
// runs as a guest that commits at once.
class Attribution {
public:
    Attribution(SharedFile& f, int txn, bool writes) : f_(f), saved_(f.current) {
        if (writes) {
            if (txn == 0 && f.physicalActive) {
                own_ = f.begin();
                txn = own_;
            }
            if (txn != 0) {
                try {
                    f.startWriting(txn);
                } catch (...) {
                    if (own_)
                        f.idle.erase(own_);
                    throw;
                }
            }
        }
        f.current = txn;
        txn_ = txn;
    }
    void succeeded() {
        f_.current = saved_;
        if (txn_ != 0) {
            const int id = txn_;
            const int own = own_;
            txn_ = 0;
            own_ = 0; // a discarded transaction is not rolled back again
            f_.checkUndo(id);
            own_ = own;
        }
        if (own_) {
            const int id = own_;
            own_ = 0;
            f_.commit(id);
        }
    }
    ~Attribution() {
        f_.current = saved_;
        if (own_) {
            try {
                f_.rollback(own_);
            } catch (...) {
            }
        }
    }

private:
    SharedFile& f_;
    int saved_;
    int txn_ = 0;
    int own_ = 0;
};

} // namespace

// ---------------------------------------------------------------- connection string

ConnectionString ConnectionString::parse(const QString& text) {
    ConnectionString cs;
    bool haveProvider = false;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0) {
            if (!text.mid(i).trimmed().isEmpty() && text.mid(i).trimmed() != QLatin1String(";"))
                throw Error(err::InvalidArgument,
                            QStringLiteral("Malformed connection string: a part without '='."));
            break;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        if (key.contains(u';'))
            throw Error(err::InvalidArgument,
                        QStringLiteral("Malformed connection string: a part without '='."));
        i = eq + 1;
        while (i < n && text[i] == u' ')
            ++i;
        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar q = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == q) {
                    if (i + 1 < n && text[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                throw Error(
                    err::InvalidArgument,
                    QStringLiteral("Malformed connection string: unterminated quoted value."));
            while (i < n && text[i] == u' ')
                ++i;
            if (i < n && text[i] != u';')
                throw Error(
                    err::InvalidArgument,
                    QStringLiteral("Malformed connection string: text after a quoted value."));
        } else {
            const qsizetype semi = text.indexOf(u';', i);
            const qsizetype end = semi < 0 ? n : semi;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        if (i < n && text[i] == u';')
            ++i;
        const QString k = key.toLower();
        if (k == QLatin1String("provider")) {
            cs.provider = value;
            haveProvider = true;
        } else if (k == QLatin1String("user id") || k == QLatin1String("uid"))
            cs.userId = value;
        else if (k == QLatin1String("password") || k == QLatin1String("pwd"))
            cs.password = value;
        else if (k == QLatin1String("data source"))
            cs.dataSource = value;
        else if (k == QLatin1String("jet oledb:system database"))
            cs.systemDatabase = value;
    }
    if (!haveProvider ||
        cs.provider.compare(QLatin1String("Microsoft.Jet.OLEDB.4.0"), Qt::CaseInsensitive) != 0)
        throw Error(err::InvalidArgument,
                    QStringLiteral("Provider cannot be found. It may not be properly installed."));
    return cs;
}

// ---------------------------------------------------------------- connection

Connection::Connection() = default;

Connection::~Connection() {
    if (file_) {
        try {
            Close();
        } catch (...) {
        }
    }
}

void Connection::setConnectionString(const QString& text) {
    if (file_)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operation is not allowed when the object is open."));
    connectionString_ = text;
}

void Connection::Open(const QString& connectionString) {
    setConnectionString(connectionString);
    Open();
}

void Connection::Open() {
    if (file_)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operation is not allowed when the object is open."));
    const ConnectionString cs = ConnectionString::parse(connectionString_);
    if (cs.dataSource.isEmpty())
        throw Error(err::DatabaseNotFound, QStringLiteral("Could not find file ''."));
    if (cs.systemDatabase.isEmpty())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("Cannot start your application. The workgroup information "
                                   "file is missing or opened exclusively by another user."));
    if (!QFileInfo(winpath::toHost(cs.systemDatabase)).isFile())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("Cannot start your application. The workgroup information "
                                   "file '%1' is missing or opened exclusively by another user.")
                        .arg(cs.systemDatabase));
    workgroup::verify(cs.systemDatabase, cs.userId, cs.password);
    file_ = openShared(winpath::toHost(cs.dataSource), cs.dataSource);
    txn_ = 0;
}

int Connection::State() const {
    return file_ ? adStateOpen : adStateClosed;
}

void Connection::Close() {
    if (!file_)
        throw closedError();
    std::shared_ptr<SharedFile> file = file_;
    // Its cursors close with it.
    std::vector<Recordset*> mine;
    for (const auto& c : file->cursors)
        if (c.connection == this)
            mine.push_back(c.cursor);
    for (Recordset* rs : mine)
        rs->detach();
    const int txn = txn_;
    txn_ = 0;
    file_.reset();
    if (txn)
        file->rollback(txn); // releasing with a transaction open discards it
}

void Connection::BeginTrans() {
    if (!file_)
        throw closedError();
    if (txn_)
        throw Error(err::EngineFailure,
                    QStringLiteral("A transaction is already open on this connection."));
    txn_ = file_->begin();
}

void Connection::requireTransaction() const {
    if (!file_)
        throw closedError();
    if (!txn_)
        throw Error(err::EngineFailure,
                    QStringLiteral("You tried to commit or rollback a transaction without first "
                                   "beginning a transaction."));
}

void Connection::CommitTrans() {
    requireTransaction();
    try {
        file_->commit(txn_);
    } catch (...) {
        if (!file_->holds(txn_))
            txn_ = 0; // ended by its failure
        throw;
    }
    txn_ = 0;
}

void Connection::RollbackTrans() {
    requireTransaction();
    const int txn = txn_;
    txn_ = 0;
    file_->rollback(txn);
}

bool Connection::inTransaction() const {
    return txn_ != 0;
}

SharedFile& Connection::file() const {
    if (!file_)
        throw closedError();
    return *file_;
}

void requireNumbers(Connection& connection, const QString& table, const QString& column) {
    SharedFile& f = connection.file();
    sqlite3_stmt* s = f.cached(QStringLiteral("SELECT rowid, %2 FROM %1 WHERE typeof(%2) IN "
                                              "('text', 'blob') LIMIT 1")
                                   .arg(quoteName(table), quoteName(column)));
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(s);
        return;
    }
    if (rc != SQLITE_ROW) {
        const Error e = engineFailure(f.db, rc);
        sqlite3_reset(s);
        throw e;
    }
    const qint64 row = sqlite3_column_int64(s, 0);
    QString held = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                                     sqlite3_column_bytes(s, 1));
    sqlite3_reset(s);
    if (held.size() > 40)
        held = held.left(40) + QStringLiteral("...");
    throw Error(err::TypeMismatch,
                QStringLiteral("Type mismatch: the column '%1' of the table '%2' holds '%3' in "
                               "the row %4, which is not a number.")
                    .arg(column, table, held)
                    .arg(row));
}

bool sameRows(Connection& a, Connection& b, const QString& table) {
    const QString sql =
        QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(quoteName(table));
    sqlite3* da = a.file().db;
    sqlite3* dbb = b.file().db;
    Stmt sa = prepare(da, sql);
    Stmt sb = prepare(dbb, sql);
    for (;;) {
        const int ra = sqlite3_step(sa.get());
        const int rb = sqlite3_step(sb.get());
        if (ra != SQLITE_ROW && ra != SQLITE_DONE)
            fail(da, ra);
        if (rb != SQLITE_ROW && rb != SQLITE_DONE)
            fail(dbb, rb);
        if (ra != rb)
            return false;
        if (ra == SQLITE_DONE)
            return true;
        const int n = sqlite3_column_count(sa.get());
        if (n != sqlite3_column_count(sb.get()))
            return false;
        for (int i = 0; i < n; ++i) {
            const int type = sqlite3_column_type(sa.get(), i);
            if (type != sqlite3_column_type(sb.get(), i))
                return false;
            switch (type) {
            case SQLITE_NULL:
                break;
            case SQLITE_INTEGER:
                if (sqlite3_column_int64(sa.get(), i) != sqlite3_column_int64(sb.get(), i))
                    return false;
                break;
            case SQLITE_FLOAT:
                if (sqlite3_column_double(sa.get(), i) != sqlite3_column_double(sb.get(), i))
                    return false;
                break;
            default: {
                const void* pa = sqlite3_column_blob(sa.get(), i);
                const int la = sqlite3_column_bytes(sa.get(), i);
                const void* pb = sqlite3_column_blob(sb.get(), i);
                if (la != sqlite3_column_bytes(sb.get(), i) ||
                    (la && std::memcmp(pa, pb, size_t(la))))
                    return false;
            }
            }
        }
    }
}

long long Connection::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(file().db);
}

long long Connection::Execute(const QString& statement) {
    SharedFile& f = file();
    const QString sql = jetsql::rewrite(statement);
    Stmt stmt = prepare(f.db, sql);
    const bool writes = !sqlite3_stmt_readonly(stmt.get());
    const bool listening = f.hookOn;
    Attribution who(f, txn_, writes);
    // A statement prepared before the undo log started listening may use
    // SQLite's truncate shortcut, which bypasses it: prepare it again.
    if (f.hookOn && !listening)
        stmt = prepare(f.db, sql);
    // A delete of a whole table is one step of the engine that reports no
    // progress: a front end takes its events meanwhile.
    int rc = SQLITE_OK;
    if (writes)
        progress::whileWorking([&] { rc = sqlite3_step(stmt.get()); });
    else
        rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(f.db, rc);
    const long long changed = writes ? sqlite3_changes64(f.db) : 0;
    stmt.reset();
    who.succeeded();
    return changed;
}

std::unique_ptr<Recordset> Connection::OpenSchemaTables() {
    file(); // closed connection fails here
    auto rs = std::make_unique<Recordset>();
    rs->openRaw(QStringLiteral("SELECT NULL AS TABLE_CATALOG, NULL AS TABLE_SCHEMA, name AS "
                               "Table_name, 'TABLE' AS TABLE_TYPE FROM sqlite_master WHERE "
                               "type='table' AND substr(name,1,7)<>'sqlite_' ORDER BY name"),
                *this);
    return rs;
}

long long Command::Execute() {
    if (!connection_)
        throw Error(err::ObjectClosed,
                    QStringLiteral("The connection cannot be used to perform this operation. It "
                                   "is either closed or invalid in this context."));
    return connection_->Execute(text_);
}

// ---------------------------------------------------------------- cursor

namespace {

struct Row {
    qint64 rowid = 0;
    bool hasRowid = false;
    // Stored by this cursor and not read back yet: read at the first look.
    bool stale = false;
    std::vector<Value> values;
};

} // namespace

struct Recordset::Impl {
    std::shared_ptr<SharedFile> file;
    Connection* connection = nullptr;
    int cursorType = adOpenForwardOnly;

    // The columns, their names and statement columns are the shape's.
    int rowidColumn = -1; // statement column holding the rowid, -1 none

    Stmt stmt;        // live while rows remain to be read
    QString stmtText; // the text it was prepared from; it goes back to the file's pool
    bool exhausted = false;
    // A keyset cursor reads its first row at the first look, not when opened:
    // one opened to add rows (once per item) reads none.
    bool started = false;
    std::vector<Row> rows;
    long long first = 0; // position of rows[0] (forward-only keeps only the current row)
    long long pos = 0;
    QSet<qint64> loaded; // rowids already in rows (rows added or revisited are not read twice)

    QString table; // the single table read, when its rows carry their row ids
    bool updatable = false;
    // Every column is one of the table's: a row moved past can be read again.
    bool rereadable = false;

    bool adding = false;
    std::vector<std::pair<int, Value>> pending; // column -> value, in setting order

    std::vector<int> rereadColumn; // cursor column -> column of "SELECT *" on the table
    std::shared_ptr<Shape> shape;  // what this cursor shares with others of its statement

    ~Impl() {
        if (file && stmt)
            file->giveBack(stmtText, std::move(stmt));
        stmt.reset();
    }

    sqlite3* db() const { return file->db; }

    void open(Stmt prepared, const QString& text, Connection& conn, int type, const QString& target,
              bool writable = false) {
        file = conn.file_;
        connection = &conn;
        // A dynamic cursor (2) behaves as a keyset one here.
        cursorType = type == adOpenStatic                ? adOpenStatic
                     : type == adOpenKeyset || type == 2 ? adOpenKeyset
                                                         : adOpenForwardOnly;
        stmt = std::move(prepared);
        stmtText = text;
        table = target;
        const QString shapeKey = table + u'\n' + text;
        if (const auto known = file->shapes.value(shapeKey)) {
            shape = known;
            rowidColumn = known->rowidColumn;
            rereadColumn = known->rereadColumn;
        } else {
            shape = std::make_shared<Shape>();
            describe();
            shape->rowidColumn = rowidColumn;
            if (file->shapes.size() >= 256)
                file->shapes.clear();
            file->shapes.insert(shapeKey, shape);
        }
        if (rowidColumn < 0)
            table.clear();
        updatable = writable && !table.isEmpty();
        rereadable = !table.isEmpty() && cursorType == adOpenKeyset &&
                     std::all_of(shape->columns.begin(), shape->columns.end(),
                                 [](const Column& c) { return !c.tableColumn.isEmpty(); });
        if (cursorType == adOpenStatic)
            drain();
        else if (cursorType == adOpenForwardOnly)
            start();
    }

    // The cursor's columns, from its statement and the table's declared types.
    void describe() {
        sqlite3_stmt* s = stmt.get();
        const int n = sqlite3_column_count(s);
        static const QHash<QString, ColType> none;
        const QHash<QString, ColType>& types = table.isEmpty() ? none : file->tableTypes(table);
        for (int i = 0; i < n; ++i) {
            const QString name = QString::fromUtf8(sqlite3_column_name(s, i));
            if (!table.isEmpty() && rowidColumn < 0 && name == QLatin1String("__rowid__")) {
                rowidColumn = i;
                continue;
            }
            Column c;
            c.name = name;
            c.kind = columnType(sqlite3_column_decltype(s, i)).kind;
            if (!table.isEmpty()) {
                const char* origin = sqlite3_column_origin_name(s, i);
                const char* from = sqlite3_column_table_name(s, i);
                if (origin && from &&
                    QString::fromUtf8(from).compare(table, Qt::CaseInsensitive) == 0) {
                    c.tableColumn = QString::fromUtf8(origin);
                    c.storeType = types.value(c.tableColumn.toLower());
                }
            }
            if (!shape->byName.contains(name.toLower()))
                shape->byName.insert(name.toLower(), int(shape->columns.size()));
            shape->columns.push_back(c);
            shape->statementColumn.push_back(i);
        }
    }

    // A forward-only cursor asked for its first row again runs its statement again.
    void restart() {
        loaded.clear();
        exhausted = false;
        sqlite3_reset(stmt.get());
    }

    void start() {
        if (started)
            return;
        started = true;
        if (rows.empty()) {
            fetch();
            return;
        }
        // Rows added before the first look follow the first row, as they would
        // had it been read at the open; the position stays on the same row.
        std::vector<Row> added = std::move(rows);
        rows.clear();
        if (fetch())
            ++pos;
        for (Row& r : added)
            rows.push_back(std::move(r));
    }

    bool atEnd() {
        start();
        return pos - first >= static_cast<long long>(rows.size());
    }
    bool empty() {
        start();
        return rows.empty() && first == 0 && exhausted;
    }

    // Reads one more row from the statement; false when there is none.
    bool fetch() {
        while (stmt && !exhausted) {
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) {
                exhausted = true;
                sqlite3_reset(stmt.get()); // releases the read, keeps the statement for a rerun
                return false;
            }
            if (rc != SQLITE_ROW) {
                exhausted = true;
                const Error e = engineFailure(db(), rc);
                sqlite3_reset(stmt.get());
                throw e;
            }
            Row row;
            if (rowidColumn >= 0) {
                row.rowid = sqlite3_column_int64(stmt.get(), rowidColumn);
                row.hasRowid = true;
                if (loaded.contains(row.rowid))
                    continue;
                if (cursorType != adOpenForwardOnly)
                    loaded.insert(row.rowid);
            }
            row.values.reserve(shape->columns.size());
            for (size_t c = 0; c < shape->columns.size(); ++c)
                row.values.push_back(
                    readColumn(stmt.get(), shape->statementColumn[c], shape->columns[c].kind));
            rows.push_back(std::move(row));
            return true;
        }
        exhausted = true;
        return false;
    }

    void drain() {
        start();
        while (fetch()) {
        }
    }

    Row& currentRow() {
        if (atEnd() || pos < first)
            throw noCurrentRecord();
        return rows[size_t(pos - first)];
    }

    // A keyset cursor keeps the row ids of the rows it has moved past, not
    // their values: a walk over millions of rows holds one row's values.
    void forget(long long at) {
        if (!rereadable || at < first || at - first >= static_cast<long long>(rows.size()))
            return;
        Row& row = rows[size_t(at - first)];
        if (!row.hasRowid)
            return;
        row.values = std::vector<Value>();
        row.stale = true;
    }

    // The current row with its values as stored.
    Row& currentValues() {
        Row& row = currentRow();
        if (row.stale)
            row = reread(row.rowid, &row);
        return row;
    }

    int columnIndex(const QString& name) const {
        Shape::Spelling* recent = nullptr;
        if (shape) {
            // Texts lie a few bytes apart: the address is mixed before it picks a slot.
            const quint64 mixed = quint64(quintptr(name.constData())) * 0x9E3779B97F4A7C15ull;
            recent = &shape->recentSpellings[size_t(mixed >> 56)];
            if (recent->column >= 0 && recent->text.constData() == name.constData() &&
                recent->text.size() == name.size())
                return recent->column;
            if (auto known = shape->bySpelling.constFind(name); known != shape->bySpelling.cend()) {
                *recent = {name, *known};
                return *known;
            }
        }
        auto it = shape->byName.find(name.toLower());
        if (it != shape->byName.end() && shape) {
            if (shape->bySpelling.size() < 1024)
                shape->bySpelling.insert(name, *it);
            *recent = {name, *it};
        }
        if (it == shape->byName.end())
            throw Error(err::ItemNotFound,
                        QStringLiteral("Item cannot be found in the collection corresponding to "
                                       "the requested name or ordinal ('%1').")
                            .arg(name));
        return *it;
    }

    sqlite3_stmt* cached(const QString& sql) { return file->cached(sql); }

    // The row as stored now, in cursor columns; columns that are not the
    // table's keep the values they had.
    Row reread(qint64 rowid, const Row* previous) {
        sqlite3_stmt* s = shape->rereadStatement;
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        } else {
            s = cached(QStringLiteral("SELECT * FROM %1 WHERE rowid=?").arg(quoteName(table)));
            shape->rereadStatement = s;
        }
        sqlite3_bind_int64(s, 1, rowid);
        Row row;
        row.rowid = rowid;
        row.hasRowid = true;
        if (previous && previous->values.size() == shape->columns.size())
            row.values = previous->values;
        else
            row.values.resize(shape->columns.size());
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            if (rereadColumn.empty()) {
                QHash<QString, int> at;
                const int n = sqlite3_column_count(s);
                for (int i = 0; i < n; ++i)
                    at.insert(QString::fromUtf8(sqlite3_column_name(s, i)).toLower(), i);
                for (const Column& c : shape->columns)
                    rereadColumn.push_back(
                        c.tableColumn.isEmpty() ? -1 : at.value(c.tableColumn.toLower(), -1));
                if (shape)
                    shape->rereadColumn = rereadColumn;
            }
            for (size_t c = 0; c < shape->columns.size(); ++c)
                if (rereadColumn[c] >= 0)
                    row.values[c] =
                        readColumn(s, rereadColumn[c], shape->columns[c].storeType.kind);
        } else if (rc != SQLITE_DONE) {
            const Error e = engineFailure(db(), rc);
            sqlite3_reset(s);
            throw e;
        }
        sqlite3_reset(s);
        return row;
    }

    // The statement storing the given columns, composed once per shape.
    sqlite3_stmt* storeStatement(const std::vector<int>& order) {
        QByteArray key;
        key.reserve(int(order.size() + 1) * int(sizeof(int)));
        const int flag = adding ? 1 : 0;
        key.append(reinterpret_cast<const char*>(&flag), sizeof flag);
        for (int col : order)
            key.append(reinterpret_cast<const char*>(&col), sizeof col);
        if (auto known = shape->storeStatements.constFind(key);
            known != shape->storeStatements.cend()) {
            sqlite3_reset(*known);
            sqlite3_clear_bindings(*known);
            return *known;
        }
        QStringList names;
        for (int col : order)
            names << quoteName(shape->columns[size_t(col)].tableColumn);
        QString sql;
        if (adding) {
            if (names.isEmpty())
                sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteName(table));
            else
                sql = QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                          .arg(quoteName(table), names.join(u','),
                               QStringList(names.size(), QStringLiteral("?")).join(u','));
        } else {
            QStringList sets;
            for (const QString& n : names)
                sets << n + QStringLiteral("=?");
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?")
                      .arg(quoteName(table), sets.join(u','));
        }
        sqlite3_stmt* prepared = cached(sql);
        if (shape->storeStatements.size() >= 256)
            shape->storeStatements.clear();
        shape->storeStatements.insert(key, prepared);
        return prepared;
    }

    void store() {
        if (!adding && pending.empty())
            return;
        // The last value set for each column counts; columns in the order first set.
        std::vector<int> order;
        std::vector<const Value*> last(shape->columns.size(), nullptr);
        for (const auto& [col, value] : pending) {
            if (!last[size_t(col)])
                order.push_back(col);
            last[size_t(col)] = &value;
        }
        sqlite3_stmt* s = storeStatement(order);
        int index = 1;
        for (int col : order) {
            const Column& c = shape->columns[size_t(col)];
            bindForColumn(s, index++, *last[size_t(col)], c.storeType, c.tableColumn);
        }
        qint64 rowid = 0;
        if (!adding) {
            rowid = currentRow().rowid;
            sqlite3_bind_int64(s, index, rowid);
        }
        Attribution who(*file, connection ? connection->txn_ : 0, true);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) {
            const Error e = engineFailure(db(), rc);
            sqlite3_reset(s);
            throw e;
        }
        if (adding)
            rowid = sqlite3_last_insert_rowid(db());
        sqlite3_reset(s);
        who.succeeded();
        // Read back only when looked at: most stored rows never are.
        Row fresh;
        fresh.rowid = rowid;
        fresh.hasRowid = true;
        fresh.stale = true;
        if (adding)
            fresh.values.resize(shape->columns.size());
        else
            fresh.values = std::move(currentRow().values);
        if (adding) {
            loaded.insert(rowid);
            if (cursorType == adOpenForwardOnly) {
                rows.clear();
                first = pos;
            } else {
                pos = first + static_cast<long long>(rows.size());
            }
            rows.push_back(std::move(fresh));
            adding = false;
        } else {
            currentRow() = std::move(fresh);
        }
        pending.clear();
    }
};

Recordset::Recordset() = default;

Recordset::~Recordset() {
    detach();
}

void Recordset::detach() {
    if (!d)
        return;
    auto file = d->file;
    auto& list = file->cursors;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const SharedFile::OpenCursor& c) { return c.cursor == this; }),
               list.end());
    d.reset();
}

void Recordset::Open(const QString& source, Connection& connection, int cursorType, int lockType,
                     int commandType) {
    try {
        openStatement(source, connection, cursorType, lockType, commandType);
        whyClosed_.clear();
    } catch (const Error& e) {
        // A cursor used after a failed open says why it is closed.
        if (!d)
            whyClosed_ = e.description();
        throw;
    }
}

void Recordset::openStatement(const QString& source, Connection& connection, int cursorType,
                              int lockType, int commandType) {
    if (d)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operation is not allowed when the object is open."));
    SharedFile& f = connection.file();
    const bool writable = lockType != adLockReadOnly && cursorType != adOpenStatic;
    QString sql;
    QString table;
    QString withRowid;
    if (commandType == adCmdTable) {
        table = unbracket(source.trimmed());
        sql = QStringLiteral("SELECT * FROM %1").arg(quoteName(table));
        withRowid = QStringLiteral("SELECT rowid AS __rowid__, * FROM %1").arg(quoteName(table));
    } else if (commandType != adCmdText) {
        throw Error(err::InvalidArgument,
                    QStringLiteral("Arguments are of the wrong type, are out of acceptable range, "
                                   "or are in conflict with one another."));
    }
    f.checkSchema();
    // A lookup by one value ("... where CodArt ='X'", "... where rowid=123") is
    // prepared once with "?" in place of the value, which is bound: one statement
    // for every article instead of one per article. The value keeps its kind.
    static const QRegularExpression byValue(
        QStringLiteral("^(.*\\bwhere\\s+[\\w.\\[\\]]+\\s*=\\s*)('(?:[^']|'')*'|[0-9]{1,18})\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    std::optional<QString> boundValue;
    if (commandType == adCmdText) {
        const auto asked = byValue.match(source);
        const QString key = asked.hasMatch() ? asked.captured(1) : source;
        if (const auto known = f.rewritten.constFind(key); known != f.rewritten.cend()) {
            sql = known->sql;
            table = known->table;
            withRowid = known->withRowid;
            if (asked.hasMatch())
                boundValue = asked.captured(2);
        } else {
            sql = jetsql::rewrite(source);
            table = jetsql::singleTableSelect(sql, &withRowid);
            if (const auto m = byValue.match(sql); m.hasMatch()) {
                boundValue = m.captured(2);
                sql = m.captured(1) + u'?';
                if (const auto w = byValue.match(withRowid); w.hasMatch())
                    withRowid = w.captured(1) + u'?';
            }
            // Kept when a value came through the rewrite as it was asked.
            const bool sameValue = asked.hasMatch()
                                       ? boundValue && asked.captured(2) == *boundValue &&
                                             (withRowid.isEmpty() || withRowid.endsWith(u'?'))
                                       : !boundValue;
            if (sameValue) {
                if (f.rewritten.size() >= 256)
                    f.rewritten.clear();
                f.rewritten.insert(key, {sql, table, withRowid});
            }
        }
    }
    Stmt stmt;
    QString text;
    // A keyset cursor keeps the row ids of its rows, read-only or not: the
    // values of rows it has moved past are read again if it comes back.
    const bool keyed = writable || cursorType == adOpenKeyset || cursorType == 2;
    if (keyed && !table.isEmpty()) {
        // Only an ordinary table takes rows back (not a view).
        auto known = f.ordinaryTables.constFind(table);
        if (known == f.ordinaryTables.cend()) {
            sqlite3_stmt* probe = f.cached(QStringLiteral(
                "SELECT 1 FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE"));
            const QByteArray name = table.toUtf8();
            sqlite3_bind_text(probe, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            const bool isTable = sqlite3_step(probe) == SQLITE_ROW;
            sqlite3_reset(probe);
            known = f.ordinaryTables.insert(table, isTable);
        }
        if (!*known)
            table.clear();
    }
    if (keyed && !table.isEmpty()) {
        try {
            stmt = f.takeStatement(withRowid);
            text = withRowid;
        } catch (const Error&) {
            table.clear(); // a view or the like: read-only
        }
    } else {
        table.clear();
    }
    if (!stmt) {
        stmt = f.takeStatement(sql);
        text = sql;
    }
    if (boundValue) {
        const int at = sqlite3_bind_parameter_count(stmt.get());
        if (boundValue->startsWith(u'\'')) {
            QString text = boundValue->mid(1, boundValue->size() - 2);
            text.replace(QStringLiteral("''"), QStringLiteral("'"));
            const QByteArray utf8 = text.toUtf8();
            sqlite3_bind_text(stmt.get(), at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(stmt.get(), at, boundValue->toLongLong());
        }
    }
    auto impl = std::make_unique<Impl>();
    impl->open(std::move(stmt), text, connection, cursorType, table, writable);
    d = std::move(impl);
    f.cursors.push_back({&connection, this});
}

void Recordset::openRaw(const QString& sqliteSql, Connection& connection) {
    if (d)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operation is not allowed when the object is open."));
    SharedFile& f = connection.file();
    auto impl = std::make_unique<Impl>();
    f.checkSchema();
    impl->open(f.takeStatement(sqliteSql), sqliteSql, connection, adOpenStatic, QString());
    d = std::move(impl);
    f.cursors.push_back({&connection, this});
}

int Recordset::State() const {
    return d ? adStateOpen : adStateClosed;
}

void Recordset::Close() {
    if (!d)
        throw closedError(whyClosed_);
    whyClosed_.clear();
    detach(); // an edit not stored is dropped
}

void Recordset::MoveFirst() {
    if (!d)
        throw closedError(whyClosed_);
    d->store();
    if (d->empty())
        throw noCurrentRecord();
    if (d->cursorType == adOpenForwardOnly) {
        if (d->first != 0) {
            // Back to the start: the statement runs again.
            d->rows.clear();
            d->first = 0;
            d->restart();
        }
    }
    d->pos = 0;
    if (d->atEnd() && !d->fetch())
        throw noCurrentRecord();
}

void Recordset::MoveNext() {
    if (!d)
        throw closedError(whyClosed_);
    d->store();
    if (d->atEnd())
        throw noCurrentRecord();
    ++d->pos;
    d->forget(d->pos - 1);
    if (d->cursorType == adOpenForwardOnly) {
        d->rows.clear();
        d->first = d->pos;
    }
    if (d->atEnd())
        d->fetch();
}

bool Recordset::isEOF() const {
    if (!d)
        throw closedError(whyClosed_);
    return d->adding ? false : d->atEnd();
}

bool Recordset::isBOF() const {
    if (!d)
        throw closedError(whyClosed_);
    return d->empty() || d->pos < d->first;
}

long long Recordset::RecordCount() {
    if (!d)
        throw closedError(whyClosed_);
    if (d->cursorType == adOpenForwardOnly)
        return -1;
    d->drain();
    return d->first + static_cast<long long>(d->rows.size());
}

Value Recordset::field(const QString& name) const {
    if (!d)
        throw closedError(whyClosed_);
    const int col = d->columnIndex(name);
    for (auto it = d->pending.rbegin(); it != d->pending.rend(); ++it)
        if (it->first == col)
            return it->second;
    if (d->adding)
        return Value();
    return d->currentValues().values[size_t(col)];
}

void Recordset::setField(const QString& name, const Value& value) {
    if (!d)
        throw closedError(whyClosed_);
    const int col = d->columnIndex(name);
    if (!d->updatable || d->shape->columns[size_t(col)].tableColumn.isEmpty())
        throw notUpdatable();
    if (!d->adding)
        d->currentRow(); // there must be a row to change
    d->pending.emplace_back(col, value);
}

void Recordset::AddNew() {
    if (!d)
        throw closedError(whyClosed_);
    if (!d->updatable)
        throw notUpdatable();
    d->store();
    d->adding = true;
    d->pending.clear();
}

void Recordset::Update() {
    if (!d)
        throw closedError(whyClosed_);
    if (!d->updatable)
        throw notUpdatable();
    d->store();
}

QStringList Recordset::fieldNames() const {
    if (!d)
        throw closedError(whyClosed_);
    QStringList names;
    for (const Column& c : d->shape->columns)
        names << c.name;
    return names;
}

} // namespace riapertura::db
