// Open items carry-forward: every movement of the old year's MOV_CONT whose
// Stato_Partita is null is written again, through the accounting movement
// writer, into the new year's MOV_CONT. Its steps:
//    1. Progress line: "STO CREANDO I MOVIMENTI CONTABILI...".
//    2. The window connection closed, when open.
//    3. The old year's and the new year's connections opened.
//    4. The total of the old year's open items read.
//    5. The walk cursor on the old year's open items.
//    6. It moves to its first row.
//    7. For each open item: the window's events; its columns read; the
//       movement written by the accounting movement writer.
//    8. The total of the new year's open items read.
//    9. Progress line: "RIPRISTINO MOVIMENTO CONTABILI COMPLETATI...";
//       chkCreazioneMovimContabili ticked.
//   10. Both connections closed.
// A new year that already holds an open item of the old year refuses the
// work after step 3. A failure of the writer is shown by it, and the walk
// goes on; any other failure shows the error and ends the procedure. The
// items are committed together after step 8, or not at all.

#include "Phases.h"
#include "archive/Archive.h"
#include "base/CodePage.h"
#include "db/Transaction.h"

#include <QSet>
#include <optional>

namespace riapertura::phases {

namespace {

// The total of the open items of one year. No open item, or none with a
// total, is a normal case: the null sum counts as 0.
double totaleApertiDi(db::Connection& Db) {
    const db::Recordset rsTotale(
        QStringLiteral(
            "select sum(totale_mov_cont) as totale from MOV_CONT where stato_partita  is null"),
        Db, db::adOpenKeyset, db::adLockReadOnly, db::adCmdText);
    const Value totale = rsTotale.field(QStringLiteral("Totale"));
    return totale.isNull() ? 0.0 : totale.toDouble();
}

// What identifies an open item in either year: the fields the writer copies
// as they are, read as the writer stores them (the date without its time, the
// document number as a number, a zero total as an unset one), letters in one
// case. Its key is not among them: it begins with the item's own year, which
// may be any year before the new one.
const QStringList& campiIdentita() {
    static const QStringList campi = {
        QStringLiteral("ID_PArtita"),       QStringLiteral("TipoCliFor"),
        QStringLiteral("CodCliFor"),        QStringLiteral("Tipo_Documento"),
        QStringLiteral("Numero_Documento"), QStringLiteral("Data_Mov_Cont"),
        QStringLiteral("Totale_Mov_Cont"),  QStringLiteral("Sezione")};
    return campi;
}

QString numeroText(double n) {
    return n == 0 ? QStringLiteral("0") : QString::number(n, 'g', 17);
}

QString identitaPartita(const db::Recordset& rs) {
    QString identita;
    for (const QString& campo : campiIdentita()) {
        const Value v = rs.field(campo);
        QString parte;
        if (campo == QStringLiteral("Totale_Mov_Cont")) {
            parte = v.isNull() ? QStringLiteral("0") : numeroText(numericValue(v));
        } else if (v.isNull()) {
            parte = QStringLiteral("\x01"); // apart from every text, the empty one included
        } else if (campo == QStringLiteral("Numero_Documento")) {
            parte = numeroText(numericValue(v));
        } else if (campo == QStringLiteral("Data_Mov_Cont")) {
            const QDateTime data =
                v.kind() == Value::Kind::DateTime ? v.dateTime() : parseDateText(v.toText());
            parte = data.isValid() ? data.date().toString(Qt::ISODate) : v.toText();
        } else {
            parte = ucase(v.toText());
        }
        identita += parte + u'\x1f';
    }
    return identita;
}

QString selectIdentita() {
    return QStringLiteral("select ") + campiIdentita().join(u',') +
           QStringLiteral(" from MOV_CONT");
}

// Movements of the new year that are open items of the old year, carried
// before: matched on the items themselves, whatever their date. The old year's
// items are read once into a set, then the new year's movements are walked
// once; a carried item closed since in the new year still counts.
long long riportatiNelNuovo(db::Connection& DbOld, db::Connection& DbNew) {
    QSet<QString> aperti;
    {
        db::Recordset rs(selectIdentita() + QStringLiteral(" where stato_partita is null"), DbOld,
                         db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        // A new year without movements (its table was emptied by the opening)
        // holds none of them: the old year's items are not read further. Its
        // walk's statement is the one run below when there are items.
        if (!rs.isEOF()) {
            const db::Recordset nuovo(selectIdentita(), DbNew, db::adOpenForwardOnly,
                                      db::adLockReadOnly, db::adCmdText);
            if (nuovo.isEOF())
                return 0;
        }
        for (; !rs.isEOF(); rs.MoveNext())
            aperti.insert(identitaPartita(rs));
    }
    if (aperti.isEmpty())
        return 0;
    long long riportati = 0;
    db::Recordset rs(selectIdentita(), DbNew, db::adOpenForwardOnly, db::adLockReadOnly,
                     db::adCmdText);
    for (; !rs.isEOF(); rs.MoveNext())
        riportati += aperti.contains(identitaPartita(rs)) ? 1 : 0;
    return riportati;
}

} // namespace

void CREAZIONE_MOVIMENTI_CONTABILI(Form& form, const QString& Numero_Azienda) {
    // The connections outlive the walk cursor: declared first, released last.
    db::Connection DbOld;
    db::Connection DbNew;
    // Released without its commit, it discards every item written (after the
    // error message, as the walk cursor goes).
    std::optional<db::Transaction> riporto;
    std::unique_ptr<db::Recordset> rsAperti;
    try {
        // 1
        form.setCaption(Control::lblArt, QStringLiteral("STO CREANDO I MOVIMENTI CONTABILI..."));

        // 2
        if (form.WindowConnection && form.WindowConnection->State() == db::adStateOpen)
            form.WindowConnection->Close();

        // 3
        DbOld.setConnectionString(archive::connectionString(
            archive::yearDatabase(form.DataRoot, Numero_Azienda, archive::oldYear()),
            form.WorkgroupPath));
        DbNew.setConnectionString(archive::connectionString(
            archive::yearDatabase(form.DataRoot, Numero_Azienda, archive::newYear()),
            form.WorkgroupPath));
        DbOld.Open();
        DbNew.Open();

        // Items carried once are never carried again: a new year that already
        // holds any open item of the old year refuses the operation.
        if (const long long carried = riportatiNelNuovo(DbOld, DbNew); carried > 0) {
            const QString text =
                QStringLiteral("Movimenti contabili dell'esercizio %1 già riportati nel nuovo "
                               "esercizio (%2 movimenti), impossibile continuare!")
                    .arg(archive::oldYear())
                    .arg(carried);
            form.refuse(text);
            form.MsgBox(text, MsgButtons::Ok, MsgIcon::Exclamation, QStringLiteral("Tecnar"));
            return;
        }
        // Every item and the counter are committed together at the end: an
        // operation cut short leaves the new year as it was.
        riporto.emplace(DbNew);
        long long carried = 0; // items written, counted when committed

        // 4: read as a check that the old year's table answers; not used further
        totaleApertiDi(DbOld);

        // 5
        rsAperti = std::make_unique<db::Recordset>();
        rsAperti->Open(QStringLiteral("select * from MOV_CONT where stato_partita  is null"), DbOld,
                       db::adOpenKeyset, db::adLockReadOnly, db::adCmdText);

        // 6, 7: an old year without open items has nothing to walk.
        if (!rsAperti->isEOF()) {
            rsAperti->MoveFirst();
            do {
                form.DoEvents();
                const Value Data_Mov_Cont = rsAperti->field(QStringLiteral("Data_Mov_Cont"));
                const Value TipoCliFor = rsAperti->field(QStringLiteral("TipoCliFor"));
                const Value CodCliFor = rsAperti->field(QStringLiteral("CodCliFor"));
                const Value Tipo_Documento = rsAperti->field(QStringLiteral("Tipo_Documento"));
                const Value Numero_Documento = rsAperti->field(QStringLiteral("Numero_Documento"));
                const Value ID_Generico = rsAperti->field(QStringLiteral("ID_Generico"));
                const Value Descrizione_Operazione =
                    rsAperti->field(QStringLiteral("Descrizione_Operazione"));
                const Value Dep = rsAperti->field(QStringLiteral("Dep"));
                const Value Imponibile_Mov_Cont =
                    rsAperti->field(QStringLiteral("Imponibile_Mov_Cont"));
                const Value Imposta_Mov_Cont = rsAperti->field(QStringLiteral("Imposta_Mov_Cont"));
                const Value Totale_Mov_Cont = rsAperti->field(QStringLiteral("Totale_Mov_Cont"));
                const Value Sezione = rsAperti->field(QStringLiteral("Sezione"));
                const Value ID_PArtita = rsAperti->field(QStringLiteral("ID_PArtita"));
                const Value CodAgente = rsAperti->field(QStringLiteral("CodAgente"));
                const Value Tipo_Mov = rsAperti->field(QStringLiteral("Tipo_Mov"));
                const Value Stato_Partita = rsAperti->field(QStringLiteral("Stato_Partita"));

                // The writer shows and records its own failures; the walk goes on.
                const std::size_t failuresBefore = form.failures.size();
                GENERO_MOVIMENTO_CONTABILE(
                    form, Value(archive::MOV_CONT), DbNew, Value("Progr_mov_cont"), Data_Mov_Cont,
                    Value(0), TipoCliFor, CodCliFor, Tipo_Documento, Numero_Documento, ID_Generico,
                    Descrizione_Operazione, Dep, Imponibile_Mov_Cont, Imposta_Mov_Cont,
                    Totale_Mov_Cont, Sezione, ID_PArtita, Tipo_Mov, Value(0), Value(0), CodAgente,
                    Stato_Partita);
                if (form.failures.size() == failuresBefore)
                    ++carried;

                rsAperti->MoveNext();
            } while (!rsAperti->isEOF());
        }

        // 8
        totaleApertiDi(DbNew);

        riporto->commit();
        form.tally.itemsCarried += carried;

        // 9
        form.setCaption(Control::lblArt,
                        QStringLiteral("RIPRISTINO MOVIMENTO CONTABILI COMPLETATI..."));
        form.setValue(Control::chkCreazioneMovimContabili, 1);

        // 10
        DbOld.Close();
        DbNew.Close();
    } catch (const Error& e) {
        showError(form, e, QStringLiteral("CREAZIONI_MOVIMENTI_CONTABILI"));
    }
}

} // namespace riapertura::phases
