#include "base/CodePage.h"

#include <algorithm>

namespace riapertura {

namespace {

// The upper case of a letter the conversion changes; the letter itself otherwise.
char16_t upperOf(char16_t u) {
    if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
        return char16_t(u - 0x20);
    if (u == 0x161 || u == 0x153 || u == 0x17E)
        return char16_t(u - 1); // š Š, œ Œ, ž Ž
    if (u == 0xFF)
        return 0x178; // ÿ Ÿ
    return u;
}

} // namespace

QString ucase(const QString& text) {
    // A text already in upper case (most article codes) is shared, not copied.
    const auto first = std::find_if(text.cbegin(), text.cend(),
                                    [](QChar c) { return upperOf(c.unicode()) != c.unicode(); });
    if (first == text.cend())
        return text;
    QString upper = text;
    for (auto it = upper.begin() + (first - text.cbegin()); it != upper.end(); ++it)
        *it = QChar(upperOf(it->unicode()));
    return upper;
}

} // namespace riapertura
