#include "NewYearGuard.h"

#include "Archive.h"
#include "Db.h"
#include "Error.h"
#include "Folders.h"
#include "Progress.h"

#include <optional>

namespace riapertura {

std::optional<long long> rowCount(db::Connection& connection, const QString& table) {
    db::Recordset rs;
    try {
        // The count of a whole table is one step of the engine, which reports
        // no progress: a front end takes its events meanwhile.
        progress::whileWorking([&] {
            rs.Open(QStringLiteral("select count(*) as n from ") + archive::quoteIdentifier(table),
                    connection, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        });
    } catch (const Error& e) {
        if (e.number() == err::TableNotFound)
            return std::nullopt;
        throw;
    }
    return (long long)rs.field(QStringLiteral("n")).toDouble();
}

namespace {

// The tables the initialisation empties: the movements, and the document
// tables of the active, non-exempt document types.
QStringList emptiedTables(db::Connection& connection) {
    QStringList tables = {archive::MOV_MAG, archive::MOV_CONT, archive::MOV_IVA, archive::MOV_PROVV,
                          archive::MOV_TRASP};
    db::Recordset causali;
    try {
        causali.Open(QStringLiteral("select Nome_Tabella_Archiviazione_dati_documento as tabella "
                                    "from CAUSALI where Attivazione_causale=true"),
                     connection, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
    } catch (const Error& e) {
        if (e.number() == err::TableNotFound)
            return tables;
        throw;
    }
    for (; !causali.isEOF(); causali.MoveNext()) {
        const Value tabella = causali.field(QStringLiteral("tabella"));
        if (tabella.isNull() || archive::exemptDocumentTables().contains(tabella.toText()))
            continue;
        // The tables the initialisation empties for this type.
        for (const QString& prefix : {QStringLiteral("T_"), QStringLiteral("C_")}) {
            const QString table = archive::documentTable(prefix, tabella.toText());
            if (!tables.contains(table, Qt::CaseInsensitive))
                tables << table;
        }
    }
    return tables;
}

NewYearWork workOf(const QString& dataRoot, const QString& workgroup, int n) {
    NewYearWork work{n, {}, {}};
    const QString key = archive::companyKey(n);
    db::Connection newYear;
    newYear.Open(archive::connectionString(archive::yearDatabase(dataRoot, key, archive::newYear()),
                                           workgroup));
    std::optional<db::Connection> oldYear;
    for (const QString& table : emptiedTables(newYear)) {
        const std::optional<long long> now = rowCount(newYear, table);
        if (!now || *now == 0)
            continue;
        if (!oldYear) {
            oldYear.emplace();
            oldYear->Open(
                archive::connectionString(archive::oldYearDatabase(dataRoot, n), workgroup));
        }
        // Still the old year's rows, row for row: a copy not yet initialised.
        if (rowCount(*oldYear, table) == now && db::sameRows(newYear, *oldYear, table))
            continue;
        work.tables.emplace_back(table, *now);
    }
    return work;
}

} // namespace

NewYearWork newYearWorkOf(const QString& dataRoot, const QString& workgroup, int n) {
    try {
        return workOf(dataRoot, workgroup, n);
    } catch (const Error& e) {
        // What cannot be read cannot be told apart from work.
        return NewYearWork{n, {}, e.text()};
    }
}

std::vector<NewYearWork> newYearWork(const QString& dataRoot, const QString& workgroup,
                                     const std::vector<int>& companies) {
    std::vector<NewYearWork> all;
    for (int n : companies) {
        const QString key = archive::companyKey(n);
        if (fs::DirFile(archive::yearDatabase(dataRoot, key, archive::newYear())).isEmpty())
            continue;
        NewYearWork work = newYearWorkOf(dataRoot, workgroup, n);
        if (work.holdsWork())
            all.push_back(std::move(work));
    }
    return all;
}

QString newYearWorkQuestion(const std::vector<NewYearWork>& work) {
    QString text = QStringLiteral("L'esercizio %1 contiene già dei dati in queste aziende:\r\n")
                       .arg(archive::newYear());
    for (const NewYearWork& w : work) {
        text += QStringLiteral("\r\n") + archive::companyKey(w.company) + QStringLiteral(": ");
        if (!w.unreadable.isEmpty()) {
            text += QStringLiteral("archivio non leggibile, ") + w.unreadable;
            continue;
        }
        QStringList counts;
        for (const auto& [table, rows] : w.tables)
            counts << QStringLiteral("%1 %2").arg(table).arg(rows);
        text += counts.join(QStringLiteral(", "));
    }
    text += QStringLiteral("\r\n\r\nContinuando, i loro archivi %1 saranno sostituiti da una copia "
                           "dell'esercizio %2 e svuotati: questi dati resteranno solo nella copia "
                           "di salvataggio.\r\nSostituire gli archivi %1?")
                .arg(archive::newYear(), archive::oldYear());
    return text;
}

} // namespace riapertura
