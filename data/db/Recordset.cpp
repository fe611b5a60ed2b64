// The cursor: a statement's rows as a Recordset reads, moves over and stores
// them, with the column shapes it shares through the file.
#include "db/Db.h"

#include "base/Cpu.h"
#include "base/Error.h"
#include "db/JetSql.h"
#include "db/detail/SharedFile.h"

#include <QRegularExpression>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace riapertura::db {

namespace detail {

// A column of a cursor.
struct Column {
    QString name;
    ColKind kind = ColKind::Any;
    QString tableColumn; // column of the target table it comes from; empty = not writable
    ColType storeType;
};

// The columns of a cursor's statement, as they are for one schema version.
struct Shape {
    std::vector<Column> columns;
    QHash<QString, int> byName;       // lower-case name -> column
    int rowidColumn = -1;             // statement column holding the rowid, -1 none
    std::vector<int> statementColumn; // cursor column -> statement column
    // Cursor column -> column of the statement reading a row again (first reread).
    std::vector<int> rereadColumn;
    // Names as the callers spell them -> column: most callers use one spelling.
    QHash<QString, int> bySpelling;
    // The same for the very texts last asked with (a literal is one text): found
    // by the address of their characters, without hashing them. The copy kept
    // holds the characters, so an equal address is the same text.
    struct Spelling {
        QString text;
        int column = -1;
    };
    std::array<Spelling, 256> recentSpellings;
    // The statement that stores a set of columns (key: adding, then the columns),
    // and the one that reads a row back: statements of the file, which keeps
    // them as long as it is open.
    QHash<QByteArray, sqlite3_stmt*> storeStatements;
    sqlite3_stmt* rereadStatement = nullptr;
    // The last one used, found again without composing its key: a cursor
    // storing row after row stores the same columns each time.
    struct LastStore {
        bool adding = false;
        std::vector<int> columns;
        sqlite3_stmt* statement = nullptr;
    } lastStore;
    // Rows added go through the table's appender (Appender.h), found in the
    // file's generation `appenderGeneration`: cursor column -> its column of
    // the table (-1: not the table's), and the room a row's set of columns is
    // gathered in.
    std::shared_ptr<Appender> appender;
    int appenderGeneration = -1;
    std::vector<int> appendColumn;
    ColumnSet appendSet;
};

} // namespace detail

using namespace detail;

