#pragma once
// The fingerprint of a company year database: every table's row count and
// hash (db/TableHash.h), in the order of the tables' names.
//
// The run records it beside the new year database it has initialised, in a
// hidden file of its own, so that the next run can tell that database,
// untouched since, from one that holds work. The file names the company and
// the year it describes, and its name carries the year: next year's run copies
// this year's folder, hidden files included, and a fingerprint copied so never
// vouches for another database, nor replaces the one of the folder it lands in.
//
// Every failure is an Error.

#include "db/TableHash.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace riapertura::fingerprint {

struct Print {
    QString company; // "Azienda_{n}"
    QString year;    // four digits
    std::vector<db::TablePrint> tables;
};

// The file of a database's fingerprint: "{its folder}\.riapertura-impronta-{year}".
QString filePath(const QString& databasePath, const QString& year);

// Takes the fingerprint of every table of the database at `databasePath`, as
// the connection sees it now (uncommitted changes of the program's connections
// to that file included), and writes it whole beside the database.
void record(db::Connection& connection, const QString& databasePath, const QString& company,
            const QString& year);

// The fingerprint recorded beside the database for that company and year;
// nothing when there is none, or when the file is not a whole fingerprint of
// that company and year.
std::optional<Print> recorded(const QString& databasePath, const QString& company,
                              const QString& year);

} // namespace riapertura::fingerprint
