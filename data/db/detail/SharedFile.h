#pragma once
// One SQLite handle shared by the connections of the process to one file, and
// the roles their transactions take on it.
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
//   discarding the guest puts those rows back. The log is a RowLog (RowLog.h):
//   in memory up to a bound, then in a temporary file. A committed guest keeps
//   a redo image of its rows while the base may still be discarded, so that
//   its work survives the base's rollback.
// - A row the undo log cannot keep breaks the guest: everything not yet
//   committed on the file is discarded, its statement fails, and the other
//   open transactions learn it when they end.
// - The physical COMMIT or ROLLBACK happens when the base and every guest
//   have ended. When the engine refuses that commit for the last guest (a
//   deferred check, another program's read), the guest's own work is put
//   back and the base's, committed before, is committed alone if it can be;
//   the guest's failure says which.
// - A statement of a connection without a transaction while the physical one
//   is active runs as a guest that commits at once (Attribution).
//
// Reads by any connection see the handle's current data: between the
// connections of the program, reads are uncommitted. A physical ROLLBACK
// aborts the statements of cursors still reading on that file.

#include "db/Db.h"
#include "db/detail/DbEngine.h"
#include "db/detail/DbValues.h"
#include "db/detail/RowLog.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace riapertura::db {

namespace detail {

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

// The columns of a cursor's statement (Recordset.cpp): the file keeps them by
// statement, for one schema version.
struct Shape;

// The last few entries kept, the oldest giving way: a loop uses the same few
// for every item, found again by comparing them, without composing a key.
template <class T, std::size_t N = 4> class Recent {
public:
    template <class Match> const T* find(Match match) const {
        for (const std::optional<T>& e : slots_)
            if (e && match(*e))
                return &*e;
        return nullptr;
    }
    void keep(T entry) { slots_[next_++ % N] = std::move(entry); }
    void clear() { slots_ = {}; }

private:
    std::array<std::optional<T>, N> slots_;
    std::size_t next_ = 0;
};

} // namespace detail

struct SharedFile {
    QString hostPath;
    sqlite3* db = nullptr;

    bool physicalActive = false;
    int baseId = 0;
    bool baseOpen = false;      // the base's connection still holds its transaction
    bool baseDiscarded = false; // the base ended by rollback while guests were active
    std::map<int, detail::Guest> guests;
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
    std::unordered_map<QString, detail::Stmt> statements;
    // Declared column types per table (lower-case names), valid for one schema version.
    QHash<QString, QHash<QString, detail::ColType>> declaredTypes;
    int schemaVersion = -1;
    sqlite3_stmt* schemaVersionStatement = nullptr; // one of statements
    // Cursor statements not in use, by text, and the shapes of their results:
    // a cursor opened once per item prepares and describes its statement once.
    std::multimap<QString, detail::Stmt> idleStatements;
    QHash<QString, std::shared_ptr<detail::Shape>> shapes;
    // The shapes of the last statements opened, found without composing their
    // key: a loop opens the same few statements for every item.
    struct RecentShape {
        QString table;
        QString text;
        std::shared_ptr<detail::Shape> shape;
    };
    detail::Recent<RecentShape> recentShapes;
    std::shared_ptr<detail::Shape> knownShape(const QString& table, const QString& text);
    void keepShape(const QString& table, const QString& text, std::shared_ptr<detail::Shape> shape);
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
    // How a cursor's text was last run, for one schema version: a loop opens
    // the same few texts for every item, found again by comparing them. A
    // text holding a value to bind differs at every item: kept only when the
    // value is a number ("... where rowid=123"), found by its text up to it.
    struct OpenPlan {
        QString source; // the text, or for a number, the text up to it
        bool keyed = false;
        int commandType = 0;
        QString sql;       // run when the cursor has no table
        QString table;     // the table whose rows carry their row ids, or empty
        QString withRowid; // run when it has one
        std::optional<QString> boundValue;
        bool byNumber = false; // source ends where the number bound begins
    };
    detail::Recent<OpenPlan> recentPlans;
    // The plan of a text, with the number it holds bound.
    std::optional<OpenPlan> recentPlan(const QString& source, bool keyed, int commandType) const;
    void keepPlan(const QString& source, bool keyed, int commandType, OpenPlan plan) {
        if (plan.boundValue && !plan.byNumber)
            return;
        if (!plan.byNumber)
            plan.source = source;
        plan.keyed = keyed;
        plan.commandType = commandType;
        recentPlans.keep(std::move(plan));
    }

    // Forgets what depends on the schema when it has changed.
    void checkSchema();

    detail::Stmt takeStatement(const QString& sql);
    void giveBack(const QString& sql, detail::Stmt s);
    sqlite3_stmt* cached(const QString& sql);

    // Call checkSchema() first.
    const QHash<QString, detail::ColType>& tableTypes(const QString& table);

    ~SharedFile();

    // Called by the engine inside its C frames: nothing may be thrown through
    // them. A row that cannot be recorded marks the guest broken; the
    // statement ends normally and the layer acts on the mark (checkUndo).
    static void preupdate(void* ctx, sqlite3* db, int op, const char* zDb, const char* zName,
                          sqlite3_int64 key1, sqlite3_int64 key2);
    static void record(detail::Guest& g, sqlite3* db, int op, const char* zName, sqlite3_int64 key1,
                       sqlite3_int64 key2);
    void updateHook();

    QStringList tableColumns(const QString& table);

    // Writes row images back: absent rows deleted first, then rows put back.
    void apply(const RowLog& images);

    // The current state of the rows a guest touched.
    RowLog currentImages(const detail::Guest& g);

    int begin();

    bool isIdle(int id) const { return idle.count(id) > 0; }

    // A transaction about to make its first change takes its part.
    void startWriting(int id);

    // Whether a transaction still holds a part of the file (or may take one).
    bool holds(int id) const {
        return idle.count(id) || guests.count(id) || (id == baseId && baseOpen);
    }

    void commit(int id);

    // The engine refused the commit of the last guest (a deferred check, a
    // reader that keeps the file): the guest's own work is discarded, and the
    // base's, committed before, is tried once more on its own. Says what was
    // kept, and throws.
    [[noreturn]] void commitRefused(std::map<int, detail::Guest>::iterator it, const Error& why);

    void rollback(int id);

    // After a statement of transaction `id`: when the guest's undo log could
    // not keep a row, the guest's changes can no longer be undone alone, so
    // everything not yet committed on the file is discarded now, the other
    // transactions learn it when they end, and the statement fails.
    void checkUndo(int id);

    // Ends the physical transaction once the base and all guests are over.
    void finishIfDone();
};

namespace detail {

// The file's shared handle, opened at the first connection to it. Throws
// err::DatabaseNotFound for a missing file and err::EngineFailure for one that
// is not a database; `shownPath` is the path as the caller named it.
std::shared_ptr<SharedFile> openShared(const QString& hostPath, const QString& shownPath);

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

} // namespace detail

} // namespace riapertura::db
