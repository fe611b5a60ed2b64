#include "Batch.h"

#include "ConsoleForm.h"
#include "Preview.h"
#include "Run.h"
#include "archive/Archive.h"
#include "base/Clock.h"

namespace riapertura {

namespace {

QString terminalLines(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

int companyArgument(const QString& text, bool& ok) {
    const int n = text.toInt(&ok);
    ok = ok && n >= 1 && n <= 10;
    return n;
}
// Lists the failures of the run or operation; the exit status of a failure.
int failedExit(const Form& form, std::FILE* err) {
    print(err, QStringLiteral("\nPassi non riusciti (%1):\n").arg(form.failures.size()));
    for (const Failure& f : form.failures)
        print(err, QStringLiteral("  ") + failureText(f) + u'\n');
    return kExitFailed;
}

// The exit status of what was started: refused, declined or not possible is 2.
int exitOf(Outcome outcome, const Form& form, std::FILE* err) {
    switch (outcome) {
    case Outcome::Done:
        return kExitOk;
    case Outcome::Failed:
        return failedExit(form, err);
    case Outcome::Declined:
        print(err, kCancelled + u'\n');
        break;
    case Outcome::Busy:
    case Outcome::Unavailable:
    case Outcome::Refused:
        break;
    }
    return kExitRefused;
}

// The preview of the run, and whether the run would be refused: nothing is
// written, not even the log.
int dryRun(ConsoleForm& form, const CommandLine& options, std::FILE* out) {
    const Preview preview = gatherPreview(form);
    QString text = previewText(preview) + u'\n';
    bool refused = !preview.refusal.isEmpty();
    if (!form.isEnabled(Control::cmd)) {
        text += u'\n' + outsideTheYear() + u'\n';
        refused = true;
    }
    if (preview.newYearHoldsWork() && !options.replaceNewYear) {
        text += QStringLiteral("\nLa riapertura sarebbe rifiutata: l'esercizio %1 contiene già "
                               "dei dati (--replace-new-year per sostituirli).\n")
                    .arg(archive::newYear());
        refused = true;
    }
    text += refused ? QStringLiteral("\nProva: la riapertura sarebbe rifiutata.\n")
                    : QStringLiteral("\nProva: nulla è stato scritto.\n");
    print(out, terminalLines(text));
    return refused ? kExitRefused : kExitOk;
}

} // namespace

QString usage() {
    return QStringLiteral(
        "Uso:\n"
        "  riapertura                          apre la finestra\n"
        "  riapertura --batch [--yes] [--replace-new-year] [--server] [--quorva] [--verbose]\n"
        "                                      la riapertura archivi del pulsante ESEGUI;\n"
        "                                      --replace-new-year sostituisce anche gli\n"
        "                                      archivi del nuovo esercizio che contengono dati\n"
        "  riapertura --batch --dry-run [--replace-new-year] [--server] [--quorva]\n"
        "                                      mostra che cosa farebbe la riapertura, senza\n"
        "                                      scrivere nulla (stato 2 se sarebbe rifiutata)\n"
        "  riapertura --batch --opening-stock N [--yes] [--server] [--quorva]\n"
        "                                      movimenti di magazzino di apertura dell'azienda N\n"
        "  riapertura --batch --carry-forward N [--yes] [--server] [--quorva]\n"
        "                                      riporto delle partite aperte dell'azienda N\n"
        "  riapertura --batch --restore-safety-copy NOME [--yes] [--server] [--quorva]\n"
        "                                      ripristina la copia di salvataggio NOME\n"
        "                                      (es. Copia_dati_13122026_2)\n"
        "  riapertura --help | --version\n"
        "\n"
        "Su un terminale l'avanzamento di ogni azienda è una riga sola; --verbose mostra\n"
        "una riga per articolo, come nel file di log.\n"
        "\n"
        "Stato di uscita: 0 riuscita, 1 uno o piu' passi falliti, 2 operazione rifiutata.\n");
}

CommandLine parseCommandLine(const QStringList& args) {
    CommandLine c;
    bool batch = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            c.mode = CommandLine::Mode::Help;
            return c;
        }
        if (a == QStringLiteral("--version")) {
            c.mode = CommandLine::Mode::Version;
            return c;
        }
        if (a == QStringLiteral("--batch")) {
            batch = true;
        } else if (a == QStringLiteral("--yes") || a == QStringLiteral("-y")) {
            c.yes = true;
        } else if (a == QStringLiteral("--server")) {
            c.server = true;
        } else if (a == QStringLiteral("--quorva")) {
            c.quorva = true;
        } else if (a == QStringLiteral("--replace-new-year")) {
            c.replaceNewYear = true;
        } else if (a == QStringLiteral("--dry-run")) {
            c.dryRun = true;
        } else if (a == QStringLiteral("--verbose") || a == QStringLiteral("-v")) {
            c.verbose = true;
        } else if (a == QStringLiteral("--restore-safety-copy")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty() || args[i + 1].startsWith(u'-')) {
                c.mode = CommandLine::Mode::Invalid;
                c.error = a + QStringLiteral(" vuole il nome di una copia di salvataggio");
                return c;
            }
            c.restoreSafetyCopy = args[++i];
        } else if (a == QStringLiteral("--opening-stock") ||
                   a == QStringLiteral("--carry-forward")) {
            bool ok = false;
            const int n = i + 1 < args.size() ? companyArgument(args[i + 1], ok) : 0;
            if (!ok) {
                c.mode = CommandLine::Mode::Invalid;
                c.error = a + QStringLiteral(" vuole il numero di una azienda da 1 a 10");
                return c;
            }
            ++i;
            (a == QStringLiteral("--opening-stock") ? c.openingStock : c.carryForward) = n;
        } else {
            c.mode = CommandLine::Mode::Invalid;
            c.error = QStringLiteral("argomento sconosciuto: ") + a;
            return c;
        }
    }
    const int operations =
        (c.openingStock != 0) + (c.carryForward != 0) + !c.restoreSafetyCopy.isEmpty();
    if (!batch && (c.yes || c.server || c.quorva || c.replaceNewYear || c.dryRun || c.verbose ||
                   operations)) {
        c.mode = CommandLine::Mode::Invalid;
        c.error = QStringLiteral("le opzioni valgono solo con --batch");
    } else if (c.dryRun && operations) {
        c.mode = CommandLine::Mode::Invalid;
        c.error = QStringLiteral("--dry-run vale solo per la riapertura archivi");
    } else if (operations > 1) {
        c.mode = CommandLine::Mode::Invalid;
        c.error = QStringLiteral("una sola operazione alla volta");
    } else {
        c.mode = batch ? CommandLine::Mode::Batch : CommandLine::Mode::Window;
    }
    return c;
}

