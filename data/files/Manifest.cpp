/*
 * Writes and checks a manifest: a text listing of every entry below a folder, each file with its
 * size and a libsodium generic hash of its bytes. walk and treeOf build a Tree keyed by relative
 * path, and text turns it into lines that end with a line carrying the entry count and a hash of
 * all lines before it. write stores that text at the top of the folder through fs::writeWhole.
 * check reads the text back, and parse rebuilds the listed Tree, refusing anything text would not
 * have produced. check then compares that Tree with a fresh walk, sorting the differences into
 * missing, changed and added paths, which differences renders as a message.
 */
#include "files/Manifest.h"

#include "base/Error.h"
#include "base/FileHandle.h"
#include "base/Progress.h"
#include "base/WinPath.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace riapertura::manifest {

namespace stdfs = std::filesystem;

namespace {

// The first line of every manifest; parse refuses a file that does not start with it.
constexpr std::string_view kHeader = "riapertura-manifest 1\n";
// A 32-byte hash, so each hash appears as 64 lowercase hex digits, which is exactly what isHash
// accepts.
constexpr std::size_t kHashBytes = 32;

// The hidden temporary names of the copy are not part of what it holds.
using fs::Fd;
using fs::isTempName;

// Two lowercase digits per byte, high half first: byte 0xA5 becomes "a5".
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Hashes the text already built, giving the value on the end line; parse recomputes it over the
// same bytes.
std::string hashOf(std::string_view bytes) {
    unsigned char out[kHashBytes];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    return hex(out, sizeof out);
}

// Visible ASCII except '%'. Space, control bytes, bytes 0x7F and above and '%' itself are escaped,
// so no field ever holds a space and fields() can split on spaces.
bool plain(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '%';
}

// Each byte that is not plain becomes '%' and two uppercase digits: "a b" becomes "a%20b" and
// "50%" becomes "50%25".
std::string escaped(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (plain(c)) {
            out += ch;
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// Only uppercase letters count, as escaped writes them; "%2f" is therefore refused.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes an escaped field stands for; false when it is not one this file
// writes (so that one text never stands for two names).
bool unescaped(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!plain(c))
                return false;
            out += char(c);
            continue;
        }
        // An escape needs two more characters: in "ab%2" the '%' at index 2 has only one after it,
        // and 2 + 2 >= 4 refuses it.
        if (i + 2 >= text.size())
            return false;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        // An escape of a plain byte is refused, so each name has one spelling: "%41" is rejected
        // because escaped writes "A" as itself.
        if (hi < 0 || lo < 0 || plain(static_cast<unsigned char>(hi * 16 + lo)))
            return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// One entry below the root. Kind 'd' folder, 'f' file, 'l' symbolic link,
// 'o' anything else, '!' something that could not be read (never equal).
struct Entry {
    // Anything that is not a folder, file or link keeps 'o'.
    char kind = 'o';
    std::uint64_t size = 0;
    std::string hash;   // files, when hashed
    std::string target; // links
};
using Tree = std::map<std::string, Entry>; // by relative path, "/" between names

// The file's size and, with `contents`, the hash of its bytes, read once.
bool readFile(int dirFd, const std::string& name, bool contents, Entry& entry) {
    // O_NOFOLLOW makes the open fail, rather than hash a link's target, if the name became a link
    // after walk's fstatat.
    const Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // Without contents only the size is taken, and same then compares sizes alone.
    if (!contents) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return false;
        entry.size = std::uint64_t(st.st_size);
        return true;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kHashBytes);
    std::vector<unsigned char> buffer(std::size_t(1) << 20);
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crypto_generichash_update(&state, buffer.data(), std::size_t(n));
        // The size is counted from the bytes actually hashed, so size and hash describe the same
        // read even if the file changes meanwhile.
        size += std::uint64_t(n);
    }
    unsigned char out[kHashBytes];
    crypto_generichash_final(&state, out, sizeof out);
    entry.size = size;
    entry.hash = hex(out, sizeof out);
    return true;
}

