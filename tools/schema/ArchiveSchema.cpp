/*
 * Builds the SQL text of the company database and of the system database, and runs none of it.
 * Small helpers declare each Column with a kind and, for text, a length. declaredType turns a
 * Column into an SQLite type, and createTable joins the columns into one CREATE TABLE statement.
 * companyTableStatements lists the fixed tables, then a T_ and C_ pair for each name in
 * documentTableNames. companyIndexStatements adds the indexes, and companySchemaStatements puts
 * the tables before the indexes. tableStatement finds one table's statement in that same list.
 */
#include "ArchiveSchema.h"

#include "archive/Archive.h"

#include <QByteArrayList>
#include <QList>

namespace riapertura::archive {

namespace {

// A column as the product declares it: a kind and, for text, its length.
struct Column {
    const char* name;
    char kind; // 'T' text, 'D' date, 'B' boolean, 'I' integer, 'F' double
    // Only 'T' columns use the length; every other kind keeps 0.
    int length = 0;
};

// Each helper fixes one kind, and only T takes a length.
Column T(const char* name, int length) {
    return {name, 'T', length};
}
Column D(const char* name) {
    return {name, 'D'};
}
Column B(const char* name) {
    return {name, 'B'};
}
Column I(const char* name) {
    return {name, 'I'};
}
Column F(const char* name) {
    return {name, 'F'};
}

// T("CAP", 5) becomes "TEXT(5) COLLATE NOCASE", so comparisons and indexes on text columns ignore
// ASCII case. SQLite does not enforce the length. 'F' and any unrecognized kind fall to DOUBLE.
QString declaredType(const Column& c) {
    switch (c.kind) {
    case 'T':
        return QStringLiteral("TEXT(%1) COLLATE NOCASE").arg(c.length);
    case 'D':
        return QStringLiteral("DATETIME");
    case 'B':
        return QStringLiteral("BOOLEAN");
    case 'I':
        return QStringLiteral("INTEGER");
    default:
        return QStringLiteral("DOUBLE");
    }
}

// For example, createTable("system", {T("Percorso", 255)}) gives "CREATE TABLE system (\n
// Percorso TEXT(255) COLLATE NOCASE\n)". tableStatement searches for the "CREATE TABLE name ("
// head, so it must stay in this form.
QString createTable(const QString& table, const QList<Column>& columns) {
    QStringList lines;
    for (const Column& c : columns)
        lines << QStringLiteral("  %1 %2").arg(QLatin1String(c.name), declaredType(c));
    return QStringLiteral("CREATE TABLE %1 (\n%2\n)").arg(table, lines.join(QStringLiteral(",\n")));
}

// The columns run 8 named counters, Progr_1 to Progr_20, then five integers and one date: 34
// columns in all.
QString contatori() {
    // Counter names live here as Latin-1 literals; the numbered ones are built.
    static const QByteArrayList numbered = [] {
        QByteArrayList n;
        for (int i = 1; i <= 20; ++i)
            n << "Progr_" + QByteArray::number(i);
        return n;
    }();
    QList<Column> columns{I("Progr_Mov_Mag"),    I("Progr_Mov_Cont"), I("Progr_Fatture"),
                          I("Progr_ddt"),        I("Progr_OrdFor"),   I("Progr_Carico_Merce"),
                          I("Progr_Preventivo"), I("Progr_Bolla")};
    for (const QByteArray& name : numbered)
        columns << I(name.constData());
    columns << I("Codice_Libero") << I("Contatore_Corpo_Documenti") << I("Progr_Mov_Provv")
            << I("Progr_Mov_Trasp") << I("Progr_Mov_Iva") << D("UltimoAggiornamento");
    return createTable(CONTATORI, columns);
}

} // namespace

// These ten names fix the order in which the document tables and their indexes are created.
const QStringList& documentTableNames() {
    static const QStringList names{QStringLiteral("FATTURE"),
                                   QStringLiteral("DDT"),
                                   QStringLiteral("ORDINI_FORNITORI"),
                                   QStringLiteral("CARICO_MERCE"),
                                   QStringLiteral("BOLLE"),
                                   QStringLiteral("NOTE_CREDITO"),
                                   QStringLiteral("DISTINTA_BASE"),
                                   QStringLiteral("LISTINO_AUTO_1"),
                                   QStringLiteral("ORDINE_CLIENTE"),
                                   QStringLiteral("PREVENTIVI")};
    return names;
}

// Gives each document two tables that share ID_Documento: T_ holds the header and its totals, C_
// holds the numbered lines. "DDT", for example, gives T_DDT and C_DDT.
QStringList documentTablesStatements(const QString& name) {
    return {createTable(QStringLiteral("T_") + name,
                        {I("ID_Documento"), I("Numero_Documento"), D("Data_Documento"),
                         T("TipoCliFor", 1), T("CodCliFor", 20), T("Ragione_Sociale", 100),
                         F("Totale_Imponibile"), F("Totale_Imposta"), F("Totale_Documento"),
                         T("Note", 255)}),
            createTable(QStringLiteral("C_") + name,
                        {I("ID_Documento"), I("Riga"), T("CodArt", 50), T("Descrizione", 255),
                         F("Qta"), F("Prezzo"), F("Sconto"), T("CodIva", 10)})};
}

// Nine fixed tables come first, then CONTATORI, then two tables for each of the ten document
// names: 30 statements.
QStringList companyTableStatements() {
    QStringList s;
    s << createTable(AZIENDE,
                     {T("ID_Azienda", 20), T("Ragione_Sociale1", 100), T("Ragione_Sociale2", 100),
                      T("Indirizzo", 100), T("CAP", 5), T("Citta", 50), T("Provincia", 2),
                      T("Partita_Iva", 11), T("Codice_Fiscale", 16), T("Telefono", 20),
                      T("Email", 100), D("Inizio_Esercizio"), D("Fine_Esercizio")});
    s << createTable(ANAG_ART,
                     {T("CodArt", 50),      T("DescrArt", 255),      T("UnitaMisura", 5),
                      T("CodFamiglia", 20), T("CodFornitore", 20),   T("CodIva", 10),
                      F("Giacenza1"),       F("Giacenza2"),          F("Giacenza3"),
                      F("Giacenza4"),       F("Giacenza5"),          F("ScortaMinima"),
                      F("CostoStandard"),   F("CostoMedio"),         F("CostoUltimo"),
                      F("PrezzoVendita1"),  F("PrezzoVendita2"),     B("ArticoloBloccato"),
                      D("DataCreazione"),   D("DataUltimaModifica"), T("Note", 255)});
    s << createTable(MOV_MAG, {I("Progr_Mov_Mag"),     D("DataMov"),       D("oRAMov"),
                               T("CodArt", 50),        T("Dep", 10),       F("Qta"),
                               T("Carico_Scarico", 1), T("TipoMov", 20),   T("DescrMov", 255),
                               T("CodCliFor", 20),     T("TipoCliFor", 1), T("TipoDoc", 20),
                               T("NumDoc", 20),        D("DataDoc"),       T("CodIva", 10),
                               F("CostoMedio"),        F("CostoUltimo"),   F("CostoStandard"),
                               F("PrezzoUnitario"),    T("Lotto", 30)});
    // The movement key joins year, counterpart and document: 255 holds any of them.
    s << createTable(MOV_CONT, {I("progr_mov_cont"),
                                T("ID_MOV_CONT", 255),
                                D("Data_Mov_Cont"),
                                T("DESCRIZIONE_OPERAZIONE", 255),
                                T("Tipo_Mov", 50),
                                T("Tipo_Documento", 20),
                                I("Numero_Documento"),
                                D("Data_Documento"),
                                T("TipoCliFor", 1),
                                T("CodCLIFOR", 20),
                                T("CodAgente", 10),
                                T("ID_Generico", 50),
                                T("Sezione", 1),
                                T("Conto", 20),
                                F("Imponibile_Mov_Cont"),
                                F("Imposta_Mov_Cont"),
                                F("Totale_Mov_Cont"),
                                T("Dep", 10),
                                I("Giorni_Scadenza"),
                                T("ID_PARTITA", 50),
                                T("Stato_Partita", 20),
                                I("Cod_Cantiere"),
                                I("Cod_SubCantiere"),
                                D("UltimoAggiornamento"),
                                T("User", 50)});
    s << createTable(MOV_IVA, {I("Progr_Mov_Iva"), D("Data_Registrazione"), I("Protocollo"),
                               T("Tipo_Registro", 1), T("TipoCliFor", 1), T("CodCliFor", 20),
                               T("Tipo_Documento", 20), I("Numero_Documento"), D("Data_Documento"),
                               T("CodIva", 10), F("Imponibile"), F("Imposta")});
    s << createTable(MOV_PROVV,
                     {I("Progr_Mov_Provv"), D("Data_Mov"), T("CodAgente", 10), T("CodCliFor", 20),
                      T("Tipo_Documento", 20), I("Numero_Documento"), F("Imponibile"),
                      F("Percentuale"), F("Provvigione"), B("Liquidata")});
    s << createTable(MOV_TRASP, {I("Progr_Mov_Trasp"), D("Data_Trasporto"), D("Ora_Trasporto"),
                                 T("Vettore", 100), T("CodCliFor", 20), T("Tipo_Documento", 20),
                                 I("Numero_Documento"), I("Colli"), F("Peso"), T("Porto", 20)});
    s << createTable(SCADENZIARIO,
                     {I("Progr_Scadenza"), D("scadenza"), T("TipoCliFor", 1), T("CodCliFor", 20),
                      T("Tipo_Documento", 20), I("Numero_Documento"), D("Data_Documento"),
                      T("Tipo_Pagamento", 20), F("Importo"), B("Pagato"), T("Descrizione", 255)});
    s << createTable(CAUSALI,
                     {T("Tipo_Causale", 50), T("Descrizione_Causale", 255),
                      T("Nome_Tabella_Archiviazione_dati_documento", 64), B("Attivazione_causale"),
                      T("Segno", 1), B("Movimenta_Magazzino"), B("Movimenta_Contabilita")});
    // CONTATORI is created after CAUSALI and before the document tables.
    s << contatori();
    for (const QString& name : documentTableNames())
        s << documentTablesStatements(name);
    return s;
}

// Rebuilds every statement on each call and returns the one whose head matches, case-sensitively.
// Because the head includes " (", "T_DDT" cannot match a longer name that begins with it. An
// unknown table gives an empty string.
QString tableStatement(const QString& table) {
    const QString head = QStringLiteral("CREATE TABLE %1 (").arg(table);
    for (const QString& statement : companyTableStatements()) {
        if (statement.startsWith(head))
            return statement;
    }
    return {};
}

// Nine fixed indexes plus two for each document name: 29 in all. These index statements name their
// tables literally, so each name must stay equal to the table it indexes.
QStringList companyIndexStatements() {
    QStringList s{
        QStringLiteral("CREATE INDEX IX_AZIENDE_ID_Azienda ON AZIENDE (ID_Azienda)"),
        QStringLiteral("CREATE INDEX IX_ANAG_ART_CodArt ON ANAG_ART (CodArt)"),
        // Per-article and per-depot sums and the article grouping read this one.
        QStringLiteral("CREATE INDEX IX_MOV_MAG_CodArt_Dep ON MOV_MAG (CodArt, Dep)"),
        QStringLiteral("CREATE INDEX IX_MOV_MAG_TipoMov ON MOV_MAG (TipoMov)"),
        QStringLiteral("CREATE INDEX IX_MOV_CONT_ID_MOV_CONT ON MOV_CONT (ID_MOV_CONT)"),
        QStringLiteral("CREATE INDEX IX_MOV_CONT_Stato_Partita ON MOV_CONT (Stato_Partita)"),
        QStringLiteral("CREATE INDEX IX_MOV_CONT_Data_Mov_Cont ON MOV_CONT (Data_Mov_Cont)"),
        QStringLiteral("CREATE INDEX IX_SCADENZIARIO_scadenza ON SCADENZIARIO (scadenza)"),
        QStringLiteral("CREATE INDEX IX_CAUSALI_Tipo_Causale ON CAUSALI (Tipo_Causale)")};
    for (const QString& name : documentTableNames()) {
        // For "FATTURE" this gives IX_T_FATTURE_Numero on T_FATTURE (Numero_Documento) and
        // IX_C_FATTURE_Documento on C_FATTURE (ID_Documento, Riga).
        s << QStringLiteral("CREATE INDEX IX_T_%1_Numero ON T_%1 (Numero_Documento)").arg(name);
        s << QStringLiteral("CREATE INDEX IX_C_%1_Documento ON C_%1 (ID_Documento, Riga)")
                 .arg(name);
    }
    return s;
}

QStringList companySchemaStatements() {
    // The tables come first so that each CREATE INDEX finds the table it names.
    return companyTableStatements() + companyIndexStatements();
}

QString companySchemaScript() {
    // Every statement, the last one included, ends with ";\n", giving 59 statements in one script.
    return companySchemaStatements().join(QStringLiteral(";\n")) + QStringLiteral(";\n");
}

// One table of three text columns; install fills it with a single row holding the data root.
QString systemSchema() {
    return createTable(QStringLiteral("system"),
                       {T("Percorso", 255), T("Descrizione", 100), T("Versione", 20)});
}

} // namespace riapertura::archive
