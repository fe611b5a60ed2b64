#pragma once
// A table by text for the loops that look up every code of an archive: one
// entry per code, a million of them, looked up once per article.
//
// It holds every code of an archive at once, so it is kept compact: the keys
// as their bytes (UTF-8) one after the other in blocks, the values in blocks
// of entries of 16 bytes plus the value, the hash index holding only their
// positions (8 bytes per entry). A million codes of ten letters with an
// 8-byte value take about 42 MB. Nothing is moved when the table grows (a
// block is added, the index is rebuilt), so a reference or pointer into it
// holds as long as the table.
//
// The entries lie in the order they were added: a loop that meets the codes
// in about the order they were added (both come sorted from the engine) reads
// the entries one after the other. The hash is libsodium's SipHash, keyed
// once per process so that no set of codes can be made to collide: Qt's keyed
// text hash, run here once per article and table, leaves the vector registers
// in a state that slows the work after it (Cpu.h).

#include <QString>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace riapertura::archive {

// The bytes a text is kept and hashed as: UTF-8, a lone surrogate written as
// the three bytes of its own value, so that two texts never share their bytes.
class CodeBytes {
public:
    explicit CodeBytes(const QString& text);
    const char* data() const { return bytes_.constData(); }
    std::size_t size() const { return std::size_t(bytes_.size()); }

private:
    QVarLengthArray<char, 128> bytes_;
};

// The bytes' hash under the process's key.
std::uint64_t codeHash(const char* bytes, std::size_t size);

