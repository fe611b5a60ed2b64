// Connections and commands: opening a file, logical transactions, statements;
// and the row checks that compare or inspect a table in the engine.
#include "db/Db.h"

#include "access/Workgroup.h"
#include "base/Error.h"
#include "base/Progress.h"
#include "base/WinPath.h"
#include "db/JetSql.h"
#include "db/detail/SharedFile.h"

#include <QFileInfo>
#include <sqlite3.h>

#include <cstring>
#include <vector>

namespace riapertura::db {

using namespace detail;

Connection::Connection() = default;

Connection::~Connection() {
    if (file_) {
        try {
            // Close throws here only from rolling back an open transaction, since the cursors are
            // detached and file_ is cleared before that step. The destructor swallows it so that
            // it never throws.
            Close();
        } catch (...) {
            // Closed all the same: only the rollback of its transaction failed.
        }
    }
}

void Connection::setConnectionString(const QString& text) {
    if (file_)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operazione non consentita se l'oggetto è aperto."));
    // The string can change only while the connection is closed, so Open(text) also refuses a
    // connection that is already open.
    connectionString_ = text;
}

void Connection::Open(const QString& connectionString) {
    setConnectionString(connectionString);
    Open();
}

void Connection::Open() {
    if (file_)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operazione non consentita se l'oggetto è aperto."));
    const ConnectionString cs = ConnectionString::parse(connectionString_);
    if (cs.dataSource.isEmpty())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("Impossibile trovare il file '': la stringa di connessione "
                                   "non indica il database (Data Source)."));
    if (cs.systemDatabase.isEmpty())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("Impossibile avviare l'applicazione. Il file di informazioni "
                                   "del gruppo di lavoro non è indicato per il database '%1'.")
                        .arg(cs.dataSource));
    // The workgroup file must exist as a regular host file before the credentials are checked
    // against it.
    if (!QFileInfo(winpath::toHost(cs.systemDatabase)).isFile())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("Impossibile avviare l'applicazione. Il file di informazioni "
                                   "del gruppo di lavoro '%1' è mancante o è aperto in modo "
                                   "esclusivo da un altro utente.")
                        .arg(cs.systemDatabase));
    workgroup::verify(cs.systemDatabase, cs.userId, cs.password);
    // file_ is set only after every earlier check has returned, so a failure at any earlier step
    // leaves the connection closed.
    file_ = openShared(winpath::toHost(cs.dataSource), cs.dataSource);
    // A txn_ of 0 means this connection has no logical transaction open.
    txn_ = 0;
}

int Connection::State() const {
    return file_ ? adStateOpen : adStateClosed;
}

void Connection::Close() {
    if (!file_)
        throw closedError();
    // The local copy keeps the shared file alive past file_.reset(), for the rollback below.
    std::shared_ptr<SharedFile> file = file_;
    // Its cursors close with it.
    for (Recordset* rs : file->cursorsOf(this))
        rs->detach();
    // txn_ and file_ are cleared before the rollback, so the connection ends up closed even when
    // the rollback throws.
    const int txn = txn_;
    txn_ = 0;
    file_.reset();
    if (txn)
        file->rollback(txn); // releasing with a transaction open discards it
}

void Connection::BeginTrans() {
    if (!file_)
        throw closedError();
    // Only one transaction is allowed per connection; nesting is refused.
    if (txn_)
        throw Error(err::EngineFailure,
                    QStringLiteral("Una transazione è già aperta su questa connessione."));
    // The number that begin returns identifies this transaction to the shared file, and a nonzero
    // value also marks it as open.
    txn_ = file_->begin();
}

void Connection::requireTransaction() const {
    if (!file_)
        throw closedError();
    if (!txn_)
        throw Error(err::EngineFailure,
                    QStringLiteral("Si è tentato di eseguire il commit o il rollback di una "
                                   "transazione senza averla prima avviata."));
}

void Connection::CommitTrans() {
    requireTransaction();
    try {
        file_->commit(txn_);
    } catch (...) {
        // A failed commit may either leave the transaction alive or end it; holds() tells which,
        // so that a later RollbackTrans stays possible when it is alive.
        if (!file_->holds(txn_))
            txn_ = 0; // ended by its failure
        throw;
    }
    txn_ = 0;
}

void Connection::RollbackTrans() {
    requireTransaction();
    const int txn = txn_;
    // txn_ is cleared before the rollback, so a failing rollback still leaves no transaction
    // recorded here.
    txn_ = 0;
    file_->rollback(txn);
}

bool Connection::inTransaction() const {
    return txn_ != 0;
}

// Every operation that needs the engine passes through here, so a closed connection fails with
// closedError.
SharedFile& Connection::file() const {
    if (!file_)
        throw closedError();
    return *file_;
}

// Throws TypeMismatch naming the first row whose column holds text or a blob; NULL, integer and
// real values pass. The statement comes from the file's cache, so it is reset on every path before
// control leaves.
void requireNumbers(Connection& connection, const QString& table, const QString& column) {
    SharedFile& f = connection.file();
    sqlite3_stmt* s =
        f.cache().cached(QStringLiteral("SELECT rowid, %2 FROM %1 WHERE typeof(%2) IN "
                                        "('text', 'blob') LIMIT 1")
                             .arg(quoteName(table), quoteName(column)));
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(s);
        return;
    }
    if (rc != SQLITE_ROW) {
        // The error is read from the handle before the reset, while it still describes this step's
        // failure.
        const Error e = engineFailure(f.handle(), rc);
        sqlite3_reset(s);
        throw e;
    }
    const qint64 row = sqlite3_column_int64(s, 0);
    QString held = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                                     sqlite3_column_bytes(s, 1));
    sqlite3_reset(s);
    // A long value is cut to 40 characters plus "..." for the message.
    if (held.size() > 40)
        held = held.left(40) + QStringLiteral("...");
    throw Error(err::TypeMismatch,
                QStringLiteral("Tipo non corrispondente: la colonna '%1' della tabella '%2' "
                               "contiene '%3' nella riga %4, che non è un numero.")
                    .arg(column, table, held)
                    .arg(row));
}

