// The database layer's glue to SQLite: error translation, statements, name quoting.
#include "db/detail/DbEngine.h"

#include "base/Progress.h"
#include "base/WinPath.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace riapertura::db::detail {

namespace {

// The layer's Error for an engine result code and its message. `file`: the
// Windows path of the database, named where the failure is the file's own;
// `reason`: what the system said of a failed read or write.
Error engineError(int rc, const QString& message, const QString& file, const QString& reason) {
    static const QRegularExpression noTable(QStringLiteral("^no such table: (?:\\w+\\.)?(.*)$"));
    static const QRegularExpression noColumn(QStringLiteral("^no such column: (.*)$"));
    static const QRegularExpression noColumnIn(
        QStringLiteral("^table (.*) has no column named (.*)$"));
    const int primary = rc & 0xff;
    if (auto m = noTable.match(message); m.hasMatch())
        return Error(err::TableNotFound,
                     QStringLiteral("Impossibile trovare la tabella o la query di input '%1'. "
                                    "Verificare che esista e che il nome sia digitato "
                                    "correttamente.")
                         .arg(m.captured(1)));
    if (auto m = noColumn.match(message); m.hasMatch())
        return Error(err::ColumnNotFound,
                     QStringLiteral("Nessun valore specificato per uno o più parametri "
                                    "necessari: colonna sconosciuta '%1'.")
                         .arg(m.captured(1)));
    if (auto m = noColumnIn.match(message); m.hasMatch())
        return Error(err::ColumnNotFound,
                     QStringLiteral("Nessun valore specificato per uno o più parametri "
                                    "necessari: colonna sconosciuta '%1' nella tabella '%2'.")
                         .arg(m.captured(2), m.captured(1)));
    const QString ofFile = file.isEmpty() ? QString() : u' ' + file;
    const QString said = italianMessage(message);
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // The engine's own words would say the same again.
        return Error(
            err::DatabaseLocked,
            QStringLiteral("Il file di database%1 è bloccato da un altro programma").arg(ofFile) +
                (said == italianMessage(QString::fromLatin1(sqlite3_errstr(rc)))
                     ? QString()
                     : QStringLiteral(" (%1)").arg(said)));
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return Error(
            err::DiskIo,
            QStringLiteral("Lettura o scrittura del file di database%1 non riuscita%2 (%3)")
                .arg(ofFile, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason, said));
    case SQLITE_CONSTRAINT:
        return Error(err::ConstraintViolation,
                     QStringLiteral("La tabella non accetta la riga (%1)").arg(said));
    case SQLITE_MISMATCH:
        return Error(err::DataTypeMismatch,
                     QStringLiteral("Tipo di dati non corrispondente (%1)").arg(said));
    case SQLITE_ERROR:
        return Error(err::SyntaxError,
                     QStringLiteral("Errore di sintassi o istruzione non valida (%1)").arg(said));
    default:
        return Error(
            err::EngineFailure,
            QStringLiteral("Errore del motore di database sul file%1 (%2)").arg(ofFile, said));
    }
}

} // namespace

// ---------------------------------------------------------------- errors

