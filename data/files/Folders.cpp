#include "files/Folders.h"

#include "base/Error.h"
#include "base/FileHandle.h"
#include "base/Progress.h"
#include "base/WinPath.h"
#include "db/Db.h"
#include "db/EngineFile.h"
#include "files/Manifest.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringEncoder>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace riapertura::fs {

namespace stdfs = std::filesystem;

namespace {

std::string local(const QString& hostPath) {
    return hostPath.toStdString();
}

// A temporary name that no living process is writing: this process's own
// (left by a failed attempt), a dead process's, or one without a process.
bool isStaleTempName(const std::string& name) {
    if (!isTempName(name))
        return false;
    const std::string_view stem =
        std::string_view(name).substr(0, name.size() - kTempSuffix.size());
    const std::size_t dot = stem.rfind('.');
    const std::string_view digits = dot == std::string_view::npos ? "" : stem.substr(dot + 1);
    if (dot == 0 || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return true;
    const pid_t pid = pid_t(std::stol(std::string(digits)));
    if (pid == ::getpid())
        return true;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// True when `name` is a side file of a database that lies beside it.
bool isSideFile(const stdfs::path& dir, const std::string& name) {
    for (std::string_view suffix : db::kSideSuffixes) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            std::error_code ec;
            if (stdfs::is_regular_file(dir / name.substr(0, name.size() - suffix.size()), ec))
                return true;
        }
    }
    return false;
}

void copyBytes(int in, int out, const stdfs::path& to) {
    bool kernelCopy = true;
    for (;;) {
        ssize_t n;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                kernelCopy = false;
                continue;
            }
        } else {
            char buf[1 << 16];
            n = ::read(in, buf, sizeof buf);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buf + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    throwErrno(errno, to);
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno(errno, to);
        if (n == 0)
            return;
    }
}

void removeIfPresent(const stdfs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throwErrno(errno, file);
}

// The entries of an existing destination folder. A merge replaces what the
// path layer would resolve: "DATI.MDB" is replaced by the source's "dati.mdb",
// as on Windows (exact spelling first, otherwise the first case-insensitive
// match in sorted order). A mirror works on the bytes of the names: there
// "DATI.MDB" is another file. A name that is not UTF-8 is only ever matched
// exactly, so that no byte of it is lost.
class ExistingEntries {
public:
    ExistingEntries(const stdfs::path& dir, bool exactNames) : exactNames_(exactNames) {
        std::error_code ec;
        stdfs::directory_iterator it(dir, ec);
        for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
            const std::string raw = it->path().filename().string();
            all_.push_back(raw);
            if (exactNames_)
                continue;
            const std::optional<QString> name = utf8(raw);
            if (!name)
                continue;
            exact_.insert(*name);
            QString& best = byFold_[name->toCaseFolded()];
            if (best.isEmpty() || *name < best)
                best = *name;
        }
    }
    std::string resolve(const std::string& name) const {
        const std::optional<QString> wanted = exactNames_ ? std::nullopt : utf8(name);
        if (!wanted || exact_.contains(*wanted))
            return name;
        const auto it = byFold_.constFind(wanted->toCaseFolded());
        return it == byFold_.cend() ? name : it->toStdString();
    }
    const std::vector<std::string>& all() const { return all_; }

private:
    static std::optional<QString> utf8(const std::string& raw) {
        QString text = QString::fromStdString(raw);
        if (text.toStdString() != raw)
            return std::nullopt;
        return text;
    }

    bool exactNames_;
    std::vector<std::string> all_;
    QSet<QString> exact_;
    QHash<QString, QString> byFold_;
};

// What lies at a path, the path itself, never what a link points to.
enum class Kind { Missing, Folder, File, Link, Other };

Kind kindAt(const stdfs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Kind::Missing;
        throwErrno(errno, path);
    }
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    return Kind::Other;
}

void removeTree(const stdfs::path& path) {
    std::error_code ec;
    // Never follows a link: a link is removed, not what it points to.
    stdfs::remove_all(path, ec);
    if (ec)
        throw errorFrom(ec, shown(path));
}

