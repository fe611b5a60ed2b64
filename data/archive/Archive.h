#pragma once
// The product's data tree, its fixed files and the tables and columns of a
// company year database, in the spellings the procedures use. Paths are
// Windows text glued as the procedures glue them: the data root normally ends
// in a backslash, a server root may not ("D:\x" + "dati" is "D:\xdati").

#include <QString>
#include <QStringList>

namespace riapertura::archive {

// The fiscal years, fixed at build time, as four digits.
QString oldYear();
QString newYear();

// "Azienda_{n}".
QString companyKey(int n);

// Fixed files of the product.
inline const QString kSystemDatabase =
    QStringLiteral("C:\\Programmi\\Quorva\\Dati\\system\\quorvamain.mdb");
inline const QString kSystemWorkgroup =
    QStringLiteral("c:\\programmi\\quorva\\dati\\system\\system.mdw");
inline const QString kLogFolder = QStringLiteral("c:\\programmi\\quorva\\dati\\tmp\\");
QString logFile(); // kLogFolder + "log_Riapertura_{new year}.txt"
inline const QString kProgramFiles86 = QStringLiteral("C:\\Program Files (x86)");

// Data tree below a data root.
QString dataFolder(const QString& root); // {root}dati
QString tmpFolder(const QString& root);  // {root}dati\Tmp\ .
QString safetyCopyFolder(const QString& root,
                         const QString& ddmmyyyy); // {root}Copia_dati_{ddmmyyyy}
QString oldYearDatabase(const QString& root,
                        int n);                    // {root}dati\esercizi\Azienda_{n}\{old}\dati.mdb
QString oldYearFolder(const QString& root, int n); // {root}dati\esercizi\Azienda_{n}\{old}
QString newYearFolder(const QString& root, int n); // {root}dati\Esercizi\Azienda_{n}\{new}
// {root}Dati\Esercizi\{key}\{year}\dati.mdb
QString yearDatabase(const QString& root, const QString& companyKey, const QString& year);

// Connection strings. The user and password come from the settings file.
QString connectionString(const QString& dataSource, const QString& workgroup);
QString systemConnectionString();

// Tables.
inline const QString MOV_MAG = QStringLiteral("MOV_MAG");
inline const QString ANAG_ART = QStringLiteral("ANAG_ART");
inline const QString CONTATORI = QStringLiteral("CONTATORI");
inline const QString MOV_CONT = QStringLiteral("MOV_CONT");
inline const QString MOV_IVA = QStringLiteral("MOV_IVA");
inline const QString MOV_PROVV = QStringLiteral("MOV_PROVV");
inline const QString MOV_TRASP = QStringLiteral("MOV_TRASP");
inline const QString SCADENZIARIO = QStringLiteral("SCADENZIARIO");
inline const QString CAUSALI = QStringLiteral("CAUSALI");
inline const QString AZIENDE = QStringLiteral("AZIENDE");

// Stock columns of depots 1 to 5 of ANAG_ART (index 1..5).
const QString& stockColumn(int depot);
// Depot code "01".."05".
QString depotCode(int depot);

// Document tables kept by the initialisation.
const QStringList& exemptDocumentTables();

// A document table of a document type: the prefix ("T_", "C_") and the type's
// table name. Blanks after the name would only end the statement, so they are
// not part of the name.
QString documentTable(const QString& prefix, const QString& name);

// Counter columns of CONTATORI reset by the initialisation, in order (Progr_10 excluded).
const QStringList& resetCounterColumns();

// A name quoted as an identifier: brackets, a closing bracket inside doubled.
QString quoteIdentifier(const QString& name);

// Leading and trailing blanks removed; other white space is kept.
QString trimBlanks(const QString& text);

// Article key: blanks trimmed, upper-cased, every single quote doubled.
QString articleKey(const QString& code);

// An article code as it is compared with a key: the product's engine ignores
// the case of every letter; a stored code is compared as stored (not trimmed).
// SQLite's NOCASE of the text columns folds A to Z only, so the phases match
// codes with this, in their own passes, not in a statement.
QString comparedCode(const QString& code);
// A key (UCase of a trimmed code) as it is compared, without the doubled quotes.
QString comparedKey(const QString& code);

} // namespace riapertura::archive
