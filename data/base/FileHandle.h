#pragma once
// Small pieces the file layer's parts share: an owned file descriptor, the
// hidden temporary names under which files are written before they take their
// final names, the failures of system calls as the program's errors, and a
// file written whole.

#include "base/Error.h"

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace riapertura::fs {

// A file descriptor closed when the object goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Every temporary name ends so: hidden, recognisable, never data.
inline constexpr std::string_view kTempSuffix = ".riapertura-tmp";

inline bool isTempName(std::string_view name) {
    return name.size() > kTempSuffix.size() + 1 && name[0] == '.' && name.ends_with(kTempSuffix);
}

// ".{name}.{pid}.riapertura-tmp": named after the process that writes it, so
// that no process removes another's.
std::string tempName(const std::string& name);

// A host path as a message names it: the Windows path it stands for.
QString shown(const std::filesystem::path& path);

// A system failure as the program's error; `what`: the Windows path of the
// file or folder it concerns.
Error errorFrom(const std::error_code& ec, const QString& what);
[[noreturn]] void throwErrno(int e, const std::filesystem::path& path);

// Flushes a folder's entries to the disk.
void fsyncFolder(const std::filesystem::path& dir);

// Writes a file whole or not at all: the bytes go to a temporary name beside
// it, are flushed, and the file is renamed over `to`; its folder is flushed.
void writeWhole(const std::filesystem::path& to, std::string_view bytes);

} // namespace riapertura::fs
