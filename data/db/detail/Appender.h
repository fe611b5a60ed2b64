#pragma once
// How a cursor adds rows to a table: the table's columns, read once per file
// and table, and one prepared INSERT per set of columns, bound row after row.
//
// A row stores exactly what the cursor's own store would (the columns set,
// with the same conversions and refusals, the others left to the table's
// defaults): the INSERT names its columns in table order, which changes
// neither the row nor which check fails first, and its values are bound in
// the order they were set, so that the first value refused is the same. A
// value equal to the one the same statement was bound with for the previous
// row is left bound: the conversion of a value depends on nothing else.

#include "db/detail/DbEngine.h"
#include "db/detail/DbValues.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace riapertura::db::detail {

// The columns set on a row, one bit per table column.
class ColumnSet {
public:
    explicit ColumnSet(int columns = 0) : words_(std::size_t(columns + 63) / 64, 0) {}
    // False when the column was already in the set.
    bool add(int column) {
        std::uint64_t& w = words_[std::size_t(column) / 64];
        const std::uint64_t bit = std::uint64_t(1) << (column % 64);
        if (w & bit)
            return false;
        w |= bit;
        return true;
    }
    bool has(int column) const { return (words_[std::size_t(column) / 64] >> (column % 64)) & 1; }
    void clear() { std::fill(words_.begin(), words_.end(), 0); }
    bool operator==(const ColumnSet& other) const { return words_ == other.words_; }

private:
    std::vector<std::uint64_t> words_;
};

class Appender {
public:
    // Reads the table's columns. `table` is named as the cursor names it.
    Appender(sqlite3* db, const QString& table);
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    int columnCount() const { return int(columns_.size()); }
    // The table column of a name, without regard to letter case; -1 when none.
    int column(const QString& name) const { return byName_.value(name.toLower(), -1); }

    // The INSERT of one set of columns, with what it was last bound with.
    class Insert {
    public:
        sqlite3_stmt* statement() const { return stmt_.get(); }
        // Binds a value for a table column, converted for the column's type;
        // refused as bindForColumn refuses it, naming `table` and `name`. Not
        // bound again when equal to the value bound before.
        void bind(int column, const Value& value, const ColType& type, const QString& table,
                  const QString& name);
        // Whether a row is being stored with it now (a store from a front end's
        // events during its step must not bind it again).
        bool running = false;

    private:
        friend class Appender;
        struct Bound {
            bool held = false; // `value` is what the parameter holds
            Value value;
            BoundTexts texts; // the text the parameter reads
        };
        ColumnSet columns_;
        std::vector<int> parameter_; // table column -> parameter, 0 when not set
        std::vector<Bound> bound_;   // by parameter - 1
        Stmt stmt_;                  // finalized before the texts it reads go
    };

    // The INSERT of a set of columns, prepared at its first use and kept.
    Insert& insert(const ColumnSet& columns);

private:
    sqlite3* db_;
    QString table_;
    std::vector<QString> columns_; // declared names, in table order
    QHash<QString, int> byName_;   // lower-case name -> column
    std::vector<std::unique_ptr<Insert>> inserts_;
    Insert* last_ = nullptr;
};

// Whether cursors add rows through their table's appender: on unless a test
// turns it off, to compare the rows with those the cursor's own store writes.
void setAppending(bool on);
bool appending();
// Rows added through an appender by this process (tests).
long long appendedRows();
void countAppended();

} // namespace riapertura::db::detail
