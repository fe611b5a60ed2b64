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
//
// This file writes the installation around the company databases: the
// folders, the settings file, the workgroup files, the log folder and the
// system database; main reads the command line and reports failures.

#include "Sample.h"

#include "ArchiveSchema.h"
#include "access/Settings.h"
#include "access/Workgroup.h"
#include "archive/Archive.h"
#include "base/WinPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <exception>

using namespace riapertura;
using namespace sample;

namespace {

// These are the product's own database credentials. They are written only
// into the settings file (mode 0600) and the workgroup files (as hashes).
const QString kProductUser = QStringLiteral("Velmaro");
const QString kProductPassword = QStringLiteral("xR482930wL");

QString companyDatabase(const Options& o, int n) {
    return o.dataRoot + QStringLiteral("dati\\esercizi\\") + archive::companyKey(n) + u'\\' +
           QString::number(o.year) + QStringLiteral("\\dati.mdb");
}

// Creates the folder that holds the file at a Windows path.
void makeParent(const QString& windowsPath) {
    const QString dir = QFileInfo(winpath::toHost(windowsPath)).absolutePath();
    if (!QDir().mkpath(dir))
        throw Failure("cannot create the folder " + dir.toStdString());
}

void removeDatabase(const QString& host) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString path = host + QLatin1String(suffix);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw Failure("cannot remove " + path.toStdString());
    }
}

void report(const char* what, const QString& windowsPath) {
    std::printf("%-24s %s\n%-24s   %s\n", what, windowsPath.toUtf8().constData(), "",
                winpath::toHost(windowsPath).toUtf8().constData());
}

// Writes one database file in one transaction; a file left half written by
// a failure is removed.
template <class Fill> void writeDatabase(const QString& windowsPath, Fill fill) {
    makeParent(windowsPath);
    const QString host = winpath::toHost(windowsPath);
    try {
        Database db(host);
        db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.exec(QStringLiteral("PRAGMA cache_size=-131072"));
        // The sorts that build the indexes spill to temporary files beyond the
        // cache: kept in memory, the movements' index of a company of
        // 20,000,000 movements alone took more than a gigabyte.
        db.exec(QStringLiteral("PRAGMA threads=2"));
        db.exec(QStringLiteral("BEGIN"));
        fill(db);
        db.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        QFile::remove(host);
        QFile::remove(host + QStringLiteral("-journal"));
        throw;
    }
}

int install(const Options& o) {
    if (!QDir().mkpath(o.prefix))
        throw Failure("cannot create the prefix folder " + o.prefix.toStdString());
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
    for (const QString& db : databases) {
        if (QFileInfo::exists(winpath::toHost(db)))
            existing << winpath::toHost(db);
    }
    if (!existing.isEmpty() && !o.force)
        throw Failure("an installation already exists (" +
                      existing.join(QStringLiteral(", ")).toStdString() +
                      "); use --force to replace its databases");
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
        writeDatabase(path, [&](Database& db) {
            CompanyWriter writer(db, o, n);
            writer.write();
            counts = writer.counts;
        });
        report(utf8(QStringLiteral("company %1").arg(n)).c_str(), path);
        std::printf("%-24s %s: %lld articles, %lld movements, %lld accounting movements "
                    "(%lld open), %lld due dates\n",
                    "", kCompanyNames[n - 1], counts.articles, counts.movements, counts.accounting,
                    counts.openItems, counts.dueDates);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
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
        std::fflush(stdout);
        std::fprintf(stderr, "riapertura-sample: %s\n", e.what());
        return 1;
    }
}
