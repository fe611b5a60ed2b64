#pragma once
// Folder and file operations of the run and the archive folder phases. Every
// path is Windows text, resolved through winpath::toHost when touched. Every
// failure is thrown as riapertura::Error.

#include <QString>
#include <memory>

namespace riapertura::fs {

// True when a folder exists at the path.
bool FolderExists(const QString& path);

// The exact-path listing: the name of the folder (folders variant) or of the
// ordinary, non-hidden file (files variant) at the path, or empty text.
QString DirFolder(const QString& path);
QString DirFile(const QString& path);

// Makes one folder level; its parent must exist (76 otherwise), and the
// folder must not (75 "Path/File access error" otherwise).
void MkDir(const QString& path);

// Copies the folder `source` with all its files and sub-folders to
// `destination`, overwriting: a missing destination is created as the copy,
// an existing one receives the source's contents (files of the same name
// replaced, other files left in place, sub-folders merged). A destination
// ending in a separator receives the source folder itself, by name. A missing
// source, or a missing parent of the destination, is 76 "Path not found".
//
// No file is ever half-written under its final name: each one is written to
// a hidden temporary name beside its destination, flushed, and renamed over
// it. A database (an SQLite file) is read under the engine's shared lock, so
// that a hot journal beside it is rolled back first and the copy holds its
// last committed state; its side files ("-journal", "-wal", "-shm") are never
// copied, and those of a database it replaces go first. Files keep their
// modification times.
void CopyFolder(const QString& source, const QString& destination);

// Copies the folder `source` to a new folder beside where `destination`
// names, never into an existing one: `destination` itself when nothing
// exists there (in any letter case), otherwise `destination` + "_2", "_3",
// ... The copy is made under a hidden temporary name and renamed when
// complete and flushed, so a folder under the final name is always whole.
// Before the rename the copy receives its manifest (Manifest.h), so that
// it can later prove it is still as it was made.
// Returns the Windows path of the folder written.
QString CopyFolderToNew(const QString& source, const QString& destination);

// The folder CopyFolderToNew would write to now: `destination`, or the first
// of "_2", "_3", ... that nothing occupies.
QString FreeFolderName(const QString& destination);

// Makes the folder `destination` equal to `source`: every file copied as by
// CopyFolder, every file and folder that `source` does not hold removed.
// `source` is a safety copy, without side files and used by nobody: its
// databases are copied as they are, without opening them, so that nothing is
// ever written into it.
// A manifest at the top of `source` is not data: it is not copied, and
// nothing of that name at the top of `destination` is removed.
void MirrorFolder(const QString& source, const QString& destination);

// Writes a file whole or not at all: the bytes go to a hidden temporary name
// beside it, are flushed, and the file is renamed over `path`; its folder
// (which must exist) is flushed last, so the new name is on the disk too.
void WriteFileWhole(const QString& path, const QByteArray& bytes);

// Total size in bytes of the files below a folder (0 when it is missing).
qint64 FolderSize(const QString& path);

// A text file opened for appending (created when missing). Each record is
// `"` + text + `"` + CR LF in Windows-1252 (a character it cannot hold becomes
// "?"), written through at once. The file stays open until the object is
// released; a second open of the same file meanwhile fails with 55.
class LogFile {
public:
    static std::unique_ptr<LogFile> openAppend(const QString& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void writeRecord(const QString& text);
    const QString& hostPath() const { return hostPath_; }

private:
    LogFile(int fd, QString hostPath);
    int fd_;
    QString hostPath_;
};

// Windows-1252 bytes of a text; characters it cannot hold become "?".
QByteArray toWindows1252(const QString& text);

} // namespace riapertura::fs
