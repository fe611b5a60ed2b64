#pragma once
// The reopening run of the run button, the company roster, the window's load
// steps, and the two further operations of the window, all on the window
// model (Form) so that every front end drives the same logic.

#include "Form.h"
#include "files/Manifest.h"

#include <QDateTime>
#include <vector>

namespace riapertura {

// Form_Load: title, years, date guard, programs folder name, "LOCAL".
void Form_Load(Form& form);

// The run of the run button. A press while a run or an operation is under
// way is ignored.
void cmd_Click(Form& form);

// The company roster: companies 1 to 10 with an old year database.
void CONTROLLO_AZIENDE(Form& form);
// The companies the roster would count below a data root.
std::vector<int> rosterCompanies(const QString& root);

// The old and new year databases of the companies below a data root: the
// files a run or an operation changes or replaces.
QStringList companyDatabases(const QString& root, const std::vector<int>& companies);

// The files a run changes or replaces below a data root: the companies'
// databases, and every file of their new year folders.
QStringList runFiles(const QString& root);

// Steps 13 to 15 of the run: the close button, the final line and message.
void finishRun(Form& form);

// Data root and workgroup file from the window's source choice, as the run
// resolves them (system database, local folders, server path). Without
// `report` a failed step is dropped without a trace.
void resolveDataRoot(Form& form, bool report = true);

// Why a run cannot work below the data root (none resolved, no data folder);
// empty when it can.
QString dataFolderProblem(const QString& root);

// Whether the window's data root is the one a run resolved.
bool dataRootOfARun(const Form& form);

// The data root the operations work on: the run's, or, before any run, the
// one of the window's current source choice, resolved anew.
void resolveOperationRoot(Form& form, bool report);

// The operations of the window that the run does not invoke.
enum class Operation { OpeningStock, CarryForward };
QString operationName(Operation op);

// Companies (1 to 10) that have both an old and a new year database under
// the window's data root.
std::vector<int> companiesWithBothYears(const Form& form);

// Runs one operation for company n: resolves the data root when the window
// has none yet, asks for confirmation naming the operation and the company,
// then calls the phase. Its failures are in form.failures.
enum class OperationResult { Busy, Unavailable, Declined, Refused, Done };
OperationResult runOperation(Form& form, Operation op, int n);

// A safety copy below the window's data root: its folder name, when it was
// completed, the size of its files, and the quick check against its manifest
// (entries and sizes; the restore itself compares the contents too).
struct SafetyCopy {
    QString name;
    QDateTime made;
    qint64 bytes = 0;
    manifest::Check check;
};
// How a copy's check reads in the list of copies.
QString checkText(const manifest::Check& check);
// The safety copies below the window's data root (resolved as for the
// operations), newest first.
std::vector<SafetyCopy> safetyCopies(Form& form);

// Restores the safety copy `name` (a folder name such as
// "Copia_dati_13122026_2"): checks it against its manifest (a copy that is
// not whole is refused, naming what differs; one without a manifest is
// restored only when the confirmation, which then says so, is given), after
// a confirmation naming it, takes a safety copy of the current data folder,
// then makes the data folder equal to the chosen copy. The chosen copy is
// not changed.
enum class RestoreResult { Busy, Refused, Declined, Failed, Done };
RestoreResult restoreSafetyCopy(Form& form, const QString& name);

// The texts the run shows.
namespace texts {
inline const QString kConfirm =
    QStringLiteral("Prima di continuare è preferibile scollegare tutti gli utenti\r\nContinuare?");
inline const QString kTitle = QStringLiteral("Tecnar");
inline const QString kFinalTitle = QStringLiteral("Tecnar 2005");
inline const QString kFinalOk = QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE");
inline const QString kFinalErrors = QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI");
inline const QString kEndOk = QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!");
inline const QString kEndErrors = QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON ERRORI!");
inline const QString kWindowTitle =
    QStringLiteral("Creazione nuovo anno Contabile e Magazzino by Tecnar");
} // namespace texts

} // namespace riapertura
