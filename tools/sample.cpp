// riapertura-sample: writes a complete, realistic installation of the
// management product below a drive prefix, so that the program, its tests and
// its benchmarks have something to open: the settings file with the database
// credentials, the workgroup files, the system database, the fixed log folder
// and, for each company, its old year database with data that takes every
// phase through its main paths and its awkward cases.
//
// Databases are written with plain SQLite (one transaction per file, prepared
// inserts, indexes built after the rows), so that a company of 100,000
// articles and 2,000,000 movements takes seconds. The output is a function of
// the options alone: the same seed gives the same rows.

#include "Archive.h"
#include "ArchiveSchema.h"
#include "Error.h"
#include "Settings.h"
#include "WinPath.h"
#include "Workgroup.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace riapertura;

namespace {

// These are the product's own database credentials. They are written only
// into the settings file (mode 0600) and the workgroup files (as hashes).
const QString kProductUser = QStringLiteral("Velmaro");
const QString kProductPassword = QStringLiteral("xR482930wL");

// Besides being the default of --data-root, install() always gives this root a workgroup file,
// even when another root is chosen.
const QString kDefaultDataRoot = QStringLiteral("C:\\Program Files (x86)\\Tecnar\\");

// Settings of one run, filled by parseArguments; every count applies to each company separately,
// and year is set by the parser from the program's old year before any --year is read.
struct Options {
    QString prefix;
    // Kept sorted and free of repeats by the parser; each number from 1 to 10 also indexes the
    // company name, city and province tables.
    QList<int> companies{1, 3};
    QString dataRoot = kDefaultDataRoot;
    int year = 0;
    long long articles = 300;
    long long movements = 3000;
    long long openItems = 40;
    long long dueDates = 60;
    // Mixed with each company number to seed that company's generator, so the same seed repeats
    // every row.
    std::uint64_t seed = 20231231;
    // Without it install() refuses to overwrite any target database that already exists.
    bool force = false;
};

// ---------------------------------------------------------------------------
// Command line

const char* const kUsage =
    "usage: riapertura-sample --prefix DIR [--companies 1,3,7] [--data-root WINPATH]\n"
    "                         [--year YYYY] [--articles N] [--movements N]\n"
    "                         [--open-items N] [--due-dates N] [--seed N] [--force]\n"
    "\n"
    "Writes a sample installation of the management product below DIR (the drive\n"
    "prefix): riapertura.ini, the workgroup files, the system database, the log\n"
    "folder and the old year database of each company.\n"
    "\n"
    "  --prefix DIR        folder that plays \"My Computer\" (created when missing)\n"
    "  --companies LIST    company numbers 1 to 10, comma separated (default 1,3)\n"
    "  --data-root PATH    data root stored in the system database, a drive or UNC\n"
    "                      path (default \"C:\\Program Files (x86)\\Tecnar\\\")\n"
    "  --year YYYY         fiscal year of the databases written (default: the\n"
    "                      program's old year)\n"
    "  --articles N        articles per company (default 300)\n"
    "  --movements N       warehouse movements per company (default 3000)\n"
    "  --open-items N      open accounting items per company; twice as many closed\n"
    "                      ones are written beside them (default 40)\n"
    "  --due-dates N       due dates per company (default 60)\n"
    "  --seed N            seed of the generated data (default 20231231)\n"
    "  --force             replace the databases of an existing installation\n";

// Kept apart from other failures so main() can answer with the usage text and exit code 2 instead
// of 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts only text QString::toLongLong reads whole, so empty text, decimals and trailing letters
// fail, and the value must also lie in 0 to max; parseCount("--year", "12ab", 9999) throws a
// message naming both the option and the text.
long long parseCount(const QString& option, const QString& text, long long max) {
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok || v < 0 || v > max)
        throw UsageError(QStringLiteral("%1 expects a whole number from 0 to %2, not \"%3\"")
                             .arg(option)
                             .arg(max)
                             .arg(text)
                             .toStdString());
    return v;
}

// A data root the path layer places below the prefix: a drive path, a UNC
// path or a path from the root of the current drive. A relative root would
// be written into the current folder, outside the installation.
bool placedBelowPrefix(const QString& root) {
    // Either slash or backslash counts as a separator.
    const auto sep = [](QChar c) { return c == u'\\' || c == u'/'; };
    // A letter followed by a colon, as in C:\Data or just D:, makes a drive path.
    if (root.size() >= 2 && root[1] == u':' && root[0].isLetter())
        return true;
    // A leading separator covers UNC paths, which start with two, and paths from the root of the
    // current drive; empty text is refused.
    return !root.isEmpty() && sep(root[0]);
}

// Reads the arguments in one pass; a repeated option overrides the earlier one, and any problem
// throws UsageError with a message meant for the user.
Options parseArguments(const QStringList& args) {
    Options o;
    // Set before the loop so that --year, wherever it appears, replaces it.
    o.year = archive::oldYear().toInt();
    bool havePrefix = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Consumes the argument after the option by advancing i, so the loop never reads a value
        // as an option; an option given last throws.
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(a).toStdString());
            return args[++i];
        };
        if (a == QLatin1String("--prefix")) {
            o.prefix = value();
            // An empty value counts as no prefix, so --prefix "" still fails the check after the
            // loop.
            havePrefix = !o.prefix.isEmpty();
        } else if (a == QLatin1String("--companies")) {
            // The list replaces the default 1,3 rather than adding to it.
            o.companies.clear();
            const QString list = value();
            for (const QString& part : list.split(u',')) {
                // Spaces around the numbers are allowed, so "1, 3" works; parseCount already caps
                // at 10, and the test below refuses 0.
                const int n = int(parseCount(a, part.trimmed(), 10));
                if (n < 1)
                    throw UsageError("--companies takes numbers from 1 to 10");
                if (o.companies.contains(n))
                    throw UsageError(QStringLiteral("company %1 named twice").arg(n).toStdString());
                o.companies << n;
            }
            // Sorted so companies are written in number order whatever the order given: "7,1,3"
            // becomes 1, 3, 7.
            std::sort(o.companies.begin(), o.companies.end());
        } else if (a == QLatin1String("--data-root")) {
            o.dataRoot = value();
            if (!placedBelowPrefix(o.dataRoot))
                throw UsageError("--data-root must be a drive path (C:\\...) or a UNC path "
                                 "(\\\\server\\share\\...)");
        } else if (a == QLatin1String("--year")) {
            const QString v = value();
            o.year = int(parseCount(a, v, 9999));
            // parseCount allows 0 to 9999, so length and lower bound are checked here: "0999" and
            // "1899" pass the range but are refused.
            if (v.size() != 4 || o.year < 1900)
                throw UsageError("--year takes a four-digit year");
        } else if (a == QLatin1String("--articles")) {
            o.articles = parseCount(a, value(), 100'000'000);
        } else if (a == QLatin1String("--movements")) {
            o.movements = parseCount(a, value(), 1'000'000'000);
        } else if (a == QLatin1String("--open-items")) {
            o.openItems = parseCount(a, value(), 10'000'000);
        } else if (a == QLatin1String("--due-dates")) {
            o.dueDates = parseCount(a, value(), 100'000'000);
        } else if (a == QLatin1String("--seed")) {
            bool ok = false;
            const QString v = value();
            // No range check: any value toULongLong accepts is a valid seed.
            o.seed = v.toULongLong(&ok);
            if (!ok)
                throw UsageError("--seed takes a whole number");
        } else if (a == QLatin1String("--force")) {
            o.force = true;
        } else {
            throw UsageError(QStringLiteral("unknown argument \"%1\"").arg(a).toStdString());
        }
    }
    // Checked only after all arguments, so the prefix may come anywhere on the line.
    if (!havePrefix)
        throw UsageError("--prefix is required");
    return o;
}

