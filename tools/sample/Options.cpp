// The command line of riapertura-sample: the usage text and the parser that
// turns the arguments into Options. A bad argument is a UsageError, so that
// main can print the usage beside it.

#include "Sample.h"

#include "archive/Archive.h"

#include <QStringList>

#include <algorithm>

using namespace riapertura;

namespace sample {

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

namespace {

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
    const auto sep = [](QChar c) { return c == u'\\' || c == u'/'; };
    if (root.size() >= 2 && root[1] == u':' && root[0].isLetter())
        return true;
    return !root.isEmpty() && sep(root[0]);
}

} // namespace

Options parseArguments(const QStringList& args) {
    Options o;
    o.year = archive::oldYear().toInt();
    bool havePrefix = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(a).toStdString());
            return args[++i];
        };
        if (a == QLatin1String("--prefix")) {
            o.prefix = value();
            havePrefix = !o.prefix.isEmpty();
        } else if (a == QLatin1String("--companies")) {
            o.companies.clear();
            const QString list = value();
            for (const QString& part : list.split(u',')) {
                const int n = int(parseCount(a, part.trimmed(), 10));
                if (n < 1)
                    throw UsageError("--companies takes numbers from 1 to 10");
                if (o.companies.contains(n))
                    throw UsageError(QStringLiteral("company %1 named twice").arg(n).toStdString());
                o.companies << n;
            }
            std::sort(o.companies.begin(), o.companies.end());
        } else if (a == QLatin1String("--data-root")) {
            o.dataRoot = value();
            if (!placedBelowPrefix(o.dataRoot))
                throw UsageError("--data-root must be a drive path (C:\\...) or a UNC path "
                                 "(\\\\server\\share\\...)");
        } else if (a == QLatin1String("--year")) {
            const QString v = value();
            o.year = int(parseCount(a, v, 9999));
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
            o.seed = v.toULongLong(&ok);
            if (!ok)
                throw UsageError("--seed takes a whole number");
        } else if (a == QLatin1String("--force")) {
            o.force = true;
        } else {
            throw UsageError(QStringLiteral("unknown argument \"%1\"").arg(a).toStdString());
        }
    }
    if (!havePrefix)
        throw UsageError("--prefix is required");
    return o;
}

} // namespace sample