template <class T> class CodeTable {
    static_assert(std::is_trivially_copyable_v<T>, "values are kept as plain bytes");

public:
    CodeTable() = default;
    CodeTable(CodeTable&&) noexcept = default;
    CodeTable& operator=(CodeTable&&) noexcept = default;
    CodeTable(const CodeTable&) = delete;
    CodeTable& operator=(const CodeTable&) = delete;

    qsizetype size() const { return count_; }

    // Room in the index for n codes: it is not rebuilt while they are added.
    void reserve(qsizetype n) {
        if (std::size_t(n) * 2 > index_.size())
            rebuild(std::size_t(n) * 2);
    }

    T* find(const QString& key) {
        const std::size_t n = presentAt(CodeBytes(key));
        return n == kNone ? nullptr : &entry(n).value;
    }
    const T* find(const QString& key) const {
        const std::size_t n = presentAt(CodeBytes(key));
        return n == kNone ? nullptr : &entry(n).value;
    }

    // The entry of `key`, added empty when it has none; `added` says whether it was.
    T& at(const QString& key, bool* added = nullptr) {
        const CodeBytes bytes(key);
        const std::uint32_t hash = hashOf(bytes);
        std::size_t slot = 0;
        std::size_t n = lookUp(bytes, hash, &slot);
        if (n == kNone) {
            if ((entries_ + 1) * 2 > index_.size()) {
                rebuild(std::max<std::size_t>(64, index_.size() * 2));
                lookUp(bytes, hash, &slot);
            }
            n = append(bytes, hash);
            index_[slot] = std::uint32_t(n + 1);
        }
        Entry& e = entry(n);
        const bool absent = !(e.keySize & kPresent);
        if (added)
            *added = absent;
        if (absent) {
            e.keySize |= kPresent;
            e.value = T{};
            ++count_;
        }
        return e.value;
    }

    // The value of `key`, taken out of the table; none when it has none.
    std::optional<T> take(const QString& key) {
        const std::size_t n = presentAt(CodeBytes(key));
        if (n == kNone)
            return std::nullopt;
        Entry& e = entry(n);
        e.keySize &= ~kPresent;
        --count_;
        return std::exchange(e.value, T{});
    }

private:
    struct Entry {
        std::uint32_t keyBlock; // where the key's bytes are: block, and place in it
        std::uint32_t keyAt;
        std::uint32_t keySize; // with kPresent while the entry is in the table
        std::uint32_t hash;    // the half of the key's hash the index places it by
        T value;
    };
    static constexpr std::uint32_t kPresent = 0x80000000u;
    static constexpr std::size_t kEntriesPerBlock = 4096;
    static constexpr std::size_t kKeyBlock = 64 * 1024;
    static constexpr std::size_t kNone = ~std::size_t(0);

    Entry& entry(std::size_t n) { return entryBlocks_[n / kEntriesPerBlock][n % kEntriesPerBlock]; }
    const Entry& entry(std::size_t n) const {
        return entryBlocks_[n / kEntriesPerBlock][n % kEntriesPerBlock];
    }
    const char* keyOf(const Entry& e) const { return keyBlocks_[e.keyBlock].get() + e.keyAt; }

    static std::uint32_t hashOf(const CodeBytes& bytes) {
        return std::uint32_t(codeHash(bytes.data(), bytes.size()));
    }

    // The entry holding the key and not taken out, or kNone.
    std::size_t presentAt(const CodeBytes& bytes) const {
        const std::size_t n = lookUp(bytes, hashOf(bytes), nullptr);
        return n != kNone && (entry(n).keySize & kPresent) ? n : kNone;
    }

    // The entry holding the key, present or taken out; kNone, with the free
    // slot where it would go.
    std::size_t lookUp(const CodeBytes& bytes, std::uint32_t hash, std::size_t* freeSlot) const {
        if (index_.empty())
            return kNone;
        const std::size_t mask = index_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t at = index_[i];
            if (at == 0) {
                if (freeSlot)
                    *freeSlot = i;
                return kNone;
            }
            const Entry& e = entry(at - 1);
            if (e.hash == hash && (e.keySize & ~kPresent) == bytes.size() &&
                std::memcmp(keyOf(e), bytes.data(), bytes.size()) == 0)
                return at - 1;
        }
    }

    // A new entry, not yet present, holding a copy of the key's bytes.
    std::size_t append(const CodeBytes& bytes, std::uint32_t hash) {
        const std::size_t size = bytes.size();
        if (keyBlocks_.empty() || keyUsed_ + size > keyRoom_) {
            // A key longer than a block has a block of its own.
            keyRoom_ = std::max(kKeyBlock, size);
            keyBlocks_.push_back(std::make_unique_for_overwrite<char[]>(keyRoom_));
            keyUsed_ = 0;
        }
        if (entries_ % kEntriesPerBlock == 0)
            entryBlocks_.push_back(std::make_unique_for_overwrite<Entry[]>(kEntriesPerBlock));
        const std::size_t n = entries_++;
        Entry& e = entry(n);
        if (size > 0)
            std::memcpy(keyBlocks_.back().get() + keyUsed_, bytes.data(), size);
        e.keyBlock = std::uint32_t(keyBlocks_.size() - 1);
        e.keyAt = std::uint32_t(keyUsed_);
        e.keySize = std::uint32_t(size);
        e.hash = hash;
        keyUsed_ += size;
        return n;
    }

    void rebuild(std::size_t atLeast) {
        std::size_t width = 64;
        while (width < atLeast)
            width *= 2;
        index_.assign(width, 0);
        const std::size_t mask = width - 1;
        for (std::size_t n = 0; n < entries_; ++n) {
            std::size_t i = entry(n).hash & mask;
            while (index_[i] != 0)
                i = (i + 1) & mask;
            index_[i] = std::uint32_t(n + 1);
        }
    }

    std::vector<std::unique_ptr<Entry[]>> entryBlocks_;
    std::vector<std::unique_ptr<char[]>> keyBlocks_;
    std::size_t keyUsed_ = 0;          // bytes used of the last key block
    std::size_t keyRoom_ = 0;          // its size
    std::size_t entries_ = 0;          // entries made, present or taken out
    std::vector<std::uint32_t> index_; // an entry's position + 1; 0 for a free slot
    qsizetype count_ = 0;
};

} // namespace riapertura::archive
