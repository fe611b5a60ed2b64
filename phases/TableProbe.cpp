// The table probe: whether a database holds an ordinary table of a name.
// Its steps:
//   1. A connection that is not exactly open: false, without a query.
//   2. The schema query for the ordinary tables.
//   3. Every row, the first one read before any test for the end: a name
//      equal to the one asked (both trimmed, in upper case) marks a match.
//   4. The schema result closed; the answer is whether a match was marked.
// Any failure answers false, without a message.

#include "Phases.h"
#include "archive/Archive.h"

namespace riapertura::phases {

bool gEsistenza_Tabella(db::Connection& Connessione, const QString& NomeTabella) {
    try {
        // 1. Only a connection that is exactly open is asked.
        if (Connessione.State() != db::adStateOpen)
            return false;

        // 2. Ordinary tables only: system tables, views and linked tables are not listed.
        std::unique_ptr<db::Recordset> schema = Connessione.OpenSchemaTables();
        const QString wanted = archive::trimBlanks(NomeTabella).toUpper();
        QString marker;
        // 3. The first row is read before any end test: an empty list fails here.
        do {
            if (archive::trimBlanks(schema->field(QStringLiteral("Table_name")).toText())
                    .toUpper() == wanted)
                marker = QStringLiteral("SI");
            schema->MoveNext();
        } while (!schema->isEOF());
        // 4.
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
