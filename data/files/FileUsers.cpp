/*
 * Finds which other processes use given database files by matching device and inode numbers. Each
 * file and its journal, WAL and shared-memory side files are stat'ed into a map from identity to
 * the file's index. /proc/locks is then scanned for locks on those identities, and every readable
 * /proc/<pid>/fd entry is stat'ed for open ones. Both scans add process ids to one map from file
 * index to ids, which becomes one described entry per process. It also lists files below a folder
 * and words the refusal.
 */
#include "files/FileUsers.h"

#include "base/WinPath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <dirent.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace riapertura::fs {

namespace {

using FileId = std::pair<dev_t, ino_t>;

QString processName(long pid) {
    // Empty when unreadable, for instance when the process has already ended.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

QString processUser(long pid) {
    // The owner of the process is taken as the owner of its /proc directory. A uid with no passwd
    // entry is shown as its number.
    struct stat st {};
    if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) != 0)
        return QString();
    const struct passwd* pw = ::getpwuid(st.st_uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
}

QString describe(long pid) {
    // Covers the -1 of OFD locks. Otherwise, for pid 4242 with comm "sqlite3" and uid 1000 unknown
    // to passwd, the text is "processo 4242 (sqlite3) dell'utente 1000".
    if (pid <= 0)
        return QStringLiteral("un altro processo");
    QString text = QStringLiteral("processo %1").arg(pid);
    const QString name = processName(pid);
    if (!name.isEmpty())
        text += QStringLiteral(" (%1)").arg(name);
    const QString user = processUser(pid);
    if (!user.isEmpty())
        text += QStringLiteral(" dell'utente %1").arg(user);
    return text;
}

// Locks of /proc/locks on the files: "1: POSIX  ADVISORY  READ 4242 fe:00:1234 0 EOF",
// with "->" before the kind for a process waiting for the lock. OFD locks
// have no process (-1).
void lockHolders(const std::map<FileId, int>& ids, std::map<int, std::set<long>>& found) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return;
    const long self = ::getpid();
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // simplified() collapses runs of spaces, so split yields one field per column. Dropping
        // "->" realigns a waiting line, so the pid is field 4 and the device field 5.
        QList<QByteArray> fields = line.simplified().split(' ');
        fields.removeAll("->");
        if (fields.size() < 6)
            continue;
        const QList<QByteArray> device = fields[5].split(':');
        if (device.size() != 3)
            continue;
        bool okMajor = false, okMinor = false, okInode = false;
        // Major and minor are hexadecimal and the inode decimal: "fe:00:1234" gives major 254,
        // minor 0 and inode 1234. makedev() rebuilds the dev_t that stat() reports.
        const unsigned major = device[0].toUInt(&okMajor, 16);
        const unsigned minor = device[1].toUInt(&okMinor, 16);
        const ino_t inode = ino_t(device[2].toULongLong(&okInode));
        if (!okMajor || !okMinor || !okInode)
            continue;
        const auto it = ids.find({makedev(major, minor), inode});
        if (it == ids.end())
            continue;
        // An OFD lock's "-1" parses to -1 and is kept; only this process's own locks are skipped.
        const long pid = fields[4].toLong();
        if (pid != self)
            found[it->second].insert(pid);
    }
}

// Open files of every process this user may inspect.
void openers(const std::map<FileId, int>& ids, std::map<int, std::set<long>>& found) {
    const long self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        // Only names that strtol consumes whole are process ids; other /proc entries are skipped.
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        // A process whose fd folder cannot be opened, typically another user's, is passed over.
        if (!fds)
            continue;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            struct stat st {};
            // stat() follows the fd link to the open file, so its device and inode are those of
            // the file itself; pipes and sockets are not regular and are skipped.
            if (::stat((fdDir + '/' + fd->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            const auto it = ids.find({st.st_dev, st.st_ino});
            if (it != ids.end())
                found[it->second].insert(pid);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
}

} // namespace

std::vector<FileUser> otherUsers(const QStringList& files) {
    // Each file and its side files, by device and inode, to the file's index.
    std::map<FileId, int> ids;
    for (int i = 0; i < files.size(); ++i) {
        const QByteArray host = winpath::toHost(files[i]).toLocal8Bit();
        // "" stands for the file itself. A missing side file fails stat() and is skipped. emplace
        // keeps the first index, so a file named twice is reported under its first name.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            struct stat st {};
            if (::stat((host + suffix).constData(), &st) == 0 && S_ISREG(st.st_mode))
                ids.emplace(FileId{st.st_dev, st.st_ino}, i);
        }
    }
    std::map<int, std::set<long>> found;
    if (!ids.empty()) {
        lockHolders(ids, found);
        openers(ids, found);
    }
    std::vector<FileUser> users;
    // The ordered map gives file order with pids ascending, and -1 sorts first. The ids {-1, 4242}
    // yield only 4242; {-1} alone yields "un altro processo".
    for (const auto& [index, pids] : found) {
        // A process known by its open files needs no anonymous lock beside it.
        for (long pid : pids)
            if (pid > 0 || pids.size() == 1)
                users.push_back(FileUser{files[index], describe(pid)});
    }
    return users;
}

QStringList filesBelow(const QString& folder) {
    QStringList all;
    const QString base = winpath::toHost(folder);
    // Hidden and system files are included; symbolic links are neither listed nor followed.
    QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << winpath::toWindows(it.next());
    return all;
}

QString filesInUseText(const std::vector<FileUser>& users) {
    QString text = QStringLiteral("Archivi aperti da altri programmi:");
    for (const FileUser& u : users)
        text += QStringLiteral("\r\n  %1: %2").arg(u.file, u.who);
    text += QStringLiteral("\r\nChiudere questi programmi e riprovare. Nessun archivio è stato "
                           "modificato.");
    return text;
}

} // namespace riapertura::fs
