#include "base/Clock.h"

namespace riapertura::clock {

namespace {
std::optional<QDateTime>& fixed() {
    static std::optional<QDateTime> value;
    return value;
}
} // namespace

QDateTime now() {
    return fixed() ? *fixed() : QDateTime::currentDateTime();
}
QDate today() {
    return now().date();
}
void set(std::optional<QDateTime> at) {
    fixed() = std::move(at);
}

} // namespace riapertura::clock
