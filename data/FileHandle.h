#pragma once
// Small pieces the file layer's parts share: an owned file descriptor, and
// the hidden temporary names under which files are written before they take
// their final names.

#include <string_view>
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

} // namespace riapertura::fs
