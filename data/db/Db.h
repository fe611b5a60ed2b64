#pragma once
// The database layer: connections, commands and cursors over SQLite, with the
// behaviour the phases rely on (see docs/design.md, "Storage conventions").
//
// Every failure is thrown as riapertura::Error (numbers in Error.h). A
// statement that names a missing table fails with err::TableNotFound.
//
// Statements arrive in the Jet dialect and are rewritten on tokens before
// SQLite sees them (JetSql.h): "delete * from", "select [distinct] top N",
// "#m/d/yyyy#" literals, true/false, [bracketed] names.
//
// Several Connection objects of the process on one database file share one
// SQLite handle. Each may hold its own transaction at the same time (on
// different tables); committing one keeps its work, releasing one with its
// transaction open discards its work only. A transaction holds the file only
// from its first change: one that only reads keeps nobody waiting. Between
// the connections of the program on one file, reads see uncommitted changes;
// other programs see committed data only. Discarding the work of the first transaction on a
// file aborts the cursors that are still reading that file.

#include "db/Value.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace riapertura::db {

enum CursorType { adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenStatic = 3 };
enum LockType { adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3 };
enum CommandType { adCmdText = 1, adCmdTable = 2 };
enum ObjectState { adStateClosed = 0, adStateOpen = 1 };
enum CursorLocation { adUseServer = 2, adUseClient = 3 };

class Recordset;
class SharedFile; // one SQLite handle shared by the connections to one file

// The parts of a connection string the layer reads. Unknown keys are ignored.
struct ConnectionString {
    QString provider;       // must be "Microsoft.Jet.OLEDB.4.0"
    QString userId;         // "User ID"
    QString password;       // "Password"
    QString dataSource;     // "Data Source": Windows path of the database file
    QString systemDatabase; // "Jet OLEDB:System database": Windows path of the workgroup file

    // Throws err::InvalidArgument on a malformed string or another provider.
    static ConnectionString parse(const QString& text);
};

class Connection {
public:
    Connection();
    ~Connection(); // closes; an open transaction is discarded
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectionString(const QString& text);
    const QString& connectionString() const { return connectionString_; }

    // Opens the database named by the connection string. Never creates a
    // file: a missing database or workgroup file is err::DatabaseNotFound;
    // refused credentials are err::AccessDenied.
    void Open();
    void Open(const QString& connectionString);
    int State() const; // adStateOpen or adStateClosed
    void Close();      // fails with err::ObjectClosed when not open; discards an open transaction

    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool inTransaction() const;

    // Executes one statement (Jet dialect). Returns the number of rows changed.
    long long Execute(const QString& statement);

    // The schema query for tables with the type restriction "Table": a static
    // cursor with one row per ordinary table and the column "Table_name".
    std::unique_ptr<Recordset> OpenSchemaTables();

    // For the layer's own use.
    SharedFile& file() const;
    long long lastInsertRowid() const;

private:
    friend class Recordset;
    friend bool sameRows(Connection&, Connection&, const QString&, const QStringList&);
    void requireTransaction() const; // open, and with a transaction begun
    QString connectionString_;
    std::shared_ptr<SharedFile> file_;
    int txn_ = 0; // transaction id on the shared file, 0 = none
};

// True when `table` holds the same rows (row ids, column names and values)
// behind both connections, the columns named in `without` (any letter case)
// left out. Compared in the engine, row by row, up to the first difference; a
// missing table fails with err::TableNotFound.
bool sameRows(Connection& a, Connection& b, const QString& table, const QStringList& without = {});

// Whether this process has a connection open on the database at a host path.
// Another descriptor of such a file must not be opened and closed beside the
// engine's: closing it would drop every lock the process holds on the file.
bool openInThisProcess(const QString& hostPath);

// While one exists, a database in write-ahead mode is opened for reading
// without creating, changing or removing any file: its log is read where it
// lies (or ignored when it holds nothing), never written into the file. What
// only looks at the archives (the preview) holds one.
class ReadingOnly {
public:
    ReadingOnly();
    ~ReadingOnly();
    ReadingOnly(const ReadingOnly&) = delete;
    ReadingOnly& operator=(const ReadingOnly&) = delete;
};

// Fails with err::TypeMismatch, naming the table, the column and the row, when
// a row of `table` holds a text or bytes in the numeric `column` (a file
// written by another tool): the engine would count such a value as 0.
void requireNumbers(Connection& connection, const QString& table, const QString& column);

// A command bound to a connection; executes its text.
class Command {
public:
    void setActiveConnection(Connection& connection) { connection_ = &connection; }
    void setCommandText(const QString& text) { text_ = text; }
    const QString& commandText() const { return text_; }
    long long Execute();
    long long Execute(const QString& text) {
        setCommandText(text);
        return Execute();
    }

private:
    Connection* connection_ = nullptr;
    QString text_;
};

class Recordset {
public:
    Recordset();
    // Opened at once, as by Open(): a cursor that lives for one scope. An open
    // that fails throws from here.
    Recordset(const QString& source, Connection& connection, int cursorType = adOpenForwardOnly,
              int lockType = adLockReadOnly, int commandType = adCmdText);
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Settable before Open; kept for fidelity, no effect on results.
    void setCursorLocation(int location) { location_ = location; }
    void setCacheSize(int size) { cacheSize_ = size; }

    // Opens on a statement (adCmdText) or a table name (adCmdTable).
    // Keyset and static cursors count exactly; forward-only reports -1.
    // Keyset and table cursors on one table are updatable (not read-only
    // locks); static cursors are read-only snapshots. A keyset cursor reads
    // its rows as it moves, so one opened only to add rows reads none.
    void Open(const QString& source, Connection& connection, int cursorType = adOpenForwardOnly,
              int lockType = adLockReadOnly, int commandType = adCmdText);
    int State() const;
    void Close(); // err::ObjectClosed when not open

    void MoveFirst(); // err::NoCurrentRecord on an empty cursor
    void MoveNext();  // err::NoCurrentRecord when already past the end
    bool isEOF() const;
    bool isBOF() const;
    long long RecordCount();

    // Column by name, without regard to letter case (err::ItemNotFound).
    Value field(const QString& name) const;
    // Sets a column of the current or new row; written by Update().
    void setField(const QString& name, const Value& value);
    void AddNew();
    void Update(); // stores the columns set since the last store
    QStringList fieldNames() const;

private:
    friend class Connection;
    void detach(); // closes without checks (the connection closes its cursors)
    void openRaw(const QString& sqliteSql, Connection& connection); // static, no rewrite
    void openStatement(const QString& source, Connection& connection, int cursorType, int lockType,
                       int commandType);
    struct Impl;
    std::unique_ptr<Impl> d;
    int location_ = adUseServer;
    int cacheSize_ = 1;
    QString whyClosed_; // the failure of the last open, while closed since
};

} // namespace riapertura::db
