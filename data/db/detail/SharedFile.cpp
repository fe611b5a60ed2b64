// The shared file's transactions: who holds the file, the undo and redo logs
// of the guests, the physical commit and rollback; and the registry of files.
#include "db/detail/SharedFile.h"

#include "base/Progress.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>

namespace riapertura::db {

using namespace detail;

void SharedFile::checkSchema() {
    // Asked before every cursor: the statement is kept at hand, not looked up.
    if (!schemaVersionStatement)
        schemaVersionStatement = cached(QStringLiteral("PRAGMA schema_version"));
    sqlite3_stmt* version = schemaVersionStatement;
    const int rc = sqlite3_step(version);
    const int now = rc == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
    sqlite3_reset(version);
    if (now != schemaVersion || now < 0) {
        declaredTypes.clear();
        shapes.clear();
        recentShapes.clear();
        idleStatements.clear();
        ordinaryTables.clear();
        recentPlans.clear();
        schemaVersion = now;
    }
}

std::optional<SharedFile::OpenPlan> SharedFile::recentPlan(const QString& source, bool keyed,
                                                           int commandType) const {
    // As the lookup's pattern reads a number: 1 to 18 digits ending the text.
    const auto numberAfter = [&source](const QString& prefix) {
        const qsizetype digits = source.size() - prefix.size();
        if (digits < 1 || digits > 18 || !source.startsWith(prefix))
            return false;
        for (qsizetype i = prefix.size(); i < source.size(); ++i)
            if (source[i] < u'0' || source[i] > u'9')
                return false;
        return true;
    };
    const OpenPlan* found = recentPlans.find([&](const OpenPlan& p) {
        return p.commandType == commandType && p.keyed == keyed &&
               (p.byNumber ? numberAfter(p.source) : p.source == source);
    });
    if (!found)
        return std::nullopt;
    OpenPlan plan = *found;
    if (plan.byNumber)
        plan.boundValue = source.mid(plan.source.size());
    return plan;
}

namespace {

QString shapeKey(const QString& table, const QString& text) {
    return table + u'\n' + text;
}

} // namespace

std::shared_ptr<Shape> SharedFile::knownShape(const QString& table, const QString& text) {
    if (const RecentShape* r = recentShapes.find(
            [&](const RecentShape& e) { return e.text == text && e.table == table; }))
        return r->shape;
    auto shape = shapes.value(shapeKey(table, text));
    if (shape)
        recentShapes.keep({table, text, shape});
    return shape;
}

void SharedFile::keepShape(const QString& table, const QString& text,
                           std::shared_ptr<Shape> shape) {
    if (shapes.size() >= 256) {
        shapes.clear();
        recentShapes.clear();
    }
    shapes.insert(shapeKey(table, text), shape);
    recentShapes.keep({table, text, std::move(shape)});
}

Stmt SharedFile::takeStatement(const QString& sql) {
    auto it = idleStatements.find(sql);
    if (it == idleStatements.end())
        return prepare(db, sql);
    Stmt s = std::move(it->second);
    idleStatements.erase(it);
    return s;
}

void SharedFile::giveBack(const QString& sql, Stmt s) {
    // Bounded: texts that differ at every use (a key in the text) are not kept.
    if (!s || idleStatements.size() >= 64 || idleStatements.count(sql) >= 4)
        return;
    sqlite3_reset(s.get());
    sqlite3_clear_bindings(s.get());
    idleStatements.emplace(sql, std::move(s));
}

sqlite3_stmt* SharedFile::cached(const QString& sql) {
    auto it = statements.find(sql);
    if (it == statements.end())
        it = statements.emplace(sql, prepare(db, sql)).first;
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return it->second.get();
}

// Call checkSchema() first.
const QHash<QString, ColType>& SharedFile::tableTypes(const QString& table) {
    const QString key = table.toLower();
    auto it = declaredTypes.find(key);
    if (it != declaredTypes.end())
        return *it;
    QHash<QString, ColType> types;
    Stmt info = prepare(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
        types.insert(name.toLower(),
                     columnType(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2))));
    }
    return *declaredTypes.insert(key, std::move(types));
}

SharedFile::~SharedFile() {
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
void SharedFile::preupdate(void* ctx, sqlite3* db, int op, const char* zDb, const char* zName,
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
    const bool want = !guests.empty();
    if (want == hookOn)
        return;
    sqlite3_preupdate_hook(db, want ? &SharedFile::preupdate : nullptr, want ? this : nullptr);
    hookOn = want;
}

QStringList SharedFile::tableColumns(const QString& table) {
    Stmt s = prepare(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
    QStringList names;
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
    return names;
}

// Writes row images back: absent rows deleted first, then rows put back.
void SharedFile::apply(const RowLog& images) {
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
            s = prepare(db,
                        QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(quoteName(*row.table)));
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
            s = prepare(db, QStringLiteral("INSERT OR REPLACE INTO %1(%2) VALUES(%3)")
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
RowLog SharedFile::currentImages(const Guest& g) {
    RowLog out;
    std::unordered_map<QString, Stmt> reads;
    g.undo.forEach([&](const RowLog::Row& old) {
        Stmt& s = reads[*old.table];
        if (!s)
            s = prepare(
                db, QStringLiteral("SELECT * FROM %1 WHERE rowid=?").arg(quoteName(*old.table)));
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

int SharedFile::begin() {
    const int id = nextId++;
    idle.insert(id);
    return id;
}

// A transaction about to make its first change takes its part.
void SharedFile::startWriting(int id) {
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

void SharedFile::commit(int id) {
    if (lost.erase(id))
        throw Error(err::EngineFailure,
                    QStringLiteral("Le modifiche di questa transazione sono state annullate "
                                   "prima del commit: vedere l'errore che le ha annullate."));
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
void SharedFile::commitRefused(std::map<int, Guest>::iterator it, const Error& why) {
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
                    (kept ? QStringLiteral(". Le modifiche di questa transazione sono state "
                                           "annullate; quelle confermate prima su questo file "
                                           "da un'altra connessione sono mantenute.")
                          : QStringLiteral(". Le modifiche di questa transazione e quelle "
                                           "confermate prima su questo file da un'altra "
                                           "connessione sono state tutte annullate.")));
}

void SharedFile::rollback(int id) {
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
void SharedFile::checkUndo(int id) {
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
    // This one learns it from the statement too; a commit of it later fails again.
    guests.clear();
    updateHook();
    baseOpen = false;
    baseDiscarded = true;
    try {
        finishIfDone(); // rolls back, keeping the committed guests' rows
    } catch (...) {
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
                        e.description() + QStringLiteral(". Le modifiche confermate su questo "
                                                         "file sono state tutte annullate."));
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
    auto file = std::make_shared<SharedFile>();
    file->hostPath = key;
    sqlite3* raw = nullptr;
    const QByteArray uri = readingOnlyDepth() > 0 ? readingOnlyUri(key) : QByteArray();
    int rc = uri.isEmpty()
                 ? sqlite3_open_v2(key.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr)
                 : sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                   nullptr);
    file->db = raw;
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
