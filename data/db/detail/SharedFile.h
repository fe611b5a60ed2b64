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
//
// Why the guests stay, though the initialisation's two connections are the
// one place where two write transactions meet on a file: SQLite's own nesting,
// a savepoint, discards only the latest work, together with all that came
// after it, and goes with a rollback of the work before it. That would serve
// the initialisation as it runs (its first connection changes nothing once
// the second has begun, and commits first), but without the undo log the
// layer would break what it promises any two connections (Db.h) and what its
// tests hold it to: a transaction discarded after another one committed would
// take the other's work with it, a statement run without a transaction beside
// an open one would go with the open one, and discarding the later of two
// transactions whose changes interleave would discard the earlier one's too.
//
// What the file keeps of its statements (prepared statements, column types,
// the cursors' shapes and plans) is its StatementCache (StatementCache.h).

#include "db/Db.h"
#include "db/detail/DbEngine.h"
#include "db/detail/RowLog.h"
#include "db/detail/StatementCache.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <set>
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

} // namespace detail

class SharedFile {
public:
    // Takes the handle: closed with the file.
    explicit SharedFile(sqlite3* db) : db_(db), cache_(db) {}
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    sqlite3* handle() const { return db_; }
    detail::StatementCache& cache() { return cache_; }

    // The cursors open on the file, each with its connection.
    void addCursor(Connection* connection, Recordset* cursor);
    void removeCursor(const Recordset* cursor);
    std::vector<Recordset*> cursorsOf(const Connection* connection) const;

    // ------------------------------------------------------------ transactions
    // Each is known by an id, 0 standing for none.

    // A new transaction: idle until its first change.
    int begin();

    // A transaction about to make its first change takes its part.
    void startWriting(int id);

    // Whether a transaction still holds a part of the file (or may take one).
    bool holds(int id) const {
        return idle_.count(id) || guests_.count(id) || (id == baseId_ && baseOpen_);
    }

    // Whether the physical transaction is under way.
    bool physicalActive() const { return physicalActive_; }

    // Whether the undo log listens: a statement prepared before it began
    // listening may bypass it (Connection::Execute).
    bool listening() const { return hookOn_; }

    // The transaction of the statement running now, whose changes the undo
    // log records (0: none to record).
    int running() const { return current_; }
    void setRunning(int id) { current_ = id; }

    void commit(int id);

    void rollback(int id);

    // After a statement of transaction `id`: when the guest's undo log could
    // not keep a row, the guest's changes can no longer be undone alone, so
    // everything not yet committed on the file is discarded now, the other
    // transactions learn it when they end, and the statement fails.
    void checkUndo(int id);

private:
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

    // The engine refused the commit of the last guest (a deferred check, a
    // reader that keeps the file): the guest's own work is discarded, and the
    // base's, committed before, is tried once more on its own. Says what was
    // kept, and throws.
    [[noreturn]] void commitRefused(std::map<int, detail::Guest>::iterator it, const Error& why);

    // Ends the physical transaction once the base and all guests are over.
    void finishIfDone();

    bool isIdle(int id) const { return idle_.count(id) > 0; }

    sqlite3* db_;
    detail::StatementCache cache_;

    struct OpenCursor {
        Connection* connection;
        Recordset* cursor;
    };
    std::vector<OpenCursor> cursors_;

    bool physicalActive_ = false;
    int baseId_ = 0;
    bool baseOpen_ = false;      // the base's connection still holds its transaction
    bool baseDiscarded_ = false; // the base ended by rollback while guests were active
    std::map<int, detail::Guest> guests_;
    RowLog redo_;        // rows of committed guests, in commit order
    std::set<int> lost_; // open transactions whose work was discarded under them
    std::set<int> idle_; // begun, nothing changed yet: neither base nor guest
    int nextId_ = 1;
    int current_ = 0; // transaction of the statement running now (0 = none to log)
    bool hookOn_ = false;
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
    Attribution(SharedFile& f, int txn, bool writes) : f_(f), saved_(f.running()) {
        if (writes) {
            if (txn == 0 && f.physicalActive()) {
                own_ = f.begin();
                txn = own_;
            }
            if (txn != 0) {
                try {
                    f.startWriting(txn);
                } catch (...) {
                    if (own_)
                        f.rollback(own_); // still idle: nothing to put back
                    throw;
                }
            }
        }
        f.setRunning(txn);
        txn_ = txn;
    }
    void succeeded() {
        f_.setRunning(saved_);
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
        f_.setRunning(saved_);
        if (own_) {
            try {
                f_.rollback(own_);
            } catch (...) {
                // A destructor must not throw: the statement's own failure is on its way out.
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
