#include "base/Clock.h"

namespace riapertura::clock {

namespace {
std::optional<QDateTime>& fixed() {
    static std::optional<QDateTime> value;
    return value;
}
} // namespace

QDateTime now() {
    if (fixed())
        return *fixed();
    // A writer asks once per row, many rows a millisecond: the local time of a
    // millisecond is built once (it is the costly part).
    thread_local qint64 lastMillisecond = 0;
    thread_local QDateTime last;
    const qint64 millisecond = QDateTime::currentMSecsSinceEpoch();
    if (millisecond != lastMillisecond || !last.isValid()) {
        last = QDateTime::fromMSecsSinceEpoch(millisecond, Qt::LocalTime);
        lastMillisecond = millisecond;
    }
    return last;
}
QDate today() {
    return now().date();
}
void set(std::optional<QDateTime> at) {
    fixed() = std::move(at);
}

} // namespace riapertura::clock
