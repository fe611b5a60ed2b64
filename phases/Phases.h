#pragma once
// The procedures of the window that do the work. Each takes the window it
// belongs to; each traps exactly what its own rules say and records every
// failure it traps in form.failures, so that the caller can tell.

#include "Form.h"
#include "archive/CodeTable.h"
#include "db/Db.h"
#include "db/Value.h"

#include <QString>

namespace riapertura::phases {

// Safety copy of the data folder to "{DataRoot}Copia_dati_{ddmmyyyy}", or to
// "..._2", "..._3" when a copy of the day exists; the folder written is in
// form.SafetyCopyFolder. True when the copy is complete.
bool COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& CartellaDaCopiare);

// New year folders of the active companies of the roster.
void CREO_NUOVO_ANNO(Form& form);

// Opening state of the new year's database of one company.
void INIZIALIZZAZIONE_FILE(Form& form, const QString& Numero_Azienda);

// True when the database behind the connection has an ordinary table of that
// name (trimmed, without regard to case). Never fails.
bool gEsistenza_Tabella(db::Connection& Connessione, const QString& NomeTabella);

// The start of the progress line of each restored article.
inline const QString kArticleLine = QStringLiteral("Ripristino in corso articolo: ");
// The stock restoration's list: the articles whose movements do not add up
// to zero. Its count is the one count of a company's articles that the
// preview, the progress and the report give.
inline const QString kArticleList = QStringLiteral(
    "select CodArt,sum(Qta) as qta2 from MOV_MAG group by CodArt having sum(qta) <> 0");

// Rebuilds the stock columns of the articles from the movements, on `Db`.
// Traps nothing: a failure is thrown to the caller.
void RIPRISTINA_MAGAZZINO(Form& form, db::Connection& Db, const QString& Numero_Azienda);
// Per article code as compared (archive::comparedCode), the first row a lookup
// by that code returns: the lowest rowid, by table or index order. One pass.
archive::CodeTable<qint64> firstArticleRows(db::Connection& Db);
// The five depot sums of form.CurrentArticleCode into form.DepotQuantities[1..5].
void LEGGO_MOVIMENTI(Form& form, db::Connection& Db);

// Opening stock movements of the new year of one company.
void CREAZIONE_MOVIMENTI_MAGAZZINO(Form& form, const QString& Numero_Azienda);

// Writes one accounting movement into NOME_FILE through Connessione.
void GENERO_MOVIMENTO_CONTABILE(
    Form& form, const Value& NOME_FILE, db::Connection& Connessione, const Value& Nome_Progressivo,
    const Value& Data_Movimento, const Value& Giorni_Scadenza, const Value& Tp_CLI_FOR,
    const Value& Cod_CLIFOR, const Value& Tipo_Documento, const Value& Num_Documento,
    const Value& ID_Generico, const Value& DESCRIZIONE_OPERAZIONE, const Value& DEPOSITO,
    const Value& Imponibile, const Value& Imposta, const Value& Totale, const Value& Sezione,
    const Value& ID_PARTITA, const Value& Tipo_Mov, const Value& Cod_Cantiere,
    const Value& Cod_SubCantiere, const Value& CodAgente, const Value& Partita_Chiusa);

// Carries the open accounting items of one company into its new year.
void CREAZIONE_MOVIMENTI_CONTABILI(Form& form, const QString& Numero_Azienda);

} // namespace riapertura::phases
