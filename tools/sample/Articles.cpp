// The warehouse of a company's old year database: the articles (ANAG_ART)
// and the stock movements (MOV_MAG). Beside the random ones, a few special
// articles and scripted movements take stock restoration and the opening
// movements through their awkward cases.

#include "Sample.h"

#include <QLatin1String>

#include <algorithm>
#include <climits>

namespace sample {

namespace {

// Builds the warehouse tables of one company. articles() draws a compact ArticleRecord per article
// into articles_ and writes ANAG_ART, and movements() then writes MOV_MAG from those same records.
// article() turns a record back into an Article, so code, description, VAT, stock, costs and
// blocked flag come out the same wherever a row or a movement needs them. When the company is
// large enough, the first kSpecialCount records are the special articles, and the kScripted
// movements are slotted among the random ones at evenly spaced positions. Records keep byte
// indexes into the pools below, not texts.
const char* const kNouns[] = {"VITE",      "BULLONE", "DADO",     "RONDELLA", "TASSELLO",
                              "CHIODO",    "TUBO",    "RACCORDO", "CAVO",     "INTERRUTTORE",
                              "PENNELLO",  "VERNICE", "COLLA",    "SILICONE", "GUANTI",
                              "LAMPADINA", "PRESA",   "NASTRO",   "CATENA",   "LUCCHETTO"};
const char* const kQualities[] = {"ZINCATO",     "INOX",         "OTTONE",        "ALTA QUALITÀ",
                                  "PER ESTERNI", "UNITÀ DA 100", "PROFESSIONALE", "ECONOMICO",
                                  "RINFORZATO",  "PERCHÉ DURI"};
const char* const kSizes[] = {"M4",    "M6",    "M8",    "M10",    "Ø12",
                              "1/2\"", "3/4\"", "10 MM", "2,5 MQ", "5 LT"};
const char* const kUnits[] = {"PZ", "PZ", "PZ", "MT", "KG", "LT", "CF"};
const char* const kFamilies[] = {"FERRAMENTA", "IDRAULICA", "ELETTRICO",
                                 "EDILIZIA",   "GIARDINO",  "VERNICI"};
const char* const kVatCodes[] = {"22", "22", "22", "22", "10", "4"};

// A movement the data always holds when there is room for it, written as
// code, depot, signed quantity.
struct Scripted {
    // Matched against the special articles with case and surrounding blanks ignored, so it may
    // name one in another spelling, or none at all.
    const char* code;
    const char* depot;
    // Positive for a load, negative for an unload; movements() takes its sign as the load or
    // unload choice.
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
// The index of an entry is also the index of its record in articles_, which article() and
// scriptedArticle() rely on. All twelve get VAT 22, zero stock in depots 03 to 05 and fixed costs.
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
constexpr std::size_t kSpecialCount = std::size(kSpecials);

// Taken in order, one per evenly spaced slot. There are 28 entries, so movements() writes them
// only when it has at least 112 movements. The last two codes match no article, so their rows
// carry no article cost.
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
constexpr std::size_t kScriptedCount = std::size(kScripted);

// Index of the special article a scripted code names (letter case and
// trailing blanks aside), or kSpecialCount when the code has no article.
std::size_t scriptedArticle(const std::string& code) {
    // trimmed() also drops leading blanks; with case ignored, "ART-SPAZI   " and "vite-m6" find
    // their articles, while "ZZ-SENZA-ANAG" falls through to kSpecialCount.
    const QString wanted = QString::fromStdString(code).trimmed();
    for (std::size_t i = 0; i < kSpecialCount; ++i) {
        if (wanted.compare(QLatin1String(kSpecials[i].code), Qt::CaseInsensitive) == 0)
            return i;
    }
    return kSpecialCount;
}

// Null marks in the compact record. centsOf and stockOf reject these values for a real number, so
// a real amount can never be read back as null.
constexpr std::int32_t kNoCost = INT32_MIN;
constexpr std::int8_t kNoStock = INT8_MIN;

// An amount with two decimals as its cents, and back: the same number, or
// the writer fails rather than write another one.
std::int32_t centsOf(std::optional<double> amount) {
    if (!amount)
        return kNoCost;
    // Round trip: 10.5 gives 1050, and 1050/100 equals 10.5, so it passes; 1.234 gives 123, which
    // reads back as 1.23 and throws. The negated comparison also throws on NaN.
    const double c = std::round(*amount * 100);
    if (!(std::abs(c) < double(INT32_MAX)) || c / 100 != *amount)
        throw Failure(format("the amount %.17g is not kept in cents", *amount));
    return std::int32_t(c);
}
std::optional<double> amountOf(std::int32_t cents) {
    if (cents == kNoCost)
        return std::nullopt;
    return double(cents) / 100;
}

std::int8_t stockOf(std::optional<double> stock) {
    if (!stock)
        return kNoStock;
    // The range check comes before the cast. Its lower bound is strict because INT8_MIN is the
    // null mark, so -128 throws while whole numbers from -127 to 127 pass; 2.5 throws because the
    // cast gives 2.
    if (!(*stock > INT8_MIN && *stock <= INT8_MAX) || double(std::int8_t(*stock)) != *stock)
        throw Failure(format("the stock %.17g is not kept in a byte", *stock));
    return std::int8_t(*stock);
}

std::int8_t flagOf(std::optional<bool> flag) {
    // Stores 1, 0 or -1 for null; article() reads only 1 as true and any negative value as null.
    return flag ? std::int8_t(*flag ? 1 : 0) : std::int8_t(-1);
}

// Narrows an index drawn below N to a byte. The array is there only so the static_assert can check
// that all of its indexes fit.
template <class T, std::size_t N> std::uint8_t place(std::uint64_t drawn, const T (&)[N]) {
    static_assert(N <= 256);
    return std::uint8_t(drawn);
}

} // namespace

// Rebuilds the full Article for record i without stored texts. Special records take code,
// description and blocked flag from kSpecials and are kept out of random movements. Ordinary ones
// are numbered after the specials, so with specials record 12 gets ART000001, and their
// description joins their three picks. Null marks become empty optionals.
Article CompanyWriter::article(std::size_t i, bool withDescription) const {
    const ArticleRecord& r = articles_[i];
    Article a;
    if (specials_ && i < kSpecialCount) {
        const SpecialArticle& s = kSpecials[i];
        a.code = s.code;
        if (withDescription && s.description)
            a.description = s.description;
        // Specials move only through kScripted, so their stock comes from known quantities.
        a.moves = false;
    } else {
        const std::size_t regular = i - (specials_ ? kSpecialCount : 0);
        a.code = format("ART%06lld", static_cast<long long>(regular) + 1);
        if (withDescription) {
            std::string d = kNouns[r.noun];
            d += ' ';
            d += kQualities[r.quality];
            d += ' ';
            d += kSizes[r.size];
            a.description = d;
        }
        // Ordinary indexes 9, 19, 29 and so on, codes ART000010, ART000020 and onward, stay out of
        // the movement pool.
        a.moves = regular % 10 != 9; // one ordinary article in ten never moves
    }
    if (r.vat >= 0)
        a.vat = kVatCodes[r.vat];
    for (int d = 0; d < 5; ++d) {
        if (r.stock[d] != kNoStock)
            a.stock[d] = double(r.stock[d]);
    }
    a.standardCost = amountOf(r.standardCost);
    a.averageCost = amountOf(r.averageCost);
    a.lastCost = amountOf(r.lastCost);
    if (r.blocked >= 0)
        a.blocked = r.blocked == 1;
    return a;
}

void CompanyWriter::articles() {
    // With 12 specials this needs at least 24 articles; below that, every record is ordinary. The
    // specials take the place of ordinary records instead of adding to them, so ANAG_ART gets
    // o_.articles rows either way.
    specials_ = std::size_t(o_.articles) >= 2 * kSpecialCount;
    const long long regular =
        specials_ ? o_.articles - static_cast<long long>(kSpecialCount) : o_.articles;
    articles_.reserve(std::size_t(o_.articles));
    if (specials_) {
        for (const SpecialArticle& s : kSpecials) {
            ArticleRecord a{};
            a.vat = 0; // "22"
            // Stale stock for restoration to overwrite: ART-ZERO claims 11 and 3, though its
            // movements net to zero.
            a.stock[0] = stockOf(s.stock1);
            a.stock[1] = stockOf(s.stock2);
            for (int d = 2; d < 5; ++d)
                a.stock[d] = 0;
            a.standardCost = centsOf(10.0);
            a.averageCost = centsOf(10.5);
            a.lastCost = centsOf(11.0);
            a.blocked = std::int8_t(s.blocked);
            articles_.push_back(a);
        }
    }
    for (long long i = 0; i < regular; ++i) {
        ArticleRecord a{};
        a.noun = place(rng_.below(std::size(kNouns)), kNouns);
        a.quality = place(rng_.below(std::size(kQualities)), kQualities);
        a.size = place(rng_.below(std::size(kSizes)), kSizes);
        a.vat = -1;
        // 3% of ordinary articles get no VAT code.
        if (!rng_.chance(0.03))
            a.vat = std::int8_t(place(rng_.below(std::size(kVatCodes)), kVatCodes));
        for (int d = 0; d < 5; ++d) {
            // Stale values: restoration rebuilds them from the movements.
            a.stock[d] = kNoStock;
            // Each depot is null 2% of the time. Depot 01 ranges from -5 to 114, so some articles
            // start negative; the others range from 0 to 29. Every value fits stockOf's byte.
            if (!rng_.chance(0.02))
                a.stock[d] = stockOf(double(rng_.below(d == 0 ? 120 : 30)) - (d == 0 ? 5 : 0));
        }
        const double cost = rng_.amount(0.20, 250);
        a.standardCost = centsOf(cost);
        // Average and last cost lie within 90% to 110% of the standard cost and are rounded to
        // cents, so centsOf accepts them.
        a.averageCost = centsOf(cents(cost * (0.9 + 0.2 * rng_.unit())));
        a.lastCost = kNoCost;
        if (!rng_.chance(0.02))
            a.lastCost = centsOf(cents(cost * (0.9 + 0.2 * rng_.unit())));
        // One draw splits three ways: below 0.04 blocked (4%), below 0.12 null (8%), otherwise not
        // blocked.
        const double b = rng_.unit();
        a.blocked = flagOf(b < 0.04   ? std::optional<bool>(true)
                           : b < 0.12 ? std::optional<bool>()
                                      : std::optional<bool>(false));
        articles_.push_back(a);
    }

    // Unit, family, supplier, minimum stock and the two dates are drawn only while writing the
    // row, so article() cannot reproduce them.
    Stmt ins = db_.insert("ANAG_ART", {"CodArt",         "DescrArt",           "UnitaMisura",
                                       "CodFamiglia",    "CodFornitore",       "CodIva",
                                       "Giacenza1",      "Giacenza2",          "Giacenza3",
                                       "Giacenza4",      "Giacenza5",          "ScortaMinima",
                                       "CostoStandard",  "CostoMedio",         "CostoUltimo",
                                       "PrezzoVendita1", "PrezzoVendita2",     "ArticoloBloccato",
                                       "DataCreazione",  "DataUltimaModifica", "Note"});
    for (std::size_t i = 0; i < articles_.size(); ++i) {
        const Article a = article(i, true);
        ins.text(a.code).text(a.description).text(rng_.pick(kUnits)).text(rng_.pick(kFamilies));
        ins.text(supplier()).text(a.vat);
        for (const auto& s : a.stock)
            ins.real(s);
        ins.real(double(rng_.below(20)));
        ins.real(a.standardCost).real(a.averageCost).real(a.lastCost);
        // The first price is 1.6 times the standard cost, using 1.0 when the cost is null; the
        // second is 10% off. A cost of 10.00 gives 16.00 and 14.40.
        const double price = cents(a.standardCost.value_or(1.0) * 1.6);
        ins.real(price).real(cents(price * 0.9));
        ins.boolean(a.blocked);
        // Creation falls up to 1824 days before the first day of the year.
        ins.text(iso(first_.addDays(-qint64(rng_.below(5 * 365)))));
        ins.text(randomDay());
        ins.null();
        ins.run();
    }
    counts.articles = qint64(articles_.size());
}

void CompanyWriter::movements() {
    const long long total = o_.movements;
    // With 28 scripted movements this needs 112. Then consecutive slots lie at least four
    // movements apart, so each scripted movement gets its own index.
    const bool scripted = specials_ && std::size_t(total) >= 4 * kScriptedCount;
    std::vector<std::uint32_t> pool;
    // Only articles whose moves flag is set can be drawn at random; the specials and every tenth
    // ordinary article are left out.
    for (std::size_t i = 0; i < articles_.size(); ++i) {
        if (article(i).moves)
            pool.push_back(std::uint32_t(i));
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
        // Movement i falls on day i*days/total, so dates never go backwards: 365 days and 730
        // movements put two on each day.
        const std::string& date = day(std::size_t(i * qint64(days_.size()) / total));
        std::string code;
        const char* depot;
        double qty;
        std::optional<Article> chosen;
        // Scripted movements are spread evenly through the year.
        if (scripted && nextScripted < kScriptedCount &&
            i == qint64((2 * nextScripted + 1) * std::size_t(total) / (2 * kScriptedCount))) {
            // Slot n is (2n+1)*total/56, the middle of the n-th of 28 equal stretches: with 112
            // movements the slots are 2, 6, 10 and so on up to 110.
            const Scripted& s = kScripted[nextScripted++];
            code = s.code;
            depot = s.depot;
            qty = s.qty;
            // Codes without an article leave chosen empty, so the row gets VAT 22, null costs and
            // a random price.
            const std::size_t k = scriptedArticle(code);
            if (k < kSpecialCount)
                chosen = article(k);
        } else {
            if (pool.empty()) {
                // With no movable article, codes from ZZ000000 to ZZ000999 are made up, with no
                // article row.
                code = format("ZZ%06d", int(rng_.below(1000)));
            } else {
                // Skewed: the first articles move more often than the last.
                const double u = rng_.unit();
                // The index is floor(u*u*size); u*u stays below 0.5 whenever u is below about
                // 0.707, so about 71% of picks land in the first half of the pool.
                chosen = article(pool[std::size_t(u * u * double(pool.size()))]);
                code = chosen->code;
            }
            const std::uint64_t r = rng_.below(100);
            // Shares are 55% 01, 20% 02, 10% 03, 6% 04, 5% 05, 3% 06, and 1% "1", which is not
            // depot 01.
            depot = r < 55   ? "01"
                    : r < 75 ? "02"
                    : r < 85 ? "03"
                    : r < 91 ? "04"
                    : r < 96 ? "05"
                    : r < 99 ? "06"
                             : "1";
            // Loads are larger than unloads, so that stock mostly grows.
            const bool unload = rng_.chance(0.45);
            // Unloads take 1 to 30 units and loads 1 to 50. One quantity in ten gets an extra half
            // unit, as in -12.5.
            qty = double(1 + rng_.below(unload ? 30 : 50));
            if (rng_.chance(0.1))
                qty += 0.5;
            if (unload)
                qty = -qty;
        }
        // The sign alone decides load or unload, for scripted and random rows alike; a zero
        // quantity would count as a load.
        const bool load = qty >= 0;
        // Kind: 0 purchase, 1 sale, 2 return from customer, 3 inventory.
        const int kind = load ? (rng_.chance(0.7)   ? 0
                                 : rng_.chance(0.5) ? 2
                                                    : 3)
                              : (rng_.chance(0.9) ? 1 : 0);
        // Row 0 is for unloads and row 1 for loads, each indexed by kind.
        static const char* const kTypes[2][4] = {
            {"RESO FORNITORE", "VENDITA", "SCARICO", "SCARICO"},
            {"ACQUISTO", "VENDITA", "RESO CLIENTE", "INVENTARIO"}};
        static const char* const kDocs[4] = {"FA", "DDT", "DDT", "INV"};
        const char* type = kTypes[load][kind];
        // Each kind counts its own documents from 1, and DescrMov and NumDoc repeat the same
        // number, as in "VENDITA N. 3" and "3".
        const long long number = ++docNumber[kind];
        ins.integer(i + 1).text(date);
        // Hours run from 8 to 18, after a fixed date part.
        ins.text("1899-12-30 " + timeOfDay(8, 11));
        ins.text(code).text(depot).real(qty).text(load ? "C" : "S").text(type);
        ins.text(format("%s N. %lld", type, number));
        // Inventory rows have no counterpart. Kind 0 rows, purchases and returns to supplier, take
        // a supplier code with F; the rest take a customer code with C.
        if (kind == 3) {
            ins.null().null();
        } else if (kind == 0) {
            ins.text(supplier()).text("F");
        } else {
            ins.text(customer()).text("C");
        }
        ins.text(kDocs[kind]).text(format("%lld", number)).text(date);
        if (chosen) {
            ins.text(chosen->vat).real(chosen->averageCost).real(chosen->lastCost);
            ins.real(chosen->standardCost);
            // Loads are priced at the standard cost and unloads at 1.6 times it, using 1.0 when
            // the cost is null.
            ins.real(cents(chosen->standardCost.value_or(1.0) * (load ? 1.0 : 1.6)));
        } else {
            // Five values, matching the five columns of the branch above: VAT, three null costs
            // and a price from 1 to 100.
            ins.text("22").null().null().null().real(rng_.amount(1, 100));
        }
        // 5% of rows get a lot code: L, the year, a dash and three digits.
        if (rng_.chance(0.05))
            ins.text(format("L%s-%03d", date.substr(0, 4).c_str(), int(rng_.below(1000))));
        else
            ins.null();
        ins.run();
    }
    counts.movements = total;
}

} // namespace sample
