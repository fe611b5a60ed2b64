#pragma once
// The manifest of a safety copy: what the copy held when it was completed,
// so that a restore can prove the copy is still whole before it trusts it.
//
// The manifest is a text file at the copy's root, hidden, listing every
// folder, file and symbolic link below the root with its path relative to
// it. Files carry their size and a BLAKE2b-256 hash of their bytes, links
// their target (never what they point to). Paths are the bytes of the names
// on disk, so that names that are not valid UTF-8, or that differ only in
// letter case, stay apart. The manifest is not listed in itself, and neither
// are the hidden temporary names of the copy (".*.riapertura-tmp").
//
// Format, one entry per line, fields separated by one space:
//
//     riapertura-manifest 1
//     d <path>
//     f <path> <size> <hash, 64 hex digits>
//     l <path> <target>
//     end <entries> <hash of every byte above this line, 64 hex digits>
//
// Paths use "/" between names. Every byte outside the printable ASCII
// range, the space and "%" are written as "%" and two upper-case hex digits,
// so every name survives the round trip. Entries are sorted by path bytes.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string_view>

namespace riapertura::manifest {

// The manifest's name at the root of a copy.
inline constexpr std::string_view kFileName = ".riapertura-manifest";

// Writes the manifest of the finished folder `root` (a host path) into it,
// whole: under a temporary name, flushed, renamed, the folder flushed. Every
// file is read once for its hash. Failures are thrown as Error.
void write(const std::filesystem::path& root);

enum class State {
    Whole,   // every entry as listed, nothing added
    Absent,  // no manifest: a copy made by an earlier version
    Damaged, // a manifest that cannot be read or is not whole itself
    Differs, // entries missing, changed or added
};

struct Check {
    State state = State::Absent;
    bool contents = false; // files compared by hash; otherwise by size only
    QString problem;       // why the manifest cannot be read (Damaged)
    // Relative paths as shown (Windows separators), sorted.
    QStringList missing;
    QStringList changed;
    QStringList added;
};

// Checks the folder at the Windows path `folder` against its manifest. With
// `contents`, every file is read and hashed; without, only the entries, their
// kinds, sizes and link targets are compared (quick, for a listing).
Check check(const QString& folder, bool contents);

// What a check found wrong, in Italian: the first `shown` paths of each kind
// and how many in all; empty for Whole and Absent.
QString differences(const Check& c, int shown = 5);

} // namespace riapertura::manifest
