#pragma once
// A database column's value as read and passed on: null, number (integer or
// double), date/time, boolean or text.
//
// Null semantics: a comparison with null is neither true nor false
// (compare() gives std::nullopt, and a test on it counts as false);
// joining a null into a text adds nothing (joinText); converting a null into
// a number or a text fails with err::InvalidUseOfNull.

#include <QDateTime>
#include <QString>
#include <optional>
#include <variant>

namespace riapertura {

class Value {
public:
    enum class Kind { Null, Integer, Double, Boolean, DateTime, Text };

    Value() = default; // null
    Value(int v) : v_(qint64(v)) {}
    Value(qint64 v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(bool v) : v_(v) {}
    Value(const QDateTime& v) : v_(v) {}
    Value(const QDate& d) : v_(QDateTime(d, QTime(0, 0))) {}
    Value(const QString& v) : v_(v) {}
    Value(const char* v) : v_(QString::fromUtf8(v)) {}
    static Value null() { return Value(); }

    Kind kind() const { return Kind(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Double; }

    // Conversions. Null fails with err::InvalidUseOfNull; a text that is not
    // a number (toDouble) or not a date (toDateTime) fails with err::TypeMismatch.
    double toDouble() const;
    qint64 toInteger() const; // rounds half to even, as the language does
    QString toText() const;   // numbers in decimal form with ".", dates "dd/mm/yyyy[ hh:mm:ss]",
                              // booleans "True"/"False"
    QDateTime toDateTime() const;
    bool toBool() const;

    // Direct access; valid only for the matching kind.
    qint64 integer() const { return std::get<qint64>(v_); }
    double dbl() const { return std::get<double>(v_); }
    bool boolean() const { return std::get<bool>(v_); }
    const QDateTime& dateTime() const { return std::get<QDateTime>(v_); }
    const QString& text() const { return std::get<QString>(v_); }

    // Comparison as the language does it: null on either side gives nullopt;
    // numbers and booleans compare numerically (true is -1), texts exactly,
    // a text against a number by the number it reads as. Returns <0, 0, >0.
    std::optional<int> compare(const Value& other) const;
    // Equality test; a null on either side counts as false.
    bool equals(const Value& other) const { return compare(other) == 0; }
    // Difference test; a null on either side counts as false.
    bool differs(const Value& other) const {
        auto c = compare(other);
        return c && *c != 0;
    }

    bool operator==(const Value& other) const { return v_ == other.v_; } // identity, for tests

private:
    std::variant<std::monostate, qint64, double, bool, QDateTime, QString> v_;
};

// Text form for joining: a null adds nothing.
QString joinText(const Value& v);

// "Val": the number that begins the text form of the value, blanks ignored,
// "." as decimal point; 0 when no number begins it ("45/B" gives 45). A null
// fails with err::InvalidUseOfNull.
double numericValue(const Value& v);

// The value plus one, as the language adds: a null stays null, an integer
// stays an integer, anything else is read as a number.
Value plusOne(const Value& v);

// Reads an Italian date "dd/mm/yyyy" with an optional " hh:mm[:ss]", or an ISO
// date "yyyy-mm-dd[ hh:mm:ss]". Invalid: a null QDateTime.
QDateTime parseDateText(const QString& text);

// Stored form of a date: "YYYY-MM-DD" at midnight, "YYYY-MM-DD HH:MM:SS" otherwise.
QString storedDateText(const QDateTime& dt);

// A day as shown: "dd/MM/yyyy".
QString dayText(const QDate& d);

// A time of day as shown: "hh:mm:ss".
QString clockText(const QTime& t);

} // namespace riapertura
