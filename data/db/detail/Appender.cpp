// The add-only path: a table's columns and its INSERTs, bound row after row.
#include "db/detail/Appender.h"

#include <QStringList>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace riapertura::db::detail {

namespace {

// Whether two values bind alike in any column: the same kind and the same
// content (numbers to the bit, texts to the character, date-times as the same
// local time).
bool bindsAlike(const Value& a, const Value& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::Null:
        return true;
    case Value::Kind::Integer:
        return a.integer() == b.integer();
    case Value::Kind::Double: {
        const double x = a.dbl();
        const double y = b.dbl();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Value::Kind::Boolean:
        return a.boolean() == b.boolean();
    case Value::Kind::DateTime:
        // Stored by its local date and time: equal instants of the local time
        // have them equal; any other time zone is bound again.
        return a.dateTime().timeSpec() == Qt::LocalTime &&
               b.dateTime().timeSpec() == Qt::LocalTime && a.dateTime() == b.dateTime() &&
               a.dateTime().isValid();
    case Value::Kind::Text:
        return a.text() == b.text();
    }
    return false;
}

} // namespace

Appender::Appender(sqlite3* db, const QString& table) : db_(db), table_(table) {
    Stmt info = prepare(db_, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
        byName_.insert(name.toLower(), int(columns_.size()));
        columns_.push_back(name);
    }
}

Appender::~Appender() = default;

Appender::Insert& Appender::insert(const ColumnSet& columns) {
    if (last_ && last_->columns_ == columns)
        return *last_;
    for (const auto& known : inserts_)
        if (known->columns_ == columns) {
            last_ = known.get();
            return *last_;
        }
    // Bounded: a table is written with a few sets of columns; one in use stays.
    if (inserts_.size() >= 64) {
        std::erase_if(inserts_, [](const auto& i) { return !i->running; });
        last_ = nullptr;
    }
    auto made = std::make_unique<Insert>();
    made->columns_ = columns;
    made->parameter_.assign(columns_.size(), 0);
    QStringList names;
    for (int c = 0; c < int(columns_.size()); ++c)
        if (columns.has(c)) {
            names << quoteName(columns_[std::size_t(c)]);
            made->parameter_[std::size_t(c)] = int(names.size());
        }
    const QString sql = names.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteName(table_))
                            : QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                                  .arg(quoteName(table_), names.join(u','),
                                       QStringList(names.size(), QStringLiteral("?")).join(u','));
    made->stmt_ = prepare(db_, sql);
    made->bound_.resize(std::size_t(names.size()));
    inserts_.push_back(std::move(made));
    last_ = inserts_.back().get();
    return *last_;
}

void Appender::Insert::bind(int column, const Value& value, const ColType& type,
                            const QString& table, const QString& name) {
    const int parameter = parameter_[std::size_t(column)];
    Bound& b = bound_[std::size_t(parameter - 1)];
    if (b.held && bindsAlike(b.value, value))
        return;
    // Not what the parameter holds until bound: a refusal leaves it unknown.
    b.held = false;
    b.texts.clear();
    bindForColumn(stmt_.get(), parameter, value, type, table, name, b.texts);
    b.value = value;
    b.held = true;
}

namespace {
std::atomic<bool> appendingOn{true};
std::atomic<long long> appendedCount{0};
} // namespace

void setAppending(bool on) {
    appendingOn = on;
}

bool appending() {
    return appendingOn.load(std::memory_order_relaxed);
}

long long appendedRows() {
    return appendedCount.load();
}

void countAppended() {
    appendedCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace riapertura::db::detail
