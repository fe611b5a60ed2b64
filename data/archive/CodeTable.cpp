#include "archive/CodeTable.h"

#include "access/Sodium.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace riapertura::archive {

std::size_t codeHash(const QString& text) {
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        workgroup::initSodium();
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.constData()),
                     static_cast<unsigned long long>(text.size()) * sizeof(QChar), key.data());
    std::size_t h;
    std::memcpy(&h, out, sizeof h);
    return h;
}

} // namespace riapertura::archive
