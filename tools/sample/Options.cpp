// The command line of riapertura-sample: the table of its options, the usage
// text made from it and the parser that turns the arguments into Options. A
// bad argument is a UsageError, so that main can print the usage beside it.

#include "Sample.h"

#include "archive/Archive.h"

#include <QStringList>

#include <algorithm>
#include <string>

using namespace riapertura;

namespace sample {

namespace {

// Parses a whole number through QString::toLongLong and accepts only 0 to max inclusive. A failed
// parse (empty text, "12a") and a negative value ("-3") throw a UsageError that names the option
// and quotes the text.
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
    // Either slash counts as a separator, so "/Dati" and "\Dati" are treated alike.
    const auto sep = [](QChar c) { return c == u'\\' || c == u'/'; };
    // Only the first two characters are checked: "C:\Dati" passes, and so does a bare "D:".
    if (root.size() >= 2 && root[1] == u':' && root[0].isLetter())
        return true;
    // A leading separator covers both UNC paths ("\\server\share") and paths from the current
    // drive's root; an empty root is rejected.
    return !root.isEmpty() && sep(root[0]);
}

// Clears the default list {1, 3}, so --companies replaces it instead of adding to it. A repeated
// --companies keeps only its last list.
void storeCompanies(Options& o, const QString& option, const QString& list) {
    o.companies.clear();
    for (const QString& part : list.split(u',')) {
        // The cap of 10 comes from parseCount, so only the lower bound needs its own check below.
        // An empty part, as in "1,,2", fails inside parseCount.
        const int n = int(parseCount(option, part.trimmed(), 10));
        if (n < 1)
            throw UsageError("--companies takes numbers from 1 to 10");
        if (o.companies.contains(n))
            throw UsageError(QStringLiteral("company %1 named twice").arg(n).toStdString());
        o.companies << n;
    }
    // Sorted, so "3, 1" is stored as [1, 3] and install writes and reports the companies in
    // ascending order.
    std::sort(o.companies.begin(), o.companies.end());
}

// The usage text's lines: the synopsis, then each option with its
// description in a column.
std::string usageText() {
    // kWidth is the longest line of the usage text; kColumn is where every option's description
    // starts.
    constexpr qsizetype kWidth = 80;
    constexpr qsizetype kColumn = 22;
    // Builds "--prefix DIR" for an option that takes a value, or "--force" for a switch.
    const auto form = [](const OptionRow& r) {
        return QStringLiteral("--") + r.name +
               (r.valueName.isEmpty() ? QString() : QStringLiteral(" ") + r.valueName);
    };
    // Words filled into lines that start with `indent` spaces after the first.
    const auto fill = [](const QString& text, qsizetype indent, qsizetype column) {
        QString out;
        for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
            // A word moves to a new line when the space and the word would pass column 80. For
            // example, at column 75 a 5-letter word needs 75 + 1 + 5 = 81, so it starts a new line
            // indented to `indent`, at column indent + 5.
            if (!out.isEmpty() && column + 1 + word.size() > kWidth) {
                out += u'\n' + QString(indent, u' ');
                column = indent;
            } else if (!out.isEmpty()) {
                out += u' ';
                ++column;
            }
            out += word;
            column += word.size();
        }
        return out;
    };
    // This is 25 characters long, so the synopsis continues under its first option when it wraps.
    const QString program = QStringLiteral("usage: riapertura-sample ");
    QStringList synopsis;
    // Rows without a store are left out of the synopsis, which drops --help. Required options
    // stand bare and the rest are bracketed, as in "--prefix DIR [--companies LIST]".
    for (const OptionRow& r : optionTable())
        if (r.store)
            synopsis << (r.required ? form(r) : u'[' + form(r) + u']');
    QString text = program + fill(synopsis.join(u' '), program.size(), program.size()) + u'\n';
    text += QStringLiteral(
        "\n"
        "Writes a sample installation of the management product below DIR (the drive\n"
        "prefix): riapertura.ini, the workgroup files, the system database, the log\n"
        "folder and the old year database of each company.\n"
        "\n");
    for (const OptionRow& r : optionTable()) {
        const QString name = (r.shortName.isNull() ? QStringLiteral("  ")
                                                   : QStringLiteral("  -%1, ").arg(r.shortName)) +
                             form(r);
        // leftJustified pads the name to 22 characters and does not truncate it; fill then assumes
        // it starts at column 22.
        text += name.leftJustified(kColumn) + fill(r.help, kColumn, kColumn) + u'\n';
    }
    return text.toStdString();
}

} // namespace