// ---------------------------------------------------------------------------
// Raw SQLite

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Owns one prepared statement and binds its parameters in order: each binder takes the next
// 1-based position counted in n_, and run() executes the row and starts numbering again, so one
// statement serves every row of a table. It cannot be copied because the destructor finalizes the
// statement.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        // When preparing fails SQLite leaves st_ null, and no destructor runs since the
        // constructor throws.
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            throw Failure(std::string("cannot prepare \"") + sql + "\": " + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Binds the next parameter.
    Stmt& text(const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so temporaries such as the result
        // of format() may be destroyed before run().
        sqlite3_bind_text(st_, ++n_, s.data(), int(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Only for texts of static storage (literals and the tables above).
    Stmt& text(const char* s) {
        // SQLITE_STATIC lets SQLite keep the pointer until the parameter is bound again or the
        // statement finalized, which is why only texts of static storage may go here.
        sqlite3_bind_text(st_, ++n_, s, -1, SQLITE_STATIC);
        return *this;
    }
    // An empty optional binds NULL, so a missing value becomes a NULL column rather than empty
    // text.
    Stmt& text(const std::optional<std::string>& s) { return s ? text(*s) : null(); }
    Stmt& integer(long long v) {
        sqlite3_bind_int64(st_, ++n_, v);
        return *this;
    }
    Stmt& real(double v) {
        sqlite3_bind_double(st_, ++n_, v);
        return *this;
    }
    Stmt& real(const std::optional<double>& v) { return v ? real(*v) : null(); }
    // Stored as 1 or 0, or NULL when empty, giving the three states the blocked and flag columns
    // use.
    Stmt& boolean(const std::optional<bool>& v) { return v ? integer(*v ? 1 : 0) : null(); }
    Stmt& null() {
        sqlite3_bind_null(st_, ++n_);
        return *this;
    }
    void run() {
        // Inserts return no rows, so anything but SQLITE_DONE is a failure, such as a constraint
        // violation.
        if (sqlite3_step(st_) != SQLITE_DONE)
            throw Failure(std::string("insert failed: ") + sqlite3_errmsg(db_));
        // Bindings survive a reset, so each row must bind every column; clearing n_ makes the next
        // row start again at the first parameter.
        sqlite3_reset(st_);
        n_ = 0;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    // Number of parameters bound so far in the current row.
    int n_ = 0;
};

// Owns one SQLite connection, closed by the destructor; the statements made from it are locals of
// the fill functions and end before it, as sqlite3_close does not close a connection that still
// has unfinalized statements.
class Database {
public:
    explicit Database(const QString& hostPath) {
        // Opened with create, so a missing file becomes an empty database; NOMUTEX drops the
        // per-connection lock, so the connection must stay on one thread.
        if (sqlite3_open_v2(hostPath.toUtf8().constData(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, so the message is read
            // from it before it is closed.
            const std::string why = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw Failure("cannot create " + hostPath.toStdString() + ": " + why);
        }
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const QString& sql) {
        char* msg = nullptr;
        // sqlite3_exec runs every statement in the text, so one schema string may hold several;
        // the message it allocates is freed with sqlite3_free.
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK) {
            const std::string why = msg ? msg : "unknown error";
            sqlite3_free(msg);
            // Only the first 80 characters of the SQL go into the message.
            throw Failure("SQLite refused \"" + sql.left(80).toStdString() + "\": " + why);
        }
    }
    // Returned by value although Stmt has no copy or move, which C++17's guaranteed elision of the
    // temporary allows.
    Stmt prepare(const std::string& sql) { return Stmt(db_, sql.c_str()); }
    // An INSERT with one parameter per column.
    Stmt insert(const char* table, std::initializer_list<const char*> columns) {
        // For table T with columns a and b this builds INSERT INTO T (a, b) VALUES (?, ?); names
        // are pasted unquoted, so they must be plain identifiers.
        std::string sql = std::string("INSERT INTO ") + table + " (";
        std::string marks;
        for (const char* c : columns) {
            if (!marks.empty()) {
                sql += ", ";
                marks += ", ";
            }
            sql += c;
            marks += '?';
        }
        sql += ") VALUES (" + marks + ")";
        return Stmt(db_, sql.c_str());
    }

private:
    sqlite3* db_ = nullptr;
};

// ---------------------------------------------------------------------------
// Deterministic choices (the arithmetic is ours, so a seed means the same
// rows with any standard library).

class Rng {
public:
    // Only the raw output of std::mt19937_64 is used, as the standard fixes its sequence for a
    // seed while distributions vary between libraries. Every draw advances one shared stream, so
    // adding, removing or reordering a draw changes all later rows for the same seed.
    explicit Rng(std::uint64_t seed) : g_(seed) {}
    // Reduces by remainder; below(0) returns 0 without drawing, so it does not advance the stream.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : g_() % n; }
    // Keeps the top 53 bits and scales by 2^-53, giving a double in [0, 1) that never reaches 1.
    double unit() { return double(g_() >> 11) * 0x1.0p-53; }
    // chance(0.3) is true for about three draws in ten.
    bool chance(double p) { return unit() < p; }
    // An amount with two decimals between lo and hi.
    double amount(double lo, double hi) {
        // amount(40, 8000) with a unit draw of 0.25 gives 40 + 0.25 * 7960 = 2030.00.
        return std::round((lo + unit() * (hi - lo)) * 100) / 100;
    }
    // N is deduced from the array, so each element is equally likely; repeated entries weigh a
    // value more.
    template <class T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::mt19937_64 g_;
};

// Rounds to two decimals, as amounts are kept in cents: cents(7.0 * 1.22) gives 8.54.
double cents(double v) {
    return std::round(v * 100) / 100;
}

std::string iso(const QDate& d) {
    return d.toString(Qt::ISODate).toStdString();
}

// Formats into a 512-byte buffer, so results longer than 511 bytes are cut; the arguments must
// match fmt as with printf.
std::string format(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// QString::toStdString converts to UTF-8, so accented names such as CITTÀ keep their letters.
std::string utf8(const QString& s) {
    return s.toStdString();
}

// ---------------------------------------------------------------------------
// One company's old year database

const char* const kCompanyNames[10] = {
    "Ferramenta Rossi S.r.l.",  "Idraulica Bianchi & Figli S.n.c.", "Colorificio Verdi S.p.A.",
    "Edilizia Esposito S.r.l.", "Elettroforniture Romano S.a.s.",   "Legnami Colombo S.r.l.",
    "Agraria Ricci S.n.c.",     "Ferramenta dell'Orso S.r.l.",      "Termoidraulica Gallo S.r.l.",
    "Utensileria Conti S.p.A."};
// Indexed by company number minus one, like the names and provinces; all three hold ten entries
// for companies 1 to 10.
const char* const kCities[10] = {
    "CITTÀ DI CASTELLO", "Perugia", "Arezzo", "Foligno", "Spoleto", "Gubbio", "Assisi",
    "Cortona",           "Todi",    "Orvieto"};
const char* const kProvinces[10] = {"PG", "PG", "AR", "PG", "PG", "PG", "PG", "AR", "PG", "TR"};

const char* const kNouns[] = {"VITE",      "BULLONE", "DADO",     "RONDELLA", "TASSELLO",
                              "CHIODO",    "TUBO",    "RACCORDO", "CAVO",     "INTERRUTTORE",
                              "PENNELLO",  "VERNICE", "COLLA",    "SILICONE", "GUANTI",
                              "LAMPADINA", "PRESA",   "NASTRO",   "CATENA",   "LUCCHETTO"};
const char* const kQualities[] = {"ZINCATO",     "INOX",         "OTTONE",        "ALTA QUALITÀ",
                                  "PER ESTERNI", "UNITÀ DA 100", "PROFESSIONALE", "ECONOMICO",
                                  "RINFORZATO",  "PERCHÉ DURI"};
const char* const kSizes[] = {"M4",    "M6",    "M8",    "M10",    "Ø12",
                              "1/2\"", "3/4\"", "10 MM", "2,5 MQ", "5 LT"};
// PZ appears three times out of seven, so most articles are counted in pieces.
const char* const kUnits[] = {"PZ", "PZ", "PZ", "MT", "KG", "LT", "CF"};
const char* const kFamilies[] = {"FERRAMENTA", "IDRAULICA", "ELETTRICO",
                                 "EDILIZIA",   "GIARDINO",  "VERNICI"};
// Four of the six entries are 22, so about two thirds of the picks give that code.
const char* const kVatCodes[] = {"22", "22", "22", "22", "10", "4"};

// In-memory copy of an article row, kept after the insert so movements and document lines can
// reuse its code, VAT and costs; empty optionals are written as NULL.
struct Article {
    std::string code;
    std::optional<std::string> description;
    std::optional<std::string> vat;
    // Stock of depots 01 to 05, written to Giacenza1 to Giacenza5.
    std::optional<double> stock[5];
    std::optional<double> standardCost, averageCost, lastCost;
    std::optional<bool> blocked;
    bool moves = true; // takes part in the random movements
};

// A movement the data always holds when there is room for it, written as
// code, depot, signed quantity.
struct Scripted {
    const char* code;
    const char* depot;
    // Positive for loads, negative for unloads; the sign chooses C or S in the written movement.
    double qty;
};

// Articles whose rows and movements exercise the awkward cases of stock
// restoration and of the opening movements. Only written when the company
// has room for them beside at least as many ordinary articles.
struct SpecialArticle {
    const char* code;
    const char* description; // nullptr: no description
    int blocked;             // ArticoloBloccato: 1 true, 0 false, -1 null
    double stock1, stock2;   // stale stock of depots 01 and 02 before restoration
};
// Order matters: movements() checks the first entry's code to know the specials were written, and
// the indexes scriptedArticle() returns into this table are also indexes into articles_.
const SpecialArticle kSpecials[] = {
    {"O'NEIL", "CHIAVE A BUSSOLA 1/2\" O'NEIL", 0, 4, 0},
    {"VITE-M6", "VITE TESTA ESAGONALE M6 - QUALITÀ 8.8", 0, 0, 0},
    {"tassello-8", "TASSELLO NYLON Ø8 PER CITTÀ", 0, 50, 0},
    {"ART-SPAZI", "GUARNIZIONE \"TIPO A\" PER RUBINETTO", 0, 0, 0},
    {"ART-ZERO", "RUBINETTO A SFERA 1\"", 0, 11, 3},
    {"ART-DEP06", "SACCO CEMENTO 25 KG", 0, 0, 0},
    {"ART-DEP1", "CARRIOLA ZINCATA 90 LT", 0, 0, 0},
    {"ART-FERMO", "PERCHÉ NO - FUORI PRODUZIONE", 0, 7, -2},
    {"ART-NEG", "NASTRO ISOLANTE NERO", 0, 0, 0},
    {"ART-BLOCCATO", "ARTICOLO BLOCCATO - NON USARE", 1, 2, 0},
    {"ART-NODESC", nullptr, -1, 0, 0},
    {"ART-CINQUE", "PANNELLO CARTONGESSO 120X200", 0, 0, 0},
};
// Twelve specials, so they are written only when a company has at least 24 articles.
constexpr std::size_t kSpecialCount = std::size(kSpecials);

// Taken in order by movements(); several codes differ from their article's code only in letter
// case or trailing blanks, which scriptedArticle() ignores.
const Scripted kScripted[] = {
    {"O'NEIL", "01", 10},         {"vite-m6", "01", 20}, // lower case in the movements
    {"VITE-M6", "01", -4},        {"vite-m6", "02", 5},
    {"TASSELLO-8", "01", 100}, // upper case in the movements, lower in the article
    {"TASSELLO-8", "01", -30},    {"ART-SPAZI", "01", 12},
    {"ART-SPAZI   ", "01", 8},                           // trailing blanks
    {"ART-SPAZI   ", "02", -2},   {"ART-ZERO", "01", 6}, // nets to zero over all depots
    {"ART-ZERO", "02", -6},       {"ART-ZERO", "03", 3},
    {"ART-ZERO", "03", -3},       {"ART-DEP06", "06", 15}, // only a depot without a stock column
    {"ART-DEP06", "06", -5},      {"ART-DEP1", "1", 4},    // "1" is not depot "01"
    {"ART-DEP1", "01", 9},        {"ART-NEG", "02", 2},    // negative stock
    {"ART-NEG", "02", -5},        {"ART-BLOCCATO", "01", 3},
    {"ART-NODESC", "04", 1},      {"ART-CINQUE", "01", 1},
    {"ART-CINQUE", "02", 2},      {"ART-CINQUE", "03", 3},
    {"ART-CINQUE", "04", 4},      {"ART-CINQUE", "05", 5},
    {"ZZ-SENZA-ANAG", "01", 7}, // movement codes without an article row
    {"art-cancellato", "01", -2},
};
// Twenty-eight scripted movements, written only when a company has at least 112 movements.
constexpr std::size_t kScriptedCount = std::size(kScripted);

// Document types: causale, description, table (nullptr: none), active.
struct DocumentType {
    const char* causale;
    const char* description;
    const char* table;
    bool active;
};
// Each entry becomes one CAUSALI row; the nullptr table of INCASSO becomes a NULL column.
const DocumentType kDocumentTypes[] = {
    {"FATTURA", "Fattura di vendita", "FATTURE", true},
    {"FATTURA_ACCOMPAGNATORIA", "Fattura accompagnatoria", "FATTURE", true},
    {"DDT", "Documento di trasporto", "DDT", true},
    {"ORDINE_FORNITORE", "Ordine a fornitore", "ORDINI_FORNITORI", true},
    {"CARICO_MERCE", "Carico merce da fornitore", "CARICO_MERCE", true},
    {"BOLLA", "Bolla di accompagnamento", "BOLLE", false},
    {"NOTA_CREDITO", "Nota di credito", "NOTE_CREDITO", false},
    // An active type whose tables this archive does not have.
    {"RICEVUTA_FISCALE", "Ricevuta fiscale", "RICEVUTE", true},
    {"INCASSO", "Incasso da cliente", nullptr, true},
    {"DISTINTA_BASE", "Distinta base", "DISTINTA_BASE", true},
    {"LISTINO_AUTO", "Listino automatico", "LISTINO_AUTO_1", true},
    {"ORDINE_CLIENTE", "Ordine cliente", "ORDINE_CLIENTE", true},
    {"PREVENTIVO", "Preventivo a cliente", "PREVENTIVI", true},
};

// Fills one company's old year database through one connection. write() runs the phases in a fixed
// order, since movements and document lines pick from the articles written first and the counters
// record the last numbers of the phases before them. Results are read back from counts once
// write() returns.
class CompanyWriter {
public:
    CompanyWriter(Database& db, const Options& o, int company)
        : db_(db), o_(o), company_(company),
          rng_(o.seed ^ (0x9E3779B97F4A7C15ull * std::uint64_t(company))), first_(o.year, 1, 1) {
        // Collects every date of the fiscal year, 365 or 366 entries, used to spread rows through
        // the year.
        for (QDate d = first_; d.year() == o.year; d = d.addDays(1))
            days_.push_back(iso(d));
    }

    void write() {
        // Tables first, then rows, then indexes, so the bulk inserts never update an index row by
        // row.
        for (const QString& s : archive::companyTableStatements())
            db_.exec(s);
        company();
        articles();
        movements();
        accounting();
        dueDates();
        documentTypes();
        // Must stay after movements() and accounting(), whose row numbers it stores.
        counters();
        for (const QString& s : archive::companyIndexStatements())
            db_.exec(s);
    }

    // Filled as each phase runs, so its values are complete only after write() returns.
    struct Counts {
        long long articles = 0, movements = 0, accounting = 0, openItems = 0, dueDates = 0;
    } counts;

private:
    Database& db_;
    const Options& o_;
    int company_;
    Rng rng_;
    QDate first_;
    std::vector<std::string> days_; // ISO dates of the year
    std::vector<Article> articles_;
    // Last row numbers of MOV_IVA, MOV_PROVV and MOV_TRASP, set by accounting() and stored by
    // counters().
    long long ivaRows_ = 0, provvRows_ = 0, traspRows_ = 0;

    // Clamps the index to the last day, so a position computed at the very end of a range still
    // finds a date.
    const std::string& day(std::size_t i) const { return days_[std::min(i, days_.size() - 1)]; }
    std::string randomDay() { return days_[rng_.below(days_.size())]; }
    // A time between fromHour and fromHour + hours, as "HH:MM:SS".
    std::string timeOfDay(int fromHour, int hours) {
        // below(hours) gives 0 to hours - 1, so timeOfDay(8, 11) yields hours 8 to 18 with any
        // minute and second.
        const int h = fromHour + int(rng_.below(std::uint64_t(hours)));
        const int m = int(rng_.below(60));
        const int sec = int(rng_.below(60));
        return format("%02d:%02d:%02d", h, m, sec);
    }
    std::string articleDescription() {
        // Three picks such as VITE INOX M6; descriptions may repeat between articles, only codes
        // are unique.
        std::string d = rng_.pick(kNouns);
        d += ' ';
        d += rng_.pick(kQualities);
        d += ' ';
        d += rng_.pick(kSizes);
        return d;
    }
    // Codes C00001 to C00400, drawn afresh each call, so one customer appears on many rows.
    std::string customer() { return format("C%05d", int(1 + rng_.below(400))); }
    // Codes F00001 to F00120.
    std::string supplier() { return format("F%05d", int(1 + rng_.below(120))); }

    void company() {
        const int i = company_ - 1;
        // Company 3, for example, takes index 2 in the name, city and province tables, address Via
        // Roma 22, postcode 08100, VAT and tax code 01234567003 and phone 075 5550103; the fiscal
        // year runs from the first to the last entry of days_.
        db_.insert("AZIENDE", {"ID_Azienda", "Ragione_Sociale1", "Ragione_Sociale2", "Indirizzo",
                               "CAP", "Citta", "Provincia", "Partita_Iva", "Codice_Fiscale",
                               "Telefono", "Email", "Inizio_Esercizio", "Fine_Esercizio"})
            .text(utf8(archive::companyKey(company_)))
            .text(kCompanyNames[i])
            .null()
            .text(format("Via Roma %d", 1 + company_ * 7))
            .text(format("0%d100", 6 + i % 3))
            .text(kCities[i])
            .text(kProvinces[i])
            .text(format("%011lld", 1234567000LL + company_))
            .text(format("%011lld", 1234567000LL + company_))
            .text(format("075 %07d", 5550100 + company_))
            .text(format("amministrazione@azienda%d.it", company_))
            .text(days_.front())
            .text(days_.back())
            .run();
    }

    // Writes exactly o_.articles rows: the specials when there is room, then numbered ordinary
    // articles. With 300 articles that is 12 specials plus ART000001 to ART000288; with 20 there
    // are no specials and ART000001 to ART000020.
    void articles() {
        const bool specials = std::size_t(o_.articles) >= 2 * kSpecialCount;
        const long long regular =
            specials ? o_.articles - static_cast<long long>(kSpecialCount) : o_.articles;
        articles_.reserve(std::size_t(o_.articles));
        if (specials) {
            for (const SpecialArticle& s : kSpecials) {
                Article a;
                a.code = s.code;
                if (s.description)
                    a.description = s.description;
                a.vat = "22";
                a.stock[0] = s.stock1;
                a.stock[1] = s.stock2;
                for (int d = 2; d < 5; ++d)
                    a.stock[d] = 0.0;
                a.standardCost = 10.0;
                a.averageCost = 10.5;
                a.lastCost = 11.0;
                if (s.blocked >= 0)
                    a.blocked = s.blocked == 1;
                // Specials stay out of the random pool and move only through the scripted
                // movements.
                a.moves = false;
                articles_.push_back(a);
            }
        }
        for (long long i = 0; i < regular; ++i) {
            Article a;
            a.code = format("ART%06lld", i + 1);
            a.description = articleDescription();
            // About 3% of ordinary articles get no VAT code.
            if (!rng_.chance(0.03))
                a.vat = rng_.pick(kVatCodes);
            for (int d = 0; d < 5; ++d) {
                // Stale values: restoration rebuilds them from the movements.
                if (!rng_.chance(0.02))
                    a.stock[d] = double(rng_.below(d == 0 ? 120 : 30)) - (d == 0 ? 5 : 0);
            }
            const double cost = rng_.amount(0.20, 250);
            a.standardCost = cost;
            // Average and last costs lie within 10% of the standard cost; about 2% of last costs
            // are NULL.
            a.averageCost = cents(cost * (0.9 + 0.2 * rng_.unit()));
            if (!rng_.chance(0.02))
                a.lastCost = cents(cost * (0.9 + 0.2 * rng_.unit()));
            const double b = rng_.unit();
            // About 4% blocked, 8% NULL and the rest not blocked.
            a.blocked = b < 0.04   ? std::optional<bool>(true)
                        : b < 0.12 ? std::optional<bool>()
                                   : std::optional<bool>(false);
            // With i counting from 0, ART000010 and every tenth article after it stay out of the
            // pool.
            a.moves = i % 10 != 9; // one ordinary article in ten never moves
            articles_.push_back(a);
        }

        Stmt ins =
            db_.insert("ANAG_ART", {"CodArt",         "DescrArt",           "UnitaMisura",
                                    "CodFamiglia",    "CodFornitore",       "CodIva",
                                    "Giacenza1",      "Giacenza2",          "Giacenza3",
                                    "Giacenza4",      "Giacenza5",          "ScortaMinima",
                                    "CostoStandard",  "CostoMedio",         "CostoUltimo",
                                    "PrezzoVendita1", "PrezzoVendita2",     "ArticoloBloccato",
                                    "DataCreazione",  "DataUltimaModifica", "Note"});
        for (const Article& a : articles_) {
            // Unit, family and supplier are drawn at insert time and not kept in articles_.
            ins.text(a.code).text(a.description).text(rng_.pick(kUnits)).text(rng_.pick(kFamilies));
            ins.text(supplier()).text(a.vat);
            for (const auto& s : a.stock)
                ins.real(s);
            // ScortaMinima, from 0 to 19.
            ins.real(double(rng_.below(20)));
            ins.real(a.standardCost).real(a.averageCost).real(a.lastCost);
            // Sale prices are 1.6 times the standard cost and 90% of that: a cost of 10.00 gives
            // 16.00 and 14.40.
            const double price = cents(a.standardCost.value_or(1.0) * 1.6);
            ins.real(price).real(cents(price * 0.9));
            ins.boolean(a.blocked);
            // Created up to five years before the start of the year, last changed within it; Note
            // stays NULL.
            ins.text(iso(first_.addDays(-qint64(rng_.below(5 * 365)))));
            ins.text(randomDay());
            ins.null();
            ins.run();
        }
        counts.articles = qint64(articles_.size());
    }

    // Index of the special article a scripted code names (letter case and
    // trailing blanks aside), or kSpecialCount when the code has no article.
    static std::size_t scriptedArticle(const std::string& code) {
        // Both sides are compared without case after trimming, so vite-m6 and "ART-SPAZI   " find
        // VITE-M6 and ART-SPAZI, while ZZ-SENZA-ANAG gives kSpecialCount.
        const QString wanted = QString::fromStdString(code).trimmed();
        for (std::size_t i = 0; i < kSpecialCount; ++i) {
            if (wanted.compare(QLatin1String(kSpecials[i].code), Qt::CaseInsensitive) == 0)
                return i;
        }
        return kSpecialCount;
    }

    void movements() {
        const long long total = o_.movements;
        // Scripted rows need the specials, recognised by the first article's code, and at least
        // four movements per scripted row; otherwise every movement is random.
        const bool scripted = !articles_.empty() && articles_.front().code == kSpecials[0].code &&
                              std::size_t(total) >= 4 * kScriptedCount;
        std::vector<std::size_t> pool;
        // Only articles marked moves take random movements.
        for (std::size_t i = 0; i < articles_.size(); ++i) {
            if (articles_[i].moves)
                pool.push_back(i);
        }
        Stmt ins =
            db_.insert("MOV_MAG", {"Progr_Mov_Mag", "DataMov",       "oRAMov",         "CodArt",
                                   "Dep",           "Qta",           "Carico_Scarico", "TipoMov",
                                   "DescrMov",      "CodCliFor",     "TipoCliFor",     "TipoDoc",
                                   "NumDoc",        "DataDoc",       "CodIva",         "CostoMedio",
                                   "CostoUltimo",   "CostoStandard", "PrezzoUnitario", "Lotto"});
        std::size_t nextScripted = 0;
        long long docNumber[4] = {0, 0, 0, 0};
        for (long long i = 0; i < total; ++i) {
            // Dates follow row order through the year: with 3000 movements in a 365-day year, row
            // 1500 gets day index 1500 * 365 / 3000 = 182. With no movements the loop body never
            // runs, so nothing divides by zero.
            const std::string& date = day(std::size_t(i * qint64(days_.size()) / total));
            std::string code;
            const char* depot;
            double qty;
            const Article* article = nullptr;
            // Scripted movements are spread evenly through the year.
            if (scripted && nextScripted < kScriptedCount &&
                i == qint64((2 * nextScripted + 1) * std::size_t(total) / (2 * kScriptedCount))) {
                const Scripted& s = kScripted[nextScripted++];
                code = s.code;
                depot = s.depot;
                qty = s.qty;
                const std::size_t k = scriptedArticle(code);
                // The index is valid in articles_ because the specials are its first rows; codes
                // matching no special get no article and are written with VAT 22 and NULL costs.
                article = k < kSpecialCount ? &articles_[k] : nullptr;
            } else {
                if (pool.empty()) {
                    // With no moving article, codes are made up and have no article row.
                    code = format("ZZ%06d", int(rng_.below(1000)));
                } else {
                    // Skewed: the first articles move more often than the last.
                    const double u = rng_.unit();
                    // u * u lies below 0.25 for half the draws, so half of these movements go to
                    // the first quarter of the pool; the index stays below the pool size because u
                    // is below 1.
                    article = &articles_[pool[std::size_t(u * u * double(pool.size()))]];
                    code = article->code;
                }
                const std::uint64_t r = rng_.below(100);
                // Shares: 55% 01, 20% 02, 10% 03, 6% 04, 5% 05, 3% 06 and 1% "1".
                depot = r < 55   ? "01"
                        : r < 75 ? "02"
                        : r < 85 ? "03"
                        : r < 91 ? "04"
                        : r < 96 ? "05"
                        : r < 99 ? "06"
                                 : "1";
                // Loads are larger than unloads, so that stock mostly grows.
                const bool unload = rng_.chance(0.45);
                // Unloads take 1 to 30 and loads 1 to 50, one in ten gaining a half unit, before
                // the sign is applied.
                qty = double(1 + rng_.below(unload ? 30 : 50));
                if (rng_.chance(0.1))
                    qty += 0.5;
                if (unload)
                    qty = -qty;
            }
            // No quantity is zero, so the sign alone separates loads from unloads.
            const bool load = qty >= 0;
            // Kind: 0 purchase, 1 sale, 2 return from customer, 3 inventory.
            const int kind = load ? (rng_.chance(0.7)   ? 0
                                     : rng_.chance(0.5) ? 2
                                                        : 3)
                                  : (rng_.chance(0.9) ? 1 : 0);
            // Indexed [load][kind]: row 0 for unloads, row 1 for loads.
            static const char* const kTypes[2][4] = {
                {"RESO FORNITORE", "VENDITA", "SCARICO", "SCARICO"},
                {"ACQUISTO", "VENDITA", "RESO CLIENTE", "INVENTARIO"}};
            static const char* const kDocs[4] = {"FA", "DDT", "DDT", "INV"};
            const char* type = kTypes[load][kind];
            // Each kind numbers its documents from 1 on its own, loads and unloads of that kind
            // sharing the sequence.
            const long long number = ++docNumber[kind];
            // Progr_Mov_Mag runs from 1 to total, and counters() stores total + 1.
            ins.integer(i + 1).text(date);
            // The time column carries a fixed date part, so only its time varies.
            ins.text("1899-12-30 " + timeOfDay(8, 11));
            ins.text(code).text(depot).real(qty).text(load ? "C" : "S").text(type);
            ins.text(format("%s N. %lld", type, number));
            // Inventory rows have no counterpart; kind 0, purchases and supplier returns, goes to
            // a supplier and the rest to a customer.
            if (kind == 3) {
                ins.null().null();
            } else if (kind == 0) {
                ins.text(supplier()).text("F");
            } else {
                ins.text(customer()).text("C");
            }
            ins.text(kDocs[kind]).text(format("%lld", number)).text(date);
            if (article) {
                ins.text(article->vat).real(article->averageCost).real(article->lastCost);
                ins.real(article->standardCost);
                // Loads are priced at the standard cost, unloads at 1.6 times it.
                ins.real(cents(article->standardCost.value_or(1.0) * (load ? 1.0 : 1.6)));
            } else {
                // Without an article the VAT is 22, the three costs NULL and the unit price random
                // from 1 to 100.
                ins.text("22").null().null().null().real(rng_.amount(1, 100));
            }
            if (rng_.chance(0.05))
                ins.text(format("L%s-%03d", date.substr(0, 4).c_str(), int(rng_.below(1000))));
            else
                ins.null();
            ins.run();
        }
        counts.movements = total;
    }

    // Writes 3 * openItems accounting rows, each with its IVA row and, when it has an agent, a
    // commission row, and then the transports.
    void accounting() {
        // Twice as many closed items as open ones, interleaved: row r is open when r % 3 == 1.
        const long long total = 3 * o_.openItems;
        Stmt ins = db_.insert("MOV_CONT", {"progr_mov_cont",
                                           "ID_MOV_CONT",
                                           "Data_Mov_Cont",
                                           "DESCRIZIONE_OPERAZIONE",
                                           "Tipo_Mov",
                                           "Tipo_Documento",
                                           "Numero_Documento",
                                           "Data_Documento",
                                           "TipoCliFor",
                                           "CodCLIFOR",
                                           "CodAgente",
                                           "ID_Generico",
                                           "Sezione",
                                           "Conto",
                                           "Imponibile_Mov_Cont",
                                           "Imposta_Mov_Cont",
                                           "Totale_Mov_Cont",
                                           "Dep",
                                           "Giorni_Scadenza",
                                           "ID_PARTITA",
                                           "Stato_Partita",
                                           "Cod_Cantiere",
                                           "Cod_SubCantiere",
                                           "UltimoAggiornamento",
                                           "User"});
        Stmt iva = db_.insert("MOV_IVA",
                              {"Progr_Mov_Iva", "Data_Registrazione", "Protocollo", "Tipo_Registro",
                               "TipoCliFor", "CodCliFor", "Tipo_Documento", "Numero_Documento",
                               "Data_Documento", "CodIva", "Imponibile", "Imposta"});
        Stmt provv =
            db_.insert("MOV_PROVV", {"Progr_Mov_Provv", "Data_Mov", "CodAgente", "CodCliFor",
                                     "Tipo_Documento", "Numero_Documento", "Imponibile",
                                     "Percentuale", "Provvigione", "Liquidata"});
        long long numbers[4] = {0, 0, 0, 0};
        bool longDescription = false;
        for (long long r = 0; r < total; ++r) {
            // With openItems 40, rows 1, 4, 7 and so on up to 118 are open: 40 of 120.
            const bool open = r % 3 == 1;
            const std::string date =
                day(std::size_t(r * qint64(days_.size()) / std::max(total, 1LL)));
            const QDate qdate = QDate::fromString(QString::fromStdString(date), Qt::ISODate);
            const std::string italian = utf8(qdate.toString(QStringLiteral("dd/MM/yyyy")));
            // 0 sale invoice, 1 credit note, 2 purchase invoice, 3 supplier credit note.
            const std::uint64_t k = rng_.below(10);
            // Kinds 0 to 3 come about 50%, 10%, 30% and 10% of the time.
            const int kind = k < 5 ? 0 : k < 6 ? 1 : k < 9 ? 2 : 3;
            static const char* const kDocs[4] = {"FT", "NC", "FA", "NF"};
            static const char* const kMovs[4] = {"FATTURA VENDITA", "NOTA CREDITO CLIENTE",
                                                 "fattura acquisto", "nota credito fornitore"};
            const bool customerSide = kind < 2;
            const std::string counterpart = customerSide ? customer() : supplier();
            const long long number = ++numbers[kind];
            const double taxable = rng_.amount(40, 8000);
            const double tax = cents(taxable * 0.22);
            // Credit notes negate taxable, tax, total and commission amounts.
            const double sign = (kind == 1 || kind == 3) ? -1.0 : 1.0;
            std::string description = format("%s N. %lld DEL %s - %s", kMovs[kind], number,
                                             italian.c_str(), counterpart.c_str());
            // Only the first open row gets the long text. Every part of the description is ASCII,
            // so resizing to 254 bytes leaves 254 characters.
            if (open && !longDescription) {
                // One description as long as the column allows the writer to keep.
                longDescription = true;
                while (description.size() < 254)
                    description += " - RIF. ORDINE CLIENTE E CONSEGNA PARZIALE";
                description.resize(254);
            }
            std::optional<std::string> agent;
            // About 70% of customer-side rows get an agent, AG01 to AG04; supplier rows never do.
            if (customerSide && !rng_.chance(0.3))
                agent = format("AG%02d", int(1 + rng_.below(4)));
            const std::string docType = kDocs[kind];
            ins.integer(r + 1);
            // Joins year, side, counterpart, document type and number, as in <year>*C*C00012*FT*5.
            ins.text(format("%d*%s*%s*%s*%lld", o_.year, customerSide ? "C" : "F",
                            counterpart.c_str(), docType.c_str(), number));
            ins.text(date).text(description).text(kMovs[kind]).text(docType).integer(number);
            ins.text(date).text(customerSide ? "C" : "F").text(counterpart).text(agent);
            if (rng_.chance(0.5))
                ins.text(format("G%06lld", r + 1));
            else
                ins.null();
            // Sale invoices and supplier credit notes take D; customer credit notes and purchase
            // invoices take A.
            ins.text((customerSide == (sign > 0)) ? "D" : "A");
            ins.text(customerSide ? "C.01.001" : "F.02.001");
            ins.real(sign * taxable).real(sign * tax).real(sign * cents(taxable + tax));
            if (rng_.chance(0.7))
                ins.text("01");
            else
                ins.null();
            // Payment days of 0, 30, 60 or 90.
            ins.integer(30 * qint64(rng_.below(4)));
            ins.text(format("%d/%06lld", o_.year, r + 1));
            // An open item is one whose state is NULL; closed ones read CHIUSA.
            if (open)
                ins.null();
            else
                ins.text("CHIUSA");
            ins.integer(0).integer(0);
            ins.text(date + ' ' + timeOfDay(8, 10));
            ins.text(rng_.chance(0.5) ? "MROSSI" : "ADMIN");
            ins.run();
            if (open)
                ++counts.openItems;

            ++ivaRows_;
            // Protocollo repeats the IVA row number; the register is V for customers and A for
            // suppliers.
            iva.integer(ivaRows_).text(date).integer(ivaRows_).text(customerSide ? "V" : "A");
            iva.text(customerSide ? "C" : "F").text(counterpart).text(docType).integer(number);
            iva.text(date).text("22").real(sign * taxable).real(sign * tax).run();
            if (agent) {
                // Rates of 2.5 to 5.5 in whole steps: a taxable of 1000.00 at 3.5 gives a
                // commission of 35.00, negative on a credit note.
                const double rate = 2.5 + double(rng_.below(4));
                provv.integer(++provvRows_).text(date).text(agent).text(counterpart).text(docType);
                provv.integer(number).real(sign * taxable).real(rate);
                provv.real(cents(sign * taxable * rate / 100)).boolean(rng_.chance(0.5)).run();
            }
        }
        counts.accounting = total;

        // Transports of the sales.
        Stmt trasp = db_.insert("MOV_TRASP", {"Progr_Mov_Trasp", "Data_Trasporto", "Ora_Trasporto",
                                              "Vettore", "CodCliFor", "Tipo_Documento",
                                              "Numero_Documento", "Colli", "Peso", "Porto"});
        // At least three transports, otherwise half the open items: 40 open items give 20, none
        // give 3.
        const long long transports = std::max(3LL, o_.openItems / 2);
        static const char* const kCarriers[] = {"BARTOLINI S.P.A.", "TRASPORTI UMBRI S.R.L.",
                                                "MEZZO PROPRIO"};
        for (long long t = 0; t < transports; ++t) {
            trasp.integer(++traspRows_).text(randomDay());
            // Whole hours from 8 to 16 on the same fixed date part as the movement times.
            trasp.text(format("1899-12-30 %02d:00:00", int(8 + rng_.below(9))));
            trasp.text(rng_.pick(kCarriers)).text(customer()).text("DDT").integer(t + 1);
            trasp.integer(qint64(1 + rng_.below(12))).real(rng_.amount(1, 400));
            trasp.text(rng_.chance(0.5) ? "FRANCO" : "ASSEGNATO").run();
        }
    }

    // Writes o_.dueDates rows; the first five take the fixed dates in order, so a smaller count
    // takes only some of them.
    void dueDates() {
        // Around the end of the year, whatever the size: the day before the
        // last, the last, two in the next year and one without a date.
        const QDate last(o_.year, 12, 31);
        // The last two days of the year, then 31 and 90 days after its last day; the fifth row has
        // no date and is written as NULL.
        const std::optional<std::string> fixed[] = {iso(last.addDays(-1)), iso(last),
                                                    iso(last.addDays(31)), iso(last.addDays(90)),
                                                    std::nullopt};
        Stmt ins =
            db_.insert("SCADENZIARIO", {"Progr_Scadenza", "scadenza", "TipoCliFor", "CodCliFor",
                                        "Tipo_Documento", "Numero_Documento", "Data_Documento",
                                        "Tipo_Pagamento", "Importo", "Pagato", "Descrizione"});
        static const char* const kPayments[] = {"RI.BA. 30 GG", "RI.BA. 60 GG", "BONIFICO",
                                                "RIMESSA DIRETTA"};
        for (long long i = 0; i < o_.dueDates; ++i) {
            std::optional<std::string> due;
            if (i < qint64(std::size(fixed)))
                due = fixed[i];
            else // from the start of the year to the end of June of the next
                due = iso(first_.addDays(qint64(rng_.below(365 + 181))));
            // About 60% are customer rows with document type FT, the rest supplier rows with FA.
            const bool customerSide = rng_.chance(0.6);
            const std::string document = randomDay();
            ins.integer(i + 1).text(due).text(customerSide ? "C" : "F");
            ins.text(customerSide ? customer() : supplier()).text(customerSide ? "FT" : "FA");
            ins.integer(qint64(1 + rng_.below(900))).text(document).text(rng_.pick(kPayments));
            // Amounts from 50 to 6000; about 30% are marked paid.
            ins.real(rng_.amount(50, 6000)).boolean(rng_.chance(0.3));
            // The description repeats the due date, or says none is set when it is NULL.
            ins.text(due ? "SCADENZA " + *due : std::string("SCADENZA DA DEFINIRE")).run();
        }
        counts.dueDates = o_.dueDates;
    }

    // Writes one CAUSALI row per document type, then a few documents in each table named by
    // archive::documentTableNames().
    void documentTypes() {
        Stmt causale = db_.insert("CAUSALI", {"Tipo_Causale", "Descrizione_Causale",
                                              "Nome_Tabella_Archiviazione_dati_documento",
                                              "Attivazione_causale", "Segno", "Movimenta_Magazzino",
                                              "Movimenta_Contabilita"});
        for (const DocumentType& t : kDocumentTypes) {
            causale.text(t.causale).text(t.description);
            if (t.table)
                causale.text(t.table);
            else
                causale.null();
            // Sign and both movement flags are drawn at random for each type.
            causale.boolean(t.active).text(rng_.chance(0.5) ? "+" : "-");
            causale.boolean(rng_.chance(0.5)).boolean(rng_.chance(0.5)).run();
        }
        // A few documents in every document table, active or not.
        for (const QString& name : archive::documentTableNames()) {
            // Each name gives a head table T_ and a line table C_; creating either insert throws
            // Failure if the schema lacks that table.
            const std::string t = "T_" + utf8(name), c = "C_" + utf8(name);
            Stmt head = db_.insert(t.c_str(), {"ID_Documento", "Numero_Documento", "Data_Documento",
                                               "TipoCliFor", "CodCliFor", "Ragione_Sociale",
                                               "Totale_Imponibile", "Totale_Imposta",
                                               "Totale_Documento", "Note"});
            Stmt line = db_.insert(c.c_str(), {"ID_Documento", "Riga", "CodArt", "Descrizione",
                                               "Qta", "Prezzo", "Sconto", "CodIva"});
            // Three to six documents per table, each with one to four lines.
            const int documents = 3 + int(rng_.below(4));
            for (int d = 1; d <= documents; ++d) {
                const int lines = 1 + int(rng_.below(4));
                double taxable = 0;
                // Lines are written before their head because the head stores their total.
                for (int l = 1; l <= lines; ++l) {
                    const double qty = double(1 + rng_.below(20));
                    const double price = rng_.amount(1, 150);
                    taxable += qty * price;
                    line.integer(d).integer(l);
                    if (articles_.empty()) {
                        line.text("ART-GENERICO").text("ARTICOLO GENERICO");
                    } else {
                        // Any article may appear, special or not; a missing description is written
                        // as NULL.
                        const Article& a = articles_[rng_.below(articles_.size())];
                        line.text(a.code).text(a.description);
                    }
                    line.real(qty).real(price).real(0.0).text("22").run();
                }
                taxable = cents(taxable);
                // Only ORDINI_FORNITORI and CARICO_MERCE are supplier documents.
                const bool customerSide = name != QLatin1String("ORDINI_FORNITORI") &&
                                          name != QLatin1String("CARICO_MERCE");
                head.integer(d).integer(d).text(randomDay()).text(customerSide ? "C" : "F");
                head.text(customerSide ? customer() : supplier());
                head.text(customerSide ? "CLIENTE DI PROVA S.R.L." : "FORNITORE DI PROVA S.P.A.");
                // Tax is 22% and the total 122% of the rounded taxable: 100.00 gives 22.00 and
                // 122.00.
                head.real(taxable).real(cents(taxable * 0.22)).real(cents(taxable * 1.22));
                head.null().run();
            }
        }
    }

    // Writes two CONTATORI rows over the same columns: the six fixed counters, then any reset
    // counter column from the archive layer not already listed, then UltimoAggiornamento.
    void counters() {
        // The first row is the one the program reads and writes; the second is
        // an older row the product keeps beside it.
        QStringList columns{QStringLiteral("Progr_Mov_Mag"),   QStringLiteral("Progr_Mov_Cont"),
                            QStringLiteral("Progr_Mov_Iva"),   QStringLiteral("Progr_Mov_Provv"),
                            QStringLiteral("Progr_Mov_Trasp"), QStringLiteral("Progr_10")};
        for (const QString& c : archive::resetCounterColumns()) {
            if (!columns.contains(c))
                columns << c;
        }
        QStringList marks;
        // The loop runs to columns.size() inclusive, giving one extra mark for
        // UltimoAggiornamento.
        for (qsizetype i = 0; i <= columns.size(); ++i)
            marks << QStringLiteral("?");
        Stmt ins = db_.prepare(
            utf8(QStringLiteral("INSERT INTO CONTATORI (%1, UltimoAggiornamento) "
                                "VALUES (%2)")
                     .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))));
        // Values follow the first six columns in order: the next warehouse number, the last
        // accounting, IVA, commission and transport numbers, then a random Progr_10 from 1000 to
        // 9999.
        ins.integer(o_.movements + 1).integer(counts.accounting).integer(ivaRows_);
        ins.integer(provvRows_).integer(traspRows_).integer(qint64(1000 + rng_.below(9000)));
        // Any further column takes 1 to 999.
        for (qsizetype i = 6; i < columns.size(); ++i)
            ins.integer(qint64(1 + rng_.below(999)));
        // Dated on the last day of the year at 18:30.
        ins.text(days_.back() + " 18:30:00").run();
        // The older row has 1 to 99 in every column and is dated the day before the year starts.
        for (qsizetype i = 0; i < columns.size(); ++i)
            ins.integer(qint64(1 + rng_.below(99)));
        ins.text(iso(first_.addDays(-1)) + " 18:30:00").run();
    }
};

} // namespace

namespace {

// Data root, dati\esercizi\, company key, year and dati.mdb; the root is joined as given, so it
// must carry its own trailing separator, as the default does. The file keeps the .mdb name but is
// written with SQLite.
QString companyDatabase(const Options& o, int n) {
    return o.dataRoot + QStringLiteral("dati\\esercizi\\") + archive::companyKey(n) + u'\\' +
           QString::number(o.year) + QStringLiteral("\\dati.mdb");
}

// Creates the folder that holds the file at a Windows path.
void makeParent(const QString& windowsPath) {
    // Maps the Windows path to the host first; mkpath creates every missing level and also
    // succeeds when the folder already exists.
    const QString dir = QFileInfo(winpath::toHost(windowsPath)).absolutePath();
    if (!QDir().mkpath(dir))
        throw Failure("cannot create the folder " + dir.toStdString());
}

void removeDatabase(const QString& host) {
    // Besides the file, removes the rollback journal, write-ahead log and shared-memory files
    // SQLite may leave; files that are not there are skipped.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString path = host + QLatin1String(suffix);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw Failure("cannot remove " + path.toStdString());
    }
}

void report(const char* what, const QString& windowsPath) {
    // Two aligned lines: the Windows path, then the host file it maps to.
    std::printf("%-24s %s\n%-24s   %s\n", what, windowsPath.toUtf8().constData(), "",
                winpath::toHost(windowsPath).toUtf8().constData());
}

// Writes one database file in one transaction; a file left half written by
// a failure is removed.
template <class Fill> void writeDatabase(const QString& windowsPath, Fill fill) {
    makeParent(windowsPath);
    const QString host = winpath::toHost(windowsPath);
    try {
        // The connection lives inside the try block, so an exception closes it before the catch
        // removes the file.
        Database db(host);
        // No syncs to disk, a page cache of 128 MiB (a negative size counts KiB), temporary data
        // in memory and up to two helper threads for sorting such as index builds.
        db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.exec(QStringLiteral("PRAGMA cache_size=-131072"));
        db.exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
        db.exec(QStringLiteral("PRAGMA threads=2"));
        // One transaction for the whole file; on failure it is never committed and the file is
        // deleted.
        db.exec(QStringLiteral("BEGIN"));
        fill(db);
        db.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        QFile::remove(host);
        QFile::remove(host + QStringLiteral("-journal"));
        throw;
    }
}

// Writes the installation in order: settings, workgroups, log folder, system database, then each
// company database, printing each item as it is done; a failure throws and leaves the items
// already written in place.
int install(const Options& o) {
    if (!QDir().mkpath(o.prefix))
        throw Failure("cannot create the prefix folder " + o.prefix.toStdString());
    // The absolute prefix is exported before the first winpath::toHost call below.
    const QString prefix = QFileInfo(o.prefix).absoluteFilePath();
    qputenv("RIAPERTURA_PREFIX", prefix.toLocal8Bit());

    const QString companyWorkgroup = o.dataRoot + QStringLiteral("Dati\\system\\System.mdw");
    // The run takes the company workgroup from the 64-bit folder test alone,
    // so the default one must exist whatever the data root.
    const QString defaultWorkgroup = kDefaultDataRoot + QStringLiteral("Dati\\system\\System.mdw");
    QStringList databases{archive::kSystemDatabase};
    for (int n : o.companies)
        databases << companyDatabase(o, n);

    QStringList existing;
    // Only the databases this run would write are checked; the settings and workgroup files are
    // written again in any case.
    for (const QString& db : databases) {
        if (QFileInfo::exists(winpath::toHost(db)))
            existing << winpath::toHost(db);
    }
    // Without --force nothing is changed when any of them exists.
    if (!existing.isEmpty() && !o.force)
        throw Failure("an installation already exists (" +
                      existing.join(QStringLiteral(", ")).toStdString() +
                      "); use --force to replace its databases");
    // With --force every existing target database and its SQLite side files are removed before
    // anything is written.
    for (const QString& host : existing)
        removeDatabase(host);

    std::printf("prefix                   %s\n", prefix.toUtf8().constData());
    settings::writeCredentials({kProductUser, kProductPassword});
    std::printf("%-24s %s (mode 0600)\n", "settings file",
                settings::settingsFile().toUtf8().constData());

    // The system database's folder first, so that it keeps the spelling of
    // the database's own path.
    makeParent(archive::kSystemDatabase);
    QStringList workgroups{archive::kSystemWorkgroup, companyWorkgroup};
    // Windows paths compare without regard to case, so a data root that differs from the default
    // only in case gets no second file.
    if (companyWorkgroup.compare(defaultWorkgroup, Qt::CaseInsensitive) != 0)
        workgroups << defaultWorkgroup;
    for (const QString& wg : workgroups) {
        makeParent(wg);
        workgroup::setAccount(wg, kProductUser, kProductPassword);
        report("workgroup file", wg);
    }

    if (!QDir().mkpath(winpath::toHost(archive::kLogFolder)))
        throw Failure("cannot create the log folder");
    report("log folder", archive::kLogFolder);

    // The system database holds one row whose Percorso is the data root from the command line or
    // its default.
    writeDatabase(archive::kSystemDatabase, [&](Database& db) {
        db.exec(archive::systemSchema());
        db.insert("system", {"Percorso", "Descrizione", "Versione"})
            .text(utf8(o.dataRoot))
            .text("Archivio principale")
            .text("5.0")
            .run();
    });
    report("system database", archive::kSystemDatabase);
    std::printf("%-24s %s\n", "", ("Percorso = " + o.dataRoot).toUtf8().constData());

    for (int n : o.companies) {
        const QString path = companyDatabase(o, n);
        CompanyWriter::Counts counts;
        // The writer lives inside the transaction, so its counts are copied out before it ends.
        writeDatabase(path, [&](Database& db) {
            CompanyWriter writer(db, o, n);
            writer.write();
            counts = writer.counts;
        });
        report(utf8(QStringLiteral("company %1").arg(n)).c_str(), path);
        // Company n's name comes from kCompanyNames[n - 1].
        std::printf("%-24s %s: %lld articles, %lld movements, %lld accounting movements "
                    "(%lld open), %lld due dates\n",
                    "", kCompanyNames[n - 1], counts.articles, counts.movements, counts.accounting,
                    counts.openItems, counts.dueDates);
    }
    return 0;
}

} // namespace

// Exit codes: 0 after help or a finished install, 2 for a usage error, printed with the usage
// text, and 1 for any other failure.
int main(int argc, char** argv) {
    QStringList args;
    // Arguments are decoded with the local 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Help wins wherever it appears, even as the value of another option, and then nothing is
    // written.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    try {
        options = parseArguments(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "riapertura-sample: %s\n\n%s", e.what(), kUsage);
        return 2;
    }
    try {
        return install(options);
    } catch (const std::exception& e) {
        // Flushes progress already printed to stdout so it appears before the error message.
        std::fflush(stdout);
        std::fprintf(stderr, "riapertura-sample: %s\n", e.what());
        return 1;
    }
}
