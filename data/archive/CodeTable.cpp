/*
 * Turns a text into the UTF-8 bytes a CodeTable keeps and compares, and hashes those bytes with
 * SipHash under a key drawn at random once per process, so the same code hashes differently from
 * run to run.
 */
#include "archive/CodeTable.h"

#include "access/Sodium.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace riapertura::archive {

CodeBytes::CodeBytes(const QString& text) {
    const qsizetype n = text.size();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    bytes_.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            bytes_.append(char(c));
            continue;
        }
        // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, four bytes; a lone surrogate stays below 0x10000 and
        // takes the three-byte branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (p[++i] - 0xDC00);
        if (c < 0x800) {
            bytes_.append(char(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            bytes_.append(char(0xE0 | (c >> 12)));
            bytes_.append(char(0x80 | ((c >> 6) & 0x3F)));
        } else {
            bytes_.append(char(0xF0 | (c >> 18)));
            bytes_.append(char(0x80 | ((c >> 12) & 0x3F)));
            bytes_.append(char(0x80 | ((c >> 6) & 0x3F)));
        }
        bytes_.append(char(0x80 | (c & 0x3F)));
    }
}

std::uint64_t codeHash(const char* bytes, std::size_t size) {
    // Drawn on the first call only, after libsodium is initialised for its random source.
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        workgroup::initSodium();
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes),
                     static_cast<unsigned long long>(size), key.data());
    std::uint64_t h;
    std::memcpy(&h, out, sizeof h);
    return h;
}

} // namespace riapertura::archive
