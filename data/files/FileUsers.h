#pragma once
// Which other processes hold a file open or locked. A database that another
// program keeps open must not be replaced or changed under it: that program
// would go on writing into a file that no longer has a name, or read pages
// that changed beneath it. Found as `fuser` and `lsof` find them: the
// engine's locks in /proc/locks (seen whoever owns the process) and the open
// files of the processes in /proc/<pid>/fd (those this user may inspect).

#include <QString>
#include <QStringList>
#include <vector>

namespace riapertura::fs {

struct FileUser {
    QString file; // Windows path, as the program names it
    QString who;  // "processo 1234 (sqlite3) dell'utente mario"
};

// The other processes that hold any of `files` (Windows paths), or their
// side files ("-journal", "-wal", "-shm"), open or locked. This process is
// never among them. Missing files are passed over.
std::vector<FileUser> otherUsers(const QStringList& files);

// Every regular file below a folder (Windows path), as Windows paths.
QStringList filesBelow(const QString& folder);

// The refusal that lists them.
QString filesInUseText(const std::vector<FileUser>& users);

} // namespace riapertura::fs
