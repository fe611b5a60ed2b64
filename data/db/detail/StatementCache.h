#pragma once
// What one file keeps of the statements its cursors and checks run, so that a
// cursor opened once per item prepares, rewrites and describes its statement
// once: the statements themselves, the declared column types, the shapes of
// the cursors' results, how their texts were last run and the tables rows are
// added to. What depends on the schema is forgotten when the schema changes
// (checkSchema).

#include "db/detail/Appender.h"
#include "db/detail/DbEngine.h"
#include "db/detail/DbValues.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace riapertura::db::detail {

// The last few entries kept, the oldest giving way: a loop uses the same few
// for every item, found again by comparing them, without composing a key.
template <class T, std::size_t N = 4> class Recent {
public:
    template <class Match> const T* find(Match match) const {
        for (const std::optional<T>& e : slots_)
            if (e && match(*e))
                return &*e;
        return nullptr;
    }
    void keep(T entry) { slots_[next_++ % N] = std::move(entry); }
    void clear() { slots_ = {}; }

private:
    std::array<std::optional<T>, N> slots_;
    std::size_t next_ = 0;
};

// The columns of a cursor's statement (Recordset.cpp): the file keeps them by
// statement, for one schema version.
struct Shape;

class StatementCache {
public:
    explicit StatementCache(sqlite3* db) : db_(db) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // Forgets what depends on the schema when it has changed. Asked before
    // every cursor.
    void checkSchema();

    // A statement prepared once per file and reused by every caller, reset:
    // each use runs to its end and is reset before the next, so it can be
    // shared. It lives as long as the file is open.
    sqlite3_stmt* cached(const QString& sql);

    // A cursor's statement: one not in use of the same text, or a new one.
    Stmt takeStatement(const QString& sql);
    // A cursor's statement it no longer uses, kept for the next cursor of its text.
    void giveBack(const QString& sql, Stmt s);

    // Declared column types of a table (lower-case names). Call checkSchema() first.
    const QHash<QString, ColType>& tableTypes(const QString& table);

    // The shape of a cursor's result, by the table it reads and its text.
    std::shared_ptr<Shape> knownShape(const QString& table, const QString& text);
    void keepShape(const QString& table, const QString& text, std::shared_ptr<Shape> shape);

    // A statement as the engine runs it, by its text (a lookup by one value:
    // its text up to the value): a cursor opened once per item rewrites once.
    struct Rewritten {
        QString sql;       // a lookup's ends with "?"
        QString table;     // the single table read, or empty
        QString withRowid; // the same with the row id, or empty
    };
    const Rewritten* rewritten(const QString& key) const;
    void keepRewritten(const QString& key, Rewritten r);

    // Whether a name is an ordinary table (not a view), for one schema version.
    bool isOrdinaryTable(const QString& table);

    // How a cursor's text was last run, for one schema version: a loop opens
    // the same few texts for every item, found again by comparing them. A
    // text holding a value to bind differs at every item: kept only when the
    // value is a number ("... where rowid=123"), found by its text up to it.
    struct OpenPlan {
        QString source; // the text, or for a number, the text up to it
        bool keyed = false;
        int commandType = 0;
        QString sql;       // run when the cursor has no table
        QString table;     // the table whose rows carry their row ids, or empty
        QString withRowid; // run when it has one
        std::optional<QString> boundValue;
        bool byNumber = false; // source ends where the number bound begins
    };
    // The plan of a text, with the number it holds bound.
    std::optional<OpenPlan> recentPlan(const QString& source, bool keyed, int commandType) const;
    void keepPlan(const QString& source, bool keyed, int commandType, OpenPlan plan);

    // The add-only path of a table (Appender.h), its columns read at the first
    // row added. It lasts until the schema changes: a cursor keeps it with the
    // generation it was found in, and finds it again when that has passed.
    std::shared_ptr<Appender> appender(const QString& table);
    int appenderGeneration() const { return appenderGeneration_; }

    // Finalizes every statement: the handle is about to close.
    void clear();

private:
    sqlite3* db_;
    std::unordered_map<QString, Stmt> statements_;   // cached()
    sqlite3_stmt* schemaVersionStatement_ = nullptr; // one of statements_
    int schemaVersion_ = -1;
    QHash<QString, QHash<QString, ColType>> declaredTypes_;
    // Cursor statements not in use, by text.
    std::multimap<QString, Stmt> idleStatements_;
    QHash<QString, std::shared_ptr<Shape>> shapes_;
    // The shapes of the last statements opened, found without composing their
    // key: a loop opens the same few statements for every item.
    struct RecentShape {
        QString table;
        QString text;
        std::shared_ptr<Shape> shape;
    };
    Recent<RecentShape> recentShapes_;
    QHash<QString, Rewritten> rewritten_;
    QHash<QString, bool> ordinaryTables_;
    Recent<OpenPlan> recentPlans_;
    std::unordered_map<QString, std::shared_ptr<Appender>> appenders_; // by lower-case name
    int appenderGeneration_ = 0;
    void dropAppenders();
};

} // namespace riapertura::db::detail
