#include "Run.h"

#include "Archive.h"
#include "Clock.h"
#include "Folders.h"
#include "Phases.h"
#include "WindowsVersion.h"

#include <QDate>

#include <algorithm>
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
        form.setCaption(Control::lblArt, QStringLiteral("ERRORE: %1 - Error %2 (%3)")
                                             .arg(name)
                                             .arg(e.number())
                                             .arg(e.description()));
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

// Failures recorded by a phase during company n name the company too.
void tagCompany(Form& form, std::size_t from, int n) {
    for (std::size_t i = from; i < form.failures.size(); ++i) {
        if (!form.failures[i].step.startsWith(QStringLiteral("AZIENDA N. ")))
            form.failures[i].step = companyStep(n, form.failures[i].step);
    }
}

// Steps 3 to 5 of the run: the system database, the data root and the
// workgroup file. The system database stays open in `system` for the run.
void resolveInto(Form& form, db::Connection& system, std::unique_ptr<db::Recordset>& systemRs,
                 bool report = true) {
    step(form, QStringLiteral("APERTURA DATABASE DI SISTEMA"), report, [&] {
        system.setConnectionString(archive::systemConnectionString());
        system.Open();
        systemRs = std::make_unique<db::Recordset>();
        systemRs->Open(QStringLiteral("select * from system"), system, db::adOpenKeyset,
                       db::adLockReadOnly, db::adCmdText);
        systemRs->MoveFirst();
    });

    const QString& folderName = Modulo_RIAPERTURAANNO::ProgramFolderName;
    step(form, QStringLiteral("PERCORSO DATI"), report, [&] {
        if (form.value(Control::cmbSorgente) == 0) {
            if (form.value(Control::chkQuorva) == 0) {
                if (!fs::FolderExists(archive::kProgramFiles86))
                    form.DataRoot =
                        QStringLiteral("c:\\") + folderName + QStringLiteral("\\Tecnar\\");
                else
                    form.DataRoot = QStringLiteral("C:\\Program Files (x86)\\Tecnar\\");
            } else {
                form.DataRoot = QStringLiteral("c:\\") + folderName + QStringLiteral("\\Quorva\\");
            }
        } else {
            if (!systemRs)
                throw Error(err::ObjectClosed,
                            QStringLiteral("Operation is not allowed when the object is closed."));
            form.DataRoot = systemRs->field(QStringLiteral("Percorso")).toText();
        }
    });

    step(form, QStringLiteral("FILE DI GRUPPO DI LAVORO"), report, [&] {
        if (!fs::FolderExists(archive::kProgramFiles86))
            form.WorkgroupPath = QStringLiteral("c:\\") + folderName +
                                 QStringLiteral("\\Tecnar\\Dati\\system\\System.mdw");
        else
            form.WorkgroupPath =
                QStringLiteral("C:\\Program Files (x86)\\Tecnar\\Dati\\system\\System.mdw");
    });
}

} // namespace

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

