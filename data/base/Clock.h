#pragma once
// The one clock of the program. Phases read "today" and "now" here, so that
// tests can fix the date.

#include <QDate>
#include <QDateTime>
#include <optional>

namespace riapertura::clock {

QDateTime now();
QDate today();

// Fixes the clock at `at` (tests); std::nullopt returns to the system clock.
void set(std::optional<QDateTime> at);

} // namespace riapertura::clock
