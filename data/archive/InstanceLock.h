#pragma once
// One program at a time on a data root. A run, a restore and each operation
// hold an exclusive lock on "riapertura.lock" in the data root, and on the
// data folder itself (which another data root may reach through a link), for
// as long as they work; the kernel drops it when the process ends, however it ends,
// so a killed program never leaves a stale lock. The file says who holds it.

#include <QString>
#include <memory>

namespace riapertura::fs {

class InstanceLock {
public:
    // Takes the lock of the data root (Windows text, glued as the program
    // glues its paths) for `what`, the work about to start. Another process
    // holding it is an error (70) that names it and since when; nothing is
    // written then.
    static std::unique_ptr<InstanceLock> acquire(const QString& dataRoot, const QString& what);

    // Who holds the lock now, as the refusal says it; empty when nobody does.
    // Reads only: no file is created.
    static QString holder(const QString& dataRoot);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    InstanceLock(int fd, int folder) : fd_(fd), folder_(folder) {}
    int fd_;
    int folder_; // the data folder, held too; -1 when it does not exist
};

// The lock file of a data root (Windows path).
QString lockFile(const QString& dataRoot);

} // namespace riapertura::fs
