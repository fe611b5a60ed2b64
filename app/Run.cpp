// The reopening run (cmd_Click), the window's operations on one company, and
// the restore of a safety copy. The run's steps:
//    1. The folder service (always at hand: nothing to create).
//    2. Confirmation, with what the run would do as its details.
//    3. The system database opened, at its first row.
//    4. The data root, from the source chosen.
//    5. The workgroup file.
//    6. The temporary folder, created when missing.
//    7. The log file, opened for appending.
//    8. The window busy: its buttons disabled, the year boxes locked.
//    9. The company roster (CONTROLLO_AZIENDE).
//   10. The safety copy of the data folder.
//   11. The new year folders.
//   12. For each active company of the roster: the progress boxes cleared;
//       its old year opened and its name shown; its stock restored inside a
//       transaction, committed when the restoration is whole; the old year
//       closed; its new year initialised; a message.
//   13. The close button enabled.
//   14. Progress line: how the run ended.
//   15. The final message.
// The steps are guarded one by one: a failure is recorded and the run goes
// on. It stops before changing anything when the data folder is missing,
// another program holds the data root or its files, the user keeps the work
// of a new year, or the safety copy fails.

#include "Run.h"

#include "NewYearGuard.h"
#include "Phases.h"
#include "Preview.h"
#include "Report.h"
#include "RunProgress.h"
#include "Verification.h"
#include "WindowsVersion.h"
#include "archive/Archive.h"
#include "archive/InstanceLock.h"
#include "base/Clock.h"
#include "base/WinPath.h"
#include "db/Transaction.h"
#include "files/FileUsers.h"
#include "files/Folders.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <optional>
#include <utility>

