#pragma once
// Row images of one transaction on a shared file (the rows a guest changed,
// as they were; or the rows a committed guest left, as they are), kept as
// compact records: in memory up to a bound, then in a temporary file. A
// transaction that empties tables of millions of rows holds a few megabytes,
// whatever the tables' sizes.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

struct sqlite3_value;
struct sqlite3_stmt;
class QTemporaryFile;

namespace riapertura::db {

class RowLog {
public:
    RowLog();
    ~RowLog();
    RowLog(RowLog&&) noexcept;
    RowLog& operator=(RowLog&&) noexcept;
    RowLog(const RowLog&) = delete;
    RowLog& operator=(const RowLog&) = delete;

    // A row: `present` false records a row that is absent (to delete when
    // applied); otherwise `columns` values follow, added with value().
    void beginRow(const QString& table, long long rowid, bool present, int columns);
    void value(sqlite3_value* v);
    // Ends the row; moves the records to the temporary file past the bound
    // (throws Error when that file cannot be written).
    void endRow();
    // Appends another log's rows after this one's.
    void append(const RowLog& other);

    bool empty() const { return rows_ == 0; }

    // One record as read back.
    struct Row {
        const QString* table = nullptr;
        long long rowid = 0;
        bool present = false;
        int columns = 0;
        const char* values = nullptr; // encoded values, read by bindValues
    };
    // Every row, in the order recorded (throws Error when the file cannot be read).
    void forEach(const std::function<void(const Row&)>& visit) const;
    // Binds the first `count` values of a row to parameters first..first+count-1.
    static void bindValues(sqlite3_stmt* stmt, int first, const Row& row, int count);

    // Memory kept before records go to a file, and the folder of that file
    // (empty: the system's temporary folder). For tests and tuning.
    static void setLimits(long long memoryBytes, const QString& folder);

private:
    void spill();

    QStringList tables_;
    QHash<QString, int> tableIndex_;
    QByteArray buffer_;
    std::unique_ptr<QTemporaryFile> file_;
    std::vector<long long> chunks_; // sizes of the chunks in the file, in order
    long long rows_ = 0;
};

} // namespace riapertura::db