// Lists the folder open as `dirFd` into `tree`, links never followed. With
// `strict`, whatever cannot be read is an error (the manifest of a copy being
// completed must be true); otherwise it is an entry that matches nothing.
void walk(int dirFd, const stdfs::path& hostDir, const std::string& prefix, bool contents,
          bool strict, Tree& tree) {
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is used; dirFd stays open for the fstatat and openat calls below.
        const int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = dupFd < 0 ? nullptr : ::fdopendir(dupFd);
        if (!dir) {
            const int e = errno;
            if (dupFd >= 0)
                ::close(dupFd);
            fs::throwErrno(e, hostDir);
        }
        // readdir reports an error only through errno with a null result, so errno is cleared
        // before each call to tell an error from the end of the folder.
        errno = 0;
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view name = d->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
            errno = 0;
        }
        const int e = errno;
        ::closedir(dir);
        if (e != 0)
            fs::throwErrno(e, hostDir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Temporary names are skipped at every level; the manifest's own name only at the root.
        if (isTempName(name) || (prefix.empty() && name == kFileName))
            continue;
        const std::string rel = prefix.empty() ? name : prefix + '/' + name;
        Entry entry;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry removed since the listing is left out as if it had never been there.
            if (errno == ENOENT)
                continue;
            if (strict)
                fs::throwErrno(errno, hostDir / name);
            // A '!' entry matches nothing: parse never lists that kind, so same fails on kind and
            // the path is reported as changed or added.
            tree[rel].kind = '!';
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
            // The folder is recorded before descending, so an empty folder still appears.
            tree[rel] = entry;
            const Fd sub(
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0) {
                if (strict)
                    fs::throwErrno(errno, hostDir / name);
                tree[rel].kind = '!';
                continue;
            }
            walk(sub.get(), hostDir / name, rel, contents, strict, tree);
        } else if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            // Some file systems report no size for a link: room for any path.
            std::string target(std::max<std::size_t>(std::size_t(st.st_size), PATH_MAX) + 1, '\0');
            const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
            // A result equal to the buffer size may be a truncated target, so it is treated as
            // unreadable.
            if (n < 0 || std::size_t(n) >= target.size()) {
                if (strict)
                    fs::throwErrno(n < 0 ? errno : EIO, hostDir / name);
                entry.kind = '!';
            }
            // On failure the target is left empty; the kind is already '!'.
            target.resize(n < 0 ? 0 : std::size_t(n));
            entry.target = std::move(target);
            tree[rel] = std::move(entry);
        } else if (S_ISREG(st.st_mode)) {
            entry.kind = 'f';
            if (!readFile(dirFd, name, contents, entry)) {
                if (strict)
                    fs::throwErrno(errno, hostDir / name);
                entry.kind = '!';
            }
            tree[rel] = std::move(entry);
        } else {
            tree[rel] = entry;
        }
    }
}

Tree treeOf(const stdfs::path& root, bool contents, bool strict) {
    Tree tree;
    progress::whileWorking([&] {
        const Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            fs::throwErrno(errno, root);
        walk(fd.get(), root, std::string(), contents, strict, tree);
    });
    return tree;
}

std::string text(const Tree& tree) {
    // Serialises in map order, which is byte order of the relative paths, so one tree always gives
    // one text.
    std::string out(kHeader);
    for (const auto& [path, e] : tree) {
        out += e.kind;
        out += ' ';
        out += escaped(path);
        // Fields per line: "d path", "l path target", "f path size hash", matching the counts
        // parse expects.
        if (e.kind == 'f')
            out += ' ' + std::to_string(e.size) + ' ' + e.hash;
        else if (e.kind == 'l')
            out += ' ' + escaped(e.target);
        out += '\n';
    }
    // The hash covers the header and every entry line: for two entries the line reads "end 2 "
    // followed by 64 hex digits.
    out += "end " + std::to_string(tree.size()) + ' ' + hashOf(out) + '\n';
    return out;
}

// Splits at every single space and keeps empty fields, so "d  a" gives three fields and fails the
// count check; "d a" gives "d" and "a".
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        out.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos)
            return out;
        start = space + 1;
    }
}

