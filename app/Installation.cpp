/*
 * Works out where a source choice leads and reads what lies below that data root. resolve runs
 * three named steps through a StepRunner: opening the system database, choosing the data root, and
 * choosing the workgroup file. Each step fills its own part of a fresh Installation, so a step
 * that fails leaves only that part empty. The other methods use just those two paths: problem
 * checks the data folder, roster and companiesWithBothYears probe companies 1 to 10,
 * companyDatabases and runFiles list what a run touches, and safetyCopies lists the copy folders.
 * checkSafetyCopy and checkText turn a manifest check into a state and its text for the list.
 */
#include "Installation.h"

#include "WindowsVersion.h"
#include "archive/Archive.h"
#include "base/WinPath.h"
#include "files/FileUsers.h"
#include "files/Folders.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace riapertura {

namespace {

bool isSafetyCopyName(const QString& name) {
    // The whole name must be "Copia_dati_", exactly eight digits, and optionally an underscore
    // with more digits, in any case. For example "copia_dati_12345678_2" matches and
    // "Copia_dati_1234567" does not. The pattern is static, so it is compiled only once.
    static const QRegularExpression pattern(QStringLiteral("^Copia_dati_[0-9]{8}(_[0-9]+)?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

} // namespace

manifest::Check checkSafetyCopy(const QString& folder, bool contents) {
    try {
        return manifest::check(folder, contents);
    } catch (const Error& e) {
        // A check that could not be made is no proof either.
        manifest::Check failed;
        // Damaged is the state checkText reads as an unreadable check list. The error text goes
        // into problem, so callers get one Check type whether or not the check ran.
        failed.state = manifest::State::Damaged;
        failed.contents = contents;
        failed.problem = e.text();
        return failed;
    }
}

Source Source::of(const Form& form) {
    // Any value other than 1 reads as false, so an unset control gives the local source without
    // the Quorva folder.
    return Source{form.value(Control::cmbSorgente) == 1, form.value(Control::chkQuorva) == 1};
}

QString Source::text() const {
    // The Quorva box is appended for either source, although resolve looks at it only for the
    // local source.
    QString text = server ? QStringLiteral("SERVER") : QStringLiteral("LOCAL");
    if (quorva)
        text += QStringLiteral(" (cartella Quorva)");
    return text;
}

Installation Installation::resolve(const Source& source, db::Connection& system,
                                   std::unique_ptr<db::Recordset>& systemRs,
                                   const StepRunner& step) {
    // found starts empty, and each step writes only its own field. A step whose runner swallows
    // the error leaves that field empty.
    Installation found;
    step(QStringLiteral("APERTURA DATABASE DI SISTEMA"), [&] {
        system.setConnectionString(archive::systemConnectionString());
        system.Open();
        systemRs = std::make_unique<db::Recordset>();
        systemRs->Open(QStringLiteral("select * from system"), system, db::adOpenKeyset,
                       db::adLockReadOnly, db::adCmdText);
        // MoveFirst puts the recordset on its first row, which the server branch of the next step
        // reads Percorso from.
        systemRs->MoveFirst();
    });

    const QString& folderName = Modulo_RIAPERTURAANNO::ProgramFolderName;
    step(QStringLiteral("PERCORSO DATI"), [&] {
        if (!source.server) {
            if (!source.quorva) {
                if (!fs::FolderExists(archive::kProgramFiles86))
                    found.dataRoot_ =
                        QStringLiteral("c:\\") + folderName + QStringLiteral("\\Tecnar\\");
                else
                    found.dataRoot_ = QStringLiteral("C:\\Program Files (x86)\\Tecnar\\");
            } else {
                found.dataRoot_ =
                    QStringLiteral("c:\\") + folderName + QStringLiteral("\\Quorva\\");
            }
        } else {
            // systemRs is still null here when the first step failed before creating it. The
            // server source then fails this step instead of reading a closed recordset.
            if (!systemRs)
                throw Error(err::ObjectClosed,
                            QStringLiteral("Operazione non consentita se l'oggetto è chiuso: il "
                                           "database di sistema %1 non è aperto.")
                                .arg(archive::kSystemDatabase));
            // The server root is the Percorso field taken as it is. An empty field later makes
            // problem return unresolvedDataRoot.
            found.dataRoot_ = systemRs->field(QStringLiteral("Percorso")).toText();
        }
    });

    step(QStringLiteral("FILE DI GRUPPO DI LAVORO"), [&] {
        // The workgroup file does not depend on the source. Only the presence of Program Files
        // (x86) chooses its path.
        if (!fs::FolderExists(archive::kProgramFiles86))
            found.workgroup_ = QStringLiteral("c:\\") + folderName +
                               QStringLiteral("\\Tecnar\\Dati\\system\\System.mdw");
        else
            found.workgroup_ =
                QStringLiteral("C:\\Program Files (x86)\\Tecnar\\Dati\\system\\System.mdw");
    });
    return found;
}

Installation Installation::resolve(const Source& source) {
    db::Connection system;
    std::unique_ptr<db::Recordset> systemRs;
    // This runner turns any Error into false and shows nothing. The connection and recordset are
    // local to this call.
    return resolve(source, system, systemRs, [](const QString&, const std::function<void()>& body) {
        try {
            body();
            return true;
        } catch (const Error&) {
            return false;
        }
    });
}

QString Installation::dataFolder() const {
    // An empty root gives an empty folder rather than a path built from nothing.
    return dataRoot_.isEmpty() ? QString() : archive::dataFolder(dataRoot_);
}

QString unresolvedDataRoot() {
    return QStringLiteral("Percorso dei dati non disponibile: il database di sistema %1 non è "
                          "leggibile o il suo Percorso è vuoto.")
        .arg(archive::kSystemDatabase);
}

QString Installation::problem() const {
    // The empty root is tested first, so dataFolder is never probed when there is no root.
    if (dataRoot_.isEmpty())
        return unresolvedDataRoot();
    if (!fs::FolderExists(dataFolder()))
        return QStringLiteral("Cartella dei dati non trovata: %1").arg(dataFolder());
    return QString();
}

std::vector<int> Installation::roster() const {
    std::vector<int> companies;
    // A company counts when DirFile finds its old year database under the root.
    for (int i = 1; i <= 10; ++i) {
        if (!fs::DirFile(archive::oldYearDatabase(dataRoot_, i)).isEmpty())
            companies.push_back(i);
    }
    return companies;
}

std::vector<int> Installation::companiesWithBothYears() const {
    std::vector<int> companies;
    for (int n = 1; n <= 10; ++n) {
        const QString key = archive::companyKey(n);
        if (!fs::DirFile(archive::yearDatabase(dataRoot_, key, archive::oldYear())).isEmpty() &&
            !fs::DirFile(archive::yearDatabase(dataRoot_, key, archive::newYear())).isEmpty())
            companies.push_back(n);
    }
    return companies;
}

QStringList Installation::companyDatabases(const std::vector<int>& companies) const {
    QStringList files;
    // Two entries per company, old then new. For example {1,3} gives old 1, new 1, old 3, new 3.
    for (int n : companies) {
        files << archive::oldYearDatabase(dataRoot_, n)
              << archive::yearDatabase(dataRoot_, archive::companyKey(n), archive::newYear());
    }
    return files;
}

QStringList Installation::runFiles() const {
    const std::vector<int> companies = roster();
    QStringList files = companyDatabases(companies);
    // The new year folder receives the old year's files over its own.
    for (int n : companies)
        files << fs::filesBelow(archive::newYearFolder(dataRoot_, n));
    return files;
}

QString Installation::companyName(int n) const {
    try {
        db::Connection connection;
        // The name is read from the old year database through the workgroup file. No matching row,
        // or any Error, gives an empty name.
        connection.Open(
            archive::connectionString(archive::oldYearDatabase(dataRoot_, n), workgroup_));
        db::Recordset rs;
        rs.Open(QStringLiteral("select Ragione_Sociale1 from AZIENDE where ID_Azienda='") +
                    archive::companyKey(n) + u'\'',
                connection, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        if (!rs.isEOF())
            return rs.field(QStringLiteral("Ragione_Sociale1")).toText();
    } catch (const Error&) {
        // An unreadable name is shown as none: the caller says so.
    }
    return QString();
}

std::vector<SafetyCopy> Installation::safetyCopies() const {
    std::vector<SafetyCopy> copies;
    if (dataRoot_.isEmpty())
        return copies;
    const QDir root(winpath::toHost(dataRoot_));
    for (const QFileInfo& info : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Folders are filtered by name before any size or check is computed.
        if (!isSafetyCopyName(info.fileName()))
            continue;
        // Hashing every copy would make the list slow: entries and sizes only.
        const QString folder = dataRoot_ + info.fileName();
        // The quick check is made with contents false, so it compares entries and sizes only.
        copies.push_back(SafetyCopy{info.fileName(), info.lastModified(), fs::FolderSize(folder),
                                    checkSafetyCopy(folder, false)});
    }
    // The newest copy comes first. Copies with equal times fall back to descending name, which
    // keeps the order stable between calls.
    std::sort(copies.begin(), copies.end(), [](const SafetyCopy& a, const SafetyCopy& b) {
        return a.made != b.made ? a.made > b.made : a.name > b.name;
    });
    return copies;
}

QString checkText(const manifest::Check& check) {
    switch (check.state) {
    case manifest::State::Whole:
        return check.contents ? QStringLiteral("integra")
                              : QStringLiteral("integra (verifica rapida)");
    case manifest::State::Absent:
        return QStringLiteral("non verificabile (senza elenco di controllo)");
    case manifest::State::Damaged:
        return QStringLiteral("NON INTEGRA (elenco di controllo illeggibile)");
    case manifest::State::Differs:
        break;
    }
    // Only non-zero counts are listed. For example, 2 missing and 1 added gives "NON INTEGRA (2
    // mancanti, 1 aggiunti)".
    QStringList parts;
    if (!check.missing.isEmpty())
        parts << QStringLiteral("%1 mancanti").arg(check.missing.size());
    if (!check.changed.isEmpty())
        parts << QStringLiteral("%1 modificati").arg(check.changed.size());
    if (!check.added.isEmpty())
        parts << QStringLiteral("%1 aggiunti").arg(check.added.size());
    return QStringLiteral("NON INTEGRA (%1)").arg(parts.join(QStringLiteral(", ")));
}

} // namespace riapertura