// One file, whole or not at all: written to a temporary name beside its
// destination, flushed, then renamed over it (over the name: a link there is
// replaced, never written through). The side files of a database being
// replaced go first, so that no stale journal is ever played back onto the
// new file; a write-ahead log that still holds rows is written into its
// database before it goes.
//
// `settled`: the source is a safety copy being restored, checked against its
// manifest, without side files and used by nobody: its databases are read as
// they are, without the engine, which would write side files into the copy.
void copyFile(const stdfs::path& from, const stdfs::path& to, const ExistingEntries& existing,
              bool settled) {
    // This process's own connection on the file would lose its locks when the
    // descriptor below is closed: the caller closes it first.
    if (db::openInThisProcess(QString::fromStdString(from.string())))
        throw Error(err::PathFileAccess,
                    QStringLiteral("Errore di accesso al percorso/file: il database %1 è aperto "
                                   "da questo programma e non può essere copiato")
                        .arg(shown(from)));
    const Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        throwErrno(errno, from);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        throwErrno(errno, from);
    const bool database = db::isDatabase(in.get());
    std::optional<db::FileReadLock> lock;
    if (database && !settled)
        lock.emplace(from, db::walMode(in.get()));

    const stdfs::path tmp = to.parent_path() / tempName(to.filename().string());
    removeIfPresent(tmp);
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throwErrno(errno, tmp);
    try {
        // The bytes and their way to the disk take the longest: a front end
        // takes its events meanwhile.
        progress::whileWorking([&] {
            copyBytes(in.get(), out.get(), to);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0 ||
                ::fsync(out.get()) != 0)
                throwErrno(errno, to);
        });
        if (::close(out.release()) != 0)
            throwErrno(errno, to);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    lock.reset();

    try {
        if (database || db::isDatabase(to)) {
            db::settleLog(to);
            for (std::string_view suffix : db::kSideSuffixes)
                removeIfPresent(to.parent_path() /
                                existing.resolve(to.filename().string() + std::string(suffix)));
        }
        if (::rename(tmp.c_str(), to.c_str()) != 0)
            throwErrno(errno, to);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

// A symbolic link is copied as a link, with its own target text, whatever it
// points to (nothing, a folder, itself): it is never followed.
void copyLink(const stdfs::path& from, const stdfs::path& to) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0)
        throwErrno(errno, from);
    target.resize(std::size_t(n));
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        throwErrno(errno, from);
    const stdfs::path tmp = to.parent_path() / tempName(to.filename().string());
    removeIfPresent(tmp);
    if (::symlink(target.c_str(), tmp.c_str()) != 0)
        throwErrno(errno, tmp);
    try {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(AT_FDCWD, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOTSUP)
            throwErrno(errno, to);
        if (::rename(tmp.c_str(), to.c_str()) != 0)
            throwErrno(errno, to);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

[[noreturn]] void throwNotCopied(const stdfs::path& path) {
    throw Error(err::PathFileAccess,
                QStringLiteral("Errore di accesso al percorso/file: %1 non è un file, una "
                               "cartella o un collegamento e non può essere copiato")
                    .arg(shown(path)));
}

// Copies the tree `from` into `to`. With `mirror`, what `from` does not hold
// is removed from `to`, and names are compared as bytes. Every folder written
// is flushed before it is left. The two folders given by the caller may be
// reached through links; below them no link is ever followed, in the source
// (a link is copied as a link) or in the destination (a link where a folder
// or file goes is replaced, not written through).
// The manifest at the top of a safety copy describes the copy, it is not
// data: it is neither copied nor removed.
void copyTree(const stdfs::path& from, const stdfs::path& to, bool mirror, bool top = true) {
    std::error_code ec;
    struct stat source {};
    if (::stat(from.c_str(), &source) != 0)
        throwErrno(errno, from);
    // A folder takes its content first and the source's permissions last: an old
    // year archived read-only is copied all the same. The owner keeps the right
    // to write, which the next copy into it and the engine's journal need.
    const mode_t keptMode = (source.st_mode & 07777) | S_IRWXU;
    const Kind there =
        top ? (stdfs::is_directory(to, ec) ? Kind::Folder : Kind::Missing) : kindAt(to);
    if (there == Kind::Link || (mirror && there != Kind::Folder && there != Kind::Missing))
        removeTree(to);
    if (there != Kind::Folder) {
        stdfs::create_directory(to, ec);
        if (ec)
            throw errorFrom(ec, shown(to));
    } else {
        struct stat existing {};
        // One left read-only by an earlier copy receives the content too.
        if (::stat(to.c_str(), &existing) == 0 && (existing.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod(to.c_str(), (existing.st_mode & 07777) | S_IRWXU);
    }
    const ExistingEntries existing(to, mirror);
    // What a killed copy left under a temporary name goes.
    for (const std::string& name : existing.all()) {
        if (isStaleTempName(name))
            removeTree(to / name);
    }
    std::set<std::string> written;
    // Non-throwing iteration: every failure leaves as an Error with its number.
    stdfs::directory_iterator it(from, ec);
    for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        const stdfs::path& entry = it->path();
        const std::string name = entry.filename().string();
        if (isTempName(name) || isSideFile(from, name))
            continue;
        if (top && name == manifest::kFileName)
            continue;
        const std::string targetName = existing.resolve(name);
        written.insert(targetName);
        const stdfs::path target = to / targetName;
        const Kind kind = kindAt(entry);
        if (kind == Kind::Other)
            throwNotCopied(entry);
        // In a mirror a folder gives way to a file or link of the same name.
        if (mirror && kind != Kind::Folder && kindAt(target) == Kind::Folder)
            removeTree(target);
        if (kind == Kind::Folder)
            copyTree(entry, target, mirror, false);
        else if (kind == Kind::Link)
            copyLink(entry, target);
        else
            copyFile(entry, target, existing, mirror);
    }
    if (ec)
        throw errorFrom(ec, shown(from));
    if (mirror) {
        for (const std::string& name : existing.all()) {
            if (written.count(name) || isTempName(name))
                continue;
            if (top && name == manifest::kFileName)
                continue;
            removeTree(to / name);
        }
    }
    // Permissions are not content: a folder whose owner is another user keeps its own.
    if (::chmod(to.c_str(), keptMode) != 0 && errno != EPERM)
        throwErrno(errno, to);
    fsyncFolder(to);
}

// The source as a folder (76 when missing), and the destination checked
// against it: its parent must exist, and it must not lie inside the source.
stdfs::path checkedSource(const QString& source) {
    const stdfs::path from = local(winpath::toHost(source));
    std::error_code ec;
    if (!stdfs::is_directory(from, ec))
        throw Error(err::PathNotFound,
                    QStringLiteral("Impossibile trovare il percorso: %1").arg(source));
    return from;
}

void checkDestination(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    if (!stdfs::is_directory(to.parent_path(), ec))
        throw Error(
            err::PathNotFound,
            QStringLiteral("Impossibile trovare il percorso: %1").arg(shown(to.parent_path())));
    const stdfs::path fromCanonical = stdfs::weakly_canonical(from, ec);
    const stdfs::path toCanonical = stdfs::weakly_canonical(to, ec);
    const auto rel = toCanonical.lexically_relative(fromCanonical);
    if (!rel.empty() && *rel.begin() != "..")
        throw Error(err::PathFileAccess,
                    QStringLiteral("Errore di accesso al percorso/file: la destinazione %1 è "
                                   "all'interno dell'origine %2")
                        .arg(shown(to), shown(from)));
}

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

QString DirFile(const QString& path) {
    if (winpath::endsWithSeparator(path))
        return {};
    const QFileInfo info(winpath::toHost(path));
    if (!info.isFile() || info.fileName().startsWith(u'.'))
        return {};
    return info.fileName();
}

void MkDir(const QString& path) {
    const QString host = winpath::toHost(path);
    const QFileInfo info(host);
    if (info.exists())
        throw Error(err::PathFileAccess,
                    QStringLiteral("Errore di accesso al percorso/file: %1 esiste già").arg(path));
    if (!QFileInfo(info.absolutePath()).isDir())
        throw Error(err::PathNotFound, QStringLiteral("Impossibile trovare il percorso: %1")
                                           .arg(winpath::toWindows(info.absolutePath())));
    std::error_code ec;
    stdfs::create_directory(local(host), ec);
    if (ec)
        throw errorFrom(ec, path);
}

void CopyFolder(const QString& source, const QString& destination) {
    const stdfs::path from = checkedSource(source);
    stdfs::path to = local(winpath::toHost(destination));
    if (winpath::endsWithSeparator(destination))
        to /= from.filename();
    checkDestination(from, to);
    copyTree(from, to, false);
}

namespace {

// "{destination}", then "{destination}_2", "_3", ...
QString numberedName(const QString& destination, int k) {
    return k == 1 ? destination : destination + QStringLiteral("_") + QString::number(k);
}

// Something is there, in any letter case, a broken link included.
bool occupied(const stdfs::path& host) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(host, ec));
}

} // namespace

QString FreeFolderName(const QString& destination) {
    for (int k = 1;; ++k) {
        const QString name = numberedName(destination, k);
        if (!occupied(local(winpath::toHost(name))))
            return name;
    }
}

QString CopyFolderToNew(const QString& source, const QString& destination) {
    const stdfs::path from = checkedSource(source);
    const stdfs::path first = local(winpath::toHost(destination));
    checkDestination(from, first);
    const stdfs::path parent = first.parent_path();
    const stdfs::path tmp = parent / tempName(first.filename().string());
    std::error_code ec;
    // An incomplete copy left by a killed run is not a safety copy; one that
    // another running process is writing is its own.
    const std::string prefix = '.' + first.filename().string() + '.';
    for (stdfs::directory_iterator it(parent, ec); !ec && it != stdfs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && isStaleTempName(name))
            removeTree(it->path());
    }
    try {
        copyTree(from, tmp, false);
        // The copy proves itself whole before it takes its name.
        manifest::write(tmp);
        // The folder's time is the time the copy was completed.
        if (::utimensat(AT_FDCWD, tmp.c_str(), nullptr, 0) != 0)
            throwErrno(errno, tmp);
        for (int k = 1;; ++k) {
            const QString name = numberedName(destination, k);
            const stdfs::path host = local(winpath::toHost(name));
            if (occupied(host))
                continue;
            // Never onto a folder that appeared meanwhile, not even an empty one.
            if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) == 0) {
                fsyncFolder(parent);
                return name;
            }
            if (errno != EEXIST && errno != ENOTEMPTY)
                throwErrno(errno, host);
        }
    } catch (...) {
        stdfs::remove_all(tmp, ec);
        throw;
    }
}

