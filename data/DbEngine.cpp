// The database layer's glue to SQLite: error translation, statements, name quoting.
#include "DbEngine.h"

#include "Progress.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace riapertura::db::detail {

namespace {

// The layer's Error for an engine result code and its message.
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

} // namespace

// ---------------------------------------------------------------- errors

QString sqliteMessage(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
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
Error closedError(const QString& why) {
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

} // namespace riapertura::db::detail
