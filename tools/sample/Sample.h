#pragma once
// What the files of riapertura-sample share: the options of a run, the raw
// SQLite writer, the seeded choices and the writer of one company's old year
// database. Each file writes one thing:
//   Options.cpp        the command line
//   Database.cpp       prepared inserts and the value formats of the columns
//   CompanyWriter.cpp  a company database's table order and its AZIENDE row
//   Articles.cpp       articles and stock movements
//   Accounting.cpp     accounting movements, due dates and counters
//   Documents.cpp      document types and documents
//   Install.cpp        folders, settings, workgroups, system database; main

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace sample {

inline const QString kDefaultDataRoot = QStringLiteral("C:\\Program Files (x86)\\Tecnar\\");

struct Options {
    QString prefix;
    QList<int> companies{1, 3};
    QString dataRoot = kDefaultDataRoot;
    int year = 0;
    long long articles = 300;
    long long movements = 3000;
    long long openItems = 40;
    long long dueDates = 60;
    std::uint64_t seed = 20231231;
    bool force = false;
};

// ---------------------------------------------------------------------------
// Command line

extern const char* const kUsage;

// One option of the tool. The parser, the usage text and the manual page are
// made from the table of them (optionTable), so that they name the same options.
struct OptionRow {
    QString name;      // the long name, without the dashes
    QChar shortName;   // a letter, or null
    QString valueName; // empty for a switch
    QString help;      // the usage text's description (English, as the tool's messages)
    QString manual;    // the manual page's description (Italian)
    bool required = false;
    // Checks and stores the value (empty for a switch); a bad value throws UsageError.
    // Null for an option main answers itself (--help).
    void (*store)(Options& options, const QString& option, const QString& value) = nullptr;
};

const std::vector<OptionRow>& optionTable();

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Options parseArguments(const QStringList& args);

// ---------------------------------------------------------------------------
// Raw SQLite

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Binds the next parameter.
    Stmt& text(const std::string& s);
    // Only for texts of static storage (literals and the word tables).
    Stmt& text(const char* s);
    Stmt& text(const std::optional<std::string>& s);
    Stmt& integer(long long v);
    Stmt& real(double v);
    Stmt& real(const std::optional<double>& v);
    Stmt& boolean(const std::optional<bool>& v);
    Stmt& null();
    void run();

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    int n_ = 0;
};

class Database {
public:
    explicit Database(const QString& hostPath);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const QString& sql);
    Stmt prepare(const std::string& sql);
    // An INSERT with one parameter per column.
    Stmt insert(const char* table, std::initializer_list<const char*> columns);

private:
    sqlite3* db_ = nullptr;
};

// ---------------------------------------------------------------------------
// Deterministic choices (the arithmetic is ours, so a seed means the same
// rows with any standard library).

class Rng {
public:
    explicit Rng(std::uint64_t seed) : g_(seed) {}
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : g_() % n; }
    double unit() { return double(g_() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    // An amount with two decimals between lo and hi.
    double amount(double lo, double hi) {
        return std::round((lo + unit() * (hi - lo)) * 100) / 100;
    }
    template <class T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::mt19937_64 g_;
};

double cents(double v);
std::string iso(const QDate& d);
std::string utf8(const QString& s);

std::string format(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// ---------------------------------------------------------------------------
// One company's old year database

// Indexed by company number minus one; the run's report names them too.
extern const char* const kCompanyNames[10];

// An article as its row and the rows that name it take it.
struct Article {
    std::string code;
    std::optional<std::string> description;
    std::optional<std::string> vat;
    std::optional<double> stock[5];
    std::optional<double> standardCost, averageCost, lastCost;
    std::optional<bool> blocked;
    bool moves = true; // takes part in the random movements
};

// An article as the writer keeps it from its row to the movements and the
// documents: 24 bytes, so that a company of a million articles holds them
// all in 24 MB. Its code and description are made again from its place and
// the words drawn for it.
struct ArticleRecord {
    std::int32_t standardCost, averageCost, lastCost; // in cents; kNoCost for none
    std::int8_t stock[5];                             // kNoStock for none
    std::int8_t vat;                                  // place in the VAT codes; -1 for none
    std::int8_t blocked;                              // 1, 0; -1 for none
    std::uint8_t noun, quality, size;                 // the description's words
};

// One generator per company, drawn from in the order write() fills the
// tables: moving a table earlier or later changes every row after it.
class CompanyWriter {
public:
    CompanyWriter(Database& db, const Options& o, int company);

    void write();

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
    bool specials_ = false;         // the awkward articles come first
    std::vector<ArticleRecord> articles_;
    long long ivaRows_ = 0, provvRows_ = 0, traspRows_ = 0;

    // CompanyWriter.cpp
    const std::string& day(std::size_t i) const;
    std::string randomDay();
    // A time between fromHour and fromHour + hours, as "HH:MM:SS".
    std::string timeOfDay(int fromHour, int hours);
    std::string customer();
    std::string supplier();
    void company();

    // Articles.cpp
    // The article at a place of ANAG_ART's rows (from 0); its description
    // only when asked for.
    Article article(std::size_t i, bool withDescription = false) const;
    void articles();
    void movements();

    // Accounting.cpp
    void accounting();
    void dueDates();
    void counters();

    // Documents.cpp
    void documentTypes();
};

} // namespace sample
