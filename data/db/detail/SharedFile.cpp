// The shared file: its cursors; its transactions (who holds the file, the undo
// and redo logs of the guests, the physical commit and rollback); and the
// registry of files.
#include "db/detail/SharedFile.h"

#include "base/Progress.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

namespace riapertura::db {

using namespace detail;

SharedFile::~SharedFile() {
    cache_.clear();
    if (db_) {
        sqlite3_preupdate_hook(db_, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
}

void SharedFile::addCursor(Connection* connection, Recordset* cursor) {
    cursors_.push_back({connection, cursor});
}

void SharedFile::removeCursor(const Recordset* cursor) {
    std::erase_if(cursors_, [cursor](const OpenCursor& c) { return c.cursor == cursor; });
}

std::vector<Recordset*> SharedFile::cursorsOf(const Connection* connection) const {
    std::vector<Recordset*> mine;
    for (const OpenCursor& c : cursors_)
        if (c.connection == connection)
            mine.push_back(c.cursor);
    return mine;
}

// Called by the engine inside its C frames: nothing may be thrown through
// them. A row that cannot be recorded marks the guest broken; the
// statement ends normally and the layer acts on the mark (checkUndo).
void SharedFile::preupdate(void* ctx, sqlite3* db, int op, const char* zDb, const char* zName,
                           sqlite3_int64 key1, sqlite3_int64 key2) {
    auto* self = static_cast<SharedFile*>(ctx);
    if (self->current_ == 0 || qstrcmp(zDb, "main") != 0)
        return;
    auto it = self->guests_.find(self->current_);
    if (it == self->guests_.end() || it->second.broken)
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
        g.brokenWhy = QStringLiteral("Memoria esaurita");
    }
}

void SharedFile::record(Guest& g, sqlite3* db, int op, const char* zName, sqlite3_int64 key1,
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

void SharedFile::updateHook() {
    const bool want = !guests_.empty();
    if (want == hookOn_)
        return;
    sqlite3_preupdate_hook(db_, want ? &SharedFile::preupdate : nullptr, want ? this : nullptr);
    hookOn_ = want;
}

QStringList SharedFile::tableColumns(const QString& table) {
    Stmt s = prepare(db_, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
    QStringList names;
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
    return names;
}

// Writes row images back: absent rows deleted first, then rows put back.
void SharedFile::apply(const RowLog& images) {
    const int saved = current_;
    current_ = 0;
    struct Restore {
        int& c;
        int v;
        ~Restore() { c = v; }
    } restore{current_, saved};
    std::unordered_map<QString, Stmt> deletes;
    images.forEach([&](const RowLog::Row& row) {
        if (row.present)
            return;
        Stmt& s = deletes[*row.table];
        if (!s)
            s = prepare(db_,
                        QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(quoteName(*row.table)));
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, row.rowid);
        if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE)
            fail(db_, rc);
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
            s = prepare(db_, QStringLiteral("INSERT OR REPLACE INTO %1(%2) VALUES(%3)")
                                 .arg(quoteName(*row.table), quoted.join(u','), marks.join(u',')));
        }
        sqlite3_reset(s.get());
        sqlite3_clear_bindings(s.get());
        sqlite3_bind_int64(s.get(), 1, row.rowid);
        RowLog::bindValues(s.get(), 2, row, count);
        if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE)
            fail(db_, rc);
    });
}

// The current state of the rows a guest touched.
RowLog SharedFile::currentImages(const Guest& g) {
    RowLog out;
    std::unordered_map<QString, Stmt> reads;
    g.undo.forEach([&](const RowLog::Row& old) {
        Stmt& s = reads[*old.table];
        if (!s)
            s = prepare(
                db_, QStringLiteral("SELECT * FROM %1 WHERE rowid=?").arg(quoteName(*old.table)));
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
            fail(db_, rc);
        }
        out.endRow();
    });
    return out;
}

int SharedFile::begin() {
    const int id = nextId_++;
    idle_.insert(id);
    return id;
}

// A transaction about to make its first change takes its part.
void SharedFile::startWriting(int id) {
    if (!isIdle(id))
        return;
    if (!physicalActive_) {
        execRaw(db_, "BEGIN IMMEDIATE"); // on failure it stays idle
        physicalActive_ = true;
        baseId_ = id;
        baseOpen_ = true;
        baseDiscarded_ = false;
        redo_ = RowLog();
    } else {
        guests_.emplace(id, Guest{});
        updateHook();
    }
    idle_.erase(id);
}

