// Archive initialisation: the new year's database, until now a copy of the
// old year's, emptied of the old year's work, through two connections on the
// one file, each in a transaction of its own. Its steps:
//    1. Progress line: "STO INIZIALIZZANDO IL NUOVO ARCHIVIO...".
//    2. The first connection opened on the new year's database.
//    3. The command bound to it; its transaction begun.
//    4. The movement tables emptied, the blocked articles deleted.
//    5. When SCADENZIARIO is there, the due dates before 31 December of the
//       old year deleted.
//    6. The second connection opened on the same file; its transaction
//       begun; the command bound to it.
//    7. The cursor on the active document types, at its first row.
//    8. For each type, its T_ and C_ document tables emptied, unless exempt.
//    9. Progress line: "STO RESETTANDO I PROGRESSIVI...".
//   10. The table CONTATORI opened, at its first row.
//   11. Its counter columns set to 0.
//   12. The row stored.
//   13. The first connection's transaction committed, then the second's.
//   14. The first connection closed, then the second.
//   15. chkInizializzazione ticked.
// A step that names a table missing from the archive is passed over; any
// other failure shows the error and ends the procedure, and the work not yet
// committed is discarded.

#include "Phases.h"
#include "archive/Archive.h"
#include "archive/Fingerprint.h"
#include "db/Transaction.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace riapertura::phases {

namespace {

// A statement that names a table missing from this archive is passed over and
// the work goes on with the next step; any other failure ends the procedure.
// (Only statements and cursor opens name tables, so only they are wrapped.)
void skipIfTableMissing(const std::function<void()>& step) {
    try {
        step();
    } catch (const Error& e) {
        if (e.number() != err::TableNotFound)
            throw;
    }
}

// The rows a connection's delete statements removed, by table.
struct RemovedRows {
    std::vector<std::pair<QString, long long>> rows;
    void count(const QString& table, long long n) { rows.emplace_back(table, n); }
    void addTo(Tally& tally) const {
        tally.rowsRemoved.insert(tally.rowsRemoved.end(), rows.begin(), rows.end());
    }
};

} // namespace

void INIZIALIZZAZIONE_FILE(Form& form, const QString& Numero_Azienda) {
    // Released whichever way the procedure ends, in reverse order: the cursors,
    // then the transactions (second, then first; one left without its commit
    // is discarded, after the error message), then the connections.
    db::Connection first;
    db::Connection second;
    std::optional<db::Transaction> firstWork;
    std::optional<db::Transaction> secondWork;
    db::Command command;
    db::Recordset causali;
    db::Recordset contatori;
    // Rows each connection removed, counted once its transaction commits.
    RemovedRows removedFirst;
    RemovedRows removedSecond;

    try {
        const QString database =
            archive::yearDatabase(form.DataRoot, Numero_Azienda, archive::newYear());
        const QString connectionString = archive::connectionString(database, form.WorkgroupPath);

        // 1.
        form.setCaption(Control::lblArt, QStringLiteral("STO INIZIALIZZANDO IL NUOVO ARCHIVIO..."));
        // 2.
        first.Open(connectionString);
        // 3.
        command.setActiveConnection(first);
        firstWork.emplace(first);
        // 4. Movements and blocked articles go with the first connection.
        for (const auto& emptying :
             {std::pair{archive::MOV_MAG, QStringLiteral("delete * from MOV_MAG")},
              std::pair{archive::MOV_CONT, QStringLiteral("delete * from MOV_CONT")},
              std::pair{archive::MOV_IVA, QStringLiteral("delete * from MOV_IVA")},
              std::pair{archive::MOV_PROVV, QStringLiteral("delete * from MOV_PROVV")},
              std::pair{archive::MOV_TRASP, QStringLiteral("delete * from MOV_TRASP")},
              std::pair{archive::ANAG_ART,
                        QStringLiteral("delete * from ANAG_ART WHERE ArticoloBloccato=true")}})
            skipIfTableMissing(
                [&] { removedFirst.count(emptying.first, command.Execute(emptying.second)); });
        // 5. Due dates before 31 December of the old year (the literal reads month/day/year).
        if (gEsistenza_Tabella(first, QStringLiteral("SCADENZIARIO"))) {
            skipIfTableMissing([&] {
                const QString statement =
                    QStringLiteral("DELETE * From scadenziario WHERE scadenza<#12/31/") +
                    archive::oldYear() + QStringLiteral("#;");
                removedFirst.count(archive::SCADENZIARIO, command.Execute(statement));
            });
        }
        // 6. Document tables and counters go with the second connection.
        second.Open(connectionString);
        secondWork.emplace(second);
        command.setActiveConnection(second);
        // 7.
        skipIfTableMissing([&] {
            causali.Open(
                QStringLiteral("select Tipo_Causale,Nome_Tabella_Archiviazione_dati_documento as "
                               "tabella from CAUSALI where Attivazione_causale=true"),
                second, db::adOpenKeyset, db::adLockReadOnly, db::adCmdText);
        });
        // No active document type: moving to the first row fails and ends the procedure.
        causali.MoveFirst();
        // 8. The first row is handled before any end test.
        do {
            const Value tabella = causali.field(QStringLiteral("tabella"));
            bool exempt = false;
            for (const QString& name : archive::exemptDocumentTables()) {
                // Exact comparison; a null differs from nothing and is passed over.
                if (!tabella.differs(Value(name)))
                    exempt = true;
            }
            if (!exempt) {
                // The name is data: quoted as one identifier, it cannot change the statement.
                const QString name = tabella.toText();
                for (const QString& prefix : {QStringLiteral("T_"), QStringLiteral("C_")}) {
                    const QString table = archive::documentTable(prefix, name);
                    skipIfTableMissing([&] {
                        removedSecond.count(table,
                                            command.Execute(QStringLiteral("delete * from ") +
                                                            archive::quoteIdentifier(table)));
                    });
                }
            }
            causali.MoveNext();
        } while (!causali.isEOF());
        // 9.
        form.setCaption(Control::lblArt, QStringLiteral("STO RESETTANDO I PROGRESSIVI..."));
        // 10. A table command; only the first row is changed.
        skipIfTableMissing([&] {
            contatori.Open(archive::CONTATORI, second, db::adOpenKeyset, db::adLockOptimistic,
                           db::adCmdTable);
        });
        contatori.MoveFirst();
        // 11.
        for (const QString& column : archive::resetCounterColumns())
            contatori.setField(column, Value(0));
        // 12.
        contatori.Update();
        // The new year as this procedure leaves it, recorded beside it before
        // the commit, so that the next run tells it, untouched, from one that
        // holds work. Should the process die before the commit, the file is
        // back to the old year's plain copy, which needs no fingerprint.
        fingerprint::record(second, database, Numero_Azienda, archive::newYear());
        // 13.
        firstWork->commit();
        secondWork->commit();
        // The first connection's work reaches the file with the second's commit.
        removedFirst.addTo(form.tally);
        removedSecond.addTo(form.tally);
        form.tally.countersReset += int(archive::resetCounterColumns().size());
        // 14.
        first.Close();
        second.Close();
        // 15.
        form.setValue(Control::chkInizializzazione, 1);
    } catch (const Error& e) {
        // Open transactions are discarded as their guards are released.
        showError(form, e, QStringLiteral("INIZIALIZZAZIONE_FILE"));
    }
}

} // namespace riapertura::phases
