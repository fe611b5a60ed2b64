/*
 * Writes and reads back a database's fingerprint file. record lists the connection's tables, takes
 * each one's print and writes the text whole to a path built from the database's folder and the
 * year. recorded reads that file, parses it strictly and accepts it only when the company and year
 * it names are the ones asked for. The text is a header, three key lines, one line per table and a
 * closing "fine"; any deviation makes parse return nothing.
 */
#include "archive/Fingerprint.h"

#include "base/WinPath.h"
#include "files/Folders.h"

#include <QFile>

#include <algorithm>

namespace riapertura::fingerprint {

namespace {

const QByteArray kHeader = QByteArrayLiteral("riapertura impronta 1");

// The folder keeps its final separator, "D:\a\dati.mdb" giving "D:\a\", so filePath glues the name
// straight on; with no separator both indexes are -1 and the folder is empty.
QString folderOf(const QString& windowsPath) {
    const qsizetype cut =
        std::max(windowsPath.lastIndexOf(u'\\'), windowsPath.lastIndexOf(u'/')) + 1;
    return windowsPath.left(cut);
}

QByteArray text(const Print& print) {
    QByteArray out = kHeader + '\n';
    out += "azienda " + print.company.toUtf8() + '\n';
    out += "esercizio " + print.year.toUtf8() + '\n';
    out += "tabelle " + QByteArray::number(qsizetype(print.tables.size())) + '\n';
    // The name last: it may hold blanks.
    for (const db::TablePrint& t : print.tables)
        out += QByteArray::number(t.rows) + ' ' + t.hash.toHex() + ' ' + t.table.toUtf8() + '\n';
    out += "fine\n";
    return out;
}

std::optional<Print> parse(const QByteArray& content) {
    QList<QByteArray> lines = content.split('\n');
    // What follows the last line's end.
    if (lines.isEmpty() || !lines.last().isEmpty())
        return std::nullopt;
    lines.removeLast();
    // Five lines at the least: the header, the three key lines and "fine", for a database with no
    // tables.
    if (lines.size() < 5 || lines[0] != kHeader || lines.last() != "fine")
        return std::nullopt;
    Print print;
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
    // The declared count must equal the table lines between "tabelle" and "fine": seven lines hold
    // 7 - 5 = 2 tables.
    if (!ok || n != lines.size() - 5)
        return std::nullopt;
    print.company = *company;
    print.year = *year;
    for (qsizetype i = 4; i < lines.size() - 1; ++i) {
        const QByteArray& line = lines[i];
        const qsizetype a = line.indexOf(' ');
        // Only the first two blanks split the line, so a table name with blanks keeps them.
        const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
        if (b < 0)
            return std::nullopt;
        db::TablePrint t;
        t.rows = line.left(a).toLongLong(&ok);
        t.hash = QByteArray::fromHex(line.mid(a + 1, b - a - 1));
        t.table = QString::fromUtf8(line.mid(b + 1));
        if (!ok || t.hash.size() != qsizetype(db::kTableHashBytes) || t.table.isEmpty())
            return std::nullopt;
        print.tables.push_back(std::move(t));
    }
    return print;
}

} // namespace

QString filePath(const QString& databasePath, const QString& year) {
    return folderOf(databasePath) + QStringLiteral(".riapertura-impronta-") + year;
}

void record(db::Connection& connection, const QString& databasePath, const QString& company,
            const QString& year) {
    Print print{company, year, {}};
    for (const QString& table : tables(connection))
        print.tables.push_back(tablePrint(connection, table));
    fs::WriteFileWhole(filePath(databasePath, year), text(print));
}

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
