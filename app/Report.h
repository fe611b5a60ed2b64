#pragma once
// The account of a run or an operation: per company what was done, how long
// it took and how it ended. Shown by the front ends, and written as a CSV file
// beside the log file (";" separated, UTF-8 with a byte order mark, so that a
// spreadsheet with Italian settings opens it in columns).

#include "Form.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace riapertura {

enum class ReportKind { Run, OpeningStock, CarryForward };

struct ReportRow {
    int company = 0;
    QString name;
    bool reached = true; // false: the run ended before this company
    Tally tally;
    qint64 milliseconds = 0;
    QStringList failures; // "step: Error N (description)"
};

struct Report {
    ReportKind kind = ReportKind::Run;
    QDateTime started;
    QString safetyCopy;          // the run's safety copy, empty when none was made
    QStringList generalFailures; // failures outside every company
    std::vector<ReportRow> rows;
};

// A field of the program's CSV files: quoted when it holds a separator, a
// quote or a line end.
QString csvField(const QString& text);
// A CSV file of the program: ";" separated, CR LF, UTF-8 with a byte order
// mark, so that a spreadsheet with Italian settings opens it in columns.
QByteArray csvFile(const QList<QStringList>& rows);

// "eseguita", "eseguita con errori", "non eseguita".
QString resultText(const ReportRow& row);

// An account as a table, for a window: a row per company (or per check) with
// its result, and below each row the details that do not fit a column.
struct ReportTable {
    enum class State { Ok, Errors, NotDone, NotApplicable };
    struct Row {
        QStringList cells; // one per column
        State state = State::Ok;
        QStringList details; // "label: value" lines, shown under the row
    };
    QString title;   // of the window
    QString heading; // what, when, from which safety copy
    QStringList columns;
    int resultColumn = 2;    // the column that carries the state
    bool countsAfter = true; // the columns after it hold counts (aligned right)
    std::vector<Row> rows;
    QStringList notes; // what belongs to no row: general failures, where it was saved
    QString file;      // the file it was written to; empty when none
};

// The report of a run or an operation as a table; `file` is where it was
// saved, `notSaved` why it was not.
ReportTable reportTable(const Report& report, const QString& file, const QString& notSaved);

// The table as tab-separated lines (heading, columns, rows, notes): pasted
// into a spreadsheet, every cell lands in a cell.
QString tableTsv(const ReportTable& table);

// A front end that shows an account as a table (the window); the others show its text.
class ReportTableView {
public:
    virtual void showReportTable(const ReportTable& table) = 0;

protected:
    ~ReportTableView() = default;
};

// The table for a terminal or a dialog: one line per company, then the rows
// removed per table and the failures.
QString reportText(const Report& report);

// The CSV file's bytes.
QByteArray reportCsv(const Report& report);

// "Riepilogo_{operation}_{new year}_{yyyyMMdd_HHmmss}.csv".
QString reportFileName(const Report& report);

// Writes the report beside the log file, whole or not at all; returns its
// Windows path. Throws Error when it cannot be written.
QString writeReport(const Report& report);

} // namespace riapertura
