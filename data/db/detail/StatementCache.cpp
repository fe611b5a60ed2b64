// What a file keeps of its statements: prepared statements, column types,
// the shapes and plans of cursors, and when they are forgotten.
#include "db/detail/StatementCache.h"

#include <sqlite3.h>

namespace riapertura::db::detail {

// The version is read with a statement kept in a member rather than fetched through cached() each
// time. On the first call the stored version is -1, so any version read counts as changed: the
// caches, still empty, are cleared and, say, 7 is stored. A later read of 7 leaves everything in
// place.
void StatementCache::checkSchema() {
    // Asked before every cursor: the statement is kept at hand, not looked up.
    if (!schemaVersionStatement_)
        schemaVersionStatement_ = cached(QStringLiteral("PRAGMA schema_version"));
    sqlite3_stmt* version = schemaVersionStatement_;
    const int rc = sqlite3_step(version);
    // A step that yields no row gives -1. The test below treats that as changed on every call, so
    // nothing that depends on the schema outlives an unreadable version.
    const int now = rc == SQLITE_ROW ? sqlite3_column_int(version, 0) : -1;
    sqlite3_reset(version);
    if (now != schemaVersion_ || now < 0) {
        declaredTypes_.clear();
        shapes_.clear();
        recentShapes_.clear();
        // Statements kept for cursors go with the rest, so the next takeStatement() prepares
        // afresh.
        idleStatements_.clear();
        ordinaryTables_.clear();
        recentPlans_.clear();
        dropAppenders();
        schemaVersion_ = now;
    }
}

// Statements are keyed by their exact text, so a difference in case or spacing prepares a second
// one. Each fetch resets the statement and clears its bindings, so a caller gets it ready to bind
// and step even when the previous user stopped before its last row.
sqlite3_stmt* StatementCache::cached(const QString& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.emplace(sql, prepare(db_, sql)).first;
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return it->second.get();
}

// A statement found idle is removed from the pool, so two cursors never hold the same one.
Stmt StatementCache::takeStatement(const QString& sql) {
    auto it = idleStatements_.find(sql);
    if (it == idleStatements_.end())
        return prepare(db_, sql);
    Stmt s = std::move(it->second);
    idleStatements_.erase(it);
    return s;
}

// The limits are 64 statements in all and 4 per text. With four idle copies of one text, a fifth
// given back is not kept, and a null one is ignored.
void StatementCache::giveBack(const QString& sql, Stmt s) {
    // Bounded: texts that differ at every use (a key in the text) are not kept.
    if (!s || idleStatements_.size() >= 64 || idleStatements_.count(sql) >= 4)
        return;
    // Reset and cleared before being stored, so the next taker starts from the first row with
    // nothing bound.
    sqlite3_reset(s.get());
    sqlite3_clear_bindings(s.get());
    idleStatements_.emplace(sql, std::move(s));
}

const QHash<QString, ColType>& StatementCache::tableTypes(const QString& table) {
    const QString key = table.toLower();
    auto it = declaredTypes_.find(key);
    if (it != declaredTypes_.end())
        return *it;
    QHash<QString, ColType> types;
    Stmt info = prepare(db_, QStringLiteral("PRAGMA table_info(%1)").arg(quoteName(table)));
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
        types.insert(name.toLower(),
                     columnType(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2))));
    }
    return *declaredTypes_.insert(key, std::move(types));
}

namespace {

// For example, table "clienti" and text "SELECT *" give "clienti\nSELECT *".
QString shapeKey(const QString& table, const QString& text) {
    return table + u'\n' + text;
}

} // namespace

// The four recent slots are compared first, with no key built. Only on a miss is the key composed
// and the map searched. A hit found there takes a recent slot, pushing out the oldest. An unknown
// shape comes back as a null pointer.
std::shared_ptr<Shape> StatementCache::knownShape(const QString& table, const QString& text) {
    if (const RecentShape* r = recentShapes_.find(
            [&](const RecentShape& e) { return e.text == text && e.table == table; }))
        return r->shape;
    auto shape = shapes_.value(shapeKey(table, text));
    if (shape)
        recentShapes_.keep({table, text, shape});
    return shape;
}

void StatementCache::keepShape(const QString& table, const QString& text,
                               std::shared_ptr<Shape> shape) {
    // At 256 entries the whole map and the recent slots are emptied rather than one entry evicted,
    // and the new shape goes in alone.
    if (shapes_.size() >= 256) {
        shapes_.clear();
        recentShapes_.clear();
    }
    shapes_.insert(shapeKey(table, text), shape);
    recentShapes_.keep({table, text, std::move(shape)});
}