void cmd_Click(Form& form) {
    if (form.busy())
        return;
    BusyScope busy(form);

    // 2. Confirmation.
    if (form.MsgBox(texts::kConfirm, MsgButtons::YesNo, MsgIcon::Exclamation, texts::kTitle) ==
        MsgAnswer::No)
        return;
    form.failures.clear();

    // 3. to 5. System database, data root, workgroup file.
    db::Connection connection;
    std::unique_ptr<db::Recordset> systemRs;
    resolveInto(form, connection, systemRs);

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

    // 10. Safety copy. 11. New year folders.
    form.setValue(Control::chkCopia, 1);
    phases::COPIO_CARTELLA_SALVATAGGIO(form, archive::dataFolder(form.DataRoot));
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
        step(form, companyStep(n, QStringLiteral("INIZIO TRANSAZIONE")),
             [&] { connection.BeginTrans(); });
        form.setCaption(Control::lblArt,
                        QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. %1 IN CORSO...").arg(n));
        // A restoration that fails part-way is undone whole: nothing half rebuilt is committed.
        const bool restored = step(form, companyStep(n, QStringLiteral("RIPRISTINA_MAGAZZINO")),
                                   [&] { phases::RIPRISTINA_MAGAZZINO(form, connection, key); });
        if (restored) {
            step(form, companyStep(n, QStringLiteral("CONFERMA TRANSAZIONE")),
                 [&] { connection.CommitTrans(); });
        } else {
            try {
                if (connection.inTransaction())
                    connection.RollbackTrans();
            } catch (const Error&) {
            }
        }
        step(form, companyStep(n, QStringLiteral("CHIUSURA ARCHIVIO ") + archive::oldYear()), [&] {
            lookup.reset();
            connection.Close();
        });
        phases::INIZIALIZZAZIONE_FILE(form, key);

        tagCompany(form, failuresBefore, n);
        const QString name = form.caption(Control::lblAzienda);
        if (form.failures.size() == failuresBefore)
            form.MsgBox(QStringLiteral("Riapertura nuovo esercizio per L'azienda: ") + name +
                            QStringLiteral(" eseguita"),
                        MsgButtons::Ok, MsgIcon::Information, texts::kTitle);
        else
            form.MsgBox(QStringLiteral("Riapertura nuovo esercizio per L'azienda: ") + name +
                            QStringLiteral(" eseguita con errori"),
                        MsgButtons::Ok, MsgIcon::Exclamation, texts::kTitle);
    }

    // 13. to 15. The end.
    form.setEnabled(Control::cmdChiudi, true);
    if (form.failures.empty()) {
        form.setCaption(Control::lblArt, texts::kEndOk);
        form.MsgBox(texts::kFinalOk, MsgButtons::Ok, MsgIcon::Information, texts::kFinalTitle);
    } else {
        form.setCaption(Control::lblArt, texts::kEndErrors);
        QString text = texts::kFinalErrors + QStringLiteral("\r\n");
        for (const Failure& f : form.failures)
            text += QStringLiteral("\r\n%1: Error %2 (%3)")
                        .arg(f.step)
                        .arg(f.number)
                        .arg(f.description);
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

void resolveOperationRoot(Form& form, bool report) {
    if (dataRootOfARun(form))
        return;
    // No run yet: the root of the current choice, never one left by an earlier choice.
    form.DataRoot.clear();
    form.WorkgroupPath.clear();
    resolveDataRoot(form, report);
}

QString operationName(Operation op) {
    return op == Operation::OpeningStock
               ? QStringLiteral("Creazione movimenti di magazzino di apertura")
               : QStringLiteral("Riporto partite contabili aperte");
}

std::vector<int> companiesWithBothYears(const Form& form) {
    std::vector<int> companies;
    for (int n = 1; n <= 10; ++n) {
        const QString key = archive::companyKey(n);
        if (!fs::DirFile(archive::yearDatabase(form.DataRoot, key, archive::oldYear())).isEmpty() &&
            !fs::DirFile(archive::yearDatabase(form.DataRoot, key, archive::newYear())).isEmpty())
            companies.push_back(n);
    }
    return companies;
}

OperationResult runOperation(Form& form, Operation op, int n) {
    if (form.busy())
        return OperationResult::Busy;
    BusyScope busy(form);
    form.failures.clear();
    resolveOperationRoot(form, true);
    const QString key = archive::companyKey(n);
    const std::vector<int> available = companiesWithBothYears(form);
    if (std::find(available.begin(), available.end(), n) == available.end()) {
        const Error missing(err::FileNotFound,
                            QStringLiteral("L'azienda %1 non ha entrambi gli archivi %2 e %3 in %4")
                                .arg(key, archive::oldYear(), archive::newYear(), form.DataRoot));
        form.recordFailure(operationName(op), missing);
        form.MsgBox(missing.description(), MsgButtons::Ok, MsgIcon::Exclamation, texts::kTitle);
        return OperationResult::Unavailable;
    }
    const QString question = operationName(op) + QStringLiteral(" per l'azienda ") + key +
                             QStringLiteral(" (esercizio ") + archive::newYear() +
                             QStringLiteral(").\r\nContinuare?");
    if (form.MsgBox(question, MsgButtons::YesNo, MsgIcon::Question, texts::kTitle) == MsgAnswer::No)
        return OperationResult::Declined;
    if (op == Operation::OpeningStock)
        phases::CREAZIONE_MOVIMENTI_MAGAZZINO(form, key);
    else
        phases::CREAZIONE_MOVIMENTI_CONTABILI(form, key);
    form.setBusyPointer(false);
    return OperationResult::Done;
}

} // namespace riapertura