void MirrorFolder(const QString& source, const QString& destination) {
    const stdfs::path from = checkedSource(source);
    const stdfs::path to = local(winpath::toHost(destination));
    checkDestination(from, to);
    copyTree(from, to, true);
}

void WriteFileWhole(const QString& path, const QByteArray& bytes) {
    writeWhole(local(winpath::toHost(path)), std::string_view(bytes.constData(), bytes.size()));
}

qint64 FolderSize(const QString& path) {
    qint64 total = 0;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(local(winpath::toHost(path)), ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        // A link counts for itself, not for what it points to.
        std::error_code sizeEc;
        if (it->symlink_status(sizeEc).type() == stdfs::file_type::regular)
            total += qint64(it->file_size(sizeEc));
    }
    return total;
}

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

std::unique_ptr<LogFile> LogFile::openAppend(const QString& path) {
    const QString host = winpath::toHost(path);
    const QString key = QFileInfo(host).absoluteFilePath();
    if (openLogs().contains(key))
        throw Error(err::FileAlreadyOpen, QStringLiteral("File già aperto: %1").arg(path));
    const int fd = ::open(local(host).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        throw errorFrom(std::error_code(e, std::generic_category()), path);
    }
    openLogs().insert(key);
    return std::unique_ptr<LogFile>(new LogFile(fd, key));
}

LogFile::~LogFile() {
    ::close(fd_);
    openLogs().remove(hostPath_);
}

void LogFile::writeRecord(const QString& text) {
    const QByteArray record = '"' + toWindows1252(text) + "\"\r\n";
    qsizetype done = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(fd_, record.constData() + done, size_t(record.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            throw errorFrom(std::error_code(e, std::generic_category()),
                            winpath::toWindows(hostPath_));
        }
        done += n;
    }
}

} // namespace riapertura::fs
