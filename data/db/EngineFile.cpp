#include "db/EngineFile.h"

#include "base/Error.h"
#include "base/FileHandle.h"
#include "db/detail/DbEngine.h"

#include <sqlite3.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace riapertura::db {

namespace stdfs = std::filesystem;

namespace {

QString engineFailure(const stdfs::path& file, const QString& what, const QString& why) {
    return QStringLiteral("Errore di accesso al percorso/file: %1 del database %2 (%3)")
        .arg(what, fs::shown(file), why);
}

// Writes every row of a write-ahead log into its database and empties the log,
// on a connection already open; anything short of that is an error, since the
// file alone would then lack committed rows.
void checkpoint(sqlite3* db, const stdfs::path& file) {
    sqlite3_stmt* st = nullptr;
    const bool answered =
        sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW;
    // Busy, or frames left behind: another connection holds the log.
    const bool whole = answered && sqlite3_column_int(st, 0) == 0 &&
                       sqlite3_column_int(st, 1) == sqlite3_column_int(st, 2);
    const QString why = answered ? QStringLiteral("database in uso da un altro programma")
                                 : detail::sqliteMessage(db);
    sqlite3_finalize(st);
    if (!whole)
        throw Error(err::PathFileAccess,
                    engineFailure(file,
                                  QStringLiteral("impossibile riportare nel file il registro WAL"),
                                  why));
}

} // namespace

bool isDatabase(int fd) {
    static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char head[16];
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
           std::memcmp(head, kHeader, sizeof head) == 0;
}

bool isDatabase(const stdfs::path& file) {
    const fs::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && isDatabase(fd.get());
}

bool walMode(int fd) {
    unsigned char versions[2];
    return ::pread(fd, versions, sizeof versions, 18) == ssize_t(sizeof versions) &&
           versions[0] == 2 && versions[1] == 2;
}

bool walHoldsRows(const stdfs::path& file) {
    const fs::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || !walMode(fd.get()))
        return false;
    struct stat st {};
    const std::string wal = file.string() + "-wal";
    // The log's own header is 32 bytes: anything more is a frame.
    return ::lstat(wal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 32;
}

Unsettled unsettled(const stdfs::path& file) {
    std::error_code ec;
    const std::string journal = file.string() + "-journal";
    const std::string wal = file.string() + "-wal";
    if (stdfs::exists(journal, ec) && stdfs::file_size(journal, ec) > 0 && !ec)
        return Unsettled::Journal;
    // The log's own header is 32 bytes: anything more is a frame.
    if (stdfs::exists(wal, ec) && stdfs::file_size(wal, ec) > 32 && !ec &&
        !stdfs::exists(file.string() + "-shm", ec))
        return Unsettled::Log;
    return Unsettled::No;
}

FileReadLock::FileReadLock(const stdfs::path& file, bool wal) {
    bool journal = false;
    for (std::string_view suffix : kSideSuffixes) {
        std::error_code ec;
        journal = journal || stdfs::exists(file.string() + std::string(suffix), ec);
    }
    bool writable = true;
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        writable = false;
        rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    }
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db_, 3000);
    // The log's rows go into the file before its bytes are read; a file
    // that cannot take them is copied only when its log holds none.
    if (rc == SQLITE_OK && wal && (writable || walHoldsRows(file))) {
        try {
            checkpoint(db_, file);
        } catch (...) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                          nullptr);
    if (rc == SQLITE_OK)
        return;
    const QString why = db_ ? detail::sqliteMessage(db_) : QString();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // A file the engine cannot read is copied as it is, unless a journal
    // says its bytes may not be its committed state.
    if (journal)
        throw Error(err::PathFileAccess,
                    engineFailure(file, QStringLiteral("impossibile applicare il journal"), why));
}

FileReadLock::~FileReadLock() {
    if (db_) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
}

void settleLog(const stdfs::path& file) {
    if (!walHoldsRows(file))
        return;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (rc != SQLITE_OK)
            throw Error(err::PathFileAccess,
                        engineFailure(file, QStringLiteral("impossibile aprire"),
                                      detail::sqliteMessage(db)));
        sqlite3_busy_timeout(db, 3000);
        checkpoint(db, file);
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    sqlite3_close_v2(db);
}

} // namespace riapertura::db
