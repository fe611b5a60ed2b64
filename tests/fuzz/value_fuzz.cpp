// Field value conversions: a text read as number, date and boolean, and the
// stored and shown forms read back.

#include "FuzzScratch.h"
#include "base/CodePage.h"
#include "base/Error.h"
#include "db/Value.h"

#include <cmath>

using namespace riapertura;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::text(data, size);
    const Value v(text);
    for (const auto& convert :
         {+[](const Value& x) { (void)x.toDouble(); }, +[](const Value& x) { (void)x.toInteger(); },
          +[](const Value& x) { (void)x.toBool(); }, +[](const Value& x) { (void)x.toDateTime(); },
          +[](const Value& x) { (void)numericValue(x); },
          +[](const Value& x) { (void)plusOne(x); }}) {
        try {
            convert(v);
        } catch (const Error&) {
        }
    }
    if (ucase(text).size() != text.size())
        fuzz::violated("upper case changed the length");
    // A date read from text is stored and read back as the same date.
    const QDateTime when = parseDateText(text);
    if (when.isValid()) {
        const QDateTime again = parseDateText(storedDateText(when));
        if (again != when)
            fuzz::violated("a stored date did not read back");
        (void)Value(when).toText();
    }
    // A number's text form reads back as the same number.
    try {
        const double d = v.toDouble();
        if (std::isfinite(d)) {
            const double back = Value(Value(d).toText()).toDouble();
            if (back != d && std::fabs(back - d) > std::fabs(d) * 1e-14)
                fuzz::violated("a number's text did not read back");
        }
    } catch (const Error&) {
    }
    return 0;
}
