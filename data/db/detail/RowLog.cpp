/*
 * Keeps row records as bytes: beginRow writes a header, value() appends one typed value, and
 * endRow counts the row and may move the buffer to a temporary file. Calls must come as beginRow,
 * then exactly `columns` value() calls (none for an absent row), then endRow. forEach reads back
 * the file's chunks in order, then the buffer, and decodes each record with visitChunk. bindValues
 * decodes a record's values into statement parameters. The memory bound and the folder are
 * file-wide statics, so every RowLog shares them.
 */
#include "db/detail/RowLog.h"

#include "base/Error.h"

#include <QDir>
#include <QTemporaryFile>
#include <sqlite3.h>

#include <cstring>

namespace riapertura::db {

namespace {

// Shared by every log: setLimits changes it for all of them, including logs already filling.
long long memoryBound = 8 * 1024 * 1024;
QString spillFolder;

// Raw host-order bytes. The log is read back only by this process, so byte order never changes
// between write and read.
template <class T> void put(QByteArray& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T> T take(const char*& p) {
    T v;
    // memcpy, not a cast: records are packed, so values sit at unaligned offsets.
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// Moves past one encoded value.
void skipValue(const char*& p) {
    // Value layout: one type byte, then 8 bytes for an integer or float, a qint32 length and the
    // bytes for text or blob, and nothing for null. For example, text "abc" takes 1+4+3 = 8 bytes.
    switch (take<quint8>(p)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        p += 8;
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        p += take<qint32>(p);
        break;
    default:
        break;
    }
}

// `action`: what could not be done to the file, as a verb ("creare", "scrivere", "leggere").
Error fileError(const QTemporaryFile* file, const QString& action) {
    const QString name = file->fileName().isEmpty() ? file->fileTemplate() : file->fileName();
    return Error(err::DiskIo, QStringLiteral("Impossibile %1 il registro per l'annullamento di una "
                                             "transazione: %2 (%3)")
                                  .arg(action, name, file->errorString()));
}

// Walks the records of one chunk.
void visitChunk(const char* p, const char* end, const QStringList& tables,
                const std::function<void(const RowLog::Row&)>& visit) {
    while (p < end) {
        RowLog::Row row;
        // The pointer goes into tables_, and values points into the chunk being read, so a Row is
        // valid only during its visit call.
        row.table = &tables[take<qint32>(p)];
        row.rowid = take<qint64>(p);
        row.present = take<quint8>(p) != 0;
        row.columns = take<qint32>(p);
        row.values = p;
        for (int i = 0; i < row.columns; ++i)
            skipValue(p);
        visit(row);
    }
}

} // namespace

RowLog::RowLog() = default;
RowLog::~RowLog() = default;
RowLog::RowLog(RowLog&&) noexcept = default;
RowLog& RowLog::operator=(RowLog&&) noexcept = default;

void RowLog::setLimits(long long memoryBytes, const QString& folder) {
    memoryBound = memoryBytes;
    spillFolder = folder;
}

void RowLog::beginRow(const QString& table, long long rowid, bool present, int columns) {
    auto it = tableIndex_.constFind(table);
    if (it == tableIndex_.cend()) {
        it = tableIndex_.insert(table, int(tables_.size()));
        tables_ << table;
    }
    // Header of 4+8+1+4 = 17 bytes. An absent row stores 0 columns, whatever `columns` says, so
    // readers skip no values.
    put<qint32>(buffer_, *it);
    put<qint64>(buffer_, rowid);
    put<quint8>(buffer_, present ? 1 : 0);
    put<qint32>(buffer_, present ? columns : 0);
}

void RowLog::value(sqlite3_value* v) {
    // A null pointer is recorded as SQL NULL.
    const int type = v ? sqlite3_value_type(v) : SQLITE_NULL;
    put<quint8>(buffer_, quint8(type));
    switch (type) {
    case SQLITE_INTEGER:
        put<qint64>(buffer_, sqlite3_value_int64(v));
        break;
    case SQLITE_FLOAT:
        put<double>(buffer_, sqlite3_value_double(v));
        break;
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
        // Asked after sqlite3_value_text, so the count is of the UTF-8 form just returned, without
        // terminator.
        const int bytes = sqlite3_value_bytes(v);
        put<qint32>(buffer_, bytes);
        buffer_.append(text, bytes);
        break;
    }
    case SQLITE_BLOB: {
        const int bytes = sqlite3_value_bytes(v);
        put<qint32>(buffer_, bytes);
        if (bytes > 0)
            buffer_.append(static_cast<const char*>(sqlite3_value_blob(v)), bytes);
        break;
    }
    default:
        break;
    }
}

void RowLog::endRow() {

    ++rows_;
    // Spilling only at a row's end keeps each chunk to whole records, so visitChunk never meets a
    // split one.
    if (buffer_.size() >= memoryBound)
        spill();
}

void RowLog::spill() {
    if (!file_) {
        const QString folder = spillFolder.isEmpty() ? QDir::tempPath() : spillFolder;
        auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/riapertura-undo"));
        if (!file->open())
            throw fileError(file.get(), QStringLiteral("creare"));
        file_ = std::move(file);
    }
    // forEach moves the file position when it reads, so each write first goes back to the end.
    if (!file_->seek(file_->size()) || file_->write(buffer_) != buffer_.size())
        throw fileError(file_.get(), QStringLiteral("scrivere"));
    chunks_.push_back(buffer_.size());
    buffer_.resize(0); // keeps its capacity for the next chunk
}

void RowLog::append(const RowLog& other) {
    other.forEach([&](const Row& row) {
        // beginRow maps the table name to this log's own index; the other log's index would be
        // wrong here.
        beginRow(*row.table, row.rowid, row.present, row.columns);
        const char* p = row.values;
        for (int i = 0; i < row.columns; ++i)
            skipValue(p);
        // The encoded values are copied as bytes, without decoding.
        buffer_.append(row.values, p - row.values);
        endRow();
    });
}

void RowLog::forEach(const std::function<void(const Row&)>& visit) const {
    if (file_) {
        if (!file_->seek(0))
            throw fileError(file_.get(), QStringLiteral("leggere"));
        QByteArray chunk;
        // Reading one chunk at a time keeps memory to about one chunk; file first, then buffer,
        // keeps the recorded order.
        for (long long size : chunks_) {
            chunk.resize(size);
            if (file_->read(chunk.data(), size) != size)
                throw fileError(file_.get(), QStringLiteral("leggere"));
            visitChunk(chunk.constData(), chunk.constData() + chunk.size(), tables_, visit);
        }
    }
    visitChunk(buffer_.constData(), buffer_.constData() + buffer_.size(), tables_, visit);
}

void RowLog::bindValues(sqlite3_stmt* stmt, int first, const Row& row, int count) {
    const char* p = row.values;
    // Binds min(columns, count) values; parameters past that are left as they were.
    for (int i = 0; i < row.columns && i < count; ++i) {
        const int index = first + i;
        switch (take<quint8>(p)) {
        case SQLITE_INTEGER:
            sqlite3_bind_int64(stmt, index, take<qint64>(p));
            break;
        case SQLITE_FLOAT:
            sqlite3_bind_double(stmt, index, take<double>(p));
            break;
        case SQLITE_TEXT: {
            const qint32 bytes = take<qint32>(p);
            // SQLITE_TRANSIENT makes the engine copy, since p points into a chunk that is reused
            // for the next one.
            sqlite3_bind_text(stmt, index, p, bytes, SQLITE_TRANSIENT);
            p += bytes;
            break;
        }
        case SQLITE_BLOB: {
            const qint32 bytes = take<qint32>(p);
            // An empty blob stays a blob, not a null.
            if (bytes == 0)
                sqlite3_bind_zeroblob(stmt, index, 0);
            else
                sqlite3_bind_blob(stmt, index, p, bytes, SQLITE_TRANSIENT);
            p += bytes;
            break;
        }
        default:
            sqlite3_bind_null(stmt, index);
            break;
        }
    }
}

} // namespace riapertura::db