void SharedFile::commit(int id) {
    if (lost_.erase(id))
        throw Error(err::EngineFailure,
                    QStringLiteral("Le modifiche di questa transazione sono state annullate "
                                   "prima del commit: vedere l'errore che le ha annullate."));
    if (idle_.erase(id))
        return; // nothing changed
    if (auto it = guests_.find(id); it != guests_.end()) {
        if (!baseOpen_ && !baseDiscarded_ && guests_.size() == 1) {
            // The last one out commits the file.
            if (const int rc = execWaiting(db_, "COMMIT"); rc != SQLITE_OK)
                commitRefused(it, engineFailure(db_, rc));
            physicalActive_ = false;
            redo_ = RowLog();
            guests_.erase(it);
            updateHook();
            return;
        }
        if (baseOpen_ || baseDiscarded_)
            redo_.append(currentImages(it->second));
        guests_.erase(it);
        updateHook();
        finishIfDone();
        return;
    }
    if (id != baseId_ || !baseOpen_)
        return;
    if (guests_.empty()) {
        execRawWaiting(db_, "COMMIT"); // on failure the transaction stays open
        physicalActive_ = false;
        baseOpen_ = false;
        redo_ = RowLog();
        return;
    }
    baseOpen_ = false; // committed when the last guest ends
}

// The engine refused the commit of the last guest (a deferred check, a
// reader that keeps the file): the guest's own work is discarded, and the
// base's, committed before, is tried once more on its own. Says what was
// kept, and throws.
void SharedFile::commitRefused(std::map<int, Guest>::iterator it, const Error& why) {
    const RowLog undo = std::move(it->second.undo);
    guests_.erase(it);
    updateHook();
    bool kept = false;
    try {
        apply(undo);
        kept = execWaiting(db_, "COMMIT") == SQLITE_OK;
    } catch (...) {
        // Not kept: rolled back with the rest below.
    }
    if (!kept)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    physicalActive_ = false;
    redo_ = RowLog();
    throw Error(why.number(),
                why.description() +
                    (kept ? QStringLiteral(". Le modifiche di questa transazione sono state "
                                           "annullate; quelle confermate prima su questo file "
                                           "da un'altra connessione sono mantenute.")
                          : QStringLiteral(". Le modifiche di questa transazione e quelle "
                                           "confermate prima su questo file da un'altra "
                                           "connessione sono state tutte annullate.")));
}

