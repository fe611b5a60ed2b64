// One company's old year database: the order its tables are filled in, the
// company's own row (AZIENDE) and the small choices every table makes
// (dates of the year, times, customer and supplier codes). The rows of the
// other tables come from Articles.cpp, Accounting.cpp and Documents.cpp.

#include "Sample.h"

#include "ArchiveSchema.h"
#include "archive/Archive.h"

#include <algorithm>

using namespace riapertura;

namespace sample {

// Drives the writing of one company database. The constructor seeds a random stream for this
// company and lists every day of the year as ISO text. write() fills the tables in a fixed order,
// between creating the tables and creating their indexes. The helpers here draw the days, times
// and customer or supplier codes that the other tables share.
const char* const kCompanyNames[10] = {
    "Ferramenta Rossi S.r.l.",  "Idraulica Bianchi & Figli S.n.c.", "Colorificio Verdi S.p.A.",
    "Edilizia Esposito S.r.l.", "Elettroforniture Romano S.a.s.",   "Legnami Colombo S.r.l.",
    "Agraria Ricci S.n.c.",     "Ferramenta dell'Orso S.r.l.",      "Termoidraulica Gallo S.r.l.",
    "Utensileria Conti S.p.A."};

namespace {

const char* const kCities[10] = {
    "CITTÀ DI CASTELLO", "Perugia", "Arezzo", "Foligno", "Spoleto", "Gubbio", "Assisi",
    "Cortona",           "Todi",    "Orvieto"};
const char* const kProvinces[10] = {"PG", "PG", "AR", "PG", "PG", "PG", "PG", "AR", "PG", "TR"};

} // namespace

CompanyWriter::CompanyWriter(Database& db, const Options& o, int company)
    : db_(db), o_(o), company_(company),
      rng_(o.seed ^ (0x9E3779B97F4A7C15ull * std::uint64_t(company))), first_(o.year, 1, 1) {
    for (QDate d = first_; d.year() == o.year; d = d.addDays(1))
        days_.push_back(iso(d));
}

void CompanyWriter::write() {
    for (const QString& s : archive::companyTableStatements())
        db_.exec(s);
    company();
    // articles() must come before movements() and documentTypes(), which read articles_ and
    // specials_.
    articles();
    movements();
    accounting();
    dueDates();
    documentTypes();
    counters();
    for (const QString& s : archive::companyIndexStatements())
        db_.exec(s);
}

const std::string& CompanyWriter::day(std::size_t i) const {
    // An index past the end falls on the last day.
    return days_[std::min(i, days_.size() - 1)];
}

std::string CompanyWriter::randomDay() {
    return days_[rng_.below(days_.size())];
}

std::string CompanyWriter::timeOfDay(int fromHour, int hours) {
    const int h = fromHour + int(rng_.below(std::uint64_t(hours)));
    const int m = int(rng_.below(60));
    const int sec = int(rng_.below(60));
    return format("%02d:%02d:%02d", h, m, sec);
}

std::string CompanyWriter::customer() {
    // Customers run from C00001 to C00400, suppliers from F00001 to F00120.
    return format("C%05d", int(1 + rng_.below(400)));
}

std::string CompanyWriter::supplier() {
    return format("F%05d", int(1 + rng_.below(120)));
}

void CompanyWriter::company() {
    // company_ counts from 1 and indexes the ten-entry tables, so companies 1 to 10 fit.
    const int i = company_ - 1;
    // CAP comes out as 06100, 07100 or 08100. Partita_Iva and Codice_Fiscale share one 11-digit
    // number, 01234567001 for company 1.
    db_.insert("AZIENDE", {"ID_Azienda", "Ragione_Sociale1", "Ragione_Sociale2", "Indirizzo", "CAP",
                           "Citta", "Provincia", "Partita_Iva", "Codice_Fiscale", "Telefono",
                           "Email", "Inizio_Esercizio", "Fine_Esercizio"})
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

} // namespace sample
