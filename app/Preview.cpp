/*
 * Gathers, without writing, what a run over the roster would find: the data root and folder, each
 * company's old and new year archives, where the safety copy would go, the space it needs and the
 * problems the run would stop on. gatherPreview resolves the installation and stops early on a
 * refusal. Otherwise it asks companyPreview about each company and sums the space needed.
 * problemsOf then checks credentials, write permissions and unreadable archives, sorting problems
 * of the whole run first, and the refusal is made from problems, space and files in use.
 * previewText turns the result into CR LF lines, and two replaceable probes let tests stand in for
 * the file system's free space and write checks.
 */
#include "Preview.h"

#include "Installation.h"
#include "Phases.h"
#include "access/Settings.h"
#include "access/Workgroup.h"
#include "archive/Archive.h"
#include "archive/InstanceLock.h"
#include "base/Clock.h"
#include "base/Progress.h"
#include "base/WinPath.h"
#include "db/Db.h"
#include "db/EngineFile.h"
#include "files/FileUsers.h"
#include "files/Folders.h"

#include <QDate>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace riapertura {

namespace {

// A function-local static holds the free-space probe; setFreeSpaceProbe fills it, and while it is
// empty freeSpace asks the file system.
std::function<qint64(const QString&)>& freeSpaceProbe() {
    static std::function<qint64(const QString&)> probe;
    return probe;
}

// Returns -1 when the storage cannot be queried; gatherPreview takes a negative value as unknown
// and never refuses on space then.
qint64 freeSpace(const QString& hostPath) {
    if (freeSpaceProbe())
        return freeSpaceProbe()(hostPath);
    const QStorageInfo storage(hostPath);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Why the preview leaves a database to the run, or empty: opening it would
// write (db::unsettled). The run's safety copy settles it first.
QString pending(const QString& windowsPath) {
    // The Windows path is turned into the host path before the database file is examined; only the
    // Journal and Log cases give a reason, so No falls through to the empty result.
    switch (db::unsettled(winpath::toHost(windowsPath).toStdString())) {
    case db::Unsettled::Journal:
        return QStringLiteral("una lavorazione interrotta ha lasciato il suo journal, che la "
                              "riapertura annullerà");
    case db::Unsettled::Log:
        return QStringLiteral("un altro programma ha lasciato il suo registro WAL, che la "
                              "riapertura riporterà nel file");
    case db::Unsettled::No:
        break;
    }
    return QString();
}

// Zero for a missing file or a folder, so a company without an old year file still shows a size.
qint64 fileSize(const QString& windowsPath) {
    const QFileInfo info(winpath::toHost(windowsPath));
    return info.isFile() ? info.size() : 0;
}

// Rows of a table, or nothing when it cannot be counted.
std::optional<long long> rows(db::Connection& connection, const QString& table) {
    // rowCount already gives nothing for a missing table; any other Error is swallowed here too,
    // so the count reads "?" in the preview instead of making the archive unreadable.
    try {
        return rowCount(connection, table);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The tables the run needs in every old year: the stock restoration reads
// them (those the initialisation empties are passed over when missing).
QStringList missingTables(db::Connection& connection) {
    // Schema errors are not caught here: they reach companyPreview, which marks the old year
    // unreadable. Names are compared without case, and the missing tables keep the order ANAG_ART,
    // MOV_MAG.
    QStringList present;
    const std::unique_ptr<db::Recordset> schema = connection.OpenSchemaTables();
    for (; !schema->isEOF(); schema->MoveNext())
        present << schema->field(QStringLiteral("Table_name")).toText();
    QStringList missing;
    for (const QString& table : {archive::ANAG_ART, archive::MOV_MAG})
        if (!present.contains(table, Qt::CaseInsensitive))
            missing << table;
    return missing;
}

// The codes the stock restoration will work: the count its progress and its
// report end at. Nothing when it cannot be counted.
std::optional<long long> listed(db::Connection& connection) {
    try {
        db::Recordset rs;
        // One grouped pass, which reports no progress: a front end takes its
        // events meanwhile.
        progress::whileWorking([&] {
            // The article list query is wrapped as a subquery under count(*), so the number
            // counted is the number of codes the list itself yields.
            rs.Open(QStringLiteral("select count(*) as n from (") + phases::kArticleList + u')',
                    connection, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        });
        // The count field is read as a double and truncated to a whole number.
        return (long long)rs.field(QStringLiteral("n")).toDouble();
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Builds one company's preview in a fixed order: sizes and new year existence first, then the old
// year, then the new year. A pending old year stops everything else, and the new year counts as
// pending too when it exists, since its work is judged against the old year.
CompanyPreview companyPreview(const Installation& installation, int n) {
    const QString& root = installation.dataRoot();
    CompanyPreview c;
    c.number = n;
    const QString key = archive::companyKey(n);
    const QString oldYear = archive::oldYearDatabase(root, n);
    const QString newYear = archive::yearDatabase(root, key, archive::newYear());
    c.oldYearBytes = fileSize(oldYear);
    // A non-empty result from fs::DirFile is taken as the new year database existing.
    c.newYearExists = !fs::DirFile(newYear).isEmpty();
    c.newYearWork.company = n;
    if (const QString why = pending(oldYear); !why.isEmpty()) {
        // The new year is told from the old one: not read either.
        c.unreadable = why;
        c.oldYearPending = true;
        c.newYearPending = c.newYearExists;
        return c;
    }
    // rows and listed catch their own errors, so an Error caught here comes from opening, the
    // schema read or the company name, and the later reads are skipped.
    try {
        db::Connection connection;
        connection.Open(archive::connectionString(oldYear, installation.workgroup()));
        // The first read: a file that is not a database fails here.
        c.missingTables = missingTables(connection);
        c.name = installation.companyName(n);
        c.articles = rows(connection, archive::ANAG_ART);
        c.listedArticles = listed(connection);
        c.movements = rows(connection, archive::MOV_MAG);
    } catch (const Error& e) {
        c.unreadable = e.text();
        c.unreadableNumber = e.number();
    }
    // The new year is read even when the old year failed to open, unless its own journal or log is
    // pending; newYearWorkOf is only called for an existing file, as it requires.
    if (c.newYearExists && !pending(newYear).isEmpty())
        c.newYearPending = true;
    else if (c.newYearExists)
        c.newYearWork = newYearWorkOf(root, installation.workgroup(), n);
    return c;
}

// Same pattern as freeSpaceProbe: empty means the real access check.
std::function<bool(const QString&)>& writableProbe() {
    static std::function<bool(const QString&)> probe;
    return probe;
}

// A folder needs write and search permission for entries to be created or renamed in it; a file
// needs only write permission.
bool writable(const QString& hostPath) {
    if (writableProbe())
        return writableProbe()(hostPath);
    const bool folder = QFileInfo(hostPath).isDir();
    return ::access(QFile::encodeName(hostPath).constData(), folder ? W_OK | X_OK : W_OK) == 0;
}

// Without a name for the effective user, the fallback phrase still completes the sentence
// "all'utente ...".
QString userName() {
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name)
        return QString::fromLocal8Bit(user->pw_name);
    return QStringLiteral("che esegue la riapertura");
}

// A path starting with '/' is kept as it is for both forms, so problemLines, seeing them equal,
// prints it once.
PreviewProblem problemAt(int company, const QString& what, const QString& path,
                         const QString& todo) {
    // A path of this computer only (the settings file) has no Windows form.
    const bool hostOnly = path.startsWith(u'/');
    return {company, what, path, hostOnly ? path : winpath::toHost(path), todo};
}

// The credentials the run opens every database with: a refusal here would
// refuse every one, and is said once.
std::optional<PreviewProblem> credentialProblem(const Installation& installation) {
    try {
        const settings::Credentials c = settings::credentials();
        workgroup::verify(installation.workgroup(), c.user, c.password);
        return std::nullopt;
    } catch (const Error& e) {
        if (e.number() == err::SettingsRefused) {
            const QString file = settings::settingsFile();
            const QFileInfo info(file);
            const QString todo =
                !info.exists()
                    ? QStringLiteral("crearlo con la sezione [database] e le chiavi user e "
                                     "password, leggibile solo dal proprietario (chmod 600)")
                : (info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther))
                    ? QStringLiteral("renderlo leggibile solo dal proprietario: chmod 600 '%1'")
                          .arg(file)
                    : QStringLiteral("scrivere nel file la sezione [database] con le chiavi user "
                                     "e password");
            return problemAt(0, e.description(), file, todo);
        }
        if (e.number() == err::AccessDenied)
            return problemAt(0, e.description(), settings::settingsFile(),
                             QStringLiteral("correggere user e password nel file delle "
                                            "impostazioni"));
        return problemAt(0, e.description(), installation.workgroup(),
                         QStringLiteral("controllare il file del gruppo di lavoro"));
    }
}

// The folders and files the run writes, each as it would first be written:
// a folder that does not exist yet by the first of its parents that does.
void writeProblems(const Installation& installation, const Preview& p,
                   std::vector<PreviewProblem>& problems) {
    const QString todo = QStringLiteral("dare il permesso di scrittura all'utente %1, o eseguire "
                                        "la riapertura come un utente che lo abbia")
                             .arg(userName());
    // Walks up a path that does not exist until it reaches one that does, and checks that one.
    // Example: "X:\a\b\" ending in a backslash searches from the second last character and cuts to
    // "X:\a", then to "X:". If even that does not exist, the cut is -1 and nothing is reported.
    const auto check = [&](int company, QString path, const QString& why) {
        while (!QFileInfo::exists(winpath::toHost(path))) {
            const qsizetype cut = path.lastIndexOf(u'\\', path.endsWith(u'\\') ? -2 : -1);
            if (cut <= 0)
                return;
            path.truncate(cut);
        }
        if (!writable(winpath::toHost(path)))
            problems.push_back(problemAt(company, why, path, todo));
    };
    const QString root = installation.dataRoot();
    // The safety copy folder and the temporary folder are checked once for the whole run, under
    // company 0.
    check(0, p.safetyCopyFolder,
          QStringLiteral("non si può scrivere la copia di salvataggio in questa cartella"));
    check(0, archive::tmpFolder(root),
          QStringLiteral("non si può scrivere la cartella temporanea della riapertura"));
    for (const CompanyPreview& c : p.companies) {
        const QString oldYear = archive::oldYearDatabase(root, c.number);
        check(c.number, archive::oldYearFolder(root, c.number),
              QStringLiteral("non si può scrivere nella cartella dell'esercizio %1, dove si "
                             "ricostruiscono le giacenze")
                  .arg(archive::oldYear()));
        // The old year file is checked only when it exists; its folder was checked just above
        // either way.
        if (!fs::DirFile(oldYear).isEmpty())
            check(c.number, oldYear,
                  QStringLiteral("non si può scrivere l'archivio %1").arg(archive::oldYear()));
        // The new year's files arrive by rename: its folder is what is written.
        check(c.number, archive::newYearFolder(root, c.number),
              QStringLiteral("non si può creare o scrivere la cartella dell'esercizio %1")
                  .arg(archive::newYear()));
    }
}

// Problems come in order: credentials, write permissions, then each company's unreadable or
// incomplete old year.
std::vector<PreviewProblem> problemsOf(const Installation& installation, const Preview& p) {
    std::vector<PreviewProblem> problems;
    const std::optional<PreviewProblem> credentials = credentialProblem(installation);
    if (credentials)
        problems.push_back(*credentials);
    writeProblems(installation, p, problems);
    const QString todo = QStringLiteral(
        "sostituirlo con il file di una copia di salvataggio che si apra, o togliere l'azienda "
        "dall'elenco delle aziende");
    for (const CompanyPreview& c : p.companies) {
        const QString oldYear = archive::oldYearDatabase(installation.dataRoot(), c.number);
        // A refusal of the credentials is said once, above, not for each archive.
        const bool ofTheCredentials = credentials && (c.unreadableNumber == err::SettingsRefused ||
                                                      c.unreadableNumber == err::AccessDenied);
        // A pending old year is not a problem: the run settles it. Missing tables are only looked
        // at for an archive that opened.
        if (!c.unreadable.isEmpty() && !c.oldYearPending && !ofTheCredentials)
            problems.push_back(problemAt(c.number,
                                         QStringLiteral("l'archivio %1 non si apre: %2")
                                             .arg(archive::oldYear(), c.unreadable),
                                         oldYear, todo));
        else if (!c.missingTables.isEmpty())
            problems.push_back(
                problemAt(c.number,
                          QStringLiteral("l'archivio %1 non è un archivio del "
                                         "programma: mancano le tabelle %2")
                              .arg(archive::oldYear(), c.missingTables.join(QStringLiteral(", "))),
                          oldYear, todo));
    }
    // Those of the whole run first, then by company.
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const PreviewProblem& a, const PreviewProblem& b) { return a.company < b.company; });
    return problems;
}

// Italian grouping uses dots: 12345 becomes "12.345"; an uncounted value prints "?".
QString countText(const std::optional<long long>& n) {
    return n ? QLocale(QLocale::Italian).toString(*n) : QStringLiteral("?");
}

} // namespace

// Company 0 is left out, and each company appears once, in the order of its first problem.
std::vector<int> Preview::companiesWithProblems() const {
    std::vector<int> numbers;
    for (const PreviewProblem& problem : problems)
        if (problem.company != 0 &&
            std::find(numbers.begin(), numbers.end(), problem.company) == numbers.end())
            numbers.push_back(problem.company);
    return numbers;
}

// problemsOf sorts problems so that a whole-run problem, company 0, comes first; otherwise every
// company must have one of its own. No problems always means something can be done, even with an
// empty roster.
bool Preview::nothingCanBeDone() const {
    if (problems.empty())
        return false;
    return problems.front().company == 0 || companiesWithProblems().size() >= companies.size();
}

void setWritableProbe(std::function<bool(const QString&)> probe) {
    writableProbe() = std::move(probe);
}

// Each line names the company key, or all companies for 0. The host path is added in parentheses
// only when it differs from the installation's form.
QStringList problemLines(const Preview& p) {
    if (p.problems.empty())
        return {};
    QStringList lines{QStringLiteral("Problemi:")};
    for (const PreviewProblem& problem : p.problems) {
        const QString where =
            problem.hostPath == problem.path
                ? problem.path
                : QStringLiteral("%1 (su questo computer: %2)").arg(problem.path, problem.hostPath);
        lines << QStringLiteral("  %1: %2 - %3. Cosa fare: %4.")
                     .arg(problem.company ? archive::companyKey(problem.company)
                                          : QStringLiteral("tutte le aziende"),
                          problem.what, where, problem.todo);
    }
    return lines;
}

// All lines are joined with CR LF, like previewText.
QString problemsRefusal(const Preview& p) {
    return problemLines(p).join(QStringLiteral("\r\n")) +
           QStringLiteral("\r\n\r\nNessuna azienda può essere riaperta.\r\nNessun archivio è "
                          "stato modificato.");
}

// The verb agrees with the count: one key takes the singular, more take the plural.
QString problemsWarning(const Preview& p) {
    QStringList keys;
    for (int n : p.companiesWithProblems())
        keys << archive::companyKey(n);
    if (keys.isEmpty())
        return {};
    return QStringLiteral("Attenzione: %1 %2 con errori, per i problemi elencati.")
        .arg(keys.join(QStringLiteral(", ")),
             keys.size() == 1 ? QStringLiteral("terminerebbe") : QStringLiteral("terminerebbero"));
}

// A pending or missing new year keeps the default NewYearWork, with no tables and no unreadable
// reason, so it never counts as work.
bool Preview::newYearHoldsWork() const {
    return std::any_of(companies.begin(), companies.end(),
                       [](const CompanyPreview& c) { return c.newYearWork.holdsWork(); });
}

void setFreeSpaceProbe(std::function<qint64(const QString&)> probe) {
    freeSpaceProbe() = std::move(probe);
}

// Traditional format uses powers of 1024 with one decimal and an Italian comma: 1572864 bytes
// gives "1,5 MB".
QString sizeText(qint64 bytes) {
    return QLocale(QLocale::Italian)
        .formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// Steps run in a fixed order, and each early return leaves later fields empty: previewText stops
// after the source when dataRoot is empty, and after the data folder when safetyCopyFolder is
// empty.
Preview gatherPreview(const Form& form) {
    Preview p;
    const Source source = Source::of(form);
    p.source = source.text();

    // Nothing is written, not even beside a database another tool left in
    // write-ahead mode.
    const db::ReadingOnly reading;
    // Resolved as the run resolves it; the window's own state is not touched.
    const bool resolved = pending(archive::kSystemDatabase).isEmpty();
    // With a pending system database a default Installation is used, whose problem becomes the
    // refusal; noDataFolder stays false then, since the run settles that database first.
    const Installation installation = resolved ? Installation::resolve(source) : Installation();
    p.dataRoot = installation.dataRoot();
    // Without a data folder nothing can be done: refused before the question.
    // A system database that the run must first settle is left to the run.
    p.refusal = installation.problem();
    p.noDataFolder = !p.refusal.isEmpty() && resolved;
    if (p.dataRoot.isEmpty())
        return p;
    p.dataFolder = installation.dataFolder();
    p.hostDataFolder = winpath::toHost(p.dataFolder);
    if (!p.refusal.isEmpty())
        return p;
    // Another instance at work: its databases are not read under it, where
    // a reader could hold back its commits.
    if (const QString holder = fs::InstanceLock::holder(p.dataRoot); !holder.isEmpty()) {
        p.inUse = true;
        p.refusal = holder;
        return p;
    }

    qint64 newYearCopies = 0;
    qint64 largestDatabase = 0;
    for (int n : installation.roster()) {
        p.companies.push_back(companyPreview(installation, n));
        // The new year folder receives the old year's files over its own.
        newYearCopies +=
            std::max<qint64>(0, fs::FolderSize(archive::oldYearFolder(p.dataRoot, n)) -
                                    fs::FolderSize(archive::newYearFolder(p.dataRoot, n)));
        largestDatabase = std::max(largestDatabase, p.companies.back().oldYearBytes);
    }
    p.safetyCopyFolder = fs::FreeFolderName(
        archive::safetyCopyFolder(p.dataRoot, clock::today().toString(QStringLiteral("ddMMyyyy"))));
    // A database's rollback journal can grow to the size of the database.
    p.neededBytes = fs::FolderSize(p.dataFolder) + newYearCopies + largestDatabase;
    p.problems = problemsOf(installation, p);
    // A refusal of the credentials is said once, among the problems.
    if (!p.problems.empty() && p.problems.front().company == 0)
        for (CompanyPreview& c : p.companies)
            if (c.unreadableNumber == err::SettingsRefused ||
                c.unreadableNumber == err::AccessDenied)
                c.unreadable = QStringLiteral("vedi i problemi all'inizio");
    if (p.nothingCanBeDone())
        p.refusal = QStringLiteral("Nessuna azienda può essere riaperta, per i problemi elencati "
                                   "all'inizio.");
    p.freeBytes = freeSpace(winpath::toHost(p.dataRoot));
    // A space refusal replaces any earlier refusal text, including the one from nothingCanBeDone.
    if (p.freeBytes >= 0 && p.freeBytes < p.neededBytes) {
        p.spaceRefused = true;
        p.refusal = spaceRefusal(p);
    }
    // What the run refuses on once it holds the data root.
    if (const std::vector<fs::FileUser> users = fs::otherUsers(installation.runFiles());
        !users.empty()) {
        p.inUse = true;
        const QString busy = fs::filesInUseText(users);
        p.refusal = p.refusal.isEmpty() ? busy : p.refusal + QStringLiteral("\r\n") + busy;
    }
    return p;
}

QString spaceRefusal(const Preview& p) {
    return QStringLiteral("Spazio su disco insufficiente in %1: la copia di salvataggio e i nuovi "
                          "archivi richiedono %2, liberi %3.\r\nNessun archivio è stato "
                          "modificato.")
        .arg(p.dataRoot, sizeText(p.neededBytes), sizeText(p.freeBytes));
}

// The problems lead, followed by years and source. The two early exits mirror gatherPreview's
// early returns. The new year of each company reads as missing, pending, unreadable, holding no
// own data, or holding the listed tables.
QString previewText(const Preview& p) {
    QStringList lines;
    // What the run would fail on comes first.
    if (const QStringList problems = problemLines(p); !problems.isEmpty())
        lines << problems << QString();
    lines << QStringLiteral("Esercizio da chiudere: %1, nuovo esercizio: %2")
                 .arg(archive::oldYear(), archive::newYear());
    lines << QStringLiteral("Origine dei dati: %1").arg(p.source);
    if (p.dataRoot.isEmpty()) {
        lines << p.refusal;
        return lines.join(QStringLiteral("\r\n"));
    }
    lines << QStringLiteral("Cartella dei dati: %1").arg(p.dataFolder);
    lines << QStringLiteral("  su questo computer: %1").arg(p.hostDataFolder);
    if (p.safetyCopyFolder.isEmpty()) {
        lines << p.refusal;
        return lines.join(QStringLiteral("\r\n"));
    }
    lines << QString();
    lines << QStringLiteral("Aziende: %1").arg(p.companies.size());
    for (const CompanyPreview& c : p.companies) {
        lines << QStringLiteral("  %1 %2 - %3")
                     .arg(archive::companyKey(c.number),
                          c.name.isEmpty() ? QStringLiteral("(ragione sociale non letta)") : c.name,
                          archive::oldYear());
        if (c.unreadable.isEmpty())
            lines << QStringLiteral("    archivio %1: %2, %3 articoli, %4 da ripristinare, %5 "
                                    "movimenti di magazzino")
                         .arg(archive::oldYear(), sizeText(c.oldYearBytes), countText(c.articles),
                              countText(c.listedArticles), countText(c.movements));
        else
            lines << QStringLiteral("    archivio %1: %2, non leggibile: %3")
                         .arg(archive::oldYear(), sizeText(c.oldYearBytes), c.unreadable);
        QString next;
        if (!c.newYearExists)
            next = QStringLiteral("non esiste, sarà creato");
        else if (c.newYearPending)
            next = QStringLiteral("esiste, non letto: ") + [&] {
                // Its own pending log, or the old year's, from which it is told.
                const QString why = pending(archive::yearDatabase(
                    p.dataRoot, archive::companyKey(c.number), archive::newYear()));
                return why.isEmpty() ? c.unreadable : why;
            }();
        else if (!c.newYearWork.unreadable.isEmpty())
            next = QStringLiteral("esiste, non leggibile: ") + c.newYearWork.unreadable;
        else if (c.newYearWork.tables.empty())
            next = QStringLiteral("esiste, senza dati propri (sarà sostituito)");
        else {
            QStringList counts;
            for (const TableWork& table : c.newYearWork.tables)
                counts << tableWorkText(table);
            next = QStringLiteral("esiste e contiene dati: ") + counts.join(QStringLiteral(", "));
        }
        lines << QStringLiteral("    archivio %1: %2").arg(archive::newYear(), next);
    }
    lines << QString();
    lines << QStringLiteral("Copia di salvataggio: %1").arg(p.safetyCopyFolder);
    lines << QStringLiteral("  su questo computer: %1").arg(winpath::toHost(p.safetyCopyFolder));
    // Free space below zero is the unknown value from freeSpace.
    lines << QStringLiteral("Spazio richiesto: %1, spazio libero: %2")
                 .arg(sizeText(p.neededBytes),
                      p.freeBytes < 0 ? QStringLiteral("sconosciuto") : sizeText(p.freeBytes));
    if (!p.refusal.isEmpty())
        lines << QString() << p.refusal;
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace riapertura
