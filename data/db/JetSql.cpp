/*
 * Turns a statement into tokens (blank runs, words, numbers, quoted texts, bracketed names, date
 * literals and single punctuation characters), rewriting each text, name and date into SQLite's
 * form as it is read. rewrite then edits the token list in place, clearing texts rather than
 * removing tokens so indices stay valid, and joins the texts back with any limits inserted at
 * recorded token positions. singleTableSelect tokenizes a statement already in SQLite's dialect
 * and judges its shape on the non-blank tokens only. Since keywords are matched only against Word
 * tokens, nothing inside quotes, brackets or backquotes is ever taken for a keyword.
 */
#include "db/JetSql.h"

#include "base/Error.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <vector>

namespace riapertura::jetsql {

namespace {

// Text and Date tokens already hold a single-quoted SQLite literal, and Bracket tokens a
// backquoted name, so joining token texts needs no further quoting.
enum class Tok { Space, Word, Number, Text, Bracket, Date, Punct };

struct Token {
    Tok kind;
    QString text;
};

Error syntax(const QString& why) {
    return Error(err::SyntaxError, why);
}

// A date literal "#...#" that does not read as a date.
Error badDate(const QString& body) {
    return syntax(
        QStringLiteral("Errore di sintassi nella data nell'espressione della query '#%1#'")
            .arg(body));
}

bool wordStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool wordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// Reads a quoted run ending at `close`, where a doubled `close` stands for one.
// Returns the inner text with the doubling undone.
QString quoted(const QString& s, qsizetype& i, QChar close) {
    // On entry `i` is at the opening character; on return it is just past the closing one.
    // Example: for 'it''s' the result is "it's". Running out of input throws instead of returning
    // a partial text.
    QString inner;
    ++i;
    while (true) {
        if (i >= s.size())
            throw syntax(
                QStringLiteral("Manca il carattere di chiusura %1 nell'istruzione").arg(close));
        if (s[i] == close) {
            if (i + 1 < s.size() && s[i + 1] == close) {
                inner += close;
                i += 2;
                continue;
            }
            ++i;
            return inner;
        }
        inner += s[i++];
    }
}

// "#m/d/yyyy[ h:mm[:ss] [AM|PM]]#" or "#yyyy-mm-dd[ ...]#" as the stored form.
QString dateLiteral(const QString& body) {
    static const QRegularExpression us(QStringLiteral(
        R"(^\s*(\d{1,2})/(\d{1,2})/(\d{2}|\d{4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*([AaPp][Mm])?)?\s*$)"));
    static const QRegularExpression iso(QStringLiteral(
        R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[\sT]+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*([AaPp][Mm])?)?\s*$)"));
    int y = 0, m = 0, d = 0;
    QRegularExpressionMatch match = us.match(body);
    if (match.hasMatch()) {
        m = match.captured(1).toInt();
        d = match.captured(2).toInt();
        y = match.captured(3).toInt();
        // Example: a year written 29 becomes 2029, one written 30 becomes 1930.
        if (match.captured(3).size() == 2)
            y += y < 30 ? 2000 : 1900; // Jet's two-digit year window
    } else {
        match = iso.match(body);
        if (!match.hasMatch())
            throw badDate(body);
        y = match.captured(1).toInt();
        m = match.captured(2).toInt();
        d = match.captured(3).toInt();
    }
    // QDate rejects impossible days such as 2/30/2023, so they throw like a text that matches
    // neither pattern.
    const QDate date(y, m, d);
    if (!date.isValid())
        throw badDate(body);
    if (!match.hasCaptured(4))
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    int h = match.captured(4).toInt();
    const QString ampm = match.captured(7).toUpper();
    if (!ampm.isEmpty()) {
        if (h < 1 || h > 12)
            throw badDate(body);
        // Maps the 12-hour clock to 0–23: 12 AM gives 0, 12 PM gives 12, 1 PM gives 13. Hours
        // above 12 are refused only when AM or PM is present.
        h = (h % 12) + (ampm == QLatin1String("PM") ? 12 : 0);
    }
    const QTime time(h, match.captured(5).toInt(),
                     match.hasCaptured(6) ? match.captured(6).toInt() : 0);
    if (!time.isValid())
        throw badDate(body);
    // Exactly midnight is stored as the date alone, the same form as a literal written without a
    // time.
    if (time == QTime(0, 0))
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    return date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
           time.toString(QStringLiteral("HH:mm:ss"));
}

// Doubles every single quote and wraps in single quotes, so a "..." text comes out as a SQLite
// text literal. Example: O'Hara becomes 'O''Hara'.
QString sqlText(const QString& inner) {
    QString out = inner;
    out.replace(u'\'', QStringLiteral("''"));
    return u'\'' + out + u'\'';
}

std::vector<Token> tokenize(const QString& s) {
    std::vector<Token> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        const qsizetype start = i;
        if (c.isSpace()) {
            while (i < n && s[i].isSpace())
                ++i;
            out.push_back({Tok::Space, s.mid(start, i - start)});
        } else if (c == u'\'') {
            out.push_back({Tok::Text, sqlText(quoted(s, i, u'\''))});
        } else if (c == u'"') {
            out.push_back({Tok::Text, sqlText(quoted(s, i, u'"'))});
        } else if (c == u'[') {
            // A bracketed name may hold a doubled "]". SQLite's own brackets
            // cannot, so the name goes on as a backquoted identifier (which,
            // unlike a double-quoted one, never falls back to a text).
            QString inner = quoted(s, i, u']');
            inner.replace(u'`', QStringLiteral("``"));
            out.push_back({Tok::Bracket, u'`' + inner + u'`'});
        } else if (c == u'`') {
            // A name already in SQLite's backquotes (the form brackets are rewritten to).
            QString inner = quoted(s, i, u'`');
            inner.replace(u'`', QStringLiteral("``"));
            out.push_back({Tok::Bracket, u'`' + inner + u'`'});
        } else if (c == u'#') {
            // The date runs to the next '#' with no escaping; the body between the two is handed
            // to dateLiteral as it is.
            const qsizetype close = s.indexOf(u'#', i + 1);
            if (close < 0)
                throw syntax(QStringLiteral("Data non chiusa da '#' nell'istruzione"));
            out.push_back({Tok::Date, sqlText(dateLiteral(s.mid(i + 1, close - i - 1)))});
            i = close + 1;
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
            // Letters and dots are taken too, so "1.5e3" or "12abc" stays one Number token and is
            // passed on unchanged.
            while (i < n && (s[i].isLetterOrNumber() || s[i] == u'.'))
                ++i;
            out.push_back({Tok::Number, s.mid(start, i - start)});
        } else if (wordStart(c)) {
            while (i < n && wordChar(s[i]))
                ++i;
            out.push_back({Tok::Word, s.mid(start, i - start)});
        } else {
            ++i;
            // Operators of several characters, such as "<>", become one Punct each; joining the
            // texts puts them back together.
            out.push_back({Tok::Punct, QString(c)});
        }
    }
    return out;
}

bool isWord(const Token& t, const char* w) {
    return t.kind == Tok::Word && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
}

// Index of the next token that is not blank, or size().
size_t nextSolid(const std::vector<Token>& t, size_t i) {
    while (i < t.size() && t[i].kind == Tok::Space)
        ++i;
    return i;
}

} // namespace