void SharedFile::rollback(int id) {
    if (lost_.erase(id))
        return; // already discarded
    if (idle_.erase(id))
        return; // nothing changed
    if (auto it = guests_.find(id); it != guests_.end()) {
        const RowLog undo = std::move(it->second.undo);
        guests_.erase(it);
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
    if (id != baseId_ || !baseOpen_)
        return;
    baseOpen_ = false;
    baseDiscarded_ = true;
    finishIfDone();
}

// After a statement of transaction `id`: when the guest's undo log could
// not keep a row, the guest's changes can no longer be undone alone, so
// everything not yet committed on the file is discarded now, the other
// transactions learn it when they end, and the statement fails.
void SharedFile::checkUndo(int id) {
    auto it = guests_.find(id);
    if (it == guests_.end() || !it->second.broken)
        return;
    const Guest& g = it->second;
    const Error why(g.brokenNumber, g.brokenWhy);
    const bool baseCommitted = !baseOpen_ && !baseDiscarded_;
    for (const auto& [other, guest] : guests_)
        lost_.insert(other);
    if (baseOpen_)
        lost_.insert(baseId_);
    // This one learns it from the statement too; a commit of it later fails again.
    guests_.clear();
    updateHook();
    baseOpen_ = false;
    baseDiscarded_ = true;
    try {
        finishIfDone(); // rolls back, keeping the committed guests' rows
    } catch (...) {
        // The undo log's failure, thrown below, is the one this statement reports.
    }
    throw Error(why.number(),
                QStringLiteral("Impossibile registrare le modifiche di una transazione per "
                               "annullarle (%1): ogni modifica non ancora confermata su questo "
                               "file è stata annullata%2.")
                    .arg(why.description(), baseCommitted
                                                ? QStringLiteral(", insieme a quelle confermate "
                                                                 "prima da un'altra connessione")
                                                : QString()));
}

// Ends the physical transaction once the base and all guests are over.
void SharedFile::finishIfDone() {
    if (!physicalActive_ || baseOpen_ || !guests_.empty())
        return;
    if (!baseDiscarded_) {
        physicalActive_ = false;
        redo_ = RowLog();
        if (const int rc = execWaiting(db_, "COMMIT"); rc != SQLITE_OK) {
            // Nobody is left to retry: the work that cannot be committed goes.
            const Error e = engineFailure(db_, rc);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw Error(e.number(),
                        e.description() + QStringLiteral(". Le modifiche confermate su questo "
                                                         "file sono state tutte annullate."));
        }
        return;
    }
    physicalActive_ = false;
    baseDiscarded_ = false;
    const RowLog keep = std::move(redo_);
    redo_ = RowLog();
    execRawWaiting(db_, "ROLLBACK");
    if (keep.empty())
        return;
    execRaw(db_, "BEGIN IMMEDIATE");
    try {
        apply(keep);
        execRaw(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// ---------------------------------------------------------------- registry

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

// Changed pages stay in memory up to 64 MB before the engine writes them to
// the file mid-transaction: each such write first syncs the rollback journal,
// and a sync on a busy disk stops the thread that stores a row (the window's)
// for a tenth of a second or more. The commit syncs once, while a front end
// takes its events.
//
// The page cache stays at the engine's 2 MB. A larger one would keep the upper
// pages of the trees a long transaction writes (they are read again from the
// system's cache at each row), but the engine sizes a sort's memory by it: a
// grouping of a whole movement table is then sorted in one step, without
// progress calls, and the window stops for seconds.
void holdChangedPages(sqlite3* db) {
    constexpr int kHeldBytes = 64 * 1024 * 1024;
    sqlite3_stmt* size = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &size, nullptr) == SQLITE_OK &&
        sqlite3_step(size) == SQLITE_ROW && sqlite3_column_int(size, 0) > 0) {
        // One page more: the pragma reads a count that is a multiple of 256 as "off",
        // which would hold every changed page, however many.
        const QByteArray spill = "PRAGMA cache_spill=" +
                                 QByteArray::number(kHeldBytes / sqlite3_column_int(size, 0) + 1);
        sqlite3_exec(db, spill.constData(), nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(size);
}

} // namespace

namespace {

int& readingOnlyDepth() {
    static int depth = 0;
    return depth;
}

// How to open a file so that nothing beside it changes: a database whose
// header says write-ahead mode would otherwise get a "-shm" and a "-wal", and
// lose its log into the file when the last connection closes. Its log is read
// through the existing "-shm" without writing it, or ignored when it holds no
// frame. Empty for any other file: it opens as usual.
QByteArray readingOnlyUri(const QString& hostPath) {
    const QByteArray path = hostPath.toUtf8();
    QFile file(hostPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(20);
    if (head.size() < 20 || head[18] != 2 || head[19] != 2)
        return {};
    const QFileInfo wal(hostPath + QStringLiteral("-wal"));
    // The log's header is 32 bytes: more is a frame.
    const bool frames = wal.exists() && wal.size() > 32;
    QByteArray uri = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#')
            uri += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        else
            uri += c;
    }
    return uri + (frames ? "?mode=ro&readonly_shm=1" : "?mode=ro&immutable=1");
}

} // namespace

bool openInThisProcess(const QString& hostPath) {
    const QString key = QFileInfo(hostPath).canonicalFilePath();
    const auto it = registry().find(key);
    return !key.isEmpty() && it != registry().end() && !it->second.expired();
}

ReadingOnly::ReadingOnly() {
    ++readingOnlyDepth();
}

ReadingOnly::~ReadingOnly() {
    --readingOnlyDepth();
}

namespace detail {

std::shared_ptr<SharedFile> openShared(const QString& hostPath, const QString& shownPath) {
    const QFileInfo info(hostPath);
    if (!info.exists() || !info.isFile())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("Impossibile trovare il file '%1'.").arg(shownPath));
    const QString key = info.canonicalFilePath();
    auto& files = registry();
    std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = files.find(key); it != files.end()) {
        if (auto existing = it->second.lock())
            return existing;
    }
    sqlite3* raw = nullptr;
    const QByteArray uri = readingOnlyDepth() > 0 ? readingOnlyUri(key) : QByteArray();
    int rc = uri.isEmpty()
                 ? sqlite3_open_v2(key.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr)
                 : sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                   nullptr);
    // The file owns the handle from here, one that failed to open too.
    std::shared_ptr<SharedFile> file;
    try {
        file = std::make_shared<SharedFile>(raw);
    } catch (...) {
        sqlite3_close_v2(raw);
        throw;
    }
    if (rc != SQLITE_OK) {
        const QString why = sqliteMessage(raw);
        throw Error((rc & 0xff) == SQLITE_CANTOPEN ? err::DatabaseNotFound : err::EngineFailure,
                    QStringLiteral("Impossibile aprire il file '%1' (%2).").arg(shownPath, why));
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
            throw Error(
                err::EngineFailure,
                QStringLiteral("Formato di database '%1' non riconosciuto.").arg(shownPath));
        fail(raw, rc);
    }
    holdChangedPages(raw);
    files[key] = file;
    return file;
}

} // namespace detail

} // namespace riapertura::db
