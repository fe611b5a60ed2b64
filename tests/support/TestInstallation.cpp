/*
 * Builds a fake installation from SQLite databases at Windows paths. One system database holds the
 * schema and a single Percorso row. Each company gets an old-year database with its schema, one
 * company row, per-article stock rows and movements, and a fixed set of document types, documents,
 * one accounting movement and counters. writeInstallation sets Percorso to kDataRoot and writes
 * every company under that same root.
 */
#include "TestInstallation.h"

#include "ArchiveSchema.h"
#include "TestEnv.h"
#include "archive/Archive.h"

namespace riapertura::test {

void writeSystemDatabase(const QString& percorso) {
    TempPrefix::mkpath(archive::kLogFolder);
    QString value = percorso;
    // Quotes are doubled for the SQL literal: a'b becomes a''b. The company name below is escaped
    // the same way.
    value.replace(u'\'', QStringLiteral("''"));
    execSql(archive::kSystemDatabase,
            archive::systemSchema() +
                QStringLiteral(";\nINSERT INTO system(Percorso) VALUES('%1');").arg(value));
}

void writeCompany(const QString& root, const Company& c) {
    const QString old = archive::oldYear();
    QString script = archive::companySchemaScript();
    QString name = c.name;
    name.replace(u'\'', QStringLiteral("''"));
    script +=
        QStringLiteral("INSERT INTO AZIENDE(ID_Azienda, Ragione_Sociale1) VALUES('%1', '%2');\n")
            .arg(archive::companyKey(c.number), name);
    // Articles are numbered from 1, so zero articles adds none. For a = 3: code A3 gets a load of
    // 30 into depot 01 with number 3 on 1 March and an unload of -3 from depot 03 with number 103
    // on 1 April of the old year.
    for (int a = 1; a <= c.articles; ++a) {
        script += QStringLiteral(
                      "INSERT INTO ANAG_ART(CodArt, DescrArt, Giacenza1, Giacenza2, Giacenza3, "
                      "Giacenza4, Giacenza5, ArticoloBloccato, CodIva, CostoMedio) "
                      "VALUES('A%1', 'ARTICOLO %1', 99, 99, 99, 99, 99, 0, '22', 1.5);\n")
                      .arg(a);
        script +=
            QStringLiteral("INSERT INTO MOV_MAG(Progr_Mov_Mag, DataMov, CodArt, Dep, Qta, TipoMov) "
                           "VALUES(%1, '%2-03-01', 'A%1', '01', %3, 'CARICO');\n")
                .arg(a)
                .arg(old)
                .arg(10 * a);
        script +=
            QStringLiteral("INSERT INTO MOV_MAG(Progr_Mov_Mag, DataMov, CodArt, Dep, Qta, TipoMov) "
                           "VALUES(%1, '%2-04-01', 'A%3', '03', -%3, 'SCARICO');\n")
                .arg(100 + a)
                .arg(old)
                .arg(a);
    }
    // FT and PR are active and each has one document in its table; DD is inactive.
    script += QStringLiteral(
                  "INSERT INTO CAUSALI(Tipo_Causale, Nome_Tabella_Archiviazione_dati_documento, "
                  "Attivazione_causale) "
                  "VALUES('FT', 'FATTURE', 1), ('PR', 'PREVENTIVI', 1), ('DD', 'DDT', 0);\n"
                  "INSERT INTO T_FATTURE(ID_Documento, Numero_Documento) VALUES(1, 1);\n"
                  "INSERT INTO T_PREVENTIVI(ID_Documento, Numero_Documento) VALUES(1, 1);\n"
                  "INSERT INTO MOV_CONT(progr_mov_cont, ID_MOV_CONT, Data_Mov_Cont, "
                  "Tipo_Documento, Numero_Documento, "
                  "TipoCliFor, CodCLIFOR, Totale_Mov_Cont, DESCRIZIONE_OPERAZIONE, Tipo_Mov) "
                  "VALUES(1, 'x', '%1-11-20', 'FT', 12, 'C', '00012', 122, 'fattura', 'dare');\n")
                  .arg(old);
    // The counter values are fixed and do not depend on the number of articles.
    QString counters =
        QStringLiteral("INSERT INTO CONTATORI(Progr_Mov_Mag, Progr_Mov_Cont, Progr_10, Progr_9) "
                       "VALUES(500, 41, 10, 9);\n");
    script += counters;
    execSql(archive::oldYearDatabase(root, c.number), script);
}

void writeInstallation(const std::vector<Company>& companies) {
    // Writing the companies under the same root stored in Percorso keeps the system database and
    // the company files in agreement.
    writeSystemDatabase(kDataRoot);
    for (const Company& c : companies)
        writeCompany(kDataRoot, c);
}

} // namespace riapertura::test