int runBatch(const CommandLine& options, std::FILE* out, std::FILE* err, std::FILE* in) {
    ConsoleForm form(options.yes, out, err, in, options.replaceNewYear, options.verbose);
    Form_Load(form);
    form.setValue(Control::cmbSorgente, options.server ? 1 : 0);
    form.setValue(Control::chkQuorva, options.quorva ? 1 : 0);
    if (options.dryRun)
        return dryRun(form, options, out);
    // Undoing is allowed on any day.
    if (!options.restoreSafetyCopy.isEmpty())
        return exitOf(restoreSafetyCopy(form, options.restoreSafetyCopy), form, err);
    if (!form.isEnabled(Control::cmd)) {
        print(err, outsideTheYear() + u'\n');
        return kExitRefused;
    }

    try {
        if (options.openingStock || options.carryForward) {
            const Operation op =
                options.openingStock ? Operation::OpeningStock : Operation::CarryForward;
            const int n = options.openingStock ? options.openingStock : options.carryForward;
            return exitOf(runOperation(form, op, n), form, err);
        }
        const Outcome outcome = cmd_Click(form);
        if (outcome == Outcome::Done || outcome == Outcome::Failed) {
            if (!form.SafetyCopyFolder.isEmpty())
                print(err, QStringLiteral("Copia di salvataggio: %1\n").arg(form.SafetyCopyFolder));
        }
        return exitOf(outcome, form, err);
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    }
}

} // namespace riapertura
