// Column kinds and the conversion of values between the engine and fields.
#include "db/detail/DbValues.h"

#include "base/Error.h"

#include <QRegularExpression>
#include <sqlite3.h>

namespace riapertura::db::detail {

namespace {

// Decodes exactly `bytes` bytes of UTF-8 rather than reading up to a terminator, so the text's
// length comes from the engine's byte count.
Value textValue(const unsigned char* text, int bytes) {
    return Value(QString::fromUtf8(reinterpret_cast<const char*>(text), bytes));
}

// The DataTypeMismatch error for a value a column will not take: the value is shown through its
// text form, cut to 40 characters plus "..." (a 50-character text shows its first 40), and the
// column is named alone when `table` is empty.
Error refused(const QString& table, const QString& column, const Value& v, const QString& why) {
    QString shown;
    // joinText may throw an Error for a value that has no text form; `shown` then stays empty
    // instead of the refusal failing in turn.
    try {
        shown = joinText(v);
    } catch (const Error&) {
        // A value without a text form is shown empty.
    }
    if (shown.size() > 40)
        shown = shown.left(40) + QStringLiteral("...");
    const QString where =
        table.isEmpty() ? QStringLiteral("la colonna '%1'").arg(column)
                        : QStringLiteral("la colonna '%1' della tabella '%2'").arg(column, table);
    return Error(
        err::DataTypeMismatch,
        QStringLiteral("Tipo di dati non corrispondente: %1 non accetta il valore '%2' (%3).")
            .arg(where, shown, why));
}
} // namespace

// Dates and booleans first, then texts, integers and numbers, by substring
// of the declared type as SQLite's affinity rules do.
ColType columnType(const char* declared) {
    // The default is ColKind::Any with no length limit, which is also what a null declared type
    // gets.
    ColType t;
    if (!declared)
        return t;
    const QString d = QString::fromUtf8(declared).toUpper();
    auto has = [&](const char* s) { return d.contains(QLatin1String(s)); };
    // The tests run in order and match substrings, so the first group hit wins: "TIMESTAMP TEXT"
    // is a Date, "VARCHAR(10)" a Text of at most 10, "BIGINT" and even "POINT" Integers.
    if (has("DATE") || has("TIME"))
        t.kind = ColKind::Date;
    else if (has("BOOL") || has("BIT") || has("YESNO") || has("LOGICAL"))
        t.kind = ColKind::Boolean;
    else if (has("CHAR") || has("TEXT") || has("MEMO") || has("CLOB") || has("STRING")) {
        t.kind = ColKind::Text;
        static const QRegularExpression length(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
        // The first parenthesised number is the limit; a MEMO keeps maxLength 0, so any length is
        // taken.
        if (auto m = length.match(d); m.hasMatch() && !has("MEMO"))
            t.maxLength = m.captured(1).toInt();
    } else if (has("INT") || has("LONG") || has("COUNTER") || has("SHORT") || has("BYTE") ||
               has("AUTOINCREMENT"))
        t.kind = ColKind::Integer;
    else if (has("REAL") || has("DOUBLE") || has("FLOA") || has("NUMERIC") || has("DECIMAL") ||
             has("CURRENCY") || has("SINGLE") || has("MONEY") || has("NUMBER"))
        t.kind = ColKind::Number;
    return t;
}

// The lock belongs to the connection the statement runs on, so every statement of that handle
// shares it.
HandleLock::HandleLock(sqlite3_stmt* stmt) : mutex_(sqlite3_db_mutex(sqlite3_db_handle(stmt))) {
    sqlite3_mutex_enter(mutex_); // no-op without a lock (a handle opened without one)
}

// Released by the destructor, so a throw while a row is read or bound still leaves the handle
// unlocked.
HandleLock::~HandleLock() {
    sqlite3_mutex_leave(mutex_);
}

// A column of a result row as a field value, by the column's declared kind.
// Read through the column's value: with the handle's lock held, it is
// protected, and its readers take no lock of their own.
Value readColumn(sqlite3_stmt* stmt, int i, ColKind kind) {
    sqlite3_value* value = sqlite3_column_value(stmt, i);
    // Switches on the stored value's own type, not on the declared kind: an integer in a Date
    // column comes back as an integer.
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return Value();
    case SQLITE_INTEGER: {
        const qint64 v = sqlite3_value_int64(value);
        // Any nonzero stored number reads as true in a Boolean column: 2 gives true, 0.0 gives
        // false.
        if (kind == ColKind::Boolean)
            return Value(v != 0);
        return Value(v);
    }
    case SQLITE_FLOAT: {
        const double v = sqlite3_value_double(value);
        if (kind == ColKind::Boolean)
            return Value(v != 0.0);
        return Value(v);
    }
    // Text and blobs both land here. The text is fetched before its byte count so the count is
    // that of the converted text.
    default: {
        const unsigned char* text = sqlite3_value_text(value);
        const int bytes = sqlite3_value_bytes(value);
        Value v = textValue(text, bytes);
        // A Date column's text that does not parse as a date is returned as the text itself rather
        // than refused.
        if (kind == ColKind::Date) {
            const QDateTime dt = parseDateText(v.text());
            if (dt.isValid())
                return Value(dt);
        }
        return v;
    }
    }
}

// Binds a value for storing into a column of the given type; a value the
// column does not accept is refused with err::DataTypeMismatch.
const QByteArray& BoundTexts::hold(const QString& text) {
    // Buffers are reused by position: `used_` counts those handed out since the last clear(), and
    // a new one is added only when all are in use.
    if (used_ == buffers_.size())
        buffers_.emplace_back();
    QByteArray& buffer = buffers_[used_++];
    const qsizetype n = text.size();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    // Finds the first non-ASCII unit; any unit from 0x80 up, surrogates included, sends the whole
    // text through toUtf8.
    while (i < n && p[i] < 0x80)
        ++i;
    if (i < n) {
        buffer = text.toUtf8();
        return buffer;
    }
    // Plain ASCII, the usual text: written into the buffer's own room.
    buffer.resize(n);
    // Each UTF-16 unit below 0x80 is the same byte in UTF-8, so copying them one by one gives
    // valid UTF-8.
    char* out = buffer.data();
    for (i = 0; i < n; ++i)
        out[i] = char(p[i]);
    return buffer;
}

void bindForColumn(sqlite3_stmt* stmt, int index, const Value& v, const ColType& type,
                   const QString& table, const QString& column, BoundTexts& held) {
    // SQLITE_STATIC means the engine keeps only the pointer, which is why the text lives in `held`
    // and not in a temporary.
    auto bindText = [&](const QString& s) {
        const QByteArray& utf8 = held.hold(s);
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    };
    // A null is bound as NULL before any kind is looked at, so no column type refuses it here.
    if (v.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    // Conversions such as toInteger or toText may throw; any Error other than a mismatch is turned
    // into a refusal carrying its description.
    try {
        switch (type.kind) {
        case ColKind::Date: {
            QDateTime dt;
            // Only date-times, texts and numbers can become a date; a boolean leaves `dt` invalid
            // and is refused.
            if (v.kind() == Value::Kind::DateTime)
                dt = v.dateTime();
            else if (v.kind() == Value::Kind::Text)
                dt = parseDateText(v.text());
            else if (v.isNumber())
                dt = v.toDateTime();
            if (!dt.isValid())
                throw refused(table, column, v, QStringLiteral("non è una data"));
            bindText(storedDateText(dt));
            return;
        }
        case ColKind::Boolean: {
            bool b = false;
            if (v.kind() == Value::Kind::DateTime)
                throw refused(table, column, v, QStringLiteral("non è un valore Sì/No"));
            b = v.toBool();
            sqlite3_bind_int(stmt, index, b ? 1 : 0);
            return;
        }
        case ColKind::Integer: {
            if (v.kind() == Value::Kind::DateTime)
                throw refused(table, column, v, QStringLiteral("non è un numero"));
            sqlite3_bind_int64(stmt, index, v.toInteger());
            return;
        }
        case ColKind::Number: {
            if (v.kind() == Value::Kind::DateTime)
                throw refused(table, column, v, QStringLiteral("non è un numero"));
            if (v.kind() == Value::Kind::Integer)
                sqlite3_bind_int64(stmt, index, v.integer());
            else
                sqlite3_bind_double(stmt, index, v.toDouble());
            return;
        }
        case ColKind::Text: {
            const QString s = v.toText();
            // The limit is checked on the converted text, counted in UTF-16 units: with maxLength
            // 10, an 11-character text is refused.
            if (type.maxLength > 0 && s.size() > type.maxLength)
                throw refused(table, column, v,
                              QStringLiteral("più lungo di %1 caratteri").arg(type.maxLength));
            bindText(s);
            return;
        }
        // With no declared kind, the value keeps its own kind, and only date-times and texts go
        // through the stored text forms.
        case ColKind::Any:
            switch (v.kind()) {
            case Value::Kind::Integer:
                sqlite3_bind_int64(stmt, index, v.integer());
                return;
            case Value::Kind::Double:
                sqlite3_bind_double(stmt, index, v.dbl());
                return;
            case Value::Kind::Boolean:
                sqlite3_bind_int(stmt, index, v.boolean() ? 1 : 0);
                return;
            case Value::Kind::DateTime:
                bindText(storedDateText(v.dateTime()));
                return;
            default:
                bindText(v.toText());
                return;
            }
        }
    } catch (const Error& e) {
        // A mismatch already raised by refused is passed on unchanged, so its message is not
        // wrapped a second time.
        if (e.number() == err::DataTypeMismatch)
            throw;
        throw refused(table, column, v, e.description());
    }
}

} // namespace riapertura::db::detail