// True when both files hold the same rows of the table in the order rowsInOrder gives, with the
// column names matching exactly and in the same positions. Columns listed in without, in any case,
// must still be present, but their values are not compared.
bool sameRows(Connection& a, Connection& b, const QString& table, const QStringList& without) {
    sqlite3* da = a.file().handle();
    sqlite3* dbb = b.file().handle();
    Stmt sa = rowsInOrder(da, table);
    Stmt sb = rowsInOrder(dbb, table);
    const int n = sqlite3_column_count(sa.get());
    // A different column count or name means a different shape, which is reported as false rather
    // than as an error.
    if (n != sqlite3_column_count(sb.get()))
        return false;
    std::vector<int> compared;
    for (int i = 0; i < n; ++i) {
        const char* na = sqlite3_column_name(sa.get(), i);
        const char* nb = sqlite3_column_name(sb.get(), i);
        if (!na || !nb || std::strcmp(na, nb) != 0)
            return false;
        if (!without.contains(QString::fromUtf8(na), Qt::CaseInsensitive))
            compared.push_back(i);
    }
    for (;;) {
        // Both cursors advance together. An engine error on either side throws instead of
        // returning false.
        const int ra = sqlite3_step(sa.get());
        const int rb = sqlite3_step(sb.get());
        if (ra != SQLITE_ROW && ra != SQLITE_DONE)
            fail(da, ra);
        if (rb != SQLITE_ROW && rb != SQLITE_DONE)
            fail(dbb, rb);
        // One side finishing before the other means the row counts differ.
        if (ra != rb)
            return false;
        if (ra == SQLITE_DONE)
            return true;
        for (const int i : compared) {
            const int type = sqlite3_column_type(sa.get(), i);
            // Values must have the same storage type, so integer 1 and real 1.0 count as
            // different.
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
                // Reals are compared exactly.
                if (sqlite3_column_double(sa.get(), i) != sqlite3_column_double(sb.get(), i))
                    return false;
                break;
            default: {
                const void* pa = sqlite3_column_blob(sa.get(), i);
                const int la = sqlite3_column_bytes(sa.get(), i);
                const void* pb = sqlite3_column_blob(sb.get(), i);
                // Text and blobs are compared byte for byte; two empty values are equal without
                // calling memcmp.
                if (la != sqlite3_column_bytes(sb.get(), i) ||
                    (la && std::memcmp(pa, pb, size_t(la))))
                    return false;
            }
            }
        }
    }
}

long long Connection::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(file().handle());
}

// Returns the number of rows a writing statement changed, and 0 for a read. The text is first
// rewritten from Jet SQL, and only one step is run, so a statement that returns rows yields just
// its first row.
long long Connection::Execute(const QString& statement) {
    SharedFile& f = file();
    const QString sql = jetsql::rewrite(statement);
    Stmt stmt = prepare(f.handle(), sql);
    const bool writes = !sqlite3_stmt_readonly(stmt.get());
    const bool listening = f.listening();
    Attribution who(f, txn_, writes);
    // A statement prepared before the undo log started listening may use
    // SQLite's truncate shortcut, which bypasses it: prepare it again.
    if (f.listening() && !listening)
        stmt = prepare(f.handle(), sql);
    // A delete of a whole table is one step of the engine that reports no
    // progress: a front end takes its events meanwhile.
    int rc = SQLITE_OK;
    if (writes)
        progress::whileWorking([&] { rc = sqlite3_step(stmt.get()); });
    else
        rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(f.handle(), rc);
    // The count is taken right after the step, before anything else runs on the handle.
    const long long changed = writes ? sqlite3_changes64(f.handle()) : 0;
    stmt.reset();
    // This is reached only when the step succeeded and the statement is released; a throw from
    // fail skips it.
    who.succeeded();
    return changed;
}

std::unique_ptr<Recordset> Connection::OpenSchemaTables() {
    // file() is called only for its check that the connection is open.
    file(); // closed connection fails here
    auto rs = std::make_unique<Recordset>();
    // Internal tables whose names begin with "sqlite_" are left out, and the rows are ordered by
    // name.
    rs->openRaw(QStringLiteral("SELECT NULL AS TABLE_CATALOG, NULL AS TABLE_SCHEMA, name AS "
                               "Table_name, 'TABLE' AS TABLE_TYPE FROM sqlite_master WHERE "
                               "type='table' AND substr(name,1,7)<>'sqlite_' ORDER BY name"),
                *this);
    return rs;
}

long long Command::Execute() {
    if (!connection_)
        throw Error(err::ObjectClosed,
                    QStringLiteral("Impossibile utilizzare la connessione per eseguire "
                                   "l'operazione. La connessione è chiusa o non è valida in "
                                   "questo contesto."));
    // The command's text runs through the connection's Execute, so it is rewritten and attributed
    // in the same way.
    return connection_->Execute(text_);
}

} // namespace riapertura::db