QString rewrite(const QString& statement) {
    std::vector<Token> t = tokenize(statement);

    // Bare true/false are the boolean constants.
    for (Token& tok : t) {
        if (isWord(tok, "true"))
            tok = {Tok::Number, QStringLiteral("1")};
        else if (isWord(tok, "false"))
            tok = {Tok::Number, QStringLiteral("0")};
    }

    // "delete * from": the star goes.
    for (size_t i = 0; i < t.size(); ++i) {
        // The word may appear anywhere, not only at the start; the star is dropped only when
        // "from" follows it.
        if (!isWord(t[i], "delete"))
            continue;
        const size_t star = nextSolid(t, i + 1);
        if (star < t.size() && t[star].kind == Tok::Punct && t[star].text == u'*') {
            const size_t from = nextSolid(t, star + 1);
            if (from < t.size() && isWord(t[from], "from")) {
                t[star].text.clear();
                if (star + 1 < from)
                    t[star + 1].text.clear(); // the blank after the star
            }
        }
    }

    // "select [distinct] top N": the limit goes at the end of that select,
    // before the parenthesis that closes it or the final ";".
    std::vector<QString> limitAtDepth;               // pending limit per parenthesis depth
    // Limits are emitted as " limit N" before the token at the recorded index, after all edits are
    // done.
    std::vector<std::pair<size_t, QString>> inserts; // insert before token index
    int depth = 0;
    auto pending = [&](int d) -> QString& {
        if (limitAtDepth.size() <= size_t(d))
            limitAtDepth.resize(size_t(d) + 1);
        return limitAtDepth[size_t(d)];
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        if (tok.kind == Tok::Punct && tok.text == u'(') {
            ++depth;
            // Each opening parenthesis starts a fresh limit for its depth, so a "top" in a
            // subquery lands before that subquery's closing parenthesis.
            pending(depth).clear();
        } else if (tok.kind == Tok::Punct && tok.text == u')') {
            if (!pending(depth).isEmpty())
                inserts.push_back({i, pending(depth)});
            pending(depth).clear();
            // A closing parenthesis without an opening one leaves depth at 0 instead of going
            // negative.
            if (depth > 0)
                --depth;
        } else if (isWord(tok, "select")) {
            size_t j = nextSolid(t, i + 1);
            if (j < t.size() &&
                (isWord(t[j], "distinct") || isWord(t[j], "distinctrow") || isWord(t[j], "all"))) {
                if (isWord(t[j], "distinctrow"))
                    t[j].text = QStringLiteral("distinct");
                j = nextSolid(t, j + 1);
            }
            if (j < t.size() && isWord(t[j], "top")) {
                const size_t num = nextSolid(t, j + 1);
                // Only a Number token after "top" is taken; anything else leaves "top" in the text
                // as it was.
                if (num < t.size() && t[num].kind == Tok::Number) {
                    pending(depth) = t[num].text;
                    for (size_t k = j; k <= num; ++k)
                        t[k].text.clear();
                    // Drop the blank after the number too, so no double space is left.
                    if (num + 1 < t.size() && t[num + 1].kind == Tok::Space)
                        t[num + 1].text.clear();
                }
            }
        }
    }
    // Example: "select top 5 a from (select top 2 b from t)" becomes "select a from (select b from
    // t limit 2) limit 5".
    if (!pending(0).isEmpty()) {
        // At the end, before a final ";" and trailing blanks.
        size_t end = t.size();
        while (end > 0 && (t[end - 1].kind == Tok::Space ||
                           (t[end - 1].kind == Tok::Punct && t[end - 1].text == u';')))
            --end;
        inserts.push_back({end, pending(0)});
    }

    QString out;
    out.reserve(statement.size() + 16);
    size_t next = 0;
    std::sort(inserts.begin(), inserts.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Runs to t.size() inclusive so a limit recorded at the end position is still written.
    for (size_t i = 0; i <= t.size(); ++i) {
        while (next < inserts.size() && inserts[next].first == i) {
            out += QStringLiteral(" limit ") + inserts[next].second;
            ++next;
        }
        if (i < t.size())
            out += t[i].text;
    }
    return out;
}

QString singleTableSelect(const QString& sql, QString* withRowid) {
    std::vector<Token> t;
    try {
        // A statement that cannot be tokenized is simply not a single-table select: no error
        // reaches the caller.
        t = tokenize(sql);
    } catch (const Error&) {
        return QString();
    }
    // Indices of the non-blank tokens, so the shape checks below skip spacing.
    std::vector<size_t> solid;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].kind != Tok::Space)
            solid.push_back(i);
    while (!solid.empty() && t[solid.back()].kind == Tok::Punct && t[solid.back()].text == u';')
        solid.pop_back();
    // At least "select", a column, "from" and a table must be present.
    if (solid.size() < 4 || !isWord(t[solid[0]], "select"))
        return QString();
    const Token& second = t[solid[1]];
    if (isWord(second, "distinct") || isWord(second, "distinctrow") || isWord(second, "all"))
        return QString();
    // Any of these words anywhere after "select", including a nested select, refuses the
    // statement.
    static const char* const refused[] = {"group",  "having", "union",  "join", "intersect",
                                          "except", "select", "window", "over"};
    static const char* const aggregates[] = {"count", "sum",   "min",         "max",
                                             "avg",   "total", "group_concat"};
    int depth = 0;
    size_t fromAt = 0;
    for (size_t k = 1; k < solid.size(); ++k) {
        const Token& tok = t[solid[k]];
        if (tok.kind == Tok::Punct && tok.text == u'(') {
            ++depth;
            continue;
        }
        if (tok.kind == Tok::Punct && tok.text == u')') {
            --depth;
            continue;
        }
        for (const char* w : refused)
            if (isWord(tok, w))
                return QString();
        // An aggregate is refused only when it is called (a "(" follows) and only before the
        // top-level "from", i.e. in the column list.
        if (fromAt == 0 && tok.kind == Tok::Word && k + 1 < solid.size() &&
            t[solid[k + 1]].kind == Tok::Punct && t[solid[k + 1]].text == u'(')
            for (const char* w : aggregates)
                if (isWord(tok, w))
                    return QString();
        // A "from" inside parentheses does not count; the first one at depth 0 marks where the
        // table name follows.
        if (depth == 0 && fromAt == 0 && isWord(tok, "from"))
            fromAt = k;
    }
    if (fromAt == 0 || fromAt + 1 >= solid.size())
        return QString();
    const Token& table = t[solid[fromAt + 1]];
    if (table.kind != Tok::Word && table.kind != Tok::Bracket)
        return QString();
    // Nothing after the table, or a where, order or limit clause, is accepted; any other token
    // refuses.
    if (fromAt + 2 < solid.size()) {
        const Token& after = t[solid[fromAt + 2]];
        if (!isWord(after, "where") && !isWord(after, "order") && !isWord(after, "limit"))
            return QString(); // an alias, a join by comma, or something unknown
    }
    QString name = table.text;
    if (table.kind == Tok::Bracket)
        name = name.mid(1, name.size() - 2).replace(QStringLiteral("``"), QStringLiteral("`"));
    if (withRowid) {
        QString out;
        for (size_t i = 0; i < t.size(); ++i) {
            out += t[i].text;
            // The rowid column goes right after the "select" token. Example: "select a from t"
            // gives "select rowid AS __rowid__, a from t".
            if (i == solid[0])
                out += QStringLiteral(" rowid AS __rowid__,");
        }
        *withRowid = out;
    }
    return name;
}

} // namespace riapertura::jetsql
