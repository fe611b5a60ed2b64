// Opening stock movements: the stock of depots "01" and "02" of every old
// year article that has movements is carried into the new year's MOV_MAG as
// a load dated 1 January, then the new year's stock columns are rebuilt.
// Its steps:
//    1. Progress line: "STO CREANDO I MOVIMENTI DI MAGAZZINO NEL NUOVO DB".
//    2. The window connection closed, when open.
//    3. It is opened on the old year; the new year's connection is opened.
//    4. Guard: opening movements already in the new year end the program.
//    5. The new year's counter row.
//    6. Article probe: an old year without articles ends the procedure.
//    7. The list of the old year's article codes that have movements.
//    8. A transaction begun on the old year, then one on the new year.
//    9. The article cursor and the code list at their first rows.
//   10. The busy pointer.
//   11. For each code: the window's events; its article looked up; one
//       opening movement for each of depots "01" and "02" whose stock is not
//       zero, numbered from the counter.
//   12. The old year's transaction committed.
//   13. The new year's stock columns rebuilt from its movements (stock
//       restoration); its transaction committed.
//   14. chkCreazioneMagazzino ticked.
//   15. The default pointer.
//   16. Progress line: the completion line.
// Any other failure shows the error: the new year's transaction is discarded,
// the old year's ended.

#include "Phases.h"
#include "archive/Archive.h"
#include "base/Clock.h"
#include "db/Transaction.h"

#include <optional>

