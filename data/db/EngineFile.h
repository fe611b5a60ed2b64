#pragma once
// The engine's files as files: what a database's header says, and a database
// held still (or its log emptied into it) while its bytes are copied or replaced.

#include <array>
#include <filesystem>
#include <string_view>

struct sqlite3;

namespace riapertura::db {

// The files the engine keeps beside a database "x": "x-journal", "x-wal", "x-shm".
constexpr std::array<std::string_view, 3> kSideSuffixes = {"-journal", "-wal", "-shm"};

// The file (open, or at that path, not followed when a link) starts with the
// engine's header.
bool isDatabase(int fd);
bool isDatabase(const std::filesystem::path& file);

// The file's header says write-ahead logging: its committed rows may lie in
// its "-wal" rather than in the file itself.
bool walMode(int fd);

// A "-wal" beside a database in write-ahead mode that holds frames: rows that
// are committed but not yet in the file.
bool walHoldsRows(const std::filesystem::path& file);

// What an open of the database would have to write first: the rollback
// journal a writer cut short left (played back at the first open), or a
// write-ahead log that holds rows without the index that reads it in place
// ("-shm", which the open would create). A reader that must write nothing
// leaves such a database unopened.
enum class Unsettled { No, Journal, Log };
Unsettled unsettled(const std::filesystem::path& file);

// A database held under the engine's shared lock while its bytes are read:
// opening it rolls a hot journal back, a write-ahead log (`wal`) is first
// written into the file, and no writer can commit to the file meanwhile. A file
// the engine cannot read is left as it is, unless a journal says its bytes may
// not be its committed state (err::PathFileAccess).
class FileReadLock {
public:
    FileReadLock(const std::filesystem::path& file, bool wal);
    ~FileReadLock();
    FileReadLock(const FileReadLock&) = delete;
    FileReadLock& operator=(const FileReadLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};

// A database about to be replaced whose write-ahead log still holds rows: they
// are written into it first, so that removing the log never loses them.
void settleLog(const std::filesystem::path& file);

} // namespace riapertura::db
