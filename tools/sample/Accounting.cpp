// The accounts of a company's old year database: the accounting movements
// with their VAT, commission and transport rows (MOV_CONT, MOV_IVA,
// MOV_PROVV, MOV_TRASP), the due dates (SCADENZIARIO) and, last, the
// counters (CONTATORI), which follow the rows written before them.

#include "Sample.h"

#include "archive/Archive.h"

#include <QStringList>

#include <algorithm>

using namespace riapertura;

namespace sample {

// Writes 3 × openItems rows to MOV_CONT, one MOV_IVA row per movement and a MOV_PROVV row when an
// agent was drawn, then the MOV_TRASP rows. The ivaRows_, provvRows_ and traspRows_ members it
// advances are read by counters(), so that method has to run after this one.
void CompanyWriter::accounting() {
    // Twice as many closed items as open ones, interleaved: row r is open when r % 3 == 1.
    const long long total = 3 * o_.openItems;
    Stmt ins = db_.insert("MOV_CONT", {"progr_mov_cont",
                                       "ID_MOV_CONT",
                                       "Data_Mov_Cont",
                                       "DESCRIZIONE_OPERAZIONE",
                                       "Tipo_Mov",
                                       "Tipo_Documento",
                                       "Numero_Documento",
                                       "Data_Documento",
                                       "TipoCliFor",
                                       "CodCLIFOR",
                                       "CodAgente",
                                       "ID_Generico",
                                       "Sezione",
                                       "Conto",
                                       "Imponibile_Mov_Cont",
                                       "Imposta_Mov_Cont",
                                       "Totale_Mov_Cont",
                                       "Dep",
                                       "Giorni_Scadenza",
                                       "ID_PARTITA",
                                       "Stato_Partita",
                                       "Cod_Cantiere",
                                       "Cod_SubCantiere",
                                       "UltimoAggiornamento",
                                       "User"});
    Stmt iva =
        db_.insert("MOV_IVA", {"Progr_Mov_Iva", "Data_Registrazione", "Protocollo", "Tipo_Registro",
                               "TipoCliFor", "CodCliFor", "Tipo_Documento", "Numero_Documento",
                               "Data_Documento", "CodIva", "Imponibile", "Imposta"});
    Stmt provv = db_.insert("MOV_PROVV", {"Progr_Mov_Provv", "Data_Mov", "CodAgente", "CodCliFor",
                                          "Tipo_Documento", "Numero_Documento", "Imponibile",
                                          "Percentuale", "Provvigione", "Liquidata"});
    // Each of the four document kinds has its own running number, so invoices and credit notes are
    // numbered 1, 2, 3… independently.
    long long numbers[4] = {0, 0, 0, 0};
    bool longDescription = false;
    // With openItems = 2, total is 6 and rows 1 and 4 are open.
    for (long long r = 0; r < total; ++r) {
        const bool open = r % 3 == 1;
        // Spreads the dates evenly and in order over days_: with 6 rows and 365 days, row 3 takes
        // index 3 × 365 / 6 = 182. Because r < total, the index stays below days_.size().
        const std::string date = day(std::size_t(r * qint64(days_.size()) / std::max(total, 1LL)));
        const QDate qdate = QDate::fromString(QString::fromStdString(date), Qt::ISODate);
        // The dd/MM/yyyy form is used only inside the description text.
        const std::string italian = utf8(qdate.toString(QStringLiteral("dd/MM/yyyy")));
        // 0 sale invoice, 1 credit note, 2 purchase invoice, 3 supplier credit note.
        const std::uint64_t k = rng_.below(10);
        // Digits 0–4 give a sale invoice (50%), 5 a credit note (10%), 6–8 a purchase invoice
        // (30%) and 9 a supplier credit note (10%).
        const int kind = k < 5 ? 0 : k < 6 ? 1 : k < 9 ? 2 : 3;
        static const char* const kDocs[4] = {"FT", "NC", "FA", "NF"};
        static const char* const kMovs[4] = {"FATTURA VENDITA", "NOTA CREDITO CLIENTE",
                                             "fattura acquisto", "nota credito fornitore"};
        const bool customerSide = kind < 2;
        const std::string counterpart = customerSide ? customer() : supplier();
        const long long number = ++numbers[kind];
        const double taxable = rng_.amount(40, 8000);
        const double tax = cents(taxable * 0.22);
        // Both kinds of credit note carry negative amounts.
        const double sign = (kind == 1 || kind == 3) ? -1.0 : 1.0;
        std::string description = format("%s N. %lld DEL %s - %s", kMovs[kind], number,
                                         italian.c_str(), counterpart.c_str());
        // Only the first open row gets the long description. It is padded and then cut to exactly
        // 254 characters.
        if (open && !longDescription) {
            // One description as long as the column allows the writer to keep.
            longDescription = true;
            while (description.size() < 254)
                description += " - RIF. ORDINE CLIENTE E CONSEGNA PARZIALE";
            description.resize(254);
        }
        std::optional<std::string> agent;
        // Only customer documents can have an agent, one of AG01 to AG04, and none is set when
        // chance(0.3) fires.
        if (customerSide && !rng_.chance(0.3))
            agent = format("AG%02d", int(1 + rng_.below(4)));
        const std::string docType = kDocs[kind];
        ins.integer(r + 1);
        // ID_MOV_CONT joins year, side, counterpart, document type and number with '*', for
        // example YEAR*C*code*FT*5.
        ins.text(format("%d*%s*%s*%s*%lld", o_.year, customerSide ? "C" : "F", counterpart.c_str(),
                        docType.c_str(), number));
        // Values bind in the order of the column list: after the ID come Data_Mov_Cont, the
        // description, Tipo_Mov, Tipo_Documento and Numero_Documento.
        ins.text(date).text(description).text(kMovs[kind]).text(docType).integer(number);
        // Data_Documento equals the movement date. CodAgente is null when no agent was drawn.
        ins.text(date).text(customerSide ? "C" : "F").text(counterpart).text(agent);
        if (rng_.chance(0.5))
            ins.text(format("G%06lld", r + 1));
        else
            ins.null();
        // Sezione comes out D for sale invoices and supplier credit notes, and A for customer
        // credit notes and purchase invoices.
        ins.text((customerSide == (sign > 0)) ? "D" : "A");
        ins.text(customerSide ? "C.01.001" : "F.02.001");
        // With a taxable amount of 100, the tax is 22 and the total 122. A credit note stores
        // -100, -22 and -122.
        ins.real(sign * taxable).real(sign * tax).real(sign * cents(taxable + tax));
        if (rng_.chance(0.7))
            ins.text("01");
        else
            ins.null();
        // Giorni_Scadenza is 0, 30, 60 or 90.
        ins.integer(30 * qint64(rng_.below(4)));
        // ID_PARTITA is the year and the zero-padded row number, for example YEAR/000001 for r =
        // 0.
        ins.text(format("%d/%06lld", o_.year, r + 1));
        // Open rows leave Stato_Partita null. Only these open rows are added to counts.openItems
        // below.
        if (open)
            ins.null();
        else
            ins.text("CHIUSA");
        // Cod_Cantiere and Cod_SubCantiere are always 0.
        ins.integer(0).integer(0);
        ins.text(date + ' ' + timeOfDay(8, 10));
        ins.text(rng_.chance(0.5) ? "MROSSI" : "ADMIN");
        ins.run();
        if (open)
            ++counts.openItems;

        ++ivaRows_;
        // The same running value fills both Progr_Mov_Iva and Protocollo.
        iva.integer(ivaRows_).text(date).integer(ivaRows_).text(customerSide ? "V" : "A");
        iva.text(customerSide ? "C" : "F").text(counterpart).text(docType).integer(number);
        // CodIva "22" goes with the 22% rate used to work out the tax above.
        iva.text(date).text("22").real(sign * taxable).real(sign * tax).run();
        if (agent) {
            // The rate is 2.5, 3.5, 4.5 or 5.5. At 3.5 on a taxable amount of 1000, the commission
            // is 35.
            const double rate = 2.5 + double(rng_.below(4));
            provv.integer(++provvRows_).text(date).text(agent).text(counterpart).text(docType);
            provv.integer(number).real(sign * taxable).real(rate);
            provv.real(cents(sign * taxable * rate / 100)).boolean(rng_.chance(0.5)).run();
        }
    }
    // This is the number of MOV_CONT rows, which is also the last progr_mov_cont written.
    counts.accounting = total;

    // Transports of the sales.
    Stmt trasp = db_.insert("MOV_TRASP", {"Progr_Mov_Trasp", "Data_Trasporto", "Ora_Trasporto",
                                          "Vettore", "CodCliFor", "Tipo_Documento",
                                          "Numero_Documento", "Colli", "Peso", "Porto"});
    // There are at least three transports. With 10 open items there are 5.
    const long long transports = std::max(3LL, o_.openItems / 2);
    static const char* const kCarriers[] = {"BARTOLINI S.P.A.", "TRASPORTI UMBRI S.R.L.",
                                            "MEZZO PROPRIO"};
    for (long long t = 0; t < transports; ++t) {
        trasp.integer(++traspRows_).text(randomDay());
        // Ora_Trasporto holds only the hour, 08 to 16, on the fixed base date 1899-12-30.
        trasp.text(format("1899-12-30 %02d:00:00", int(8 + rng_.below(9))));
        // The DDT numbers run 1, 2, 3… in loop order.
        trasp.text(rng_.pick(kCarriers)).text(customer()).text("DDT").integer(t + 1);
        trasp.integer(qint64(1 + rng_.below(12))).real(rng_.amount(1, 400));
        trasp.text(rng_.chance(0.5) ? "FRANCO" : "ASSEGNATO").run();
    }
}

// Writes o_.dueDates rows to SCADENZIARIO. The first five take the fixed dates and the rest take
// random dates.
void CompanyWriter::dueDates() {
    // Around the end of the year, whatever the size: the day before the
    // last, the last, two in the next year and one without a date.
    const QDate last(o_.year, 12, 31);
    // The fixed dates are the day before the year's last day, the last day, the days 31 and 90
    // days after it, and a missing date.
    const std::optional<std::string> fixed[] = {iso(last.addDays(-1)), iso(last),
                                                iso(last.addDays(31)), iso(last.addDays(90)),
                                                std::nullopt};
    Stmt ins = db_.insert("SCADENZIARIO", {"Progr_Scadenza", "scadenza", "TipoCliFor", "CodCliFor",
                                           "Tipo_Documento", "Numero_Documento", "Data_Documento",
                                           "Tipo_Pagamento", "Importo", "Pagato", "Descrizione"});
    static const char* const kPayments[] = {"RI.BA. 30 GG", "RI.BA. 60 GG", "BONIFICO",
                                            "RIMESSA DIRETTA"};
    for (long long i = 0; i < o_.dueDates; ++i) {
        std::optional<std::string> due;
        // When o_.dueDates is below five, only the leading fixed dates are used.
        if (i < qint64(std::size(fixed)))
            due = fixed[i];
        else // from the start of the year to the end of June of the next
            due = iso(first_.addDays(qint64(rng_.below(365 + 181))));
        const bool customerSide = rng_.chance(0.6);
        const std::string document = randomDay();
        ins.integer(i + 1).text(due).text(customerSide ? "C" : "F");
        ins.text(customerSide ? customer() : supplier()).text(customerSide ? "FT" : "FA");
        ins.integer(qint64(1 + rng_.below(900))).text(document).text(rng_.pick(kPayments));
        ins.real(rng_.amount(50, 6000)).boolean(rng_.chance(0.3));
        // A row without a date gets "SCADENZA DA DEFINIRE" as its description.
        ins.text(due ? "SCADENZA " + *due : std::string("SCADENZA DA DEFINIRE")).run();
    }
    counts.dueDates = o_.dueDates;
}

// Writes two CONTATORI rows whose columns are the six fixed ones plus the column names from
// archive::resetCounterColumns() not already in the list.
void CompanyWriter::counters() {
    // The first row is the one the program reads and writes; the second is
    // an older row the product keeps beside it.
    QStringList columns{QStringLiteral("Progr_Mov_Mag"),   QStringLiteral("Progr_Mov_Cont"),
                        QStringLiteral("Progr_Mov_Iva"),   QStringLiteral("Progr_Mov_Provv"),
                        QStringLiteral("Progr_Mov_Trasp"), QStringLiteral("Progr_10")};
    for (const QString& c : archive::resetCounterColumns()) {
        // The contains check stops a name that is already listed from being added twice.
        if (!columns.contains(c))
            columns << c;
    }
    QStringList marks;
    // The <= bound yields one more mark than there are columns, for UltimoAggiornamento.
    for (qsizetype i = 0; i <= columns.size(); ++i)
        marks << QStringLiteral("?");
    // The statement is built as text because the column list depends on resetCounterColumns().
    Stmt ins = db_.prepare(
        utf8(QStringLiteral("INSERT INTO CONTATORI (%1, UltimoAggiornamento) "
                            "VALUES (%2)")
                 .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))));
    // Progr_Mov_Mag is o_.movements + 1. The accounting, VAT, commission and transport counters
    // take the last progressive numbers written by accounting().
    ins.integer(o_.movements + 1).integer(counts.accounting).integer(ivaRows_);
    // Progr_10 is a random value from 1000 to 9999.
    ins.integer(provvRows_).integer(traspRows_).integer(qint64(1000 + rng_.below(9000)));
    // Columns past the first six get a random value from 1 to 999.
    for (qsizetype i = 6; i < columns.size(); ++i)
        ins.integer(qint64(1 + rng_.below(999)));
    // The first row is stamped at 18:30 on the last entry of days_.
    ins.text(days_.back() + " 18:30:00").run();
    // The second row fills every column with a random value from 1 to 99 and is stamped the day
    // before first_.
    for (qsizetype i = 0; i < columns.size(); ++i)
        ins.integer(qint64(1 + rng_.below(99)));
    ins.text(iso(first_.addDays(-1)) + " 18:30:00").run();
}

} // namespace sample
