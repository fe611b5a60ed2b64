// The dialect rewrite of statements, and the single-table lookup the cursors
// derive from a rewritten statement: any text, no crash, no undefined behaviour.

#include "FuzzScratch.h"
#include "base/Error.h"
#include "db/JetSql.h"

using namespace riapertura;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString statement = fuzz::text(data, size);
    QString withRowid;
    jetsql::singleTableSelect(statement, &withRowid);
    try {
        const QString sql = jetsql::rewrite(statement);
        jetsql::singleTableSelect(sql, &withRowid);
    } catch (const Error&) {
        // A statement the dialect refuses (a malformed date literal) fails with its error.
    }
    return 0;
}
