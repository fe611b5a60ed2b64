#pragma once
// The layout of the product's databases, in SQLite's own dialect, as the
// management product keeps them: the tables of a company year database
// ("dati.mdb"), the document tables of the document types, the indexes, and
// the system database ("quorvamain.mdb").
//
// Declared types follow the layer's storage conventions: text columns are
// `TEXT(n) COLLATE NOCASE` (the length is the most the column holds), dates
// `DATETIME` (ISO text), booleans `BOOLEAN` (0/1), whole numbers `INTEGER`,
// amounts, quantities and stock `DOUBLE`. Every table is a plain rowid table.
// No column has a default: a new row leaves what it does not set null.
//
// The program itself never creates a table; these statements serve the sample
// installation and the tests.

#include <QString>
#include <QStringList>

namespace riapertura::archive {

// CREATE TABLE statements of a company year database: AZIENDE, ANAG_ART,
// MOV_MAG, MOV_CONT, MOV_IVA, MOV_PROVV, MOV_TRASP, SCADENZIARIO, CAUSALI,
// CONTATORI and the T_/C_ tables of documentTableNames().
QStringList companyTableStatements();

// The CREATE TABLE statement of one table of companyTableStatements() (empty when unknown).
QString tableStatement(const QString& table);

// CREATE INDEX statements of a company year database (run after bulk inserts).
QStringList companyIndexStatements();

// Tables, then indexes: the empty company year database.
QStringList companySchemaStatements();

// The same joined into one script ("stmt;\n stmt;\n ...") for sqlite3_exec.
QString companySchemaScript();

// CREATE TABLE statements of the two document tables of a document type:
// "T_{name}" (headers) and "C_{name}" (body lines).
QStringList documentTablesStatements(const QString& name);

// Names of the document types whose T_/C_ tables the company schema holds.
// Among them the four kept by the initialisation (exemptDocumentTables()).
const QStringList& documentTableNames();

// CREATE TABLE statement of the table `system` of the system database.
QString systemSchema();

} // namespace riapertura::archive