// The engine's own description of a failure, in Italian: its fixed texts by
// their result code, the usual variable ones by their form; anything else as
// the engine wrote it.
QString italianMessage(const QString& message) {
    struct Fixed {
        int code;
        const char* text;
    };
    static const Fixed fixed[] = {
        {SQLITE_READONLY, "il database è in sola lettura: la scrittura non è consentita"},
        {SQLITE_BUSY, "il database è in uso da un altro programma"},
        {SQLITE_LOCKED, "la tabella è in uso"},
        {SQLITE_NOMEM, "memoria esaurita"},
        {SQLITE_INTERRUPT, "operazione interrotta"},
        {SQLITE_IOERR, "errore di lettura o scrittura sul disco"},
        {SQLITE_CORRUPT, "il file di database è danneggiato"},
        {SQLITE_FULL, "il database o il disco è pieno"},
        {SQLITE_CANTOPEN, "impossibile aprire il file di database"},
        {SQLITE_PROTOCOL, "errore nel protocollo di blocco del database"},
        {SQLITE_SCHEMA, "la struttura del database è cambiata"},
        {SQLITE_TOOBIG, "testo o dato troppo grande"},
        {SQLITE_CONSTRAINT, "vincolo della tabella non rispettato"},
        {SQLITE_MISMATCH, "tipo di dato non corrispondente"},
        {SQLITE_AUTH, "autorizzazione negata"},
        {SQLITE_PERM, "permesso di accesso negato"},
        {SQLITE_NOTADB, "il file non è un database"},
        {SQLITE_RANGE, "indice del parametro fuori intervallo"},
    };
    // The engine's fixed texts are those of its primary codes.
    for (const Fixed& f : fixed) {
        if (message == QLatin1String(sqlite3_errstr(f.code)))
            return QString::fromUtf8(f.text);
    }
    static const struct {
        QRegularExpression form;
        const char* text;
    } variable[] = {
        {QRegularExpression(QStringLiteral("^UNIQUE constraint failed: (.*)$")),
         "valore già presente in %1"},
        {QRegularExpression(QStringLiteral("^NOT NULL constraint failed: (.*)$")),
         "valore obbligatorio mancante in %1"},
        {QRegularExpression(QStringLiteral("^CHECK constraint failed: (.*)$")),
         "valore non ammesso da %1"},
        {QRegularExpression(QStringLiteral("^near \"(.*)\": syntax error$")),
         "errore di sintassi vicino a \"%1\""},
        {QRegularExpression(QStringLiteral("^table (.*) already exists$")),
         "la tabella %1 esiste già"},
        {QRegularExpression(QStringLiteral("^no such function: (.*)$")),
         "funzione sconosciuta: %1"},
    };
    for (const auto& v : variable)
        if (const auto m = v.form.match(message); m.hasMatch())
            return QString::fromUtf8(v.text).arg(m.captured(1));
    return message;
}

QString sqliteMessage(sqlite3* db) {
    return db ? italianMessage(QString::fromUtf8(sqlite3_errmsg(db))) : QString();
}

// The engine's failure on a handle, as an Error.
Error engineFailure(sqlite3* db, int rc) {
    QString file;
    if (const char* name = db ? sqlite3_db_filename(db, "main") : nullptr; name && *name)
        file = winpath::toWindows(QString::fromUtf8(name));
    // A write that the disk or a file size limit refuses says why.
    QString reason;
    const int primary = rc & 0xff;
    if (db && (primary == SQLITE_IOERR || primary == SQLITE_FULL)) {
        const int e = sqlite3_system_errno(db);
        if (e == ENOSPC || e == EDQUOT || primary == SQLITE_FULL)
            reason = QStringLiteral("disco pieno");
        else if (e == EFBIG)
            reason = QStringLiteral("superato il limite di dimensione dei file");
        else if (e != 0)
            reason = QString::fromLocal8Bit(std::strerror(e));
    }
    return engineError(rc, sqliteMessage(db), file, reason);
}

[[noreturn]] void fail(sqlite3* db, int rc) {
    throw engineFailure(db, rc);
}

// `why`: what left the object closed, when known (an open that failed).
Error closedError(const QString& why) {
    return Error(err::ObjectClosed,
                 QStringLiteral("Operazione non consentita se l'oggetto è chiuso.") +
                     (why.isEmpty() ? QString() : QStringLiteral(" Non è stato aperto: ") + why));
}

Error noCurrentRecord(const QString& table) {
    return Error(err::NoCurrentRecord,
                 QStringLiteral("BOF o EOF è True oppure il record corrente è stato eliminato. "
                                "L'operazione richiesta richiede un record corrente.") +
                     (table.isEmpty() ? QString() : QStringLiteral(" Tabella: '%1'.").arg(table)));
}

Error notUpdatable(const QString& table) {
    return Error(err::NotUpdatable,
                 QStringLiteral("Il Recordset corrente non supporta l'aggiornamento. Potrebbe "
                                "trattarsi di una limitazione del provider o del tipo di blocco "
                                "selezionato.") +
                     (table.isEmpty() ? QString() : QStringLiteral(" Tabella: '%1'.").arg(table)));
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
                    QStringLiteral("Caratteri trovati dopo la fine dell'istruzione SQL."));
    if (!stmt)
        throw Error(err::SyntaxError,
                    QStringLiteral("Istruzione SQL non valida: il testo è vuoto."));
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

Stmt rowsInOrder(sqlite3* db, const QString& table) {
    try {
        return prepare(
            db, QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(quoteName(table)));
    } catch (const Error&) {
        // A table without row ids is kept in primary key order: its scan is.
        return prepare(db, QStringLiteral("SELECT * FROM %1").arg(quoteName(table)));
    }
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
