#include "archive/InstanceLock.h"

#include "archive/Archive.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "base/WinPath.h"

#include <QDateTime>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace riapertura::fs {

namespace {

QString hostName() {
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? QString::fromLocal8Bit(name)
                                                     : QStringLiteral("?");
}

QString userName() {
    const struct passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

QByteArray readAll(int fd) {
    QByteArray bytes;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0 || bytes.size() > 65536)
            return bytes;
        bytes.append(buf, n);
        at += n;
    }
}

// The holder's record: "key=value" lines.
QString value(const QByteArray& record, const char* key) {
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray& line : record.split('\n'))
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    return QString();
}

// The refusal of a second program: who holds the lock, what it does, since when.
QString heldBy(const QString& lockPath, const QByteArray& record) {
    const QDateTime since = QDateTime::fromString(value(record, "since"), Qt::ISODate);
    const QString what = value(record, "what");
    return QStringLiteral("Gli archivi sono in uso da un'altra Riapertura archivi: %1 in corso "
                          "dal %2 (processo %3, utente %4 su %5; blocco %6).\r\nRiprovare quando "
                          "sarà terminata. Nessun archivio è stato modificato.")
        .arg(what.isEmpty() ? QStringLiteral("un lavoro") : what,
             since.isValid() ? since.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))
                             : QStringLiteral("?"),
             value(record, "pid"), value(record, "user"), value(record, "host"), lockPath);
}

// The data folder held by an instance that reached it from another data root.
QString folderHeld(const QString& dataRoot) {
    return QStringLiteral("La cartella dei dati %1 è in uso da un'altra Riapertura archivi, che "
                          "vi lavora da un'altra radice dei dati.\r\nRiprovare quando sarà "
                          "terminata. Nessun archivio è stato modificato.")
        .arg(archive::dataFolder(dataRoot));
}

} // namespace

QString lockFile(const QString& dataRoot) {
    return dataRoot + QStringLiteral("riapertura.lock");
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& dataRoot, const QString& what) {
    const QString path = lockFile(dataRoot);
    const QByteArray host = winpath::toHost(path).toLocal8Bit();
    const int fd = ::open(host.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error(err::PermissionDenied,
                    QStringLiteral("Autorizzazione negata: impossibile aprire il file di blocco %1 "
                                   "(%2). Nessun archivio è stato modificato.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    int e = 0;
    QByteArray record;
    // A lock held without a record is a holder that has only just taken it,
    // or another program's look at it (a dry run): both soon say or go.
    for (int tries = 0; tries < 20; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            e = 0;
            break;
        }
        e = errno;
        record = readAll(fd);
        if (e != EWOULDBLOCK || !record.isEmpty())
            break;
        ::usleep(50 * 1000);
    }
    // Two data roots may reach one data folder through a link: the folder
    // itself is held too.
    int folder = -1;
    if (e == 0) {
        folder = ::open(winpath::toHost(archive::dataFolder(dataRoot)).toLocal8Bit().constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool held = folder >= 0;
        // A dry run's look at it lasts a moment.
        for (int tries = 0; held && tries < 20; ++tries) {
            held = ::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (held)
                ::usleep(50 * 1000);
        }
        if (held) {
            ::close(folder);
            ::close(fd);
            throw Error(err::PermissionDenied, folderHeld(dataRoot));
        }
    }
    if (e != 0) {
        ::close(fd);
        if (e == EWOULDBLOCK)
            throw Error(err::PermissionDenied, heldBy(path, record));
        throw Error(err::PermissionDenied,
                    QStringLiteral("Autorizzazione negata: impossibile bloccare il file %1 (%2). "
                                   "Nessun archivio è stato modificato.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(e))));
    }
    const QByteArray mine = "pid=" + QByteArray::number(::getpid()) +
                            "\nhost=" + hostName().toUtf8() + "\nuser=" + userName().toUtf8() +
                            "\nwhat=" + what.toUtf8() +
                            "\nsince=" + clock::now().toString(Qt::ISODate).toUtf8() + '\n';
    // Who holds it is information for the refusal, not a condition of the
    // lock: a record that cannot be written leaves the lock held all the same.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, mine.constData(), mine.size(), 0);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, folder));
}

QString InstanceLock::holder(const QString& dataRoot) {
    const QString path = lockFile(dataRoot);
    const int fd =
        ::open(winpath::toHost(path).toLocal8Bit().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    QString text;
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        text = heldBy(path, readAll(fd));
    if (fd >= 0)
        ::close(fd);
    if (text.isEmpty()) {
        const int folder =
            ::open(winpath::toHost(archive::dataFolder(dataRoot)).toLocal8Bit().constData(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0 && ::flock(folder, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            text = folderHeld(dataRoot);
        if (folder >= 0)
            ::close(folder);
    }
    return text;
}

InstanceLock::~InstanceLock() {
    // The record goes with the lock: an empty file is held by nobody.
    [[maybe_unused]] const int rc = ::ftruncate(fd_, 0);
    ::close(fd_);
    if (folder_ >= 0)
        ::close(folder_);
}

} // namespace riapertura::fs
