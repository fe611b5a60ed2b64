// The connection-string parser on any text, and the round trip of any data
// source and workgroup path through the string the program builds.

#include "FuzzScratch.h"
#include "archive/Archive.h"
#include "base/Error.h"
#include "db/Db.h"

using namespace riapertura;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchPrefix();
    const QString input = fuzz::text(data, size);
    try {
        db::ConnectionString::parse(input);
    } catch (const Error&) {
    }
    // Two values: the input split at its first NUL.
    const qsizetype cut = input.indexOf(QChar(0));
    const QString source = cut < 0 ? input : input.left(cut);
    const QString system = cut < 0 ? QString() : input.mid(cut + 1);
    db::ConnectionString parsed;
    try {
        parsed = db::ConnectionString::parse(archive::connectionString(source, system));
    } catch (const Error&) {
        fuzz::violated("a string the program builds does not parse");
    }
    if (parsed.dataSource != source || parsed.systemDatabase != system)
        fuzz::violated("a value did not read back as it was");
    return 0;
}