namespace riapertura::phases {

namespace {

const QString kProcedure = QStringLiteral("CREAZIONE_MOVIMENTI_MAGAZZINO");

} // namespace

void CREAZIONE_MOVIMENTI_MAGAZZINO(Form& form, const QString& Numero_Azienda) {
    // The connection outlives the cursors opened on it: declared first, released last.
    auto DbNew = std::make_unique<db::Connection>();
    // Begun at step 8 and released after the cursors: the new year's, left
    // without its commit, discards this call's movements after the error message.
    std::optional<db::Transaction> oldYear;
    std::optional<db::Transaction> newYear;
    std::unique_ptr<db::Recordset> rsGuard;
    std::unique_ptr<db::Recordset> rsContatori;
    std::unique_ptr<db::Recordset> rsArticolo;
    std::unique_ptr<db::Recordset> rsCodici;
    std::unique_ptr<db::Recordset> rsMovMag;

    try {
        // 1
        form.setCaption(Control::lblArt,
                        QStringLiteral("STO CREANDO I MOVIMENTI DI MAGAZZINO NEL NUOVO DB"));

        // 2
        if (!form.WindowConnection)
            form.WindowConnection = std::make_unique<db::Connection>();
        db::Connection& DbOld = *form.WindowConnection;
        if (DbOld.State() == db::adStateOpen)
            DbOld.Close();

        // 3
        DbOld.setConnectionString(archive::connectionString(
            archive::yearDatabase(form.DataRoot, Numero_Azienda, archive::oldYear()),
            form.WorkgroupPath));
        DbOld.Open();
        DbNew->setConnectionString(archive::connectionString(
            archive::yearDatabase(form.DataRoot, Numero_Azienda, archive::newYear()),
            form.WorkgroupPath));
        DbNew->Open();

        // 4: opening movements already there end the program; nothing has been written.
        rsGuard = std::make_unique<db::Recordset>();
        rsGuard->Open(
            QStringLiteral("select TOP 1 TipoMov from MOV_MAG where TipoMov='RIAPERTURA'"), *DbNew,
            db::adOpenKeyset, db::adLockReadOnly, db::adCmdText);
        if (rsGuard->RecordCount() == 1) {
            form.MsgBox(
                QStringLiteral("Ripertura Magazzino Già esistente, impossibile continuare!"),
                MsgButtons::Ok, MsgIcon::Exclamation, QStringLiteral("Tecnar"));
            form.setBusyPointer(false);
            form.endProgram(2);
        }

        // 5: the first row is the counter row for the whole phase.
        rsContatori = std::make_unique<db::Recordset>();
        rsContatori->Open(QStringLiteral("select progr_mov_mag from Contatori"), *DbNew,
                          db::adOpenKeyset, db::adLockOptimistic, db::adCmdText);

        // 6: article probe
        rsArticolo = std::make_unique<db::Recordset>();
        rsArticolo->Open(QStringLiteral("select top 1 codart,Giacenza1,Giacenza2,CodIva,"
                                        "CostoStandard,CostoMedio,CostoUltimo from ANAG_ART "),
                         DbOld, db::adOpenKeyset, db::adLockPessimistic, db::adCmdText);
        if (!(rsArticolo->RecordCount() > 0)) {
            form.MsgBox(QStringLiteral("Nessun Articolo trovato"), MsgButtons::Ok,
                        MsgIcon::Exclamation, QStringLiteral("Tecnar"));
            // Nothing was done: a batch front end must not report success.
            form.recordFailure(
                kProcedure, Error(err::NoCurrentRecord, QStringLiteral("Nessun Articolo trovato")));
            return;
        }

        // 7
        rsCodici = std::make_unique<db::Recordset>();
        rsCodici->Open(QStringLiteral("select codart from mov_mag group by codart"), DbOld,
                       db::adOpenKeyset, db::adLockPessimistic, db::adCmdText);

        // 8
        oldYear.emplace(DbOld);
        newYear.emplace(*DbNew);

        // 9: an empty code list fails here (an old year without movements).
        rsArticolo->MoveFirst();
        rsCodici->MoveFirst();

        // 10
        form.setBusyPointer(true);

        // 11
        const QString dataMov = QStringLiteral("01/01/") + archive::newYear();
        long long written = 0; // movements, counted when committed
        // The article of a key is found as the engine finds it, ignoring the
        // case of every letter: one pass over the articles, then by row.
        // Spellings of one code (blanks after it, other letter case) are groups
        // of their own but one key, one article: its stock is carried once, so
        // a key's row is taken out of the table when it is met.
        archive::CodeTable<qint64> primaRiga = firstArticleRows(DbOld);
        for (;;) {
            form.DoEvents();
            rsArticolo.reset(); // the lookup uses a fresh cursor
            const QString chiave =
                archive::comparedKey(rsCodici->field(QStringLiteral("codart")).toText());
            rsArticolo = std::make_unique<db::Recordset>();
            const std::optional<qint64> riga = primaRiga.take(chiave);
            const bool trovato = riga.has_value();
            if (trovato) {
                rsArticolo->Open(
                    QStringLiteral("select codart,Giacenza1,Giacenza2,CodIva,CostoStandard,"
                                   "CostoMedio,CostoUltimo from ANAG_ART where rowid=") +
                        QString::number(*riga),
                    DbOld, db::adOpenKeyset, db::adLockPessimistic, db::adCmdText);
            }
            if (trovato && rsArticolo->RecordCount() > 0) {
                rsMovMag.reset();
                rsMovMag = std::make_unique<db::Recordset>();
                rsMovMag->Open(archive::MOV_MAG, *DbNew, db::adOpenKeyset, db::adLockOptimistic,
                               db::adCmdTable);
                for (int k = 1; k <= 2; ++k) {
                    const Value giacenza = rsArticolo->field(archive::stockColumn(k));
                    if (!giacenza.differs(Value(0)))
                        continue;
                    const Value n = rsContatori->field(QStringLiteral("Progr_Mov_Mag"));
                    rsMovMag->AddNew();
                    rsMovMag->setField(QStringLiteral("Progr_Mov_Mag"), n);
                    rsMovMag->setField(QStringLiteral("DataMov"), dataMov);
                    rsMovMag->setField(QStringLiteral("DEP"),
                                       QStringLiteral("0") + QString::number(k));
                    rsMovMag->setField(QStringLiteral("Carico_Scarico"), QStringLiteral("C"));
                    rsMovMag->setField(QStringLiteral("DescrMov"),
                                       QStringLiteral("RIPORTO DA ESERCIZIO PRECEDENTE"));
                    // A time of day is a date-time on the engine's day zero.
                    const QTime ora = clock::now().time();
                    rsMovMag->setField(QStringLiteral("oRAMov"),
                                       QDateTime(QDate(1899, 12, 30),
                                                 QTime(ora.hour(), ora.minute(), ora.second())));
                    rsMovMag->setField(QStringLiteral("TipoMov"), QStringLiteral("RIAPERTURA"));
                    rsMovMag->setField(QStringLiteral("CodCliFor"), QStringLiteral("TECNAR"));
                    rsMovMag->setField(QStringLiteral("TipoCliFor"), QStringLiteral("F"));
                    rsMovMag->setField(QStringLiteral("TipoDoc"), QStringLiteral("RIAPERTURA"));
                    rsMovMag->setField(QStringLiteral("DataDoc"), dataMov);
                    rsMovMag->setField(QStringLiteral("CodArt"),
                                       rsArticolo->field(QStringLiteral("codart")));
                    rsMovMag->setField(QStringLiteral("CodIva"),
                                       rsArticolo->field(QStringLiteral("CodIva")));
                    rsMovMag->setField(QStringLiteral("CostoMedio"),
                                       rsArticolo->field(QStringLiteral("CostoMedio")));
                    rsMovMag->setField(QStringLiteral("CostoUltimo"),
                                       rsArticolo->field(QStringLiteral("CostoUltimo")));
                    rsMovMag->setField(QStringLiteral("CostoStandard"),
                                       rsArticolo->field(QStringLiteral("CostoStandard")));
                    rsMovMag->setField(QStringLiteral("Qta"), giacenza);
                    rsMovMag->setField(QStringLiteral("NumDoc"), QStringLiteral("0"));
                    rsMovMag->Update();
                    // Stored after the loop; the next movement reads n + 1 here.
                    rsContatori->setField(QStringLiteral("Progr_Mov_Mag"), plusOne(n));
                    ++written;
                }
            }
            rsCodici->MoveNext();
            if (rsCodici->isEOF())
                break;
        }

        // The counter row, advanced by every movement written, in one store
        // instead of one per movement: the same value, in the same transaction.
        if (written > 0)
            rsContatori->Update();
        // The code list and the table of rows hold every code of the old year:
        // released before the new year's restoration builds its own.
        rsCodici.reset();
        primaRiga = {};

        // 12. The old year was only read. The new year's movements and
        // counter are committed together with its stock rebuild below: an
        // operation cut short leaves the new year as it was, and can be run
        // again (its guard finds no opening movement).
        oldYear->commit();

        // 13. The restoration reads the movements written above.
        RIPRISTINA_MAGAZZINO(form, *DbNew, Numero_Azienda);
        newYear->commit();
        form.tally.movementsWritten += written;

        // 14 - 16
        form.setValue(Control::chkCreazioneMagazzino, 1);
        form.setBusyPointer(false);
        form.setCaption(Control::lblArt, QStringLiteral("Riapertura Magazzino ") + Numero_Azienda +
                                             QStringLiteral(" completata!"));
    } catch (const Error& e) {
        // The new year's work was one transaction, discarded: nothing of it counts.
        form.tally = Tally{};
        // The old year was only read: the window connection's transaction is
        // ended here rather than left open on a file that the next run of this
        // window will write.
        oldYear.reset();
        showError(form, e, kProcedure);
    }
}

} // namespace riapertura::phases
