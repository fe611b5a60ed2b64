/*
 * Turns a Report into three forms: aligned plain text for terminals and dialogs, a ReportTable for
 * a window with its tab-separated copy, and CSV bytes saved beside the log file. All three build
 * their columns through columns and cells, so headers and values stay in step. removedTables
 * fixes, once per report, the order in which per-table removal counts appear, and the same list is
 * passed to every layout. On screen a run shows one total of rows removed, while the CSV (forFile
 * true) gives each removed table its own column. writeReport chooses a free file name and saves
 * the CSV through QSaveFile.
 */
#include "Report.h"

#include "Work.h"
#include "archive/Archive.h"
#include "base/Error.h"
#include "base/WinPath.h"

#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <functional>

namespace riapertura {

namespace {

// The report's title (the operations' own names) and the word of its file name.
struct KindNames {
    QString title;
    QString fileWord;
};
// Run, and any value outside the two operations, falls through to the general reopening title and
// file word.
KindNames namesOf(ReportKind kind) {
    switch (kind) {
    case ReportKind::OpeningStock:
        return {operationName(Operation::OpeningStock), QStringLiteral("MovimentiApertura")};
    case ReportKind::CarryForward:
        return {operationName(Operation::CarryForward), QStringLiteral("RiportoPartite")};
    case ReportKind::Run:
        break;
    }
    return {QStringLiteral("Riapertura archivi"), QStringLiteral("Riapertura")};
}

// Any other table keeps its own name as its label.
QString tableLabel(const QString& table) {
    // The initialisation removes from the article table only blocked articles.
    return table == archive::ANAG_ART ? QStringLiteral("ANAG_ART bloccati") : table;
}

// The tables removed from, in the order they first appear.
QStringList removedTables(const Report& report) {
    // A table removed from by several companies is listed once, at its first company. With no
    // removals the list is empty, and a run's file layout then has no per-table columns at all.
    QStringList tables;
    for (const ReportRow& row : report.rows)
        for (const auto& [table, n] : row.tally.rowsRemoved)
            if (!tables.contains(table))
                tables << table;
    return tables;
}

// Adds every entry of rowsRemoved whose table matches; a table the row never touched gives 0.
long long removedFrom(const ReportRow& row, const QString& table) {
    long long total = 0;
    for (const auto& [t, n] : row.tally.rowsRemoved)
        if (t == table)
            total += n;
    return total;
}

// The single on-screen removal count: every table's rows summed.
long long removedTotal(const ReportRow& row) {
    long long total = 0;
    for (const auto& [t, n] : row.tally.rowsRemoved)
        total += n;
    return total;
}

// Milliseconds to seconds with one decimal in Italian notation: 1234 becomes "1,2".
QString seconds(qint64 ms) {
    return QLocale(QLocale::Italian).toString(double(ms) / 1000.0, 'f', 1);
}

// Italian grouping for the screen: 1234567 becomes "1.234.567".
QString number(long long n) {
    return QLocale(QLocale::Italian).toString(n);
}

// The restoration's codes counted among its articles that have no article:
// their movements are not lost, there is no stock column to store them in.
QString withoutArticle(const ReportRow& row) {
    // Shown as a text line, not a column, in both the plain text and the window's details.
    return QStringLiteral("Codici di movimento senza articolo in anagrafica: %1")
        .arg(number(row.tally.codesWithoutArticle));
}

// The counts of the report's kind.
QStringList countHeader(const Report& report, const QStringList& tables, bool forFile) {
    // The two operations have fixed counts and ignore tables and forFile.
    switch (report.kind) {
    case ReportKind::OpeningStock:
        return {QStringLiteral("Movimenti di apertura scritti"),
                QStringLiteral("Articoli ripristinati")};
    case ReportKind::CarryForward:
        return {QStringLiteral("Partite riportate")};
    case ReportKind::Run:
        break;
    }
    // A run: articles restored, then one removal column per table in the file or a single total on
    // screen, then counters reset.
    QStringList header{QStringLiteral("Articoli ripristinati")};
    if (forFile) {
        for (const QString& table : tables)
            header << QStringLiteral("Righe eliminate ") + tableLabel(table);
    } else {
        header << QStringLiteral("Righe eliminate");
    }
    header << QStringLiteral("Progressivi azzerati");
    return header;
}

// Must give the cells in the same order and number as countHeader for the same report, tables and
// forFile; shown formats each count, grouped on screen and plain in the file.
QStringList countCells(const Report& report, const ReportRow& row, const QStringList& tables,
                       bool forFile, const std::function<QString(long long)>& shown) {
    switch (report.kind) {
    case ReportKind::OpeningStock:
        return {shown(row.tally.movementsWritten), shown(row.tally.articlesRestored)};
    case ReportKind::CarryForward:
        return {shown(row.tally.itemsCarried)};
    case ReportKind::Run:
        break;
    }
    QStringList cells{shown(row.tally.articlesRestored)};
    if (forFile) {
        for (const QString& table : tables)
            cells << shown(removedFrom(row, table));
    } else {
        cells << shown(removedTotal(row));
    }
    cells << shown(row.tally.countersReset);
    return cells;
}

// The columns shown and written: company, name, result, the counts, the time.
QStringList columns(const Report& report, const QStringList& tables, bool forFile) {
    // The result sits at index 2 and the first three columns hold text: reportText left-justifies
    // exactly those three, ReportTable::resultColumn defaults to 2, and reportCsv's general
    // failure rows write into field 2.
    return QStringList{QStringLiteral("Azienda"), QStringLiteral("Ragione sociale"),
                       QStringLiteral("Esito")}
           << countHeader(report, tables, forFile) << QStringLiteral("Durata (s)");
}

QStringList cells(const Report& report, const ReportRow& row, const QStringList& tables,
                  bool forFile, const std::function<QString(long long)>& shown) {
    // The first column is the company key built from the row's number, not its name; a row that
    // was not reached still has a key.
    return QStringList{archive::companyKey(row.company), row.name, resultText(row)}
           << countCells(report, row, tables, forFile, shown) << seconds(row.milliseconds);
}

} // namespace

// Quoted only when needed: a;b becomes "a;b", and a"b becomes "a""b", each inner quote doubled. A
// comma needs no quoting, since ';' is the separator.
QString csvField(const QString& text) {
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray csvFile(const QList<QStringList>& rows) {
    QStringList lines;
    for (const QStringList& row : rows) {
        QStringList fields;
        for (const QString& f : row)
            fields << csvField(f);
        lines << fields.join(u';');
    }
    // Every line, the last included, ends in CR LF, and the byte order mark goes in front of the
    // UTF-8 text.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

QString resultText(const ReportRow& row) {
    // A row not reached reads "non eseguita" whatever its failures; otherwise any failure turns
    // "eseguita" into "eseguita con errori".
    if (!row.reached)
        return QStringLiteral("non eseguita");
    return row.failures.isEmpty() ? QStringLiteral("eseguita")
                                  : QStringLiteral("eseguita con errori");
}

QString reportText(const Report& report) {
    // Every row is turned into cells before the widths are measured, so each column is as wide as
    // its longest cell or its header.
    const QStringList tables = removedTables(report);
    const QStringList header = columns(report, tables, false);
    std::vector<QStringList> lines;
    for (const ReportRow& row : report.rows)
        lines.push_back(cells(report, row, tables, false, number));
    std::vector<qsizetype> width(std::size_t(header.size()), 0);
    for (qsizetype c = 0; c < header.size(); ++c) {
        width[std::size_t(c)] = header[c].size();
        for (const QStringList& line : lines)
            width[std::size_t(c)] = std::max(width[std::size_t(c)], line[c].size());
    }
    // The padding is two blanks between columns; trimmed drops the blanks left after the last
    // column.
    const auto render = [&](const QStringList& line) {
        QStringList padded;
        for (qsizetype c = 0; c < line.size(); ++c)
            padded << (c < 3 ? line[c].leftJustified(width[std::size_t(c)])
                             : line[c].rightJustified(width[std::size_t(c)]));
        return padded.join(QStringLiteral("  ")).trimmed();
    };

    QStringList out;
    out << QStringLiteral("Riepilogo: %1, esercizio %2, iniziata il %3")
               .arg(namesOf(report.kind).title, archive::newYear(),
                    report.started.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
    // The safety copy is shown both as stored and in the host form toHost gives.
    if (!report.safetyCopy.isEmpty())
        out << QStringLiteral("Copia di salvataggio: %1").arg(report.safetyCopy)
            << QStringLiteral("  su questo computer: %1").arg(winpath::toHost(report.safetyCopy));
    out << QString() << render(header);
    for (const QStringList& line : lines)
        out << render(line);

    // Only a run lists removals per table, only for companies that removed something, and each
    // such line names every removed table in the shared order, zeros included.
    if (report.kind == ReportKind::Run && !tables.isEmpty()) {
        out << QString() << QStringLiteral("Righe eliminate per tabella:");
        for (const ReportRow& row : report.rows) {
            if (row.tally.rowsRemoved.empty())
                continue;
            QStringList counts;
            for (const QString& table : tables)
                counts << QStringLiteral("%1 %2").arg(tableLabel(table),
                                                      number(removedFrom(row, table)));
            out << QStringLiteral("  %1: %2")
                       .arg(archive::companyKey(row.company), counts.join(QStringLiteral(", ")));
        }
    }
    // Each company with codes lacking an article gets its own line, after a blank line.
    for (const ReportRow& row : report.rows)
        if (row.tally.codesWithoutArticle > 0)
            out << QString()
                << QStringLiteral("%1: %2").arg(archive::companyKey(row.company),
                                                withoutArticle(row));
    // General failures come first, then each row's failures in row order.
    QStringList failures = report.generalFailures;
    for (const ReportRow& row : report.rows)
        failures << row.failures;
    if (!failures.isEmpty()) {
        out << QString() << QStringLiteral("Errori:");
        for (const QString& f : failures)
            out << QStringLiteral("  ") + f;
    }
    return out.join(u'\n') + u'\n';
}

ReportTable reportTable(const Report& report, const QString& file, const QString& notSaved) {
    ReportTable table;
    table.title = QStringLiteral("Riepilogo");
    // The same heading as the text, on one line, with the safety copy appended when there is one.
    table.heading = QStringLiteral("%1, esercizio %2, iniziata il %3")
                        .arg(namesOf(report.kind).title, archive::newYear(),
                             report.started.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
    if (!report.safetyCopy.isEmpty())
        table.heading += QStringLiteral(" - copia di salvataggio: %1 (su questo computer: %2)")
                             .arg(report.safetyCopy, winpath::toHost(report.safetyCopy));
    const QStringList tables = removedTables(report);
    // The window shows the single removal total; the per-table counts become detail lines below
    // the row.
    table.columns = columns(report, tables, false);
    for (const ReportRow& row : report.rows) {
        ReportTable::Row shown;
        shown.cells = cells(report, row, tables, false, number);
        // Not reached wins over failures: a row that was not reached is NotDone even with failures
        // recorded.
        shown.state = !row.reached             ? ReportTable::State::NotDone
                      : row.failures.isEmpty() ? ReportTable::State::Ok
                                               : ReportTable::State::Errors;
        // Only tables with a positive count become details, unlike the text, which prints zeros
        // too.
        for (const QString& t : tables)
            if (const long long n = removedFrom(row, t); n > 0)
                shown.details
                    << QStringLiteral("Righe eliminate %1: %2").arg(tableLabel(t), number(n));
        if (row.tally.codesWithoutArticle > 0)
            shown.details << withoutArticle(row);
        // A consequence line (indented) stays under its cause, as it is.
        for (const QString& f : row.failures)
            shown.details << (f.startsWith(u' ') ? f.trimmed() : QStringLiteral("Errore: ") + f);
        table.rows.push_back(shown);
    }
    for (const QString& f : report.generalFailures)
        table.notes << QStringLiteral("Errore: ") + f;
    // A saved file wins over notSaved; with both empty no note about saving is added.
    if (!file.isEmpty())
        table.notes << QStringLiteral("Riepilogo salvato in %1 (su questo computer: %2)")
                           .arg(file, winpath::toHost(file));
    else if (!notSaved.isEmpty())
        table.notes << QStringLiteral("Riepilogo non salvato: ") + notSaved;
    table.file = file;
    return table;
}

// Heading, column names, each row with its details, then the notes; each cell is flattened first.
QString tableTsv(const ReportTable& table) {
    // A tab or a line end inside a cell would split it: they become blanks.
    const auto cell = [](QString text) {
        return text.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' ');
    };
    const auto line = [&](const QStringList& cells) {
        QStringList out;
        for (const QString& c : cells)
            out << cell(c);
        return out.join(u'\t');
    };
    // Each detail line starts with a tab, so, pasted, it lands under the row's second cell.
    QStringList lines{cell(table.heading), line(table.columns)};
    for (const ReportTable::Row& row : table.rows) {
        lines << line(row.cells);
        for (const QString& d : row.details)
            lines << u'\t' + cell(d);
    }
    for (const QString& n : table.notes)
        lines << cell(n);
    return lines.join(u'\n') + u'\n';
}

namespace {

// Drops the indent of consequence lines so they join cleanly into the one errors cell.
QStringList trimmed(QStringList lines) {
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

} // namespace

QByteArray reportCsv(const Report& report) {
    const QStringList tables = removedTables(report);
    // The file layout adds one column per removed table and, after the time, the errors, the start
    // date and the safety copy, repeated on every row.
    const QStringList header = columns(report, tables, true)
                               << QStringLiteral("Errori") << QStringLiteral("Data")
                               << QStringLiteral("Copia di salvataggio");
    const QString started = report.started.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    QList<QStringList> rows{header};
    // Plain digits without the grouping dots used on screen: 1234567 stays "1234567".
    const auto plain = [](long long n) { return QString::number(n); };
    for (const ReportRow& row : report.rows)
        rows << (cells(report, row, tables, true, plain)
                 << trimmed(row.failures).join(QStringLiteral(" | ")) << started
                 << report.safetyCopy);
    // A failure outside every company: its text in the column of the errors.
    for (const QString& f : report.generalFailures) {
        // The last three columns are always Errori, Data and Copia di salvataggio, so they are
        // reached from the end whatever the number of count columns; every other field stays
        // empty.
        QStringList fields(header.size(), QString());
        fields[2] = QStringLiteral("errore");
        fields[header.size() - 3] = f;
        fields[header.size() - 2] = started;
        fields.back() = report.safetyCopy;
        rows << fields;
    }
    return csvFile(rows);
}

QString reportFileName(const Report& report) {
    // The time has no separators a file name would refuse; two reports of the same kind, year and
    // second get the same name, which writeReport resolves.
    return QStringLiteral("Riepilogo_%1_%2_%3.csv")
        .arg(namesOf(report.kind).fileWord, archive::newYear(),
             report.started.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString writeReport(const Report& report) {
    // Only beside the log file: a missing log folder is not created here. A
    // report of the same second goes beside the first ("_2", ...).
    const QString name = reportFileName(report);
    // Existence is checked on the host path. If the name is taken, chopped(4) drops ".csv" and
    // "_2.csv" is tried, then "_3.csv", until one is free.
    QString path = archive::kLogFolder + name;
    for (int k = 2; QFileInfo::exists(winpath::toHost(path)); ++k)
        path = archive::kLogFolder + name.chopped(4) + QStringLiteral("_%1.csv").arg(k);
    const QString host = winpath::toHost(path);
    // Written under a temporary name, flushed and renamed: never half a report.
    QSaveFile file(host);
    const QByteArray bytes = reportCsv(report);
    // A failed open, a short write or a failed commit throws with the Windows path and Qt's error
    // text; an uncommitted QSaveFile leaves the target untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(err::PathFileAccess, QStringLiteral("Impossibile scrivere il riepilogo %1: %2")
                                             .arg(path, file.errorString()));
    // Returns the Windows form of the path, not the host one the file was written under.
    return path;
}

} // namespace riapertura