// Built once, on the first call. The order of the rows sets the order of the synopsis, of the
// option list and of the parser's search.
const std::vector<OptionRow>& optionTable() {
    static const std::vector<OptionRow> rows{
        {QStringLiteral("prefix"), QChar(), QStringLiteral("DIR"),
         QStringLiteral("folder that plays \"My Computer\" (created when missing)"),
         QStringLiteral("la cartella che fa da \"Risorse del computer\" (creata se manca)"), true,
         [](Options& o, const QString& option, const QString& value) {
             // Rejects only an empty value, such as --prefix "".
             if (value.isEmpty())
                 throw UsageError(QStringLiteral("%1 needs a folder").arg(option).toStdString());
             o.prefix = value;
         }},
        {QStringLiteral("companies"), QChar(), QStringLiteral("LIST"),
         QStringLiteral("company numbers 1 to 10, comma separated (default 1,3)"),
         QStringLiteral("i numeri delle aziende, da 1 a 10, separati da virgole (predefinito "
                        "1,3)"),
         false, storeCompanies},
        {QStringLiteral("data-root"), QChar(), QStringLiteral("PATH"),
         QStringLiteral("data root stored in the system database, a drive or UNC path (default "
                        "\"C:\\Program Files (x86)\\Tecnar\\\")"),
         QStringLiteral("la radice dei dati scritta nel database di sistema, un percorso "
                        "Windows con unità o UNC (predefinito \"C:\\Program Files "
                        "(x86)\\Tecnar\\\")"),
         false,
         [](Options& o, const QString&, const QString& value) {
             if (!placedBelowPrefix(value))
                 throw UsageError("--data-root must be a drive path (C:\\...) or a UNC path "
                                  "(\\\\server\\share\\...)");
             o.dataRoot = value;
         }},
        {QStringLiteral("year"), QChar(), QStringLiteral("YYYY"),
         QStringLiteral("fiscal year of the databases written (default: the program's old year)"),
         QStringLiteral("l'esercizio dei database scritti (predefinito: l'esercizio che "
                        "riapertura chiude)"),
         false,
         [](Options& o, const QString& option, const QString& value) {
             // parseCount allows 0 to 9999, and the next line also demands four characters and at
             // least 1900. "0999" passes parseCount but fails that check; "2023" passes both.
             o.year = int(parseCount(option, value, 9999));
             if (value.size() != 4 || o.year < 1900)
                 throw UsageError("--year takes a four-digit year");
         }},
        {QStringLiteral("articles"), QChar(), QStringLiteral("N"),
         QStringLiteral("articles per company (default 300)"),
         QStringLiteral("gli articoli di ogni azienda (predefinito 300)"), false,
         [](Options& o, const QString& option, const QString& value) {
             // Each count allows zero, and each has its own upper cap.
             o.articles = parseCount(option, value, 100'000'000);
         }},
        {QStringLiteral("movements"), QChar(), QStringLiteral("N"),
         QStringLiteral("warehouse movements per company (default 3000)"),
         QStringLiteral("i movimenti di magazzino di ogni azienda (predefinito 3000)"), false,
         [](Options& o, const QString& option, const QString& value) {
             o.movements = parseCount(option, value, 1'000'000'000);
         }},
        {QStringLiteral("open-items"), QChar(), QStringLiteral("N"),
         QStringLiteral("open accounting items per company; twice as many closed ones are "
                        "written beside them (default 40)"),
         QStringLiteral("le partite contabili aperte di ogni azienda, accanto al doppio di "
                        "partite chiuse (predefinito 40)"),
         false,
         [](Options& o, const QString& option, const QString& value) {
             o.openItems = parseCount(option, value, 10'000'000);
         }},
        {QStringLiteral("due-dates"), QChar(), QStringLiteral("N"),
         QStringLiteral("due dates per company (default 60)"),
         QStringLiteral("le scadenze di ogni azienda (predefinito 60)"), false,
         [](Options& o, const QString& option, const QString& value) {
             o.dueDates = parseCount(option, value, 100'000'000);
         }},
        {QStringLiteral("seed"), QChar(), QStringLiteral("N"),
         QStringLiteral("seed of the generated data (default 20231231)"),
         QStringLiteral("il seme dei dati generati (predefinito 20231231): lo stesso seme scrive "
                        "sempre gli stessi dati"),
         false,
         [](Options& o, const QString&, const QString& value) {
             // There is no range check beyond what toULongLong accepts, so any value that fits in
             // 64 bits unsigned is a seed.
             bool ok = false;
             o.seed = value.toULongLong(&ok);
             if (!ok)
                 throw UsageError("--seed takes a whole number");
         }},
        {QStringLiteral("force"), QChar(), QString(),
         QStringLiteral("replace the databases of an existing installation"),
         QStringLiteral("sostituisce i database di un'installazione esistente; senza, "
                        "un'installazione esistente non è toccata"),
         false, [](Options& o, const QString&, const QString&) { o.force = true; }},
        {QStringLiteral("help"), u'h', QString(), QStringLiteral("print this text"),
         QStringLiteral("mostra l'uso ed esce"), false, nullptr},
    };
    return rows;
}

// Made once, on first use, from the table above.
const char* const kUsage = [] {
    // The static string keeps the text alive for the whole program, so the pointer never dangles.
    // optionTable builds its rows on demand, so they exist even while kUsage itself is being
    // initialized.
    static const std::string text = usageText();
    return text.c_str();
}();

Options parseArguments(const QStringList& args) {
    Options o;
    // The default year is set before the arguments are read, so --year overrides it.
    o.year = archive::oldYear().toInt();
    QStringList given;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An argument must equal "--name" exactly. "--prefix=DIR", "-h" and "--help" are all
        // unknown here; main handles help before parsing starts.
        const auto row = std::find_if(optionTable().begin(), optionTable().end(), [&](auto& r) {
            return r.store && a == QStringLiteral("--") + r.name;
        });
        if (row == optionTable().end())
            throw UsageError(QStringLiteral("unknown argument \"%1\"").arg(a).toStdString());
        QString value;
        // An option that takes a value consumes the next argument, whatever it looks like. A
        // missing value at the end of the line throws.
        if (!row->valueName.isEmpty()) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(a).toStdString());
            value = args[++i];
        }
        // The argument is passed as spelled, so the store's messages quote it. Stores run in
        // command-line order, so the last of a repeated option wins.
        row->store(o, a, value);
        given << row->name;
    }
    // Required options are checked only after every argument has been read. With no arguments at
    // all, this gives "--prefix is required".
    for (const OptionRow& r : optionTable())
        if (r.required && !given.contains(r.name))
            throw UsageError(QStringLiteral("--%1 is required").arg(r.name).toStdString());
    return o;
}

} // namespace sample