namespace {

struct Row {
    qint64 rowid = 0;
    bool hasRowid = false;
    // Stored by this cursor and not read back yet: read at the first look.
    bool stale = false;
    std::vector<Value> values;
};

// Binds the value a lookup by one value was asked with ("... where CodArt
// ='X'", "... where rowid=123"), kept in its kind, to the statement's last
// parameter.
void bindLookup(sqlite3_stmt* stmt, const std::optional<QString>& value) {
    if (!value)
        return;
    const int at = sqlite3_bind_parameter_count(stmt);
    if (value->startsWith(u'\'')) {
        QString literal = value->mid(1, value->size() - 2);
        literal.replace(QStringLiteral("''"), QStringLiteral("'"));
        const QByteArray utf8 = literal.toUtf8();
        sqlite3_bind_text(stmt, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_int64(stmt, at, value->toLongLong());
    }
}

// The rows a cursor keeps whole because it cannot read them again (a static
// snapshot, or a keyset cursor whose rows carry no row ids): their values
// packed one after the other in blocks, a byte for the kind and about the
// bytes of the value, instead of a field value each. A static list of a
// million codes and sums takes about 30 MB instead of 170.
class PackedRows {
public:
    std::size_t size() const { return starts_.size(); }

    void append(const std::vector<Value>& values) {
        std::size_t bytes = 0;
        for (const Value& v : values)
            bytes += packedSize(v);
        char* at = room(bytes);
        for (const Value& v : values)
            at = pack(at, v);
    }

    std::vector<Value> row(std::size_t i, std::size_t columns) const {
        const std::uint64_t start = starts_[i];
        const char* at = blocks_[std::size_t(start >> 32)].get() + (start & 0xFFFFFFFFu);
        std::vector<Value> values;
        values.reserve(columns);
        for (std::size_t c = 0; c < columns; ++c)
            values.push_back(unpack(at));
        return values;
    }

private:
    enum Tag : char { Null, Integer, Double, False, True, Date, Latin1, Utf16, NullText };
    static constexpr std::size_t kBlock = 256 * 1024;

    static bool isLatin1(const QString& text) {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
    }

    static std::size_t packedSize(const Value& v) {
        switch (v.kind()) {
        case Value::Kind::Integer:
        case Value::Kind::Double:
        case Value::Kind::DateTime:
            return 1 + 8;
        case Value::Kind::Text:
            return 1 + 4 + std::size_t(v.text().size()) * (isLatin1(v.text()) ? 1 : 2);
        default:
            return 1;
        }
    }

    // Room for a row of `bytes` in the last block, or in a new one.
    char* room(std::size_t bytes) {
        if (blocks_.empty() || used_ + bytes > blockSize_) {
            blockSize_ = std::max(kBlock, bytes);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
            used_ = 0;
        }
        starts_.push_back((std::uint64_t(blocks_.size() - 1) << 32) | used_);
        char* at = blocks_.back().get() + used_;
        used_ += bytes;
        return at;
    }

    static char* put(char* at, const void* bytes, std::size_t n) {
        if (n > 0)
            std::memcpy(at, bytes, n);
        return at + n;
    }

    char* pack(char* at, const Value& v) {
        switch (v.kind()) {
        case Value::Kind::Null:
            *at = Null;
            return at + 1;
        case Value::Kind::Integer: {
            *at = Integer;
            const qint64 n = v.integer();
            return put(at + 1, &n, sizeof n);
        }
        case Value::Kind::Double: {
            *at = Double;
            const double d = v.dbl();
            return put(at + 1, &d, sizeof d);
        }
        case Value::Kind::Boolean:
            *at = v.boolean() ? True : False;
            return at + 1;
        case Value::Kind::DateTime: {
            // Kept as they were read: a list of dates is rare.
            *at = Date;
            const std::uint64_t n = dates_.size();
            dates_.push_back(v.dateTime());
            return put(at + 1, &n, sizeof n);
        }
        case Value::Kind::Text:
            break;
        }
        // The engine's texts stay far below 4 GB (SQLITE_MAX_LENGTH).
        const QString& text = v.text();
        const std::uint32_t n = std::uint32_t(text.size());
        if (text.isNull()) {
            *at = NullText;
            return put(at + 1, &n, sizeof n);
        }
        const bool latin1 = isLatin1(text);
        *at = latin1 ? Latin1 : Utf16;
        at = put(at + 1, &n, sizeof n);
        if (!latin1)
            return put(at, text.constData(), std::size_t(n) * sizeof(QChar));
        for (const QChar c : text)
            *at++ = char(c.unicode());
        return at;
    }

    Value unpack(const char*& at) const {
        const char tag = *at++;
        auto number = [&at](auto& n) {
            std::memcpy(&n, at, sizeof n);
            at += sizeof n;
        };
        switch (tag) {
        case Null:
            return Value();
        case Integer: {
            qint64 n;
            number(n);
            return Value(n);
        }
        case Double: {
            double d;
            number(d);
            return Value(d);
        }
        case False:
        case True:
            return Value(tag == True);
        case Date: {
            std::uint64_t n;
            number(n);
            return Value(dates_[std::size_t(n)]);
        }
        default:
            break;
        }
        std::uint32_t n;
        number(n);
        if (tag == NullText)
            return Value(QString());
        if (tag == Latin1) {
            const QString text = QString::fromLatin1(at, qsizetype(n));
            at += n;
            return Value(text);
        }
        QString text(qsizetype(n), Qt::Uninitialized);
        std::memcpy(text.data(), at, std::size_t(n) * sizeof(QChar));
        at += n * sizeof(QChar);
        return Value(text);
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;              // bytes used of the last block
    std::size_t blockSize_ = 0;         // its size
    std::vector<std::uint64_t> starts_; // per row: block (high half) and place in it
    std::vector<QDateTime> dates_;
};

} // namespace

struct Recordset::Impl {
    std::shared_ptr<SharedFile> file;
    Connection* connection = nullptr;
    int cursorType = adOpenForwardOnly;

    // The columns, their names and statement columns are the shape's.
    int rowidColumn = -1; // statement column holding the rowid, -1 none

    Stmt stmt;        // live while rows remain to be read
    QString stmtText; // the text it was prepared from; it goes back to the file's pool
    // A keyset cursor takes its statement at its first look, with the value a
    // lookup binds: one opened only to add rows takes none.
    bool deferred = false;
    std::optional<QString> lookupValue;
    bool exhausted = false;
    // A keyset cursor reads its first row at the first look, not when opened:
    // one opened to add rows (once per item) reads none.
    bool started = false;
    std::vector<Row> rows;
    long long first = 0; // position of rows[0] (forward-only keeps only the current row)
    // Rows without row ids, kept whole by a cursor that is not forward-only,
    // are packed; the current one is unpacked once it is looked at.
    bool packing = false;
    PackedRows packed;
    Row unpacked;
    long long unpackedAt = -1;
    long long pos = 0;
    QSet<qint64> loaded; // rowids already in rows (rows added or revisited are not read twice)
    // Rows added since the last read, not in `loaded` yet: a cursor that only
    // adds rows never reads, and keeps no set.
    std::vector<qint64> addedUnread;
    // A row met again by a keyset walk is one the file changed under it (a
    // key updated ahead of it, a row added): until the file changes, nothing
    // read can come back, and the row ids are not collected.
    sqlite3_int64 changesAtOpen = 0;
    bool collecting = false;

    QString table; // the single table read, when its rows carry their row ids
    bool updatable = false;
    // Every column is one of the table's: a row moved past can be read again.
    bool rereadable = false;

    bool adding = false;
    std::vector<std::pair<int, Value>> pending; // column -> last value, in first setting order

    std::vector<int> rereadColumn; // cursor column -> column of the reread statement
    std::shared_ptr<Shape> shape;  // what this cursor shares with others of its statement

    ~Impl() {
        if (file && stmt)
            file->cache().giveBack(stmtText, std::move(stmt));
        stmt.reset();
    }

    sqlite3* db() const { return file->handle(); }

    void open(Stmt prepared, const QString& text, Connection& conn, int type, const QString& target,
              bool writable = false, std::shared_ptr<Shape> known = nullptr) {
        file = conn.file_;
        connection = &conn;
        // A dynamic cursor (2) behaves as a keyset one here.
        cursorType = type == adOpenStatic                ? adOpenStatic
                     : type == adOpenKeyset || type == 2 ? adOpenKeyset
                                                         : adOpenForwardOnly;
        stmt = std::move(prepared);
        stmtText = text;
        table = target;
        changesAtOpen = sqlite3_total_changes64(conn.file_->handle());
        if (!known && !deferred)
            known = file->cache().knownShape(table, text);
        if (known) {
            shape = known;
            rowidColumn = known->rowidColumn;
            rereadColumn = known->rereadColumn;
        } else {
            shape = std::make_shared<Shape>();
            describe();
            shape->rowidColumn = rowidColumn;
            file->cache().keepShape(table, text, shape);
        }
        if (rowidColumn < 0)
            table.clear();
        packing = cursorType != adOpenForwardOnly && rowidColumn < 0;
        updatable = writable && !table.isEmpty();
        rereadable = !table.isEmpty() && cursorType == adOpenKeyset &&
                     std::all_of(shape->columns.begin(), shape->columns.end(),
                                 [](const Column& c) { return !c.tableColumn.isEmpty(); });
        if (cursorType == adOpenStatic)
            drain();
        else if (cursorType == adOpenForwardOnly)
            start();
    }

    // The cursor's columns, from its statement and the table's declared types.
    void describe() {
        sqlite3_stmt* s = stmt.get();
        const int n = sqlite3_column_count(s);
        static const QHash<QString, ColType> none;
        const QHash<QString, ColType>& types =
            table.isEmpty() ? none : file->cache().tableTypes(table);
        for (int i = 0; i < n; ++i) {
            const QString name = QString::fromUtf8(sqlite3_column_name(s, i));
            if (!table.isEmpty() && rowidColumn < 0 && name == QLatin1String("__rowid__")) {
                rowidColumn = i;
                continue;
            }
            Column c;
            c.name = name;
            c.kind = columnType(sqlite3_column_decltype(s, i)).kind;
            if (!table.isEmpty()) {
                const char* origin = sqlite3_column_origin_name(s, i);
                const char* from = sqlite3_column_table_name(s, i);
                if (origin && from &&
                    QString::fromUtf8(from).compare(table, Qt::CaseInsensitive) == 0) {
                    c.tableColumn = QString::fromUtf8(origin);
                    c.storeType = types.value(c.tableColumn.toLower());
                }
            }
            if (!shape->byName.contains(name.toLower()))
                shape->byName.insert(name.toLower(), int(shape->columns.size()));
            shape->columns.push_back(c);
            shape->statementColumn.push_back(i);
        }
    }

    // The statement of a keyset cursor, at its first look.
    void takeDeferred() {
        deferred = false;
        stmt = file->cache().takeStatement(stmtText);
        bindLookup(stmt.get(), lookupValue);
    }

    // A forward-only cursor asked for its first row again runs its statement again.
    void restart() {
        loaded.clear();
        addedUnread.clear();
        exhausted = false;
        sqlite3_reset(stmt.get());
    }

    void start() {
        if (started)
            return;
        started = true;
        if (rows.empty()) {
            fetch();
            return;
        }
        // Rows added before the first look follow the first row, as they would
        // had it been read at the open; the position stays on the same row.
        std::vector<Row> added = std::move(rows);
        rows.clear();
        if (fetch())
            ++pos;
        for (Row& r : added)
            rows.push_back(std::move(r));
    }

    // The rows kept.
    long long kept() const { return static_cast<long long>(packing ? packed.size() : rows.size()); }

    bool atEnd() {
        start();
        return pos - first >= kept();
    }
    bool empty() {
        start();
        return kept() == 0 && first == 0 && exhausted;
    }

    // Reads one more row from the statement; false when there is none.
    bool fetch() {
        if (deferred)
            takeDeferred();
        for (const qint64 rowid : addedUnread)
            loaded.insert(rowid);
        addedUnread.clear();
        while (stmt && !exhausted) {
            cpu::clearUpperVectorState();
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) {
                exhausted = true;
                sqlite3_reset(stmt.get()); // releases the read, keeps the statement for a rerun
                return false;
            }
            if (rc != SQLITE_ROW) {
                exhausted = true;
                const Error e = engineFailure(db(), rc);
                sqlite3_reset(stmt.get());
                throw e;
            }
            Row row;
            if (rowidColumn >= 0) {
                row.rowid = sqlite3_column_int64(stmt.get(), rowidColumn);
                row.hasRowid = true;
                if (cursorType != adOpenForwardOnly && !collecting &&
                    sqlite3_total_changes64(db()) != changesAtOpen) {
                    collecting = true;
                    for (const Row& r : rows)
                        if (r.hasRowid)
                            loaded.insert(r.rowid);
                }
                if (loaded.contains(row.rowid))
                    continue;
                if (collecting)
                    loaded.insert(row.rowid);
            }
            row.values.reserve(shape->columns.size());
            const HandleLock lock(stmt.get());
            for (size_t c = 0; c < shape->columns.size(); ++c)
                row.values.push_back(
                    readColumn(stmt.get(), shape->statementColumn[c], shape->columns[c].kind));
            if (packing)
                packed.append(row.values);
            else
                rows.push_back(std::move(row));
            return true;
        }
        exhausted = true;
        return false;
    }

    void drain() {
        start();
        while (fetch()) {
        }
    }

    Row& currentRow() {
        if (atEnd() || pos < first)
            throw noCurrentRecord(table);
        if (packing) {
            if (unpackedAt != pos) {
                unpacked.values = packed.row(size_t(pos - first), shape->columns.size());
                unpackedAt = pos;
            }
            return unpacked;
        }
        return rows[size_t(pos - first)];
    }

    // A keyset cursor keeps the row ids of the rows it has moved past, not
    // their values: a walk over millions of rows holds one row's values.
    void forget(long long at) {
        if (!rereadable || at < first || at - first >= static_cast<long long>(rows.size()))
            return;
        Row& row = rows[size_t(at - first)];
        if (!row.hasRowid)
            return;
        row.values = std::vector<Value>();
        row.stale = true;
    }

    // The current row with its values as stored.
    Row& currentValues() {
        Row& row = currentRow();
        if (row.stale)
            row = reread(row.rowid, &row);
        return row;
    }

    int columnIndex(const QString& name) const {
        Shape::Spelling* recent = nullptr;
        if (shape) {
            // Texts lie a few bytes apart: the address is mixed before it picks a slot.
            const quint64 mixed = quint64(quintptr(name.constData())) * 0x9E3779B97F4A7C15ull;
            recent = &shape->recentSpellings[size_t(mixed >> 56)];
            if (recent->column >= 0 && recent->text.constData() == name.constData() &&
                recent->text.size() == name.size())
                return recent->column;
            if (auto known = shape->bySpelling.constFind(name); known != shape->bySpelling.cend()) {
                *recent = {name, *known};
                return *known;
            }
        }
        auto it = shape->byName.find(name.toLower());
        if (it != shape->byName.end() && shape) {
            if (shape->bySpelling.size() < 1024)
                shape->bySpelling.insert(name, *it);
            *recent = {name, *it};
        }
        if (it == shape->byName.end())
            throw Error(err::ItemNotFound,
                        QStringLiteral("Impossibile trovare l'elemento nell'insieme "
                                       "corrispondente al nome o al numero ordinale richiesto "
                                       "('%1').")
                            .arg(name));
        return *it;
    }

    sqlite3_stmt* cached(const QString& sql) { return file->cache().cached(sql); }

    // The row as stored now, in cursor columns; columns that are not the
    // table's keep the values they had.
    Row reread(qint64 rowid, const Row* previous) {
        sqlite3_stmt* s = shape->rereadStatement;
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        } else {
            // Only the cursor's own columns: a row of many columns is not
            // decoded whole for the one or two a cursor holds.
            QStringList names;
            QStringList quoted;
            for (const Column& c : shape->columns)
                if (!c.tableColumn.isEmpty() &&
                    !names.contains(c.tableColumn, Qt::CaseInsensitive)) {
                    names << c.tableColumn;
                    quoted << quoteName(c.tableColumn);
                }
            const QString list = quoted.isEmpty() ? QStringLiteral("rowid") : quoted.join(u',');
            s = cached(
                QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(list, quoteName(table)));
            shape->rereadStatement = s;
        }
        sqlite3_bind_int64(s, 1, rowid);
        cpu::clearUpperVectorState();
        Row row;
        row.rowid = rowid;
        row.hasRowid = true;
        if (previous && previous->values.size() == shape->columns.size())
            row.values = previous->values;
        else
            row.values.resize(shape->columns.size());
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            if (rereadColumn.empty()) {
                QHash<QString, int> at;
                const int n = sqlite3_column_count(s);
                for (int i = 0; i < n; ++i)
                    at.insert(QString::fromUtf8(sqlite3_column_name(s, i)).toLower(), i);
                for (const Column& c : shape->columns)
                    rereadColumn.push_back(
                        c.tableColumn.isEmpty() ? -1 : at.value(c.tableColumn.toLower(), -1));
                if (shape)
                    shape->rereadColumn = rereadColumn;
            }
            const HandleLock lock(s);
            for (size_t c = 0; c < shape->columns.size(); ++c)
                if (rereadColumn[c] >= 0)
                    row.values[c] =
                        readColumn(s, rereadColumn[c], shape->columns[c].storeType.kind);
        } else if (rc != SQLITE_DONE) {
            const Error e = engineFailure(db(), rc);
            sqlite3_reset(s);
            throw e;
        }
        sqlite3_reset(s);
        return row;
    }

    // The statement storing the given columns, composed once per shape.
    sqlite3_stmt* storeStatement(const std::vector<int>& order) {
        Shape::LastStore& last = shape->lastStore;
        if (last.statement && last.adding == adding && last.columns == order) {
            sqlite3_reset(last.statement);
            sqlite3_clear_bindings(last.statement);
            return last.statement;
        }
        sqlite3_stmt* found = composeStoreStatement(order);
        last = {adding, order, found};
        return found;
    }

    sqlite3_stmt* composeStoreStatement(const std::vector<int>& order) {
        QByteArray key;
        key.reserve(int(order.size() + 1) * int(sizeof(int)));
        const int flag = adding ? 1 : 0;
        key.append(reinterpret_cast<const char*>(&flag), sizeof flag);
        for (int col : order)
            key.append(reinterpret_cast<const char*>(&col), sizeof col);
        if (auto known = shape->storeStatements.constFind(key);
            known != shape->storeStatements.cend()) {
            sqlite3_reset(*known);
            sqlite3_clear_bindings(*known);
            return *known;
        }
        QStringList names;
        for (int col : order)
            names << quoteName(shape->columns[size_t(col)].tableColumn);
        QString sql;
        if (adding) {
            if (names.isEmpty())
                sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteName(table));
            else
                sql = QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                          .arg(quoteName(table), names.join(u','),
                               QStringList(names.size(), QStringLiteral("?")).join(u','));
        } else {
            QStringList sets;
            for (const QString& n : names)
                sets << n + QStringLiteral("=?");
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?")
                      .arg(quoteName(table), sets.join(u','));
        }
        sqlite3_stmt* prepared = cached(sql);
        if (shape->storeStatements.size() >= 256)
            shape->storeStatements.clear();
        shape->storeStatements.insert(key, prepared);
        return prepared;
    }

    // Adds the row through the table's appender, or says it cannot: a column
    // the table does not know or set twice through two of the cursor's
    // columns, or a statement already storing a row (a store from a front
    // end's events during its step). The cursor's own store takes it then.
    std::optional<qint64> append() {
        Shape& s = *shape;
        StatementCache& cache = file->cache();
        if (!s.appender || s.appenderGeneration != cache.appenderGeneration()) {
            s.appender = cache.appender(table);
            s.appenderGeneration = cache.appenderGeneration();
            s.appendColumn.assign(s.columns.size(), -1);
            for (std::size_t c = 0; c < s.columns.size(); ++c)
                if (!s.columns[c].tableColumn.isEmpty())
                    s.appendColumn[c] = s.appender->column(s.columns[c].tableColumn);
            s.appendSet = ColumnSet(s.appender->columnCount());
        }
        // Kept while the row is stored: a front end's events may drop the file's.
        const std::shared_ptr<Appender> appender = s.appender;
        s.appendSet.clear();
        for (const auto& [col, value] : pending) {
            const int column = s.appendColumn[std::size_t(col)];
            if (column < 0 || !s.appendSet.add(column))
                return std::nullopt;
        }
        Appender::Insert& insert = appender->insert(s.appendSet);
        if (insert.running)
            return std::nullopt;
        struct Running {
            bool& flag;
            explicit Running(bool& f) : flag(f) { flag = true; }
            ~Running() { flag = false; }
        } runningNow(insert.running);
        sqlite3_stmt* statement = insert.statement();
        {
            // Held once for all the bindings: each would take it on its own.
            const HandleLock lock(statement);
            for (const auto& [col, value] : pending) {
                const Column& c = s.columns[std::size_t(col)];
                insert.bind(s.appendColumn[std::size_t(col)], value, c.storeType, table,
                            c.tableColumn);
            }
        }
        Attribution who(*file, connection ? connection->txn_ : 0, true);
        cpu::clearUpperVectorState();
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE) {
            const Error e = engineFailure(db(), rc);
            sqlite3_reset(statement);
            throw e;
        }
        const qint64 rowid = sqlite3_last_insert_rowid(db());
        // The values stay bound for the next row.
        sqlite3_reset(statement);
        who.succeeded();
        countAppended();
        return rowid;
    }

    // Stores the pending columns through a statement of the cursor's shape:
    // the row changed, or the row added when the appender cannot take it.
    // Returns the row's id.
    qint64 storeByCursor() {
        // Each column once, in the order first set, with its last value.
        std::vector<int> order;
        order.reserve(pending.size());
        for (const auto& [col, value] : pending)
            order.push_back(col);
        sqlite3_stmt* s = storeStatement(order);
        // The texts stay bound to this run only: cleared before they are released.
        // A store begun while another one runs (from a front end's events during
        // its statement) binds from buffers of its own.
        thread_local BoundTexts kept;
        thread_local int running = 0;
        BoundTexts own;
        BoundTexts& texts = running ? own : kept;
        texts.clear();
        struct Running {
            int& n;
            explicit Running(int& count) : n(count) { ++n; }
            ~Running() { --n; }
        } runningNow(running);
        struct Unbind {
            sqlite3_stmt* s;
            ~Unbind() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } unbind{s};
        qint64 rowid = 0;
        {
            // Held once for all the bindings: each would take it on its own.
            const HandleLock lock(s);
            int index = 1;
            for (const auto& [col, value] : pending) {
                const Column& c = shape->columns[size_t(col)];
                bindForColumn(s, index++, value, c.storeType, table, c.tableColumn, texts);
            }
            if (!adding) {
                rowid = currentRow().rowid;
                sqlite3_bind_int64(s, index, rowid);
            }
        }
        Attribution who(*file, connection ? connection->txn_ : 0, true);
        cpu::clearUpperVectorState();
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) {
            const Error e = engineFailure(db(), rc);
            sqlite3_reset(s);
            throw e;
        }
        if (adding)
            rowid = sqlite3_last_insert_rowid(db());
        sqlite3_reset(s);
        who.succeeded();
        return rowid;
    }

    void store() {
        if (!adding && pending.empty())
            return;
        std::optional<qint64> added;
        if (adding && appending())
            added = append();
        const qint64 rowid = added ? *added : storeByCursor();
        // Read back only when looked at: most stored rows never are.
        Row fresh;
        fresh.rowid = rowid;
        fresh.hasRowid = true;
        fresh.stale = true;
        if (adding) {
            addedUnread.push_back(rowid);
            if (cursorType == adOpenForwardOnly) {
                rows.clear();
                first = pos;
            } else {
                pos = first + static_cast<long long>(rows.size());
            }
            rows.push_back(std::move(fresh));
            adding = false;
        } else {
            fresh.values = std::move(currentRow().values);
            currentRow() = std::move(fresh);
        }
        pending.clear();
    }
};

