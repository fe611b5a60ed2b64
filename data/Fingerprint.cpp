/*
 * Records and checks a fingerprint of an SQLite database: for each user table, its row count and a
 * 32-byte generic hash of the column names and of the values rowsInOrder yields, each with its
 * storage type. record lists the tables in name order, hashes each one with a Hasher in
 * tablePrint, and writes the result as line-based text in the database's folder. recorded reads
 * that file back through parse, which accepts only the layout text writes, and returns it only
 * when its company and year match the ones asked for. libsodium is readied in record before any
 * hashing.
 */
#include "Fingerprint.h"

#include "DbEngine.h"
#include "Error.h"
#include "Folders.h"
#include "Progress.h"
#include "SharedFile.h"
#include "WinPath.h"
#include "Workgroup.h"

#include <QFile>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace riapertura::fingerprint {

using namespace db::detail;

namespace {

// Output length of each table hash; parse rejects any stored hash that does not decode to exactly
// this many bytes.
constexpr std::size_t kHashBytes = 32;
// First line of the fingerprint file; parse refuses content whose first line differs from it in
// any byte.
const QByteArray kHeader = QByteArrayLiteral("riapertura impronta 1");

// Values reach the hash through a buffer: one call per value would cost more
// than the hashing itself on tables of millions of rows.
class Hasher {
public:
    // Unkeyed hash state with a 32-byte output; values are appended to buffer_ and reach the state
    // only on flush.
    Hasher() { crypto_generichash_init(&state_, nullptr, 0, kHashBytes); }
    void byte(unsigned char b) { buffer_.push_back(char(b)); }
    // Eight bytes, least significant first, whatever the host byte order: 1 goes in as 01 00 00 00
    // 00 00 00 00.
    void integer(qint64 v) {
        for (int i = 0; i < 8; ++i)
            byte(static_cast<unsigned char>(quint64(v) >> (8 * i)));
    }
    // Length first, then the bytes, so consecutive values cannot run together: "ab","c" and
    // "a","bc" hash differently.
    void bytes(const void* p, int n) {
        integer(n);
        buffer_.append(static_cast<const char*>(p), size_t(n));
    }
    // Called after each row, it flushes once the buffer reaches 65536 bytes; where the buffer is
    // cut does not change the digest, since the hash sees one continuous stream.
    void rowDone() {
        if (buffer_.size() >= (1u << 16))
            flush();
    }
    // Flushes what is left and ends the hash; tablePrint calls it once, after the last row.
    QByteArray final() {
        flush();
        QByteArray out(int(kHashBytes), 0);
        crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(out.data()), kHashBytes);
        return out;
    }

private:
    void flush() {
        crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(buffer_.data()),
                                  buffer_.size());
        buffer_.clear();
    }
    crypto_generichash_state state_;
    std::string buffer_;
};

// Everything up to and including the last backslash or slash: C:\dati\dati.mdb gives C:\dati\, and
// a path with neither gives an empty string, since -1 + 1 is 0.
QString folderOf(const QString& windowsPath) {
    const qsizetype cut =
        std::max(windowsPath.lastIndexOf(u'\\'), windowsPath.lastIndexOf(u'/')) + 1;
    return windowsPath.left(cut);
}

// Lays out header, company, year, table count, one line per table with rows, hex hash and name,
// then "fine"; every line ends with a newline, which parse requires.
QByteArray text(const Print& print) {
    QByteArray out = kHeader + '\n';
    out += "azienda " + print.company.toUtf8() + '\n';
    out += "esercizio " + print.year.toUtf8() + '\n';
    out += "tabelle " + QByteArray::number(qsizetype(print.tables.size())) + '\n';
    // The name last: it may hold blanks.
    for (const TablePrint& t : print.tables)
        out += QByteArray::number(t.rows) + ' ' + t.hash.toHex() + ' ' + t.table.toUtf8() + '\n';
    out += "fine\n";
    return out;
}

// Gives nothing for any departure from text's layout: no final newline, a wrong header or last
// line, a key out of place, a count that disagrees with the table lines, or a table line without
// two spaces, with a bad row number, a hash of the wrong size or an empty name.
std::optional<Print> parse(const QByteArray& content) {
    QList<QByteArray> lines = content.split('\n');
    // What follows the last line's end.
    if (lines.isEmpty() || !lines.last().isEmpty())
        return std::nullopt;
    lines.removeLast();
    // Five lines are the header, the three keyed lines and "fine": a print of no tables.
    if (lines.size() < 5 || lines[0] != kHeader || lines.last() != "fine")
        return std::nullopt;
    Print print;
    // Strips "key " from the start of a line; the rest, possibly empty, is the value.
    const auto value = [](const QByteArray& line, const QByteArray& key) -> std::optional<QString> {
        if (!line.startsWith(key + ' '))
            return std::nullopt;
        return QString::fromUtf8(line.mid(key.size() + 1));
    };
    const std::optional<QString> company = value(lines[1], "azienda");
    const std::optional<QString> year = value(lines[2], "esercizio");
    const std::optional<QString> count = value(lines[3], "tabelle");
    if (!company || !year || !count)
        return std::nullopt;
    bool ok = false;
    const long long n = count->toLongLong(&ok);
    // With n tables the content has n + 5 lines, so a count of 2 needs exactly 7.
    if (!ok || n != lines.size() - 5)
        return std::nullopt;
    print.company = *company;
    print.year = *year;
    for (qsizetype i = 4; i < lines.size() - 1; ++i) {
        const QByteArray& line = lines[i];
        // Splits at the first two spaces only, so blanks in the name survive: "12 <hex> MOV MAG"
        // gives 12, the hash and "MOV MAG".
        const qsizetype a = line.indexOf(' ');
        const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
        if (b < 0)
            return std::nullopt;
        TablePrint t;
        t.rows = line.left(a).toLongLong(&ok);
        t.hash = QByteArray::fromHex(line.mid(a + 1, b - a - 1));
        t.table = QString::fromUtf8(line.mid(b + 1));
        if (!ok || t.hash.size() != qsizetype(kHashBytes) || t.table.isEmpty())
            return std::nullopt;
        print.tables.push_back(std::move(t));
    }
    return print;
}

} // namespace

