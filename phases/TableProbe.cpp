#include "Phases.h"
#include "archive/Archive.h"

namespace riapertura::phases {

bool gEsistenza_Tabella(db::Connection& Connessione, const QString& NomeTabella) {
    try {
        // Only a connection that is exactly open is asked.
        if (Connessione.State() != db::adStateOpen)
            return false;

        // Ordinary tables only: system tables, views and linked tables are not listed.
        std::unique_ptr<db::Recordset> schema = Connessione.OpenSchemaTables();
        const QString wanted = archive::trimBlanks(NomeTabella).toUpper();
        QString marker;
        // The first row is read before any end test: an empty list fails here.
        do {
            if (archive::trimBlanks(schema->field(QStringLiteral("Table_name")).toText())
                    .toUpper() == wanted)
                marker = QStringLiteral("SI");
            schema->MoveNext();
        } while (!schema->isEOF());
        schema->Close();
        return marker == QStringLiteral("SI");
    } catch (const Error&) {
        // The caller cannot tell a failure from a missing table.
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace riapertura::phases