bool isHash(std::string_view s) {
    return s.size() == 2 * kHashBytes && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool isNumber(std::string_view s) {
    // At most 19 digits, so std::stoull never exceeds 64 bits.
    return !s.empty() && s.size() <= 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entries a manifest lists; false when it is not one this file writes
// whole, with the reason in `why`.
bool parse(std::string_view bytes, Tree& tree, QString& why) {
    if (!bytes.starts_with(kHeader)) {
        why = QStringLiteral("intestazione non riconosciuta");
        return false;
    }
    std::size_t pos = kHeader.size();
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find('\n', pos);
        // A last line without its newline leaves the loop and ends as incomplete.
        if (end == std::string_view::npos)
            break;
        const std::string_view line = bytes.substr(pos, end - pos);
        const std::vector<std::string_view> f = fields(line);
        if (f[0] == "end") {
            // The count must equal the entries read, in the spelling to_string gives ("02" fails),
            // the hash must cover every byte before this line, and nothing may follow it.
            if (f.size() != 3 || !isNumber(f[1]) || std::to_string(tree.size()) != f[1] ||
                f[2] != hashOf(bytes.substr(0, pos)) || end + 1 != bytes.size()) {
                why = QStringLiteral("la riga finale non corrisponde al contenuto");
                return false;
            }
            return true;
        }
        Entry e;
        std::string path;
        const bool known =
            f[0].size() == 1 && std::string_view("dfl").find(f[0][0]) != std::string_view::npos;
        // Zero for an unknown kind, so the field-count test fails for it.
        const std::size_t wanted = !known ? 0 : f[0] == "d" ? 2 : f[0] == "f" ? 4 : 3;
        bool ok = known && f.size() == wanted && unescaped(f[1], path) && !path.empty() &&
                  !tree.contains(path);
        if (ok) {
            e.kind = f[0][0];
            if (e.kind == 'f') {
                ok = isNumber(f[2]) && isHash(f[3]);
                if (ok) {
                    e.size = std::stoull(std::string(f[2]));
                    e.hash = std::string(f[3]);
                }
            } else if (e.kind == 'l') {
                ok = unescaped(f[2], e.target);
            }
        }
        if (!ok) {
            why = QStringLiteral("riga %1 non valida").arg(tree.size() + 2);
            return false;
        }
        tree.emplace(std::move(path), std::move(e));
        pos = end + 1;
    }
    // Reached when the bytes run out before an end line.
    why = QStringLiteral("il file è incompleto");
    return false;
}

// A relative path as a message shows it: Windows separators, the name as
// text when it is valid UTF-8 without control characters, escaped otherwise.
QString shownPath(const std::string& rel) {
    const QByteArray bytes = QByteArray::fromStdString(rel);
    const QString decoded = QString::fromUtf8(bytes);
    // Invalid UTF-8 is replaced when decoded, so re-encoding differs from the original bytes and
    // the escaped form is shown instead.
    const bool clean = decoded.toUtf8() == bytes &&
                       std::none_of(decoded.begin(), decoded.end(),
                                    [](QChar c) { return c.category() == QChar::Other_Control; });
    QString out = clean ? decoded : QString::fromStdString(escaped(rel));
    return out.replace(u'/', u'\\');
}

// Folders and other kinds match on kind alone; files also on size, and on hash only when contents
// were read.
bool same(const Entry& listed, const Entry& found, bool contents) {
    if (listed.kind != found.kind)
        return false;
    switch (listed.kind) {
    case 'f':
        return listed.size == found.size && (!contents || listed.hash == found.hash);
    case 'l':
        return listed.target == found.target;
    default:
        return true;
    }
}

} // namespace

void write(const stdfs::path& root) {
    // Strict and with contents: anything unreadable throws, so a manifest is written only when
    // every entry was read.
    fs::writeWhole(root / kFileName, text(treeOf(root, true, true)));
}

Check check(const QString& folder, bool contents) {
    Check result;
    result.contents = contents;
    const stdfs::path root = winpath::toHost(folder).toStdString();
    const stdfs::path file = root / kFileName;

    std::string bytes;
    {
        // Only a missing file means Absent; any other failure to open leaves the bytes empty,
        // which parse reports as Damaged.
        const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 && errno == ENOENT) {
            result.state = State::Absent;
            return result;
        }
        bool read = fd.get() >= 0;
        char buffer[1 << 16];
        while (read) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            read = n > 0;
            // A read error discards what was read, so a partly read file is never parsed.
            if (n < 0) {
                bytes.clear();
                break;
            }
            bytes.append(buffer, std::size_t(std::max<ssize_t>(n, 0)));
        }
    }
    Tree listed;
    if (!parse(bytes, listed, result.problem)) {
        result.state = State::Damaged;
        return result;
    }

    // Walked leniently: an unreadable entry is recorded and reported rather than ending the check.
    const Tree found = treeOf(root, contents, false);
    for (const auto& [path, entry] : listed) {
        const auto it = found.find(path);
        if (it == found.end())
            result.missing << shownPath(path);
        else if (!same(entry, it->second, contents))
            result.changed << shownPath(path);
    }
    for (const auto& [path, entry] : found)
        if (!listed.contains(path))
            result.added << shownPath(path);
    // Whole only when all three lists are empty.
    result.state = result.missing.isEmpty() && result.changed.isEmpty() && result.added.isEmpty()
                       ? State::Whole
                       : State::Differs;
    return result;
}

QString differences(const Check& c, int shown) {
    // Absent and Whole give empty text.
    if (c.state == State::Damaged)
        return QStringLiteral("L'elenco di controllo %1 della copia non è leggibile: %2.")
            .arg(QString::fromUtf8(kFileName.data(), qsizetype(kFileName.size())), c.problem);
    if (c.state != State::Differs)
        return QString();
    QStringList lines;
    const auto list = [&](const QString& what, const QStringList& paths) {
        if (paths.isEmpty())
            return;
        QString line = QStringLiteral("%1 (%2): %3")
                           .arg(what)
                           .arg(paths.size())
                           .arg(paths.mid(0, shown).join(QStringLiteral(", ")));
        // With shown 3 and five missing paths the line reads "Mancanti (5): a, b, c, ...".
        if (paths.size() > shown)
            line += QStringLiteral(", ...");
        lines << line;
    };
    list(QStringLiteral("Mancanti"), c.missing);
    list(QStringLiteral("Modificati"), c.changed);
    list(QStringLiteral("Aggiunti"), c.added);
    // Lines are joined with CR LF, and a category with no paths adds no line.
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace riapertura::manifest
