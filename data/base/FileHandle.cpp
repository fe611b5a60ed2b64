/*
 * Turns system-call failures into the program's Error numbers, with paths named in their Windows
 * form, and writes files whole. writeWhole creates a per-process temporary beside the target,
 * writes and flushes it, then renames it over the target. It then flushes the folder so that the
 * rename itself reaches the disk. Any failure before the rename removes the temporary and
 * rethrows, so the target keeps its old content.
 */
#include "base/FileHandle.h"

#include "base/WinPath.h"

#include <cerrno>
#include <fcntl.h>

namespace riapertura::fs {

namespace stdfs = std::filesystem;

QString shown(const stdfs::path& path) {
    return winpath::toWindows(QString::fromStdString(path.string()));
}

Error errorFrom(const std::error_code& ec, const QString& what) {
    switch (ec.value()) {
    case ENOENT:
    case ENOTDIR:
        return Error(err::PathNotFound,
                     QStringLiteral("Impossibile trovare il percorso: %1").arg(what));
    case ENOSPC:
    case EDQUOT:
        return Error(err::DiskFull, QStringLiteral("Disco pieno: %1").arg(what));
    case EFBIG:
        return Error(err::DiskFull,
                     QStringLiteral("Disco pieno: superato il limite di dimensione dei file "
                                    "scrivendo %1")
                         .arg(what));
    case EACCES:
    case EPERM:
    case EROFS:
        return Error(err::PermissionDenied, QStringLiteral("Autorizzazione negata: %1").arg(what));
    default:
        return Error(err::PathFileAccess,
                     QStringLiteral("Errore di accesso al percorso/file: %1 (%2)")
                         .arg(what, QString::fromStdString(ec.message())));
    }
}

[[noreturn]] void throwErrno(int e, const stdfs::path& path) {
    throw errorFrom(std::error_code(e, std::generic_category()), shown(path));
}

std::string tempName(const std::string& name) {
    return '.' + name + '.' + std::to_string(::getpid()) + std::string(kTempSuffix);
}

void fsyncFolder(const stdfs::path& dir) {
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throwErrno(errno, dir);
    // A folder that does not support synchronization reports EINVAL, and that is not treated as a
    // failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        throwErrno(errno, dir);
}

void writeWhole(const stdfs::path& to, std::string_view bytes) {
    const stdfs::path tmp = to.parent_path() / tempName(to.filename().string());
    // A temporary left behind by an earlier process with the same id is removed first; otherwise
    // O_EXCL below would refuse to create it.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        throwErrno(errno, tmp);
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The error names the target, not the hidden temporary.
    if (out.get() < 0)
        throwErrno(errno, to);
    try {
        while (!bytes.empty()) {
            const ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
            // A write interrupted by a signal is retried. A short write loops on with the bytes
            // that remain.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throwErrno(errno, to);
            bytes.remove_prefix(std::size_t(n));
        }
        if (::fsync(out.get()) != 0)
            throwErrno(errno, to);
        // release() comes before close so that Fd's destructor does not close the descriptor a
        // second time. close can still report a deferred write error.
        if (::close(out.release()) != 0)
            throwErrno(errno, to);
        if (::rename(tmp.c_str(), to.c_str()) != 0)
            throwErrno(errno, to);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // This is outside the try: once the rename is done the new content is in place, so a failing
    // folder flush throws without any temporary to remove.
    fsyncFolder(to.parent_path());
}

} // namespace riapertura::fs