const StatementCache::Rewritten* StatementCache::rewritten(const QString& key) const {
    const auto known = rewritten_.constFind(key);
    return known == rewritten_.cend() ? nullptr : &*known;
}

void StatementCache::keepRewritten(const QString& key, Rewritten r) {
    // The same bound as keepShape: at 256 entries everything is dropped and the new entry starts a
    // fresh map.
    if (rewritten_.size() >= 256)
        rewritten_.clear();
    rewritten_.insert(key, std::move(r));
}

bool StatementCache::isOrdinaryTable(const QString& table) {
    // Answers are kept by the name as spelled, while the query compares without case, so "Clienti"
    // and "clienti" each probe once.
    auto known = ordinaryTables_.constFind(table);
    if (known == ordinaryTables_.cend()) {
        sqlite3_stmt* probe = cached(QStringLiteral(
            "SELECT 1 FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE"));
        const QByteArray name = table.toUtf8();
        // SQLITE_TRANSIENT makes the engine copy the bytes, since `name` is destroyed when this
        // block ends.
        sqlite3_bind_text(probe, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        const bool isTable = sqlite3_step(probe) == SQLITE_ROW;
        sqlite3_reset(probe);
        known = ordinaryTables_.insert(table, isTable);
    }
    return *known;
}

// Only plans with the same command type and keyed flag match. For stored prefix "SELECT * FROM t
// WHERE rowid=" and source "...rowid=123", three digits follow the prefix, so the plan matches
// with boundValue "123". Eighteen digits stay below 2^63, so any match fits a 64-bit integer.
std::optional<StatementCache::OpenPlan>
StatementCache::recentPlan(const QString& source, bool keyed, int commandType) const {
    // As the lookup's pattern reads a number: 1 to 18 digits ending the text.
    const auto numberAfter = [&source](const QString& prefix) {
        // A text equal to the prefix gives 0 digits, and a shorter one a negative count; both are
        // rejected before startsWith is asked.
        const qsizetype digits = source.size() - prefix.size();
        if (digits < 1 || digits > 18 || !source.startsWith(prefix))
            return false;
        for (qsizetype i = prefix.size(); i < source.size(); ++i)
            if (source[i] < u'0' || source[i] > u'9')
                return false;
        return true;
    };
    const OpenPlan* found = recentPlans_.find([&](const OpenPlan& p) {
        return p.commandType == commandType && p.keyed == keyed &&
               (p.byNumber ? numberAfter(p.source) : p.source == source);
    });
    if (!found)
        return std::nullopt;
    // A copy is returned, so binding the number leaves the stored plan untouched.
    OpenPlan plan = *found;
    if (plan.byNumber)
        plan.boundValue = source.mid(plan.source.size());
    return plan;
}

void StatementCache::keepPlan(const QString& source, bool keyed, int commandType, OpenPlan plan) {
    // A plan that binds a value other than a number is not kept, since its text differs at every
    // item.
    if (plan.boundValue && !plan.byNumber)
        return;
    if (!plan.byNumber)
        plan.source = source;
    plan.keyed = keyed;
    plan.commandType = commandType;
    recentPlans_.keep(std::move(plan));
}

// There is one appender per lower-cased name, built with the name as given. A cursor holding the
// shared pointer keeps its appender alive after dropAppenders() empties the map.
std::shared_ptr<Appender> StatementCache::appender(const QString& table) {
    const QString key = table.toLower();
    auto it = appenders_.find(key);
    if (it == appenders_.end())
        it = appenders_.emplace(key, std::make_shared<Appender>(db_, table)).first;
    return it->second;
}

void StatementCache::dropAppenders() {
    // Every appender handed out since the last drop is in the map, so an empty map leaves the
    // generation where it is.
    if (appenders_.empty())
        return;
    appenders_.clear();
    ++appenderGeneration_;
}

void StatementCache::clear() {
    dropAppenders();
    // Nulled before statements_ is cleared, since it points at one of its statements. With the
    // version at -1, the next checkSchema() sees any version as changed and empties the caches
    // this leaves.
    schemaVersionStatement_ = nullptr;
    schemaVersion_ = -1;
    statements_.clear();
    idleStatements_.clear();
    shapes_.clear();
    recentShapes_.clear();
}

} // namespace riapertura::db::detail