// Names of the user tables, sorted by name; those starting with "sqlite_" are skipped. Any step
// result other than a row or the end goes to fail.
QStringList tables(db::Connection& connection) {
    sqlite3* db = connection.file().db;
    Stmt s = prepare(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND "
                                        "substr(name,1,7)<>'sqlite_' ORDER BY name"));
    QStringList names;
    for (;;) {
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE)
            return names;
        if (rc != SQLITE_ROW)
            fail(db, rc);
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)),
                                   sqlite3_column_bytes(s.get(), 0));
    }
}

// Row count of one table, its name passed through quoteName.
long long rows(db::Connection& connection, const QString& table) {
    sqlite3* db = connection.file().db;
    Stmt s = prepare(db, QStringLiteral("SELECT count(*) FROM %1").arg(quoteName(table)));
    int rc = SQLITE_OK;
    // A count of a whole table is one step of the engine: a front end takes its events meanwhile.
    progress::whileWorking([&] { rc = sqlite3_step(s.get()); });
    if (rc != SQLITE_ROW)
        fail(db, rc);
    return sqlite3_column_int64(s.get(), 0);
}

// The column count and names go in first, so a renamed or added column changes the hash even in an
// empty table; then each row in the order rowsInOrder gives, counted as it goes.
TablePrint tablePrint(db::Connection& connection, const QString& table) {
    sqlite3* db = connection.file().db;
    Stmt s = rowsInOrder(db, table);
    TablePrint print;
    print.table = table;
    Hasher h;
    const int n = sqlite3_column_count(s.get());
    h.integer(n);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(s.get(), i);
        h.bytes(name, int(std::strlen(name)));
    }
    progress::whileWorking([&] {
        for (;;) {
            const int rc = sqlite3_step(s.get());
            if (rc == SQLITE_DONE)
                return;
            if (rc != SQLITE_ROW)
                fail(db, rc);
            ++print.rows;
            for (int i = 0; i < n; ++i) {
                // The storage type precedes each value, so integer 1, real 1.0, text "1" and NULL
                // all hash differently.
                const int type = sqlite3_column_type(s.get(), i);
                h.byte(static_cast<unsigned char>(type));
                switch (type) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                    h.integer(sqlite3_column_int64(s.get(), i));
                    break;
                // The real's exact bit pattern, so values that compare equal but differ in bits,
                // such as 0.0 and -0.0, hash differently.
                case SQLITE_FLOAT: {
                    const double d = sqlite3_column_double(s.get(), i);
                    qint64 bits = 0;
                    std::memcpy(&bits, &d, sizeof bits);
                    h.integer(bits);
                    break;
                }
                // Text and blobs alike: the raw bytes with their length.
                default:
                    h.bytes(sqlite3_column_blob(s.get(), i), sqlite3_column_bytes(s.get(), i));
                }
            }
            h.rowDone();
        }
    });
    print.hash = h.final();
    return print;
}

// One file per year in the database's folder: for year Y beside ...\dati.mdb it is
// ...\.riapertura-impronta-Y.
QString filePath(const QString& databasePath, const QString& year) {
    return folderOf(databasePath) + QStringLiteral(".riapertura-impronta-") + year;
}

// libsodium is readied before any Hasher runs; the tables come sorted, so the same content gives
// the same file.
void record(db::Connection& connection, const QString& databasePath, const QString& company,
            const QString& year) {
    workgroup::initSodium();
    Print print{company, year, {}};
    for (const QString& table : tables(connection))
        print.tables.push_back(tablePrint(connection, table));
    fs::WriteFileWhole(filePath(databasePath, year), text(print));
}

// Nothing when the file cannot be opened or parsed, or when it names another company or year than
// the ones asked for.
std::optional<Print> recorded(const QString& databasePath, const QString& company,
                              const QString& year) {
    QFile file(winpath::toHost(filePath(databasePath, year)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<Print> print = parse(file.readAll());
    if (!print || print->company != company || print->year != year)
        return std::nullopt;
    return print;
}

} // namespace riapertura::fingerprint
