#pragma once
// The product's texts are Windows-1252: their letter case follows that code page.

#include <QString>

namespace riapertura {

// "UCase" of the product's texts, which are Windows-1252: every letter of that
// code page that has a capital gets it (à to À, š to Š, ÿ to Ÿ, ...); ß and µ,
// which have none there, and every other character stay. Two texts that
// differ only in letter case, as the product's engine compares them, have the
// same upper case.
QString ucase(const QString& text);

} // namespace riapertura
