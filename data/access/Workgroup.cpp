/*
 * Manages the workgroup accounts file: setAccount creates the accounts table when missing and
 * stores a slow password hash per name, and verify checks a user and password against it. verify
 * first looks up a digest of the file's identity, user and password in the process-wide verified
 * set. Only on a miss does it open the file, read the stored hash and try a digest of hash and
 * password, and only when both miss does it run the slow check. A success stores both digests
 * under verifiedLock; a failure stores nothing.
 */
#include "access/Workgroup.h"

#include "access/Sodium.h"

#include "base/Error.h"
#include "base/Progress.h"
#include "base/WinPath.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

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

// The handle is owned before the result is checked, so it is closed on failure too; a busy file is
// waited on for up to five seconds.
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

// The same text for an unknown user and a wrong password.
Error refused(const QString& user) {
    return Error(err::AccessDenied,
                 QStringLiteral("Nome utente o password non validi per l'utente '%1'").arg(user));
}

// The successful checks of this process, by the keys below; connections may
// be opened from more than one thread.
QSet<QByteArray>& verified() {
    static QSet<QByteArray> checks;
    return checks;
}
std::mutex verifiedLock;

// Counts the slow checks verify runs; slowChecks reads it.
std::atomic<long long> slowCheckCount{0};

// A digest under a key drawn once per process: what is kept reveals no
// password, and cannot be compared with anything outside this process. Each
// part goes in with its length, and the kind of key first.
class CheckKey {
public:
    explicit CheckKey(char kind) {
        // Drawn once on first use and never stored, so digests made in another process never match
        // these.
        static const std::array<unsigned char, crypto_generichash_KEYBYTES> key = [] {
            std::array<unsigned char, crypto_generichash_KEYBYTES> k{};
            crypto_generichash_keygen(k.data());
            return k;
        }();
        crypto_generichash_init(&state_, key.data(), key.size(), crypto_generichash_BYTES);
        add(&kind, 1);
    }
    // Each part is preceded by its length as eight bytes, so ("ab", "c") and ("a", "bc") differ.
    CheckKey& add(const void* bytes, std::size_t size) {
        const std::uint64_t length = size;
        crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(&length),
                                  sizeof length);
        crypto_generichash_update(&state_, static_cast<const unsigned char*>(bytes), size);
        return *this;
    }
    CheckKey& add(const QByteArray& bytes) { return add(bytes.constData(), size_t(bytes.size())); }
    QByteArray digest() {
        unsigned char out[crypto_generichash_BYTES];
        crypto_generichash_final(&state_, out, sizeof out);
        return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
    }

private:
    crypto_generichash_state state_;
};

// The user and password against the workgroup file as it is on disk: found
// again without reading the file.
QByteArray fileKey(const struct stat& file, const QByteArray& user, const QByteArray& password) {
    // Seven values that change when the file is rewritten, replaced or has its metadata changed;
    // any of these gives a new key.
    const std::int64_t identity[] = {
        std::int64_t(file.st_dev),          std::int64_t(file.st_ino),
        std::int64_t(file.st_size),         std::int64_t(file.st_mtim.tv_sec),
        std::int64_t(file.st_mtim.tv_nsec), std::int64_t(file.st_ctim.tv_sec),
        std::int64_t(file.st_ctim.tv_nsec)};
    return CheckKey('F').add(identity, sizeof identity).add(user).add(password).digest();
}

// The password against an account's stored hash, which is all the slow check
// reads: another file holding the same hash (a copy) gives the same answer.
QByteArray hashKey(const QByteArray& storedHash, const QByteArray& password) {
    return CheckKey('H').add(storedHash).add(password).digest();
}

bool knownGood(const QByteArray& key) {
    const std::lock_guard<std::mutex> hold(verifiedLock);
    return verified().contains(key);
}

void keepGood(std::initializer_list<QByteArray> keys) {
    const std::lock_guard<std::mutex> hold(verifiedLock);
    for (const QByteArray& key : keys)
        verified().insert(key);
}

} // namespace

void setAccount(const QString& windowsPath, const QString& user, const QString& password) {
    initSodium();
    DbHandle db = openFile(windowsPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* msg = nullptr;
    // Created when missing; names are unique regardless of case.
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
    // Salted hash with the interactive limits; a non-zero result is reported as lack of memory.
    if (crypto_pwhash_str(hash, pw.constData(), size_t(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Error(
            err::EngineFailure,
            QStringLiteral("Memoria esaurita durante il calcolo dell'hash di una password"));
    sqlite3_stmt* raw = nullptr;
    // Replaces any account whose name matches regardless of case: setting "ADMIN" after "admin"
    // leaves one row, under "ADMIN".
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
    struct stat file {};
    // Anything but an existing regular file is DatabaseNotFound, before any digest or open.
    if (::stat(QFile::encodeName(winpath::toHost(windowsPath)).constData(), &file) != 0 ||
        !S_ISREG(file.st_mode))
        throw Error(err::DatabaseNotFound,
                    QStringLiteral("File di gruppo di lavoro non trovato: '%1'").arg(windowsPath));
    const QByteArray name = user.toUtf8();
    const QByteArray pw = password.toUtf8();
    const QByteArray ofFile = fileKey(file, name, pw);
    // Same file unchanged, same user and password: done without opening the file.
    if (knownGood(ofFile))
        return;
    DbHandle db = openFile(windowsPath, SQLITE_OPEN_READONLY);
    sqlite3_stmt* raw = nullptr;
    // A file without an accounts table fails here and is reported as not a workgroup file.
    if (sqlite3_prepare_v2(db.get(), "SELECT hash FROM accounts WHERE name = ?", -1, &raw,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw Error(
            err::DatabaseNotFound,
            QStringLiteral("'%1' non è un file di gruppo di lavoro valido").arg(windowsPath));
    }
    Stmt stmt(raw);
    // The name column compares without case, so any spelling of the user finds the account.
    sqlite3_bind_text(raw, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_ROW)
        throw refused(user);
    const QByteArray stored(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    const QByteArray ofHash = hashKey(stored, pw);
    // Hash and password already checked, as for a copy of the file or one touched since: the new
    // file identity is remembered and no slow check runs.
    if (knownGood(ofHash)) {
        keepGood({ofFile});
        return;
    }
    // The slow hash takes a tenth of a second: a front end takes its events meanwhile.
    int outcome = -1;
    ++slowCheckCount;
    progress::whileWorking([&] {
        outcome = crypto_pwhash_str_verify(stored.constData(), pw.constData(), size_t(pw.size()));
    });
    if (outcome != 0)
        throw refused(user);
    // Both digests kept, so the same file, or any file holding this hash, passes quickly next
    // time.
    keepGood({ofFile, ofHash});
}

long long slowChecks() {
    return slowCheckCount.load();
}

} // namespace riapertura::workgroup