Recordset::Recordset() = default;

Recordset::Recordset(const QString& source, Connection& connection, int cursorType, int lockType,
                     int commandType) {
    Open(source, connection, cursorType, lockType, commandType);
}

Recordset::~Recordset() {
    detach();
}

void Recordset::detach() {
    if (!d)
        return;
    auto file = d->file;
    file->removeCursor(this);
    d.reset();
}

void Recordset::Open(const QString& source, Connection& connection, int cursorType, int lockType,
                     int commandType) {
    try {
        openStatement(source, connection, cursorType, lockType, commandType);
        whyClosed_.clear();
    } catch (const Error& e) {
        // A cursor used after a failed open says why it is closed.
        if (!d)
            whyClosed_ = e.description();
        throw;
    }
}

namespace {

// How a cursor's text is run: the statement prepared, the table whose rows it
// carries with their row ids (empty: read-only), and the value bound, if any.
StatementCache::OpenPlan planOpen(StatementCache& cache, const QString& source, bool keyed,
                                  int commandType) {
    StatementCache::OpenPlan plan;
    QString sql;
    QString table;
    QString withRowid;
    if (commandType == adCmdTable) {
        table = unbracket(source.trimmed());
        sql = QStringLiteral("SELECT * FROM %1").arg(quoteName(table));
        withRowid = QStringLiteral("SELECT rowid AS __rowid__, * FROM %1").arg(quoteName(table));
    }
    // A lookup by one value ("... where CodArt ='X'", "... where rowid=123") is
    // prepared once with "?" in place of the value, which is bound: one statement
    // for every article instead of one per article. The value keeps its kind.
    static const QRegularExpression byValue(
        QStringLiteral("^(.*\\bwhere\\s+[\\w.\\[\\]]+\\s*=\\s*)('(?:[^']|'')*'|[0-9]{1,18})\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    std::optional<QString>& boundValue = plan.boundValue;
    if (commandType == adCmdText) {
        // Without "=" there is no value to bind; the expression is not run.
        const auto asked =
            source.contains(u'=') ? byValue.match(source) : QRegularExpressionMatch();
        const QString key = asked.hasMatch() ? asked.captured(1) : source;
        bool rewrittenByKey = true; // the rewrite holds for every text up to the value
        if (const StatementCache::Rewritten* known = cache.rewritten(key)) {
            sql = known->sql;
            table = known->table;
            withRowid = known->withRowid;
            if (asked.hasMatch())
                boundValue = asked.captured(2);
        } else {
            sql = jetsql::rewrite(source);
            table = jetsql::singleTableSelect(sql, &withRowid);
            if (const auto m = byValue.match(sql); m.hasMatch()) {
                boundValue = m.captured(2);
                sql = m.captured(1) + u'?';
                if (const auto w = byValue.match(withRowid); w.hasMatch())
                    withRowid = w.captured(1) + u'?';
            }
            // Kept when a value came through the rewrite as it was asked.
            const bool sameValue = asked.hasMatch()
                                       ? boundValue && asked.captured(2) == *boundValue &&
                                             (withRowid.isEmpty() || withRowid.endsWith(u'?'))
                                       : !boundValue;
            rewrittenByKey = sameValue;
            if (sameValue)
                cache.keepRewritten(key, {sql, table, withRowid});
        }
        // A number asked for is found again by the text up to it.
        if (asked.hasMatch() && rewrittenByKey && !asked.captured(2).startsWith(u'\'')) {
            plan.byNumber = true;
            plan.source = key;
        }
    }
    // Only an ordinary table takes rows back (not a view).
    if (keyed && !table.isEmpty() && !cache.isOrdinaryTable(table))
        table.clear();
    if (!keyed)
        table.clear();
    plan.table = table;
    plan.sql = sql;
    plan.withRowid = withRowid;
    return plan;
}

} // namespace

void Recordset::openStatement(const QString& source, Connection& connection, int cursorType,
                              int lockType, int commandType) {
    if (d)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operazione non consentita se l'oggetto è aperto."));
    SharedFile& f = connection.file();
    const bool writable = lockType != adLockReadOnly && cursorType != adOpenStatic;
    if (commandType != adCmdText && commandType != adCmdTable)
        throw Error(err::InvalidArgument,
                    QStringLiteral("Gli argomenti sono di tipo errato, non compresi "
                                   "nell'intervallo consentito o in conflitto tra loro."));
    StatementCache& cache = f.cache();
    cache.checkSchema();
    // A keyset cursor keeps the row ids of its rows, read-only or not: the
    // values of rows it has moved past are read again if it comes back.
    const bool keyed = writable || cursorType == adOpenKeyset || cursorType == 2;
    std::optional<StatementCache::OpenPlan> recent = cache.recentPlan(source, keyed, commandType);
    StatementCache::OpenPlan plan =
        recent ? std::move(*recent) : planOpen(cache, source, keyed, commandType);
    QString text;
    Stmt stmt;
    // A keyset cursor whose statement has been described before takes it at
    // its first look: one opened to add rows, once per item, takes none.
    std::shared_ptr<Shape> known;
    if (!plan.table.isEmpty() && (cursorType == adOpenKeyset || cursorType == 2))
        known = cache.knownShape(plan.table, plan.withRowid);
    if (known) {
        text = plan.withRowid;
    } else if (!plan.table.isEmpty()) {
        try {
            stmt = cache.takeStatement(plan.withRowid);
            text = plan.withRowid;
        } catch (const Error&) {
            plan.table.clear(); // a view or the like: read-only
        }
    }
    if (!stmt && !known) {
        stmt = cache.takeStatement(plan.sql);
        text = plan.sql;
    }
    if (!recent)
        cache.keepPlan(source, keyed, commandType, plan);
    if (stmt)
        bindLookup(stmt.get(), plan.boundValue);
    auto impl = std::make_unique<Impl>();
    if (known) {
        impl->deferred = true;
        impl->lookupValue = std::move(plan.boundValue);
    }
    impl->open(std::move(stmt), text, connection, cursorType, plan.table, writable,
               std::move(known));
    d = std::move(impl);
    f.addCursor(&connection, this);
}

void Recordset::openRaw(const QString& sqliteSql, Connection& connection) {
    if (d)
        throw Error(err::ObjectOpen,
                    QStringLiteral("Operazione non consentita se l'oggetto è aperto."));
    SharedFile& f = connection.file();
    auto impl = std::make_unique<Impl>();
    f.cache().checkSchema();
    impl->open(f.cache().takeStatement(sqliteSql), sqliteSql, connection, adOpenStatic, QString());
    d = std::move(impl);
    f.addCursor(&connection, this);
}

int Recordset::State() const {
    return d ? adStateOpen : adStateClosed;
}

void Recordset::Close() {
    if (!d)
        throw closedError(whyClosed_);
    whyClosed_.clear();
    detach(); // an edit not stored is dropped
}

void Recordset::MoveFirst() {
    if (!d)
        throw closedError(whyClosed_);
    d->store();
    if (d->empty())
        throw noCurrentRecord(d->table);
    if (d->cursorType == adOpenForwardOnly) {
        if (d->first != 0) {
            // Back to the start: the statement runs again.
            d->rows.clear();
            d->first = 0;
            d->restart();
        }
    }
    d->pos = 0;
    if (d->atEnd() && !d->fetch())
        throw noCurrentRecord(d->table);
}

void Recordset::MoveNext() {
    if (!d)
        throw closedError(whyClosed_);
    d->store();
    if (d->atEnd())
        throw noCurrentRecord(d->table);
    ++d->pos;
    d->forget(d->pos - 1);
    if (d->cursorType == adOpenForwardOnly) {
        d->rows.clear();
        d->first = d->pos;
    }
    if (d->atEnd())
        d->fetch();
}

bool Recordset::isEOF() const {
    if (!d)
        throw closedError(whyClosed_);
    return d->adding ? false : d->atEnd();
}

bool Recordset::isBOF() const {
    if (!d)
        throw closedError(whyClosed_);
    return d->empty() || d->pos < d->first;
}

long long Recordset::RecordCount() {
    if (!d)
        throw closedError(whyClosed_);
    if (d->cursorType == adOpenForwardOnly)
        return -1;
    d->drain();
    return d->first + d->kept();
}

Value Recordset::field(const QString& name) const {
    if (!d)
        throw closedError(whyClosed_);
    const int col = d->columnIndex(name);
    for (const auto& [set, value] : d->pending)
        if (set == col)
            return value;
    if (d->adding)
        return Value();
    return d->currentValues().values[size_t(col)];
}

void Recordset::setField(const QString& name, const Value& value) {
    if (!d)
        throw closedError(whyClosed_);
    const int col = d->columnIndex(name);
    if (!d->updatable || d->shape->columns[size_t(col)].tableColumn.isEmpty())
        throw notUpdatable(d->table);
    if (!d->adding)
        d->currentRow(); // there must be a row to change
    // A column set again keeps its place in the setting order, with its new value.
    for (auto& [set, pendingValue] : d->pending)
        if (set == col) {
            pendingValue = value;
            return;
        }
    d->pending.emplace_back(col, value);
}

void Recordset::AddNew() {
    if (!d)
        throw closedError(whyClosed_);
    if (!d->updatable)
        throw notUpdatable(d->table);
    d->store();
    d->adding = true;
    d->pending.clear();
    // A new row usually gets most columns: room for them at once.
    d->pending.reserve(d->shape->columns.size());
}

void Recordset::Update() {
    if (!d)
        throw closedError(whyClosed_);
    if (!d->updatable)
        throw notUpdatable(d->table);
    d->store();
}

QStringList Recordset::fieldNames() const {
    if (!d)
        throw closedError(whyClosed_);
    QStringList names;
    for (const Column& c : d->shape->columns)
        names << c.name;
    return names;
}

} // namespace riapertura::db
