/*
 * File and folder operations on Windows-style paths, each turned into a host path by
 * winpath::toHost before the std::filesystem or POSIX calls, with failures mapped to Error values
 * by errorFrom. CopyFolder checks the source, the destination's parent and that the destination is
 * not inside the source. It then has copyTree merge recursively, using ExistingEntries so that a
 * name differing only in case overwrites the existing entry. LogFile appends quoted Windows-1252
 * records and, through the process-wide openLogs set, allows one open log per absolute path.
 */
#include "Folders.h"

#include "Error.h"
#include "WinPath.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace riapertura::fs {

namespace stdfs = std::filesystem;

namespace {

// Host path as a UTF-8 std::string, the form the std::filesystem and POSIX calls here take.
std::string local(const QString& hostPath) {
    return hostPath.toStdString();
}

// Maps errno values to the error numbers callers test; only the catch-all keeps the path and the
// system message.
Error errorFrom(const std::error_code& ec, const QString& what) {
    switch (ec.value()) {
    case ENOENT:
    case ENOTDIR:
        return Error(err::PathNotFound, QStringLiteral("Path not found"));
    case ENOSPC:
    case EDQUOT:
        return Error(err::DiskFull, QStringLiteral("Disk full"));
    case EACCES:
    case EPERM:
    case EROFS:
        return Error(err::PermissionDenied, QStringLiteral("Permission denied"));
    default:
        return Error(err::PathFileAccess, QStringLiteral("Path/File access error: %1 (%2)")
                                              .arg(what, QString::fromStdString(ec.message())));
    }
}

// The entries of an existing destination folder, so that a merge replaces
// what the path layer would resolve: "DATI.MDB" is replaced by the source's
// "dati.mdb", as on Windows. Exact spelling first, otherwise the first
// case-insensitive match in sorted order.
class ExistingEntries {
public:
    // A folder that cannot be read stops the scan, keeping only the entries met so far; names not
    // found resolve as given.
    explicit ExistingEntries(const stdfs::path& dir) {
        std::error_code ec;
        stdfs::directory_iterator it(dir, ec);
        for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
            const QString name = QString::fromStdString(it->path().filename().string());
            exact_.insert(name);
            // Among names that fold alike, keeps the smallest: with DATI.MDB and Dati.mdb both
            // present, dati.mdb resolves to DATI.MDB.
            QString& best = byFold_[name.toCaseFolded()];
            if (best.isEmpty() || name < best)
                best = name;
        }
    }
    std::string resolve(const stdfs::path& name) const {
        const QString wanted = QString::fromStdString(name.string());
        if (exact_.contains(wanted))
            return name.string();
        const auto it = byFold_.constFind(wanted.toCaseFolded());
        return it == byFold_.cend() ? name.string() : it->toStdString();
    }

private:
    QSet<QString> exact_;
    QHash<QString, QString> byFold_;
};

// Merges from into to: the folder is created when missing, taking its attributes from the source,
// and entries already there that the source lacks stay.
void copyTree(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    if (!stdfs::is_directory(to, ec)) {
        stdfs::create_directory(to, from, ec);
        if (ec)
            throw errorFrom(ec, QString::fromStdString(to.string()));
    }
    const ExistingEntries existing(to);
    // Non-throwing iteration: every failure leaves as an Error with its number.
    stdfs::directory_iterator it(from, ec);
    for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        const stdfs::directory_entry& entry = *it;
        // The name resolved against the existing entries, so a file differing only in case
        // overwrites rather than sits beside it.
        const stdfs::path target = to / existing.resolve(entry.path().filename());
        std::error_code entryEc;
        if (entry.is_directory(entryEc)) {
            copyTree(entry.path(), target);
            continue;
        }
        // Overwrites any existing file; the modification time is then copied, and a failure there
        // goes unreported.
        stdfs::copy_file(entry.path(), target, stdfs::copy_options::overwrite_existing, entryEc);
        if (entryEc)
            throw errorFrom(entryEc, QString::fromStdString(entry.path().string()));
        const auto modified = stdfs::last_write_time(entry.path(), entryEc);
        if (!entryEc)
            stdfs::last_write_time(target, modified, entryEc);
    }
    // An iteration error ends the loop and is raised with the source path.
    if (ec)
        throw errorFrom(ec, QString::fromStdString(from.string()));
}

// Absolute host paths of the LogFiles open in this process, filled by openAppend and emptied by
// the destructor.
QSet<QString>& openLogs() {
    static QSet<QString> paths;
    return paths;
}

} // namespace

