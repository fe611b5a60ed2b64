/*
 * Converts Value between its kinds, compares values, reads the leading number of a text ("Val"),
 * and reads and writes date texts. Numbers and dates meet through a serial day count from 30
 * December 1899, so 1.5 reads as 31 December 1899 at noon. parseDateText keeps recent results per
 * thread and tries a hand-written ASCII reader before falling back to regular expressions. Dates
 * are written digit by digit for four-digit years and through Qt formatting otherwise. Failures
 * throw Error with InvalidUseOfNull, TypeMismatch or Overflow.
 */
#include "db/Value.h"

#include "base/Error.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace riapertura {

namespace {

Error nullUse() {
    return Error(err::InvalidUseOfNull, QStringLiteral("Utilizzo non valido di Null"));
}
// `text`: the text that does not read as the kind asked (`kind`: "un numero", "una data").
Error mismatch(const QString& text, const char* kind) {
    // Texts longer than 40 characters are cut to 40 plus "..." in the message.
    const QString shown = text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
    return Error(
        err::TypeMismatch,
        QStringLiteral("Tipo non corrispondente: '%1' non è %2").arg(shown, QLatin1String(kind)));
}

// Day 0 of the serial date form that numbers and dates convert through.
const QDate kSerialEpoch(1899, 12, 30);

double serialOf(const QDateTime& dt) {
    const qint64 days = kSerialEpoch.daysTo(dt.date());
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction counts away from zero, as the serial form does.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QDateTime dateOfSerial(double serial) {
    // Beyond 3e6 days (about 8200 years either way) the value throws Overflow before any date is
    // built.
    if (!std::isfinite(serial) || std::fabs(serial) > 3e6)
        throw Error(err::Overflow, QStringLiteral("Overflow"));
    const double whole = std::trunc(serial);
    const double fraction = std::fabs(serial - whole);
    // The time is rounded to the nearest millisecond; a fraction that rounds to a full day rolls
    // into the next day through addMSecs.
    const qint64 ms = std::llround(fraction * 86400000.0);
    QDateTime dt(kSerialEpoch.addDays(qint64(whole)), QTime(0, 0));
    return dt.addMSecs(ms);
}

// A whole text that is a number, after trimming; nullopt otherwise.
std::optional<double> parseNumber(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double d = t.toDouble(&ok); // C locale: "." is the decimal point
    // Non-finite results are rejected, so such texts count as not numbers.
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

QString shortestDouble(double d) {
    // Whole numbers below 1e15 print without a decimal point: 3.0 gives "3". Others take the
    // shortest round-trip form, uppercased so that 1e20 reads "1E+20".
    if (d == std::trunc(d) && std::fabs(d) < 1e15)
        return QString::number(qint64(d));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    return QString::fromLatin1(buf, int(res.ptr - buf)).toUpper();
}

int sign(double a, double b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

double Value::toDouble() const {
    switch (kind()) {
    case Kind::Null:
        throw nullUse();
    case Kind::Integer:
        return double(integer());
    case Kind::Double:
        return dbl();
    case Kind::Boolean:
        // True counts as -1, so True + 1 gives 0.
        return boolean() ? -1.0 : 0.0;
    case Kind::DateTime:
        return serialOf(dateTime());
    case Kind::Text:
        if (auto d = parseNumber(text()))
            return *d;
        throw mismatch(text(), "un numero");
    }
    // Reached only by a kind outside the enum.
    throw Error(err::TypeMismatch, QStringLiteral("Tipo non corrispondente"));
}

qint64 Value::toInteger() const {
    if (kind() == Kind::Integer)
        return integer();
    const double d = toDouble();
    // The negated test also rejects NaN, and 9.2e18 stays below qint64's largest value.
    if (!(std::fabs(d) < 9.2e18))
        throw Error(err::Overflow, QStringLiteral("Overflow"));
    // 2.5 gives 2 and 3.5 gives 4.
    return qint64(std::nearbyint(d)); // default rounding mode: half to even
}

QString Value::toText() const {
    switch (kind()) {
    case Kind::Null:
        throw nullUse();
    case Kind::Integer:
        return QString::number(integer());
    case Kind::Double:
        return shortestDouble(dbl());
    case Kind::Boolean:
        return boolean() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::DateTime: {
        const QDateTime& dt = dateTime();
        QString s = dayText(dt.date());
        const QTime t = dt.time();
        // The time is added only when it is not midnight; milliseconds never show.
        if (t.hour() || t.minute() || t.second())
            s += u' ' + clockText(t);
        return s;
    }
    case Kind::Text:
        return text();
    }
    return QString();
}

QDateTime Value::toDateTime() const {
    switch (kind()) {
    case Kind::Null:
        throw nullUse();
    case Kind::DateTime:
        return dateTime();
    case Kind::Text: {
        const QDateTime dt = parseDateText(text().trimmed());
        if (!dt.isValid())
            throw mismatch(text(), "una data");
        return dt;
    }
    default:
        // Numbers and booleans go through the serial form: True is -1, so it reads as 29 December
        // 1899.
        return dateOfSerial(toDouble());
    }
}

bool Value::toBool() const {
    switch (kind()) {
    case Kind::Null:
        throw nullUse();
    case Kind::Boolean:
        return boolean();
    case Kind::Text: {
        const QString t = text().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        // Other texts are read as numbers: "0" gives false, "2" true, and "abc" throws
        // TypeMismatch.
        return toDouble() != 0.0;
    }
    default:
        return toDouble() != 0.0;
    }
}

std::optional<int> Value::compare(const Value& other) const {
    if (isNull() || other.isNull())
        return std::nullopt;
    const Kind a = kind();
    const Kind b = other.kind();
    if (a == Kind::Text && b == Kind::Text) {
        // Case-sensitive comparison of UTF-16 units, narrowed to -1, 0 or 1.
        const int c = QString::compare(text(), other.text(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Two integers are compared directly, which keeps precision beyond 2^53 that doubles would
    // lose.
    if (a == Kind::Integer && b == Kind::Integer)
        return integer() < other.integer() ? -1 : (integer() > other.integer() ? 1 : 0);
    // A text that is not a date throws TypeMismatch here rather than giving nullopt.
    if (a == Kind::DateTime || b == Kind::DateTime) {
        // A text against a date reads as a date; anything else by the serial form.
        const QDateTime x = toDateTime();
        const QDateTime y = other.toDateTime();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // Everything else compares as doubles: booleans, a text against a number, and two mixed
    // numbers; a text that is not a number throws.
    return sign(toDouble(), other.toDouble());
}

QString joinText(const Value& v) {
    return v.isNull() ? QString() : v.toText();
}

double numericValue(const Value& v) {
    if (v.isNull())
        throw nullUse();
    // A boolean reads as its text, "True" or "False": no number begins it.
    if (v.isNumber())
        return v.toDouble();
    // Blanks are ignored anywhere, then the longest number at the start counts.
    QString s;
    // The text form is stripped of blanks first: "1 2.5e3x" becomes "12.5e3x" and gives 12500.
    const QString src = v.toText();
    s.reserve(src.size());
    for (QChar c : src)
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
            s += c;
    qsizetype i = 0;
    const qsizetype n = s.size();
    QString num;
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        num += s[i++];
    bool digits = false;
    // Only ASCII digits count; other Unicode digits end the number.
    while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
        num += s[i++];
        digits = true;
    }
    if (i < n && s[i] == u'.') {
        num += s[i++];
        while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
            num += s[i++];
            digits = true;
        }
    }
    // A text with no digit at its start, such as "abc" or "-.", gives 0.
    if (!digits)
        return 0.0;
    // "d" or "D" also marks an exponent and is rewritten as "e", so "1D2" gives 100. An exponent
    // letter with no digits after it is dropped, so "5e" gives 5.
    if (i < n && (s[i] == u'e' || s[i] == u'E' || s[i] == u'd' || s[i] == u'D')) {
        qsizetype j = i + 1;
        QString ex = QStringLiteral("e");
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            ex += s[j++];
        bool expDigits = false;
        while (j < n && s[j].isDigit() && s[j].unicode() < 128) {
            ex += s[j++];
            expDigits = true;
        }
        if (expDigits)
            num += ex;
    }
    // "7." becomes "7" before conversion.
    if (num.endsWith(u'.'))
        num.chop(1);
    bool ok = false;
    const double d = num.toDouble(&ok);
    // A number too large for a double, such as "1e999", throws Overflow.
    if (!ok || !std::isfinite(d))
        throw Error(err::Overflow, QStringLiteral("Overflow"));
    return d;
}

namespace {

// The two forms read by hand when the text is plain ASCII (the stored form
// is read once per row and column): nullopt when the text is not plain
// ASCII, an invalid date-time when it is not a date.
std::optional<QDateTime> parseAsciiDate(const QString& text) {
    // UTF-16 units are read directly; any unit above 0x7f hands the whole text to the
    // regular-expression reader.
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype b = 0, e = text.size();
    for (qsizetype i = 0; i < e; ++i)
        if (p[i] > 0x7f)
            return std::nullopt;
    auto space = [](char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (b < e && space(p[b]))
        ++b;
    while (e > b && space(p[e - 1]))
        --e;
    qsizetype i = b;
    // Reads min..max digits; -1 when there are fewer, or more follow.
    auto number = [&](int min, int max) {
        int v = 0, n = 0;
        while (i < e && n < max && p[i] >= '0' && p[i] <= '9') {
            v = v * 10 + (p[i] - '0');
            ++i;
            ++n;
        }
        // More digits than allowed are no match either.
        if (n < min || (i < e && p[i] >= '0' && p[i] <= '9'))
            return -1;
        return v;
    };
    auto take = [&](char16_t c) {
        if (i < e && p[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    const QDateTime none;
    int y = 0, m = 0, d = 0, hh = -1, mm = 0, ss = 0;
    const int first = number(1, 4);
    if (first < 0)
        return none;
    // A first number of one or two digits followed by '/' starts the Italian form "5/1/2023". Four
    // digits followed by '-' start the ISO form. Anything else, such as three digits, is no date.
    if (i - b <= 2 && take('/')) {
        d = first;
        if ((m = number(1, 2)) < 0 || !take('/') || (y = number(4, 4)) < 0)
            return none;
        if (i < e) {
            if (!space(p[i]))
                return none;
            while (i < e && space(p[i]))
                ++i;
            // In the Italian form a run of blanks precedes the time; the hour has one or two
            // digits, the minutes exactly two.
            if ((hh = number(1, 2)) < 0 || !take(':') || (mm = number(2, 2)) < 0)
                return none;
            if (take(':') && (ss = number(2, 2)) < 0)
                return none;
        }
    } else if (i - b == 4 && take('-')) {
        y = first;
        if ((m = number(2, 2)) < 0 || !take('-') || (d = number(2, 2)) < 0)
            return none;
        if (i < e) {
            // In the ISO form exactly one blank or 'T' separates date and time.
            if (!take(' ') && !take('T'))
                return none;
            if ((hh = number(2, 2)) < 0 || !take(':') || (mm = number(2, 2)) < 0)
                return none;
            if (take(':')) {
                if ((ss = number(2, 2)) < 0)
                    return none;
                // Fractional seconds must have at least one digit and are then dropped; the result
                // keeps whole seconds.
                if (take('.')) {
                    const qsizetype from = i;
                    while (i < e && p[i] >= '0' && p[i] <= '9')
                        ++i;
                    if (i == from)
                        return none;
                }
            }
        }
    } else {
        return none;
    }
    // Any character left over fails the match; trailing blanks were trimmed already.
    if (i != e)
        return none;
    // QDate rejects days that do not exist, such as 31/02/2023.
    const QDate date(y, m, d);
    if (!date.isValid())
        return none;
    QTime time(0, 0);
    if (hh >= 0) {
        // QTime rejects an hour of 24 or a minute or second of 60.
        time = QTime(hh, mm, ss);
        if (!time.isValid())
            return none;
    }
    return QDateTime(date, time);
}

QDateTime parseDateTextOnce(const QString& text) {
    if (auto plain = parseAsciiDate(text))
        return *plain;
    // Reached for texts with a character beyond ASCII; the expressions are built once and shared
    // by later calls.
    static const QRegularExpression italian(
        QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?$)"));
    const QString t = text.trimmed();
    int y = 0, m = 0, d = 0;
    QRegularExpressionMatch match = italian.match(t);
    if (match.hasMatch()) {
        d = match.captured(1).toInt();
        m = match.captured(2).toInt();
        y = match.captured(3).toInt();
    } else {
        match = iso.match(t);
        if (!match.hasMatch())
            return QDateTime();
        y = match.captured(1).toInt();
        m = match.captured(2).toInt();
        d = match.captured(3).toInt();
    }
    const QDate date(y, m, d);
    if (!date.isValid())
        return QDateTime();
    QTime time(0, 0);
    // A captured hour means a time was written; without one the date stands at midnight.
    if (match.hasCaptured(4)) {
        const int s = match.hasCaptured(6) ? match.captured(6).toInt() : 0;
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(), s);
        if (!time.isValid())
            return QDateTime();
    }
    return QDateTime(date, time);
}

} // namespace

QDateTime parseDateText(const QString& text) {
    // Rows repeat their dates, and building a local date-time is the costly part:
    // the texts seen last are kept with what they read as.
    struct Seen {
        QString text;
        QDateTime read;
    };
    // 64 slots per thread, picked by the text's hash. A different text with the same slot
    // overwrites it, so only a repeat of the exact text held there is served from the cache.
    // Invalid results are kept too.
    thread_local std::array<Seen, 64> seen;
    Seen& slot = seen[qHash(text) % seen.size()];
    if (slot.text == text)
        return slot.read;
    const QDateTime read = parseDateTextOnce(text);
    slot = {text, read};
    return read;
}

namespace {

// Dates are written once per stored or shown value: by hand, not through the
// locale machinery. Only years of four digits; others are left to Qt.

// A date's year, month and day, read at once (each read alone converts the
// whole date again); none when the year does not take four digits.
struct DayParts {
    int year = 0;
    int month = 0;
    int day = 0;
};

std::optional<DayParts> fourDigitParts(const QDate& d) {
    if (!d.isValid())
        return std::nullopt;
    DayParts p;
    d.getDate(&p.year, &p.month, &p.day);
    // Years outside 1..9999 give nullopt, and their dates are then written by Qt's formatting.
    if (p.year < 1 || p.year > 9999)
        return std::nullopt;
    return p;
}

void putDigits(char* at, int value, int digits) {
    for (int k = digits - 1; k >= 0; --k, value /= 10)
        at[k] = char('0' + value % 10);
}

// Three numbers of the given widths joined by a separator: "05/01/2023", "07:08:09".
QString threeFields(int a, int wa, int b, int wb, int c, int wc, char separator) {
    // The widths used here total at most 10 characters, well inside 16.
    char buf[16];
    putDigits(buf, a, wa);
    buf[wa] = separator;
    putDigits(buf + wa + 1, b, wb);
    buf[wa + 1 + wb] = separator;
    putDigits(buf + wa + wb + 2, c, wc);
    return QString::fromLatin1(buf, wa + wb + wc + 2);
}

bool midnight(const QTime& t) {
    return !t.hour() && !t.minute() && !t.second();
}

} // namespace

QString storedDateText(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    const auto p = fourDigitParts(d);
    if (!p)
        return midnight(t) ? d.toString(QStringLiteral("yyyy-MM-dd"))
                           : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (midnight(t))
        return threeFields(p->year, 4, p->month, 2, p->day, 2, '-');
    // An invalid time reports hour -1, so it is not midnight and lands here, with the clock
    // written by Qt's formatting.
    if (!t.isValid())
        return threeFields(p->year, 4, p->month, 2, p->day, 2, '-') + u' ' + clockText(t);
    // One text built at once: the day, a blank, the time.
    char buf[19];
    putDigits(buf, p->year, 4);
    buf[4] = '-';
    putDigits(buf + 5, p->month, 2);
    buf[7] = '-';
    putDigits(buf + 8, p->day, 2);
    buf[10] = ' ';
    putDigits(buf + 11, t.hour(), 2);
    buf[13] = ':';
    putDigits(buf + 14, t.minute(), 2);
    buf[16] = ':';
    putDigits(buf + 17, t.second(), 2);
    // Exactly 19 characters: "2023-01-05 07:08:09".
    return QString::fromLatin1(buf, sizeof buf);
}

QString dayText(const QDate& d) {
    const auto p = fourDigitParts(d);
    if (!p)
        return d.toString(QStringLiteral("dd/MM/yyyy"));
    // 5 January 2023 gives "05/01/2023".
    return threeFields(p->day, 2, p->month, 2, p->year, 4, '/');
}

QString clockText(const QTime& t) {
    if (!t.isValid())
        return t.toString(QStringLiteral("hh:mm:ss"));
    return threeFields(t.hour(), 2, t.minute(), 2, t.second(), 2, ':');
}

Value plusOne(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null:
        return Value();
    case Value::Kind::Integer:
        return Value(v.integer() + 1);
    default:
        return Value(v.toDouble() + 1);
    }
}

} // namespace riapertura
