/*
 * Provides the shared test fixtures. TempPrefix points RIAPERTURA_PREFIX at its own temporary
 * folder, writes the credentials and can copy one cached workgroup file to three Windows paths,
 * each mapped to a host path by winpath::toHost. The SQLite helpers open a database at a mapped
 * path and either run a script or collect the first column of each row. They report failures
 * through non-fatal gtest failures and return empty results. TestForm records every message box
 * and answers from a queue or with a default, and Streams reads back its temporary files.
 */
#include "TestEnv.h"

#include <filesystem>

#include "access/Settings.h"
#include "access/Workgroup.h"
#include "archive/Archive.h"
#include "base/WinPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace riapertura::test {

TempPrefix::TempPrefix(bool withWorkgroups) {
    // The flag is kept apart from the value so the destructor can tell an unset variable from an
    // empty one.
    hadPrevious_ = qEnvironmentVariableIsSet("RIAPERTURA_PREFIX");
    previous_ = qgetenv("RIAPERTURA_PREFIX");
    qputenv("RIAPERTURA_PREFIX", dir_.path().toLocal8Bit());
    settings::writeCredentials({kUser, kPassword});
    if (withWorkgroups) {
        // The slow password hash is paid once per process: later prefixes copy the first file.
        static QTemporaryDir templateDir;
        // The static folder lives until the process exits, so only the first TempPrefix with
        // workgroups finds no template and pays for setAccount.
        const QString templateFile = templateDir.path() + QStringLiteral("/System.mdw");
        if (!QFileInfo::exists(templateFile)) {
            QDir().mkpath(QFileInfo(host(archive::kSystemWorkgroup)).absolutePath());
            workgroup::setAccount(archive::kSystemWorkgroup, kUser, kPassword);
            // The template is a copy of the system workgroup from the first prefix; every later
            // prefix gets it only by copying.
            QFile::copy(host(archive::kSystemWorkgroup), templateFile);
        }
        for (const QString& wg :
             {archive::kSystemWorkgroup, kWorkgroup,
              QStringLiteral("c:\\Programmi\\Tecnar\\Dati\\system\\System.mdw")}) {
            QDir().mkpath(QFileInfo(host(wg)).absolutePath());
            // QFile::copy does not overwrite, so this relies on the prefix folder being new and
            // empty.
            QFile::copy(templateFile, host(wg));
        }
    }
}

TempPrefix::~TempPrefix() {
    // Removed by bytes: names that are not UTF-8 would stop Qt's removal.
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), ignored);
    if (hadPrevious_)
        qputenv("RIAPERTURA_PREFIX", previous_);
    else
        qunsetenv("RIAPERTURA_PREFIX");
}

QString TempPrefix::host(const QString& windowsPath) {
    return winpath::toHost(windowsPath);
}

void TempPrefix::mkpath(const QString& windowsPath) {
    QDir().mkpath(host(windowsPath));
}

void TempPrefix::writeFile(const QString& windowsPath, const QByteArray& content) {
    const QString path = host(windowsPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE returns from this void function on failure, so nothing is written and the test
    // is marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

QByteArray TempPrefix::readFile(const QString& windowsPath) {
    QFile f(host(windowsPath));
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

namespace {
// Only create mode makes folders and opens read-write. Queries open read-only, so they can never
// create a missing database. A failed open still closes the handle that SQLite may have allocated
// and returns null.
sqlite3* openRaw(const QString& windowsPath, bool create) {
    const QString path = winpath::toHost(windowsPath);
    if (create)
        QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* db = nullptr;
    const int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Maps SQLite's storage class to a QVariant; text and blobs both fall to the default branch and
// are decoded as UTF-8.
QVariant columnValue(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, i));
    case SQLITE_NULL:
        return QVariant();
    default:
        return QVariant(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
    }
}
} // namespace

void execSql(const QString& windowsPath, const QString& script) {
    sqlite3* db = openRaw(windowsPath, true);
    if (!db)
        return;
    char* msg = nullptr;
    // sqlite3_exec runs the statements in order and stops at the first error; statements before it
    // stay applied.
    if (sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (msg ? msg : "") << "\n" << script.toStdString();
        sqlite3_free(msg);
    }
    sqlite3_close(db);
}

QVariantList column(const QString& windowsPath, const QString& query) {
    QVariantList out;
    sqlite3* db = openRaw(windowsPath, false);
    if (!db)
        return out;
    sqlite3_stmt* st = nullptr;
    // A length of -1 reads up to the terminator, and only the first statement of the query is
    // prepared.
    if (sqlite3_prepare_v2(db, query.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "query failed: " << sqlite3_errmsg(db) << "\n" << query.toStdString();
    } else {
        // The loop ends on SQLITE_DONE or on any step error alike, keeping the rows already read.
        while (sqlite3_step(st) == SQLITE_ROW)
            out << columnValue(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QVariant scalar(const QString& windowsPath, const QString& query) {
    const QVariantList values = column(windowsPath, query);
    // Both an empty result and an SQL NULL in the first row give a null QVariant.
    return values.isEmpty() ? QVariant() : values.front();
}

MsgAnswer TestForm::MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                           const QString& title) {
    // The box is recorded before answering, so queued and default answers alike leave a trace.
    boxes.push_back(Box{text, buttons, icon, title});
    if (!answers.empty()) {
        const MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    // With an empty queue: YesNoDefaultNo gives No, YesNo gives Yes, and any other button set
    // gives Ok.
    if (buttons == MsgButtons::YesNoDefaultNo)
        return MsgAnswer::No;
    return buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
}

QDateTime aDayOfTheNewYear() {
    // For a new year N this gives 10 February of N at 08:30; a non-numeric year would become year
    // 0 through toInt.
    return QDateTime(QDate(archive::newYear().toInt(), 2, 10), QTime(8, 30));
}

Streams::~Streams() {
    // tmpfile can return null, so each stream is closed only when it was opened.
    for (std::FILE* f : {out, err, in})
        if (f)
            std::fclose(f);
}

QString Streams::read(std::FILE* f) {
    // Flushing first makes buffered writes visible; rewinding reads from the start, and afterwards
    // the position is at the end.
    std::fflush(f);
    std::rewind(f);
    QByteArray all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, qsizetype(n));
    return QString::fromUtf8(all);
}

} // namespace riapertura::test