namespace riapertura {

namespace {

// A guarded step: a failure is dropped and the run goes on, but it is
// remembered and shown as a progress line, so that it is never reported as
// success.
// Without `report` the failure is dropped without a trace.
template <class Body> bool step(Form& form, const QString& name, bool report, Body&& body) {
    try {
        body();
        return true;
    } catch (const Error& e) {
        if (!report)
            return false;
        form.recordFailure(name, e);
        form.setCaption(Control::lblArt,
                        QStringLiteral("ERRORE: ") + name + QStringLiteral(" - ") + e.text());
        return false;
    }
}
template <class Body> bool step(Form& form, const QString& name, Body&& body) {
    return step(form, name, true, std::forward<Body>(body));
}

// The busy state of a run or an operation; a close requested meanwhile is
// carried out when it ends.
class BusyScope {
public:
    explicit BusyScope(Form& form) : form_(form) { form_.beginBusy(); }
    ~BusyScope() { form_.endBusy(); }

private:
    Form& form_;
};

QString companyStep(int n, const QString& what) {
    return QStringLiteral("AZIENDA N. %1: %2").arg(n).arg(what);
}

bool namesACompany(const QString& step) {
    return step.startsWith(QStringLiteral("AZIENDA N. "));
}

// Failures recorded by a phase during company n name the company too.
void tagCompany(Form& form, std::size_t from, int n) {
    for (std::size_t i = from; i < form.failures.size(); ++i) {
        if (!namesACompany(form.failures[i].step))
            form.failures[i].step = companyStep(n, form.failures[i].step);
    }
}

// Steps 3 to 5 of the run: the system database, the data root and the
// workgroup file. The system database stays open in `system` for the run.
void resolveInto(Form& form, db::Connection& system, std::unique_ptr<db::Recordset>& systemRs,
                 bool report = true) {
    const Installation found =
        Installation::resolve(Source::of(form), system, systemRs,
                              [&](const QString& name, const std::function<void()>& body) {
                                  return step(form, name, report, body);
                              });
    form.DataRoot = found.dataRoot();
    form.WorkgroupPath = found.workgroup();
}

// The installation below the window's data root.
Installation installationOf(const Form& form) {
    return Installation(form.DataRoot, form.WorkgroupPath);
}

// The data folder must exist before anything is written: a run never works
// on a folder it was not meant for. Shows why and returns false otherwise.
bool dataFolderFound(Form& form, const QString& procedure) {
    QString why = installationOf(form).problem();
    if (why.isEmpty())
        return true;
    why += QStringLiteral("\r\nNessun archivio è stato modificato.");
    form.recordFailure(procedure, Error(err::PathNotFound, why));
    form.MsgBox(why, MsgButtons::Ok, MsgIcon::Exclamation, texts::kTitle);
    return false;
}

// Refuses the work, before anything is written, saying why: the one way
// the checks around the procedures stop them.
Outcome refuseWork(Form& form, const QString& why, MsgIcon icon = MsgIcon::Exclamation) {
    form.refuse(why);
    form.MsgBox(why, MsgButtons::Ok, icon, texts::kTitle);
    return Outcome::Refused;
}

// None of the files about to be changed or replaced is held by another
// program; otherwise the work is refused, naming them. True when it may go on.
bool stillFree(Form& form, const QStringList& files) {
    const std::vector<fs::FileUser> users = fs::otherUsers(files);
    if (users.empty())
        return true;
    refuseWork(form, fs::filesInUseText(users));
    return false;
}

// The data root for this program alone, and the files about to be changed or
// replaced free of other programs; otherwise the work is refused, before
// anything is written, with who holds them. The lock is held until the
// returned object goes.
std::unique_ptr<fs::InstanceLock> takeDataRoot(Form& form, const QString& what,
                                               const QStringList& files) {
    std::unique_ptr<fs::InstanceLock> lock;
    try {
        lock = fs::InstanceLock::acquire(form.DataRoot, what);
    } catch (const Error& e) {
        refuseWork(form, e.description());
        return nullptr;
    }
    return stillFree(form, files) ? std::move(lock) : nullptr;
}

// The failures recorded since `from`, as the report lists them; with
// `outsideCompanies`, only those that name no company.
QStringList failureLines(const Form& form, std::size_t from, bool outsideCompanies = false) {
    if (!outsideCompanies)
        return failureLines(form.failures, from);
    return failureLines(form.failures, from,
                        [](const Failure& f) { return !namesACompany(f.step); });
}

// Writes the report and hands it to the front end. A report that cannot be
// written is said in its text; the run's result does not change.
void deliverReport(Form& form, Report& report) {
    QString file;
    QString notSaved;
    try {
        file = writeReport(report);
    } catch (const Error& e) {
        notSaved = e.text();
    }
    QString text;
    if (!notSaved.isEmpty())
        text = QStringLiteral("Riepilogo non salvato: ") + notSaved + QStringLiteral("\n\n");
    text += reportText(report);
    if (!file.isEmpty())
        text += QStringLiteral("\nRiepilogo salvato in %1\n  su questo computer: %2\n")
                    .arg(file, winpath::toHost(file));
    form.showReport(text, file);
    // A window shows it as a table.
    if (auto* view = dynamic_cast<ReportTableView*>(&form))
        view->showReportTable(reportTable(report, file, notSaved));
}

} // namespace

QString outsideTheYear() {
    return QStringLiteral("Oggi (%1) non è nell'esercizio %2: la riapertura archivi non è "
                          "consentita. Nulla è stato modificato.")
        .arg(clock::today().toString(QStringLiteral("dd/MM/yyyy")), archive::newYear());
}

void Form_Load(Form& form) {
    form.setTitle(texts::kWindowTitle);
    form.setCaption(Control::txtDbOld, archive::oldYear());
    form.setCaption(Control::txtDbNew, archive::newYear());

    const QDate today = clock::today();
    const QDate first = QDate::fromString(QStringLiteral("01/01/") + archive::newYear(),
                                          QStringLiteral("dd/MM/yyyy"));
    const QDate last = QDate::fromString(QStringLiteral("31/12/") + archive::newYear(),
                                         QStringLiteral("dd/MM/yyyy"));
    form.setEnabled(Control::cmd, !(today < first || today > last));

    const QString version = Modulo_RIAPERTURAANNO::VERSIONE_WINDOWS().toUpper();
    if (version == QStringLiteral("WINDOWS VISTA") || version == QStringLiteral("WINDOWS 7"))
        Modulo_RIAPERTURAANNO::ProgramFolderName = QStringLiteral("Program files");
    else
        Modulo_RIAPERTURAANNO::ProgramFolderName = QStringLiteral("Programmi");

    form.setValue(Control::cmbSorgente, 0);
}

void CONTROLLO_AZIENDE(Form& form) {
    try {
        for (int i = 1; i <= 10; ++i) {
            const QString path = archive::oldYearDatabase(form.DataRoot, i);
            if (!fs::DirFile(path).isEmpty()) {
                form.CompanyRoster(i) = path + QStringLiteral("*ATTIVA");
                if (form.CompanyCount == 32767)
                    throw Error(err::Overflow, QStringLiteral("Overflow"));
                ++form.CompanyCount;
            }
        }
        form.setCaption(Control::lblNumAzienda, QString::number(form.CompanyCount));
    } catch (const Error& e) {
        showError(form, e, QStringLiteral("CONTROLLO_AZIENDE"));
    }
}

Outcome cmd_Click(Form& form) {
    if (form.busy())
        return Outcome::Busy;
    BusyScope busy(form);

    // 1. The folder service needs no object here: fs:: is always at hand.
    // 2. Confirmation, with what the run would do as its details. No data
    // folder, too little room for the copies or files in use refuse the run
    // here, before anything is written, and so do problems that would leave
    // no company to be done.
    form.failures.clear();
    form.refusal.clear();
    const Preview preview = gatherPreview(form);
    if (preview.noDataFolder)
        return refuseWork(form, preview.refusal +
                                    QStringLiteral("\r\nNessun archivio è stato modificato."));
    if (preview.spaceRefused || preview.inUse)
        return refuseWork(form, preview.refusal);
    if (preview.nothingCanBeDone())
        return refuseWork(form, problemsRefusal(preview));
    // Companies that would end with errors are named, and the answer by default is No.
    const QString warning = problemsWarning(preview);
    if (form.confirmWithDetails(warning.isEmpty()
                                    ? texts::kConfirm
                                    : texts::kConfirm + QStringLiteral("\r\n\r\n") + warning,
                                previewText(preview),
                                warning.isEmpty() ? MsgButtons::YesNo : MsgButtons::YesNoDefaultNo,
                                MsgIcon::Exclamation, texts::kTitle) == MsgAnswer::No)
        return Outcome::Declined;
    Report report;
    report.kind = ReportKind::Run;
    report.started = clock::now();
    form.workStarted(0, 0);

    // 3. to 5. System database, data root, workgroup file.
    db::Connection connection;
    std::unique_ptr<db::Recordset> systemRs;
    resolveInto(form, connection, systemRs);
    if (!dataFolderFound(form, QStringLiteral("PERCORSO DATI")))
        return Outcome::Failed;
    const Installation installation = installationOf(form);
    // Held to the end of the run.
    const std::unique_ptr<fs::InstanceLock> lock =
        takeDataRoot(form, QStringLiteral("riapertura archivi"), installation.runFiles());
    if (!lock)
        return Outcome::Refused;

    // New year archives that hold work are replaced only when the user says so.
    // Read again: others may have worked while the confirmation was open.
    if (const std::vector<NewYearWork> work =
            newYearWork(form.DataRoot, form.WorkgroupPath, installation.roster());
        !work.empty() && form.askReplaceNewYear(newYearWorkQuestion(work)) != MsgAnswer::Yes)
        return Outcome::Declined;

    // 6. Temporary folder.
    step(form, QStringLiteral("CARTELLA TEMPORANEA"), [&] {
        const QString tmp = archive::tmpFolder(form.DataRoot);
        if (!fs::FolderExists(tmp))
            fs::MkDir(tmp);
    });

    // 7. Log file. A window that already holds it open goes on appending to it.
    step(form, QStringLiteral("FILE DI LOG"), [&] {
        if (form.value(Control::chklog) == 1 && !form.LogFile)
            form.LogFile = fs::LogFile::openAppend(archive::logFile());
    });

    // 8. The window is busy.
    form.setEnabled(Control::cmd, false);
    form.setEnabled(Control::cmdChiudi, false);
    form.setLocked(Control::txtDbNew, true);
    form.setLocked(Control::txtDbOld, true);

    // 9. Company roster, counted from zero on every run.
    for (int i = 1; i <= 10; ++i)
        form.CompanyRoster(i).clear();
    form.CompanyCount = 0;
    CONTROLLO_AZIENDE(form);

    // The copies below read the data folder's files, the system database of a
    // product folder among them: no connection of this window may stay on one
    // (the system database's value is read, the window's own is reopened when
    // used).
    step(form, QStringLiteral("CHIUSURA CONNESSIONE"), [&] {
        if (form.WindowConnection && form.WindowConnection->State() == db::adStateOpen)
            form.WindowConnection->Close();
        systemRs.reset();
        if (connection.State() == db::adStateOpen)
            connection.Close();
    });

    // 10. Safety copy: the precondition of every change. Without it nothing
    // is changed, and the run can be pressed again.
    form.setValue(Control::chkCopia, 1);
    if (!phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(form.DataRoot))) {
        form.setCaption(Control::lblArt,
                        QStringLiteral("ERRORE: COPIA DI SALVATAGGIO NON RIUSCITA, NESSUN ARCHIVIO "
                                       "MODIFICATO"));
        finishRun(form);
        form.setEnabled(Control::cmd, true);
        report.generalFailures = failureLines(form, 0, true);
        for (int n = 1; n <= 10; ++n)
            if (!form.CompanyRoster(n).isEmpty())
                report.rows.push_back(ReportRow{n, QString(), false, {}, 0, {}});
        deliverReport(form, report);
        return Outcome::Failed;
    }
    report.safetyCopy = form.SafetyCopyFolder;
    // 11. New year folders.
    phases::CREO_NUOVO_ANNO(form);

