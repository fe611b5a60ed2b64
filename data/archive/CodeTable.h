#pragma once
// A table by text for the loops that look up every code of an archive: one
// entry per code, hundreds of thousands of them, looked up once per article.
//
// The entries lie in the order they were added and the hash index holds only
// their positions: a loop that meets the codes in about the order they were
// added (both come sorted from the engine) reads the entries one after the
// other. The hash is libsodium's SipHash, keyed once per process so that no
// set of codes can be made to collide: Qt's keyed text hash, run here once per
// article and table, leaves the vector registers in a state that slows the
// work after it (Cpu.h). A reference or pointer into the table holds until the
// next entry is added.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace riapertura::archive {

// The text's hash under the process's key.
std::size_t codeHash(const QString& text);

template <class T> class CodeTable {
public:
    CodeTable() = default;

    qsizetype size() const { return count_; }

    void reserve(qsizetype n) {
        entries_.reserve(std::size_t(n));
        if (std::size_t(n) * 2 > index_.size())
            rebuild(std::size_t(n) * 2);
    }

    T* find(const QString& key) {
        const std::int32_t at = presentAt(key);
        return at < 0 ? nullptr : &entries_[std::size_t(at)].value;
    }
    const T* find(const QString& key) const {
        const std::int32_t at = presentAt(key);
        return at < 0 ? nullptr : &entries_[std::size_t(at)].value;
    }

    // The entry of `key`, added empty when it has none; `added` says whether it was.
    T& at(const QString& key, bool* added = nullptr) {
        const std::size_t hash = hashOf(key);
        std::int32_t found = lookUp(key, hash);
        if (found < 0) {
            if ((entries_.size() + 1) * 2 > index_.size())
                rebuild(std::max<std::size_t>(64, index_.size() * 2));
            found = std::int32_t(entries_.size());
            entries_.push_back({hash, key, T{}, false});
            index_[freeSlot(hash)] = found;
        }
        Entry& e = entries_[std::size_t(found)];
        if (added)
            *added = !e.present;
        if (!e.present) {
            e.present = true;
            e.value = T{};
            ++count_;
        }
        return e.value;
    }

    // The value of `key`, taken out of the table; none when it has none.
    std::optional<T> take(const QString& key) {
        const std::int32_t at = presentAt(key);
        if (at < 0)
            return std::nullopt;
        Entry& e = entries_[std::size_t(at)];
        e.present = false;
        --count_;
        return std::exchange(e.value, T{});
    }

private:
    struct Entry {
        std::size_t hash;
        QString key;
        T value;
        bool present;
    };

    static std::size_t hashOf(const QString& key) { return codeHash(key); }

    // The entry holding `key` and not taken out, or -1.
    std::int32_t presentAt(const QString& key) const {
        const std::int32_t at = lookUp(key, hashOf(key));
        return at >= 0 && entries_[std::size_t(at)].present ? at : -1;
    }

    // The entry holding `key`, present or taken out, or -1.
    std::int32_t lookUp(const QString& key, std::size_t hash) const {
        if (index_.empty())
            return -1;
        const std::size_t mask = index_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::int32_t at = index_[i];
            if (at < 0)
                return -1;
            const Entry& e = entries_[std::size_t(at)];
            if (e.hash == hash && e.key == key)
                return at;
        }
    }

    std::size_t freeSlot(std::size_t hash) const {
        const std::size_t mask = index_.size() - 1;
        std::size_t i = hash & mask;
        while (index_[i] >= 0)
            i = (i + 1) & mask;
        return i;
    }

    void rebuild(std::size_t atLeast) {
        std::size_t width = 64;
        while (width < atLeast)
            width *= 2;
        index_.assign(width, -1);
        for (std::size_t i = 0; i < entries_.size(); ++i)
            index_[freeSlot(entries_[i].hash)] = std::int32_t(i);
    }

    std::vector<Entry> entries_;
    std::vector<std::int32_t> index_; // positions in entries_, -1 for a free slot
    qsizetype count_ = 0;
};

} // namespace riapertura::archive
