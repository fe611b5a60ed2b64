// The documents of a company's old year database: the document types
// (CAUSALI) and a few documents, heads and lines, in every document table
// (T_* and C_*), whether its type is active or not.

#include "Sample.h"

#include "ArchiveSchema.h"

#include <QLatin1String>

using namespace riapertura;

namespace sample {

namespace {

// Document types: causale, description, table (nullptr: none), active.
struct DocumentType {
    // Writes the CAUSALI rows from a fixed list of document types, then a few sample documents
    // into every table pair that archive::documentTableNames() lists. Each document's lines go
    // into C_ first while its taxable sum builds up, then its head goes into T_ with the totals,
    // linked by ID_Documento. Lines name random articles through article(), so documentTypes()
    // must run after articles().
    const char* causale;
    const char* description;
    // Name of the data table; a nullptr is written as null.
    const char* table;
    bool active;
};
// BOLLA and NOTA_CREDITO are inactive, and INCASSO has no table.
const DocumentType kDocumentTypes[] = {
    {"FATTURA", "Fattura di vendita", "FATTURE", true},
    {"FATTURA_ACCOMPAGNATORIA", "Fattura accompagnatoria", "FATTURE", true},
    {"DDT", "Documento di trasporto", "DDT", true},
    {"ORDINE_FORNITORE", "Ordine a fornitore", "ORDINI_FORNITORI", true},
    {"CARICO_MERCE", "Carico merce da fornitore", "CARICO_MERCE", true},
    {"BOLLA", "Bolla di accompagnamento", "BOLLE", false},
    {"NOTA_CREDITO", "Nota di credito", "NOTE_CREDITO", false},
    // An active type whose tables this archive does not have.
    {"RICEVUTA_FISCALE", "Ricevuta fiscale", "RICEVUTE", true},
    {"INCASSO", "Incasso da cliente", nullptr, true},
    {"DISTINTA_BASE", "Distinta base", "DISTINTA_BASE", true},
    {"LISTINO_AUTO", "Listino automatico", "LISTINO_AUTO_1", true},
    {"ORDINE_CLIENTE", "Ordine cliente", "ORDINE_CLIENTE", true},
    {"PREVENTIVO", "Preventivo a cliente", "PREVENTIVI", true},
};

} // namespace

void CompanyWriter::documentTypes() {
    Stmt causale =
        db_.insert("CAUSALI", {"Tipo_Causale", "Descrizione_Causale",
                               "Nome_Tabella_Archiviazione_dati_documento", "Attivazione_causale",
                               "Segno", "Movimenta_Magazzino", "Movimenta_Contabilita"});
    for (const DocumentType& t : kDocumentTypes) {
        causale.text(t.causale).text(t.description);
        if (t.table)
            causale.text(t.table);
        else
            causale.null();
        // The sign and the two movement flags are drawn at random for each type.
        causale.boolean(t.active).text(rng_.chance(0.5) ? "+" : "-");
        causale.boolean(rng_.chance(0.5)).boolean(rng_.chance(0.5)).run();
    }
    // A few documents in every document table, active or not.
    for (const QString& name : archive::documentTableNames()) {
        const std::string t = "T_" + utf8(name), c = "C_" + utf8(name);
        Stmt head = db_.insert(t.c_str(),
                               {"ID_Documento", "Numero_Documento", "Data_Documento", "TipoCliFor",
                                "CodCliFor", "Ragione_Sociale", "Totale_Imponibile",
                                "Totale_Imposta", "Totale_Documento", "Note"});
        Stmt line = db_.insert(c.c_str(), {"ID_Documento", "Riga", "CodArt", "Descrizione", "Qta",
                                           "Prezzo", "Sconto", "CodIva"});
        // 3 to 6 documents per table, each with 1 to 4 lines of 1 to 20 units.
        const int documents = 3 + int(rng_.below(4));
        for (int d = 1; d <= documents; ++d) {
            const int lines = 1 + int(rng_.below(4));
            double taxable = 0;
            for (int l = 1; l <= lines; ++l) {
                const double qty = double(1 + rng_.below(20));
                const double price = rng_.amount(1, 150);
                taxable += qty * price;
                line.integer(d).integer(l);
                // With no articles at all, lines name a generic article instead.
                if (articles_.empty()) {
                    line.text("ART-GENERICO").text("ARTICOLO GENERICO");
                } else {
                    // Any article can appear, the specials included.
                    const Article a = article(rng_.below(articles_.size()), true);
                    line.text(a.code).text(a.description);
                }
                line.real(qty).real(price).real(0.0).text("22").run();
            }
            // The unrounded line amounts are summed and rounded only once.
            taxable = cents(taxable);
            // Only the supplier order and goods receipt tables take the supplier side.
            const bool customerSide =
                name != QLatin1String("ORDINI_FORNITORI") && name != QLatin1String("CARICO_MERCE");
            // ID_Documento and Numero_Documento are both d, matching the ID_Documento of the lines
            // just written.
            head.integer(d).integer(d).text(randomDay()).text(customerSide ? "C" : "F");
            head.text(customerSide ? customer() : supplier());
            head.text(customerSide ? "CLIENTE DI PROVA S.R.L." : "FORNITORE DI PROVA S.P.A.");
            // Tax and total are 22% and 122% of the rounded taxable, each rounded on its own:
            // 100.00 gives 22.00 and 122.00.
            head.real(taxable).real(cents(taxable * 0.22)).real(cents(taxable * 1.22));
            head.null().run();
        }
    }
}

} // namespace sample