    // 12. Every active company of the roster.
    std::unique_ptr<db::Recordset> lookup;
    for (int n = 1; n <= 10; ++n) {
        const QString entry = form.CompanyRoster(n);
        if (entry.isEmpty())
            continue;
        const QStringList fields = entry.split(u'*');
        if (fields.size() < 2 || fields[1] != QStringLiteral("ATTIVA"))
            continue;
        const std::size_t failuresBefore = form.failures.size();
        const QString key = archive::companyKey(n);
        WorkTimer companyTime;
        companyTime.start(form);
        form.tally = Tally{};

        form.setValue(Control::chkCreazioneMagazzino, 0);
        form.setValue(Control::chkCreazioneMovimContabili, 0);
        form.setValue(Control::chkInizializzazione, 0);
        form.setValue(Control::chkRipristinoMagazzino, 0);
        form.setCaption(Control::lblAziendaLavorata, QString::number(n));
        const QString databasePath = fields[0];

        step(form, companyStep(n, QStringLiteral("CHIUSURA CONNESSIONE")), [&] {
            if (connection.State() == db::adStateOpen) {
                systemRs.reset();
                connection.Close();
            }
        });
        step(form, companyStep(n, QStringLiteral("APERTURA ARCHIVIO ") + archive::oldYear()), [&] {
            connection.setConnectionString(
                archive::connectionString(databasePath, form.WorkgroupPath));
            connection.Open();
        });
        const bool named = step(form, companyStep(n, QStringLiteral("RAGIONE SOCIALE")), [&] {
            lookup = std::make_unique<db::Recordset>();
            lookup->Open(QStringLiteral("select * from AZIENDE where ID_Azienda='") + key + u'\'',
                         connection, db::adOpenKeyset, db::adLockReadOnly, db::adCmdText);
            form.setCaption(Control::lblAzienda,
                            lookup->field(QStringLiteral("Ragione_Sociale1")).toText());
        });
        // A company without a name shows its key rather than the previous company's name.
        if (!named)
            form.setCaption(Control::lblAzienda, key);
        std::optional<db::Transaction> transaction;
        step(form, companyStep(n, QStringLiteral("INIZIO TRANSAZIONE")),
             [&] { transaction.emplace(connection); });
        form.setCaption(Control::lblArt,
                        QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. %1 IN CORSO...").arg(n));
        // A restoration that fails part-way is undone whole: nothing half rebuilt is committed.
        const bool restored = step(form, companyStep(n, QStringLiteral("RIPRISTINA_MAGAZZINO")),
                                   [&] { phases::RIPRISTINA_MAGAZZINO(form, connection, key); });
        const bool committed =
            restored && step(form, companyStep(n, QStringLiteral("CONFERMA TRANSAZIONE")), [&] {
                if (transaction)
                    transaction->commit();
                else
                    connection.CommitTrans(); // none begun: fails, saying why
            });
        if (!committed) {
            // What was not committed was not restored.
            form.tally.articlesRestored = 0;
            form.tally.codesWithoutArticle = 0;
            transaction.reset();
        }
        step(form, companyStep(n, QStringLiteral("CHIUSURA ARCHIVIO ") + archive::oldYear()), [&] {
            lookup.reset();
            connection.Close();
        });
        phases::INIZIALIZZAZIONE_FILE(form, key);

        tagCompany(form, failuresBefore, n);
        const QString name = form.caption(Control::lblAzienda);
        report.rows.push_back(ReportRow{n, named ? name : QString(), true, form.tally,
                                        companyTime.elapsed(), failureLines(form, failuresBefore)});
        if (form.failures.size() == failuresBefore)
            form.MsgBox(QStringLiteral("Riapertura nuovo esercizio per L'azienda: ") + name +
                            QStringLiteral(" eseguita"),
                        MsgButtons::Ok, MsgIcon::Information, texts::kTitle);
        else
            form.MsgBox(QStringLiteral("Riapertura nuovo esercizio per L'azienda: ") + name +
                            QStringLiteral(" eseguita con errori"),
                        MsgButtons::Ok, MsgIcon::Exclamation, texts::kTitle);
    }

    finishRun(form);
    report.generalFailures = failureLines(form, 0, true);
    deliverReport(form, report);
    return form.failures.empty() ? Outcome::Done : Outcome::Failed;
}

void finishRun(Form& form) {
    // 13. to 15. The end.
    form.setEnabled(Control::cmdChiudi, true);
    if (form.failures.empty()) {
        form.setCaption(Control::lblArt, texts::kEndOk);
        form.MsgBox(texts::kFinalOk, MsgButtons::Ok, MsgIcon::Information, texts::kFinalTitle);
    } else {
        form.setCaption(Control::lblArt, texts::kEndErrors);
        QString text = texts::kFinalErrors + QStringLiteral("\r\n");
        for (const QString& line : failureLines(form.failures))
            text += QStringLiteral("\r\n") + line;
        form.MsgBox(text, MsgButtons::Ok, MsgIcon::Exclamation, texts::kFinalTitle);
    }
    form.setBusyPointer(false);
}

void resolveDataRoot(Form& form, bool report) {
    db::Connection system;
    std::unique_ptr<db::Recordset> systemRs;
    resolveInto(form, system, systemRs, report);
}

bool dataRootOfARun(const Form& form) {
    // A confirmed run always locks the year boxes, and they stay locked.
    return form.isLocked(Control::txtDbOld);
}

Installation operationInstallation(const Form& form) {
    if (dataRootOfARun(form))
        return installationOf(form);
    // No run yet: the root of the current choice, never one left by an earlier choice.
    return Installation::resolve(Source::of(form));
}

QString operationName(Operation op) {
    return op == Operation::OpeningStock
               ? QStringLiteral("Creazione movimenti di magazzino di apertura")
               : QStringLiteral("Riporto partite contabili aperte");
}

Outcome runOperation(Form& form, Operation op, int n) {
    if (form.busy())
        return Outcome::Busy;
    BusyScope busy(form);
    form.failures.clear();
    form.refusal.clear();
    // The operations' procedures work below the window's data root: before any
    // run, the one of the current choice, resolved with its failures shown.
    if (!dataRootOfARun(form))
        resolveDataRoot(form, true);
    const Installation installation = installationOf(form);
    const QString key = archive::companyKey(n);
    const std::vector<int> available = installation.companiesWithBothYears();
    if (std::find(available.begin(), available.end(), n) == available.end()) {
        const Error missing(err::FileNotFound,
                            QStringLiteral("L'azienda %1 non ha entrambi gli archivi %2 e %3 in %4")
                                .arg(key, archive::oldYear(), archive::newYear(), form.DataRoot));
        form.recordFailure(operationName(op), missing);
        form.MsgBox(missing.description(), MsgButtons::Ok, MsgIcon::Exclamation, texts::kTitle);
        return Outcome::Unavailable;
    }
    const QStringList databases = installation.companyDatabases({n});
    const std::unique_ptr<fs::InstanceLock> lock =
        takeDataRoot(form, operationName(op) + QStringLiteral(" per l'azienda ") + key, databases);
    if (!lock)
        return Outcome::Refused;
    const QString question = operationName(op) + QStringLiteral(" per l'azienda ") + key +
                             QStringLiteral(" (esercizio ") + archive::newYear() +
                             QStringLiteral(").\r\nContinuare?");
    if (form.MsgBox(question, MsgButtons::YesNo, MsgIcon::Question, texts::kTitle) == MsgAnswer::No)
        return Outcome::Declined;
    // The question may have stayed open while another program opened a file.
    if (!stillFree(form, databases))
        return Outcome::Refused;
    Report report;
    report.kind =
        op == Operation::OpeningStock ? ReportKind::OpeningStock : ReportKind::CarryForward;
    report.started = clock::now();
    form.workStarted(n, 1);
    WorkTimer time;
    time.start(form);
    form.tally = Tally{};
    if (op == Operation::OpeningStock)
        phases::CREAZIONE_MOVIMENTI_MAGAZZINO(form, key);
    else
        phases::CREAZIONE_MOVIMENTI_CONTABILI(form, key);
    form.setBusyPointer(false);
    ReportRow row{n,
                  installation.companyName(n),
                  form.refusal.isEmpty(),
                  form.tally,
                  time.elapsed(),
                  failureLines(form, 0)};
    if (!form.refusal.isEmpty())
        row.failures << form.refusal;
    report.rows.push_back(row);
    deliverReport(form, report);
    if (!form.refusal.isEmpty())
        return Outcome::Refused;
    return form.failures.empty() ? Outcome::Done : Outcome::Failed;
}

Outcome verifyOpening(Form& form, VerificationShown& shown) {
    if (form.busy())
        return Outcome::Busy;
    BusyScope busy(form);
    form.failures.clear();
    form.refusal.clear();
    const Installation installation = operationInstallation(form);
    if (const QString why = installation.problem(); !why.isEmpty())
        return refuseWork(form, why);
    const QString what = QStringLiteral("Verifica riapertura");
    form.setBusyPointer(true);
    const Verification verification =
        verifyInstallation(installation.dataRoot(), installation.workgroup(),
                           installation.companiesWithBothYears(), [&](int done, int total) {
                               form.workProgress(done, total, what);
                               form.DoEvents();
                           });
    form.setBusyPointer(false);
    if (!verification.notVerified.isEmpty())
        return refuseWork(form, verification.notVerified);
    QString notSaved;
    try {
        shown.file = writeVerification(verification);
    } catch (const Error& e) {
        notSaved = e.text();
    }
    shown.text = verificationText(verification);
    if (!shown.file.isEmpty())
        shown.text += QStringLiteral("\nVerifica salvata in %1\n  su questo computer: %2\n")
                          .arg(shown.file, winpath::toHost(shown.file));
    else
        shown.text += QStringLiteral("\nVerifica non salvata: %1\n").arg(notSaved);
    shown.table = verificationTable(verification, shown.file, notSaved);
    return verification.clean() ? Outcome::Done : Outcome::Failed;
}

namespace {

// Why a copy that does not check out is not restored; empty when it checks out.
QString notWhole(const QString& name, const manifest::Check& check) {
    if (check.state != manifest::State::Damaged && check.state != manifest::State::Differs)
        return QString();
    return QStringLiteral("La copia di salvataggio %1 non è integra: non corrisponde al suo elenco "
                          "di controllo e non può essere ripristinata.\r\n%2\r\nNessun file è "
                          "stato modificato.")
        .arg(name, manifest::differences(check));
}

} // namespace

Outcome restoreSafetyCopy(Form& form, const QString& name) {
    if (form.busy())
        return Outcome::Busy;
    BusyScope busy(form);
    form.failures.clear();
    form.refusal.clear();
    form.SafetyCopyFolder.clear();
    const QString procedure = QStringLiteral("RIPRISTINO_COPIA_SALVATAGGIO");

    const Installation installation = operationInstallation(form);
    const std::vector<SafetyCopy> copies = installation.safetyCopies();
    const auto chosen = std::find_if(copies.begin(), copies.end(), [&](const SafetyCopy& c) {
        return c.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // The copy and the data folder's own safety copy go below the window's data root.
    form.DataRoot = installation.dataRoot();
    form.WorkgroupPath = installation.workgroup();
    if (form.DataRoot.isEmpty())
        return refuseWork(form, unresolvedDataRoot());
    if (chosen == copies.end())
        return refuseWork(
            form,
            QStringLiteral("Copia di salvataggio non trovata: %1%2").arg(form.DataRoot, name));
    const QString source = form.DataRoot + chosen->name;
    const QString dati = archive::dataFolder(form.DataRoot);
    // Every file of the data folder is replaced or removed: none may be in use.
    const std::unique_ptr<fs::InstanceLock> lock =
        takeDataRoot(form, QStringLiteral("ripristino della copia di salvataggio ") + chosen->name,
                     fs::filesBelow(dati));
    if (!lock)
        return Outcome::Refused;

    // The copy proves it is whole, contents included, before anything is
    // asked or written: a copy that lost or gained a file would otherwise
    // remove or replace data without a word.
    form.setBusyPointer(true);
    form.DoEvents();
    const manifest::Check check = checkSafetyCopy(source, true);
    form.setBusyPointer(false);
    if (const QString why = notWhole(chosen->name, check); !why.isEmpty())
        return refuseWork(form, why, MsgIcon::Critical);

    QString question =
        QStringLiteral("Ripristinare la copia di salvataggio %1 del %2 (%3)?\r\nLa cartella %4 "
                       "sarà resa uguale alla copia: prima ne viene fatta una nuova copia di "
                       "salvataggio.\r\n")
            .arg(chosen->name, chosen->made.toString(QStringLiteral("dd/MM/yyyy hh:mm")),
                 sizeText(chosen->bytes), dati);
    // An older copy has nothing to be checked against: the one question says so.
    if (check.state == manifest::State::Absent)
        question += QStringLiteral("ATTENZIONE: la copia non ha un elenco di controllo (è stata "
                                   "fatta da una versione precedente del programma), quindi non "
                                   "si può verificare che sia integra.\r\n");
    question += QStringLiteral("Continuare?");
    if (form.MsgBox(question, MsgButtons::YesNoDefaultNo, MsgIcon::Exclamation, texts::kTitle) !=
        MsgAnswer::Yes)
        return Outcome::Declined;
    // The question may have stayed open while another program opened a file.
    if (!stillFree(form, fs::filesBelow(dati)))
        return Outcome::Refused;
    // The question may have stayed open for long: the copy is looked at again,
    // quickly, before it is trusted.
    if (check.state == manifest::State::Whole) {
        if (const QString why = notWhole(chosen->name, checkSafetyCopy(source, false));
            !why.isEmpty())
            return refuseWork(form, why, MsgIcon::Critical);
    }

    // No connection of the window may stay on a file that is about to be replaced.
    if (form.WindowConnection && form.WindowConnection->State() == db::adStateOpen) {
        try {
            form.WindowConnection->Close();
        } catch (const Error&) {
            // Closed all the same: only the rollback of its transaction failed.
        }
    }
    // The data folder as it is now is kept first, so that the restore can be undone too.
    if (fs::FolderExists(dati) && !phases::COPIO_CARTELLA_SALVATAGGIO(form, dati))
        return Outcome::Failed;
    form.setCaption(
        Control::lblArt,
        QStringLiteral("RIPRISTINO COPIA DI SALVATAGGIO %1 IN CORSO...").arg(chosen->name));
    form.setBusyPointer(true);
    form.DoEvents();
    try {
        fs::MirrorFolder(source, dati);
    } catch (const Error& e) {
        showError(form, e, procedure);
        form.setBusyPointer(false);
        return Outcome::Failed;
    }
    form.setCaption(
        Control::lblArt,
        QStringLiteral("RIPRISTINO COPIA DI SALVATAGGIO %1 COMPLETATO").arg(chosen->name));
    form.setBusyPointer(false);
    QString done =
        QStringLiteral("Copia di salvataggio %1 ripristinata in %2.").arg(chosen->name, dati);
    if (!form.SafetyCopyFolder.isEmpty())
        done +=
            QStringLiteral("\r\nI dati sostituiti sono nella copia %1.").arg(form.SafetyCopyFolder);
    form.MsgBox(done, MsgButtons::Ok, MsgIcon::Information, texts::kTitle);
    return Outcome::Done;
}

} // namespace riapertura