bool FolderExists(const QString& path) {
    return QFileInfo(winpath::toHost(path)).isDir();
}

QString DirFolder(const QString& path) {
    const QFileInfo info(winpath::toHost(path));
    return info.isDir() ? info.fileName() : QString();
}

// Empty for a path ending in a separator, for anything that is not a regular file, and for names
// starting with a dot.
QString DirFile(const QString& path) {
    if (winpath::endsWithSeparator(path))
        return {};
    const QFileInfo info(winpath::toHost(path));
    if (!info.isFile() || info.fileName().startsWith(u'.'))
        return {};
    return info.fileName();
}

// Creates one folder level: anything already at the path is PathFileAccess, a missing parent
// PathNotFound.
void MkDir(const QString& path) {
    const QString host = winpath::toHost(path);
    const QFileInfo info(host);
    if (info.exists())
        throw Error(err::PathFileAccess, QStringLiteral("Path/File access error"));
    if (!QFileInfo(info.absolutePath()).isDir())
        throw Error(err::PathNotFound, QStringLiteral("Path not found"));
    std::error_code ec;
    stdfs::create_directory(local(host), ec);
    if (ec)
        throw errorFrom(ec, host);
}

void CopyFolder(const QString& source, const QString& destination) {
    const stdfs::path from = local(winpath::toHost(source));
    std::error_code ec;
    if (!stdfs::is_directory(from, ec))
        throw Error(err::PathNotFound, QStringLiteral("Path not found"));
    stdfs::path to = local(winpath::toHost(destination));
    if (winpath::endsWithSeparator(destination))
        to /= from.filename();
    if (!stdfs::is_directory(to.parent_path(), ec))
        throw Error(err::PathNotFound, QStringLiteral("Path not found"));
    // Refuses a destination equal to or inside the source: from /x/dati, /x/dati/copia gives
    // "copia" and /x/dati gives ".", both refused, while /x/altro gives "../altro" and passes.
    const stdfs::path fromCanonical = stdfs::weakly_canonical(from, ec);
    const stdfs::path toCanonical = stdfs::weakly_canonical(to, ec);
    const auto rel = toCanonical.lexically_relative(fromCanonical);
    if (!rel.empty() && *rel.begin() != "..")
        throw Error(
            err::PathFileAccess,
            QStringLiteral("Path/File access error: the destination lies inside the source"));
    copyTree(from, to);
}

// ASCII passes unchanged; every other character, or surrogate pair, is encoded alone, and anything
// not giving exactly one byte becomes a single "?": é and € each give one byte, an emoji gives
// "?".
QByteArray toWindows1252(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            bytes += char(c.unicode());
            continue;
        }
        // One character at a time, so that each one the code page cannot hold becomes "?".
        const qsizetype len = (c.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        QStringEncoder encoder("windows-1252", QStringConverter::Flag::Stateless);
        const QByteArray encoded = encoder.encode(QStringView(text).mid(i, len));
        bytes += (encoder.hasError() || encoded.size() != 1) ? QByteArray("?") : encoded;
        i += len - 1;
    }
    return bytes;
}

LogFile::LogFile(int fd, QString hostPath) : fd_(fd), hostPath_(std::move(hostPath)) {}

// A second open of the same absolute path in this process is FileAlreadyOpen; the path is
// registered only after the open succeeds.
std::unique_ptr<LogFile> LogFile::openAppend(const QString& path) {
    const QString host = winpath::toHost(path);
    const QString key = QFileInfo(host).absoluteFilePath();
    if (openLogs().contains(key))
        throw Error(err::FileAlreadyOpen, QStringLiteral("File already open"));
    // Mode 0644 less the umask applies on creation; O_APPEND puts every write at the end of the
    // file.
    const int fd = ::open(local(host).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        // errno is saved at once, before any other call can change it.
        const int e = errno;
        throw errorFrom(std::error_code(e, std::generic_category()), host);
    }
    openLogs().insert(key);
    return std::unique_ptr<LogFile>(new LogFile(fd, key));
}

LogFile::~LogFile() {
    ::close(fd_);
    openLogs().remove(hostPath_);
}

// Writes the text in double quotes followed by CR LF, looping until every byte is out: a short
// write resumes where it stopped and EINTR retries.
void LogFile::writeRecord(const QString& text) {
    const QByteArray record = '"' + toWindows1252(text) + "\"\r\n";
    qsizetype done = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(fd_, record.constData() + done, size_t(record.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            throw errorFrom(std::error_code(e, std::generic_category()), hostPath_);
        }
        done += n;
    }
}

} // namespace riapertura::fs
