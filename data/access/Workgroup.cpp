#include "access/Workgroup.h"

#include "access/Sodium.h"

#include "base/Error.h"
#include "base/Progress.h"
#include "base/WinPath.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <sodium.h>
#include <sqlite3.h>

#include <memory>

namespace riapertura::workgroup {

namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

DbHandle openFile(const QString& windowsPath, int flags) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(winpath::toHost(windowsPath).toUtf8().constData(), &raw, flags, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK)
        throw Error(
            err::DatabaseNotFound,
            QStringLiteral("Impossibile aprire il file di gruppo di lavoro '%1'").arg(windowsPath));
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

QString failedWrite(const QString& windowsPath, const QString& engineMessage) {
    return QStringLiteral("Impossibile scrivere l'account nel file di gruppo di lavoro '%1' (%2)")
        .arg(windowsPath, engineMessage);
}

Error refused(const QString& user) {
    return Error(err::AccessDenied,
                 QStringLiteral("Nome utente o password non validi per l'utente '%1'").arg(user));
}

// Successful checks of this process, so that opening many connections does
// not pay the slow hash each time. Keyed by a digest of the stored hash and
// the password: no password is kept.
QHash<QByteArray, bool>& verified() {
    static QHash<QByteArray, bool> cache;
    return cache;
}

QByteArray cacheKey(const QByteArray& storedHash, const QByteArray& password) {
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof out);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(storedHash.constData()),
                              size_t(storedHash.size()) + 1);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(password.constData()),
                              size_t(password.size()));
    crypto_generichash_final(&st, out, sizeof out);
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
}

} // namespace

void setAccount(const QString& windowsPath, const QString& user, const QString& password) {
    initSodium();
    DbHandle db = openFile(windowsPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* msg = nullptr;
    if (sqlite3_exec(db.get(),
                     "CREATE TABLE IF NOT EXISTS accounts (name TEXT PRIMARY KEY COLLATE NOCASE, "
                     "hash TEXT NOT NULL)",
                     nullptr, nullptr, &msg) != SQLITE_OK) {
        const QString why = QString::fromUtf8(msg);
        sqlite3_free(msg);
        throw Error(err::EngineFailure, failedWrite(windowsPath, why));
    }
    char hash[crypto_pwhash_STRBYTES];
    const QByteArray pw = password.toUtf8();
    if (crypto_pwhash_str(hash, pw.constData(), size_t(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Error(
            err::EngineFailure,
            QStringLiteral("Memoria esaurita durante il calcolo dell'hash di una password"));
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(), "INSERT OR REPLACE INTO accounts(name, hash) VALUES(?, ?)", -1,
                       &raw, nullptr);
    Stmt stmt(raw);
    const QByteArray name = user.toUtf8();
    sqlite3_bind_text(raw, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(raw, 2, hash, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_DONE)
        throw Error(err::EngineFailure,
                    failedWrite(windowsPath, QString::fromUtf8(sqlite3_errmsg(db.get()))));
}

void verify(const QString& windowsPath, const QString& user, const QString& password) {
    initSodium();
    if (!QFileInfo(winpath::toHost(windowsPath)).isFile())
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("File di gruppo di lavoro non trovato: '%1'").arg(windowsPath));
    DbHandle db = openFile(windowsPath, SQLITE_OPEN_READONLY);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT hash FROM accounts WHERE name = ?", -1, &raw,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw Error(
            err::DatabaseNotFound,
            QStringLiteral("'%1' non è un file di gruppo di lavoro valido").arg(windowsPath));
    }
    Stmt stmt(raw);
    const QByteArray name = user.toUtf8();
    sqlite3_bind_text(raw, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_ROW)
        throw refused(user);
    const QByteArray stored(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    const QByteArray pw = password.toUtf8();
    const QByteArray key = cacheKey(stored, pw);
    if (verified().contains(key))
        return;
    // The slow hash takes a tenth of a second: a front end takes its events meanwhile.
    int outcome = -1;
    progress::whileWorking([&] {
        outcome = crypto_pwhash_str_verify(stored.constData(), pw.constData(), size_t(pw.size()));
    });
    if (outcome != 0)
        throw refused(user);
    verified().insert(key, true);
}

} // namespace riapertura::workgroup
