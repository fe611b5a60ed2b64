// Field values: conversions, null semantics, "Val" and the date forms.

#include "base/CodePage.h"
#include "base/Error.h"
#include "db/Value.h"

#include <functional>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <random>

using namespace riapertura;

namespace {

// Runs f and returns the number of the Error it throws, or 0 when it throws none. Exceptions of
// any other type pass through to the test.
long errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

// A null value makes every comparison unknown: compare gives no value, and equals and differs are
// both false in either direction, even against 0, "" and false. Joining treats it as an empty
// text, while any conversion raises InvalidUseOfNull.
TEST(ValueTest, NullIsNeitherEqualNorDifferent) {
    const Value null;
    for (const Value& other : {Value(), Value(0), Value(""), Value(false)}) {
        EXPECT_FALSE(null.compare(other).has_value());
        EXPECT_FALSE(null.equals(other));
        EXPECT_FALSE(null.differs(other));
        EXPECT_FALSE(other.differs(null));
    }
    EXPECT_EQ(joinText(null), "");
    EXPECT_EQ(QStringLiteral("a") + joinText(null) + joinText(Value(3)), "a3");
    EXPECT_EQ(errorOf([&] { null.toDouble(); }), err::InvalidUseOfNull);
    EXPECT_EQ(errorOf([&] { null.toText(); }), err::InvalidUseOfNull);
    EXPECT_EQ(errorOf([&] { null.toInteger(); }), err::InvalidUseOfNull);
    EXPECT_EQ(errorOf([&] { numericValue(null); }), err::InvalidUseOfNull);
}

// Doubles show no trailing zeros, so 12.0 gives "12". Booleans give "True" and "False", dates give
// dd/MM/yyyy, and a date with a time adds hh:mm:ss after a space.
TEST(ValueTest, TextForms) {
    struct Case {
        Value value;
        const char* text;
    };
    const Case cases[] = {
        {Value(12.0), "12"},
        {Value(12.5), "12.5"},
        {Value(-0.25), "-0.25"},
        {Value(0.1), "0.1"},
        {Value(qint64(1234567890123)), "1234567890123"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(QDate(2023, 12, 31)), "31/12/2023"},
        {Value(QDateTime(QDate(2024, 1, 2), QTime(8, 5, 9))), "02/01/2024 08:05:09"},
        {Value("testo"), "testo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.toText(), QString::fromUtf8(c.text)) << c.text;
}

TEST(ValueTest, NumbersFromTexts) {
    EXPECT_DOUBLE_EQ(Value(" 12.5 ").toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(Value(true).toDouble(), -1.0);
    for (const char* bad : {"", "abc", "12x", "1,5"})
        EXPECT_EQ(errorOf([&] { Value(bad).toDouble(); }), err::TypeMismatch) << bad;
    // Rounding half to even.
    EXPECT_EQ(Value(2.5).toInteger(), 2);
    EXPECT_EQ(Value(3.5).toInteger(), 4);
    EXPECT_EQ(Value(-2.5).toInteger(), -2);
    EXPECT_EQ(Value("7").toInteger(), 7);
}

// numericValue reads the longest numeric start of the text and ignores the rest; a text with no
// number gives 0. Blanks inside are skipped, so "-3 4" reads as -34. An exponent with no digits is
// dropped, so "1e" gives 1. A date is read through its text, so "15/03/2023" gives 15.
TEST(ValueTest, ValReadsTheNumberThatBeginsTheText) {
    struct Case {
        Value value;
        double number;
    };
    const Case cases[] = {
        {Value("45/B"), 45},
        {Value("  12.5x"), 12.5},
        {Value("abc"), 0},
        {Value(""), 0},
        {Value("-3 4"), -34},
        {Value("1e3"), 1000},
        {Value("1e"), 1},
        {Value(".5"), 0.5},
        {Value("12."), 12},
        {Value(7), 7},
        {Value(2.25), 2.25},
        {Value("+8-"), 8},
        // Through the text form: a date gives its day, a boolean no number.
        {Value(QDate(2023, 3, 15)), 15},
        {Value(true), 0},
        {Value(false), 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(numericValue(c.value), c.number) << c.value.toText().toStdString();
}

// Numbers compare by value across types, and true compares equal to -1. A text against a number
// compares as a number, so "10" is greater than 9. Two texts compare with case counting.
TEST(ValueTest, Comparisons) {
    EXPECT_EQ(Value(2).compare(Value(2.0)), 0);
    EXPECT_EQ(Value(1).compare(Value(2.5)), -1);
    EXPECT_EQ(Value(true).compare(Value(-1)), 0);
    EXPECT_EQ(Value("10").compare(Value(9)), 1); // a text against a number reads as a number
    EXPECT_EQ(Value("PREVENTIVI").compare(Value("preventivi")).value_or(0) != 0,
              true); // case counts
    EXPECT_TRUE(Value("PREVENTIVI").equals(Value("PREVENTIVI")));
    EXPECT_EQ(Value(QDate(2023, 12, 30)).compare(Value(QDate(2023, 12, 31))), -1);
    EXPECT_TRUE(Value(0).differs(Value(0.5)));
    EXPECT_FALSE(Value(0.0).differs(Value(0)));
}

// The Italian form d/m/yyyy is accepted with an optional h:mm or h:mm:ss after any white space.
// The ISO form yyyy-MM-dd is accepted with a space or "T" before hh:mm[:ss] and may carry
// fractional seconds, which are dropped. Impossible dates, a month-first order, missing digits, a
// tab in the ISO form and year 0000 are all refused.
TEST(ValueTest, DateTexts) {
    struct Case {
        const char* text;
        QDateTime expected; // invalid: refused
    };
    const Case cases[] = {
        {"31/12/2023", QDateTime(QDate(2023, 12, 31), QTime(0, 0))},
        {"1/2/2024", QDateTime(QDate(2024, 2, 1), QTime(0, 0))},
        {"31/12/2023 14:30", QDateTime(QDate(2023, 12, 31), QTime(14, 30))},
        {"31/12/2023 14:30:15", QDateTime(QDate(2023, 12, 31), QTime(14, 30, 15))},
        {"2023-12-31", QDateTime(QDate(2023, 12, 31), QTime(0, 0))},
        {"2023-12-31 23:59:59", QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59))},
        {"2023-12-31T08:00:00", QDateTime(QDate(2023, 12, 31), QTime(8, 0))},
        {"31/02/2023", QDateTime()},
        {"12/31/2023", QDateTime()},
        {"31/12/2023 25:00", QDateTime()},
        {"domani", QDateTime()},
        {"", QDateTime()},
        {" 2023-12-31 ", QDateTime(QDate(2023, 12, 31), QTime(0, 0))},
        {"2023-12-31 08:00:00.125", QDateTime(QDate(2023, 12, 31), QTime(8, 0))},
        {"31/12/2023\t8:05", QDateTime(QDate(2023, 12, 31), QTime(8, 5))},
        {"31/12/2023\u00a0", QDateTime(QDate(2023, 12, 31), QTime(0, 0))},
        {"2023-12-31\t08:00", QDateTime()},
        {"2023-12-31 08:00:00.", QDateTime()},
        {"123/12/2023", QDateTime()},
        {"31/12/20234", QDateTime()},
        {"2023-1-31", QDateTime()},
        {"31/12/2023 14:3", QDateTime()},
        {"31/12/2023 14:30:5", QDateTime()},
        {"0000-01-01", QDateTime()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDateText(QString::fromUtf8(c.text)), c.expected) << c.text;
    // storedDateText writes a midnight as the date alone and any other time in full. For years
    // below 1000, the expected texts are whatever QDate's own formats give.
    EXPECT_EQ(Value("31/12/2023").toDateTime(), QDateTime(QDate(2023, 12, 31), QTime(0, 0)));
    EXPECT_EQ(errorOf([] { Value("x").toDateTime(); }), err::TypeMismatch);
    EXPECT_EQ(storedDateText(QDateTime(QDate(2023, 1, 5), QTime(0, 0))), "2023-01-05");
    EXPECT_EQ(storedDateText(QDateTime(QDate(2023, 1, 5), QTime(7, 8, 9))), "2023-01-05 07:08:09");
    EXPECT_EQ(storedDateText(QDateTime(QDate(987, 1, 5), QTime(0, 0))),
              QDate(987, 1, 5).toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(dayText(QDate(2023, 1, 5)), "05/01/2023");
    EXPECT_EQ(dayText(QDate(987, 1, 5)), QDate(987, 1, 5).toString(QStringLiteral("dd/MM/yyyy")));
    EXPECT_EQ(clockText(QTime(7, 8, 9)), "07:08:09");
    EXPECT_EQ(clockText(QTime(23, 59, 59)), "23:59:59");
    EXPECT_EQ(Value(QDateTime(QDate(2023, 1, 5), QTime(7, 8, 9))).toText(), "05/01/2023 07:08:09");
}

// Dates are read by hand in plain ASCII texts; the two forms as patterns are
// the reference on texts made of the characters that matter.
TEST(ValueTest, DateTextsAgreeWithTheirPatterns) {
    // The Italian form as a pattern: day and month of one or two digits, a four-digit year, then
    // an optional time with two-digit minutes and seconds.
    const QRegularExpression italian(
        QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    // The ISO form as a pattern: fixed widths throughout, a space or "T" before the time, and a
    // fraction allowed only after the seconds.
    const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?$)"));
    // The reference trims the text, tries the Italian form before the ISO form, and then lets
    // QDate and QTime refuse impossible values. For example, "31/02/2023" matches the pattern but
    // gives an invalid date, and so an invalid result.
    auto reference = [&](const QString& text) {
        const QString t = text.trimmed();
        QRegularExpressionMatch m = italian.match(t);
        int y, mo, d;
        if (m.hasMatch()) {
            d = m.captured(1).toInt(), mo = m.captured(2).toInt(), y = m.captured(3).toInt();
        } else if ((m = iso.match(t)).hasMatch()) {
            y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
        } else {
            return QDateTime();
        }
        const QDate date(y, mo, d);
        if (!date.isValid())
            return QDateTime();
        QTime time(0, 0);
        if (m.hasCaptured(4))
            time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                         m.hasCaptured(6) ? m.captured(6).toInt() : 0);
        return time.isValid() ? QDateTime(date, time) : QDateTime();
    };
    const QString seeds[] = {QStringLiteral("31/12/2023 14:30:15"),
                             QStringLiteral("2023-12-31T23:59:59.5"),
                             QStringLiteral("1/2/2024 8:05")};
    // These are just the characters the two forms tell apart, plus a tab to probe the separators.
    const QString alphabet = QStringLiteral("0123456789/-: T.\t");
    // A fixed seed makes the same 200000 texts on every run, so any mismatch can be reproduced.
    std::mt19937 random(7);
    for (int n = 0; n < 200000; ++n) {
        QString text = seeds[n % 3];
        // A few random edits of a valid text reach every branch of both forms.
        for (int k = int(random() % 4); k >= 0; --k) {
            // at may equal the text's size, which allows an insertion at the end; replacing and
            // removing skip that position.
            const int at = int(random() % (text.size() + 1));
            const QChar c = alphabet[int(random() % alphabet.size())];
            switch (random() % 3) {
            case 0:
                text.insert(at, c);
                break;
            case 1:
                if (at < text.size())
                    text[at] = c;
                break;
            default:
                if (at < text.size())
                    text.remove(at, 1);
            }
        }
        // ASSERT stops at the first text on which the two disagree, so the output names a single
        // text.
        ASSERT_EQ(parseDateText(text), reference(text)) << qPrintable(text);
    }
}

// Texts are read as booleans without regard to case. Numbers are read as true unless they are
// zero, and any other text is a TypeMismatch.
TEST(ValueTest, Booleans) {
    EXPECT_TRUE(Value("True").toBool());
    EXPECT_FALSE(Value("false").toBool());
    EXPECT_TRUE(Value(-1).toBool());
    EXPECT_FALSE(Value(0.0).toBool());
    EXPECT_EQ(errorOf([] { Value("forse").toBool(); }), err::TypeMismatch);
}

} // namespace

// Lower-case letters of the code page, including š, œ, ž and ÿ, map to their capitals. Characters
// with no capital in the code page, and those outside it, are kept as they are.
TEST(UCase, EveryLetterOfTheCodePageAndNothingElse) {
    const struct {
        const char* text;
        const char* upper;
    } cases[] = {
        {"abc xyz", "ABC XYZ"},
        {"àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ", "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ"},
        {"šœžÿ", "ŠŒŽŸ"},
        // No capital in the code page, or not a letter: unchanged.
        {"ß µ ÷ × ª º", "ß µ ÷ × ª º"},
        {"ÀÈ Š", "ÀÈ Š"},
        // Upper case up to a letter: the rest is converted from there.
        {"ART0750a7b", "ART0750A7B"},
        {"VITE-m6 ÿ", "VITE-M6 Ÿ"},
        // Outside the code page nothing changes either.
        {"ωж", "ωж"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ucase(QString::fromUtf8(c.text)), QString::fromUtf8(c.upper)) << c.text;
}
