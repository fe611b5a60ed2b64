#pragma once
// The reopening run of the run button, the company roster, the window's load
// steps, and the two further operations of the window, all on the window
// model (Form) so that every front end drives the same logic.

#include "Form.h"
#include "Installation.h"
#include "Report.h"
#include "Work.h"

namespace riapertura {

// Form_Load: title, years, date guard, programs folder name, "LOCAL".
void Form_Load(Form& form);

// Why the run button is disabled when today is outside the new year.
QString outsideTheYear();

// What a front end says when the user declined: nothing was changed.
inline const QString kCancelled = QStringLiteral("Annullato: nessun archivio modificato.");

// The run of the run button. A press while a run or an operation is under
// way is ignored (Outcome::Busy).
Outcome cmd_Click(Form& form);

// The company roster: companies 1 to 10 with an old year database.
void CONTROLLO_AZIENDE(Form& form);

// Steps 13 to 15 of the run: the close button, the final line and message.
void finishRun(Form& form);

// Data root and workgroup file from the window's source choice, as the run
// resolves them (system database, local folders, server path), into the
// window's DataRoot and WorkgroupPath. Without `report` a failed step is
// dropped without a trace.
void resolveDataRoot(Form& form, bool report = true);

// Whether the window's data root is the one a run resolved.
bool dataRootOfARun(const Form& form);

// The installation the operations and the restore work on: the run's, or,
// before any run, the one of the window's current source choice, resolved
// anew. The window is left as it is.
Installation operationInstallation(const Form& form);

// Runs one operation for company n: resolves the data root when the window
// has none yet, asks for confirmation naming the operation and the company,
// then calls the phase. Its failures are in form.failures.
Outcome runOperation(Form& form, Operation op, int n);

// The verification of the opening below the installation the operations
// work on (the run's, or the current source choice's), for every company with
// both years and every safety copy. Reads only; its two files are written
// beside the log. Done when everything checks, Failed when anything does not,
// Refused (with why) when it could not run.
struct VerificationShown {
    QString text;      // the table for a terminal
    ReportTable table; // the same for a window
    QString file;      // the file written; empty when none
};
Outcome verifyOpening(Form& form, VerificationShown& shown);

// Restores the safety copy `name` (a folder name such as
// "Copia_dati_13122026_2"): checks it against its manifest (a copy that is
// not whole is refused, naming what differs; one without a manifest is
// restored only when the confirmation, which then says so, is given), after
// a confirmation naming it, takes a safety copy of the current data folder,
// then makes the data folder equal to the chosen copy. The chosen copy is
// not changed.
Outcome restoreSafetyCopy(Form& form, const QString& name);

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
