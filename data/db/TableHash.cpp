/*
 * Lists a database's tables, counts a table's rows, and fingerprints a table by feeding its column
 * names and every row's typed values into libsodium's generic hash (BLAKE2b) through a buffering
 * Hasher. tablePrint hashes the column count and names first. It then hashes each row column by
 * column as a type code followed by the value, so integer 1 and text "1" give different hashes.
 * Long engine steps run inside progress::whileWorking.
 */
#include "db/TableHash.h"

#include "access/Sodium.h"
#include "base/Progress.h"
#include "db/detail/DbEngine.h"
#include "db/detail/SharedFile.h"

#include <sodium.h>

#include <cstring>
#include <string>

namespace riapertura::db {

using namespace detail;

namespace {

// Values reach the hash through a buffer: one call per value would cost more
// than the hashing itself on tables of millions of rows.
class Hasher {
public:
    // Keyless state with a kTableHashBytes output; final() must ask for the same length.
    Hasher() { crypto_generichash_init(&state_, nullptr, 0, kTableHashBytes); }
    void byte(unsigned char b) { buffer_.push_back(char(b)); }
    // Eight little-endian bytes whatever the host's order: 1 feeds 01 00 00 00 00 00 00 00.
    void integer(qint64 v) {
        for (int i = 0; i < 8; ++i)
            byte(static_cast<unsigned char>(quint64(v) >> (8 * i)));
    }
    // The length prefix keeps neighbouring values apart: "ab","c" and "a","bc" feed different
    // bytes.
    void bytes(const void* p, int n) {
        integer(n);
        buffer_.append(static_cast<const char*>(p), size_t(n));
    }
    void rowDone() {
        // The buffer is flushed only at a row's end, once it holds at least 65536 bytes, so one
        // large value can push it well past that.
        if (buffer_.size() >= (1u << 16))
            flush();
    }
    // The libsodium state is spent by final, so each Hasher yields one hash.
    QByteArray final() {
        flush();
        QByteArray out(int(kTableHashBytes), 0);
        crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(out.data()),
                                 kTableHashBytes);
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

} // namespace

QStringList tables(Connection& connection) {
    sqlite3* db = connection.file().handle();
    // The name filter drops the engine's own tables, and ORDER BY gives the sorted list.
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

long long rows(Connection& connection, const QString& table) {
    sqlite3* db = connection.file().handle();
    // A table name cannot be bound as a parameter, so it is put into the SQL through quoteName.
    Stmt s = prepare(db, QStringLiteral("SELECT count(*) FROM %1").arg(quoteName(table)));
    int rc = SQLITE_OK;
    // A count of a whole table is one step of the engine: a front end takes its events meanwhile.
    progress::whileWorking([&] { rc = sqlite3_step(s.get()); });
    if (rc != SQLITE_ROW)
        fail(db, rc);
    return sqlite3_column_int64(s.get(), 0);
}

TablePrint tablePrint(Connection& connection, const QString& table) {
    workgroup::initSodium();
    sqlite3* db = connection.file().handle();
    // The statement's column names are hashed below, so renaming a column changes the hash even
    // when no value changes.
    Stmt s = rowsInOrder(db, table);
    TablePrint print;
    print.table = table;
    Hasher h;
    const int n = sqlite3_column_count(s.get());
    // The column count comes first, so tables whose names run together still hash apart.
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
            // Rows are counted in the same pass that hashes them.
            ++print.rows;
            for (int i = 0; i < n; ++i) {
                const int type = sqlite3_column_type(s.get(), i);
                // The type code before each value separates integer 5 from float 5.0 and a null
                // from an empty text.
                h.byte(static_cast<unsigned char>(type));
                switch (type) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                    h.integer(sqlite3_column_int64(s.get(), i));
                    break;
                case SQLITE_FLOAT: {
                    const double d = sqlite3_column_double(s.get(), i);
                    qint64 bits = 0;
                    // The raw bits of the double are hashed, so 0.0 and -0.0 give different
                    // hashes.
                    std::memcpy(&bits, &d, sizeof bits);
                    h.integer(bits);
                    break;
                }
                default:
                    // Text and blob values both arrive here as bytes with their length; their type
                    // codes keep them apart.
                    h.bytes(sqlite3_column_blob(s.get(), i), sqlite3_column_bytes(s.get(), i));
                }
            }
            h.rowDone();
        }
    });
    print.hash = h.final();
    return print;
}

} // namespace riapertura::db
