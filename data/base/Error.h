#pragma once
// The one error type of the program: a number and a description, as the
// database and folder services report them. Every failure of the data layer
// is thrown as an Error; phases trap it and show or pass it over by number.

#include <QString>
#include <exception>
#include <string>

namespace riapertura {

// Error numbers. -2147217865 is the engine's "table not found" and is the one
// number callers decide on; the others are stable and documented here. The
// descriptions are Italian and name the path (as the program knows it, in
// Windows form where it has one), the table or the column concerned.
namespace err {
// Folder and file services.
inline constexpr long FileNotFound = 53;     // a file the operation needs is missing
inline constexpr long FileAlreadyOpen = 55;  // "File già aperto: {path}"
inline constexpr long DiskFull = 61;         // "Disco pieno: {path}"
inline constexpr long PermissionDenied = 70; // "Autorizzazione negata: {path}"
inline constexpr long PathFileAccess = 75;   // "Errore di accesso al percorso/file: {path} ..."
inline constexpr long PathNotFound = 76;     // "Impossibile trovare il percorso: {path}"
// Language-level conversions.
inline constexpr long SubscriptOutOfRange = 9; // "Indice non compreso...": roster index not 1..10
inline constexpr long TypeMismatch = 13;       // "Tipo non corrispondente": text not a number/date
inline constexpr long InvalidUseOfNull = 94;   // "Utilizzo non valido di Null": null as number/text
inline constexpr long Overflow = 6;            // "Overflow": a 16-bit counter past 32767
inline constexpr long OutOfMemory = 7;         // "Memoria esaurita"
// Database services (ADO/Jet-compatible numbers where one exists).
inline constexpr long TableNotFound = -2147217865;    // 80040E37: statement names a missing table
inline constexpr long SyntaxError = -2147217900;      // 80040E14: statement the engine refuses
inline constexpr long ColumnNotFound = -2147217904;   // 80040E10: statement names a missing column
inline constexpr long DataTypeMismatch = -2147217913; // 80040E07: a value a column does not accept
inline constexpr long ConstraintViolation = -2147217887; // 80040E21: a row the table refuses
inline constexpr long AccessDenied = -2147217843;        // 80040E4D: credentials refused
inline constexpr long DatabaseNotFound =
    -2147467259;                                    // 80004005: database or workgroup file missing
inline constexpr long DatabaseLocked = -2147217871; // 80040E31: file locked by another program
inline constexpr long DiskIo = -2147217834;         // 80040E56: read or write of the file failed
inline constexpr long NoCurrentRecord = 3021;       // BOF or EOF, no current row
inline constexpr long ItemNotFound = 3265;          // column not found in the cursor
inline constexpr long ObjectClosed = 3704;          // operation on a closed object
inline constexpr long ObjectOpen = 3705;            // operation not allowed while open
inline constexpr long NotUpdatable = 3251;          // cursor does not support the operation
inline constexpr long InvalidArgument = 3001;       // bad connection string or argument
inline constexpr long SettingsRefused = 3706;       // credentials setting missing or unsafe
inline constexpr long EngineFailure = -2147467259;  // any other engine failure
} // namespace err

class Error : public std::exception {
public:
    Error(long number, QString description)
        : number_(number), description_(std::move(description)),
          what_(text(number_, description_).toStdString()) {}

    long number() const noexcept { return number_; }
    const QString& description() const noexcept { return description_; }
    // "Error {number} ({description})", as every message shows a failure.
    QString text() const { return text(number_, description_); }
    static QString text(long number, const QString& description) {
        return QStringLiteral("Error ") + QString::number(number) + QStringLiteral(" (") +
               description + u')';
    }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    long number_;
    QString description_;
    std::string what_;
};

} // namespace riapertura
