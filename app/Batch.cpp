/*
 * Turns the argument list into a CommandLine and runs the batch front end with it. One static
 * table of options drives three things. parseCommandLine registers the table with
 * QCommandLineParser and applies each option's effect. parseRefusal reads the arguments again
 * against the table to name the option in an Italian refusal. usage and exitStatuses build the
 * --help text from the same table. runBatch builds a ConsoleForm, loads it, sets the data source
 * and the check box from the switches, then takes the first that applies of dry run, verification,
 * restore, date check, one operation or the whole run, ending in exit status 0, 1 or 2.
 */
#include "Batch.h"

#include "ConsoleForm.h"
#include "Preview.h"
#include "Run.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace riapertura {

namespace {

// The text is taken by value, so replace changes only this copy; CR LF pairs become single LF for
// the terminal.
QString terminalLines(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The failures of the run or operation, unless its report listed them; the
// exit status of a failure.
int failedExit(const Form& form, std::FILE* err) {
    // A report shown has listed them already: said once.
    if (!form.reportText.isEmpty()) {
        // Only the count is printed here, since the report on standard error already holds the
        // failed steps; the status is still 1.
        print(err, QStringLiteral("\nPassi non riusciti: %1, elencati nel riepilogo.\n")
                       .arg(form.failures.size()));
        return kExitFailed;
    }
    // Without a report, a header with the count comes first, then each line from failureLines
    // indented by two spaces.
    print(err, QStringLiteral("\nPassi non riusciti (%1):\n").arg(form.failures.size()));
    for (const QString& line : failureLines(form.failures))
        print(err, QStringLiteral("  ") + line + u'\n');
    return kExitFailed;
}

// The exit status of what was started: refused, declined or not possible is 2.
int exitOf(Outcome outcome, const Form& form, std::FILE* err) {
    // Only Done gives 0 and only Failed gives 1; every other outcome falls through to 2 below.
    switch (outcome) {
    case Outcome::Done:
        return kExitOk;
    case Outcome::Failed:
        return failedExit(form, err);
    // A declined confirmation is the one refusal that prints kCancelled here; the others print
    // nothing in this function.
    case Outcome::Declined:
        print(err, kCancelled + u'\n');
        break;
    case Outcome::Busy:
    case Outcome::Unavailable:
    case Outcome::Refused:
        break;
    }
    // Reached by Declined, Busy, Unavailable and Refused.
    return kExitRefused;
}

// The preview of the run, and whether the run would be refused: nothing is
// written, not even the log.
int dryRun(ConsoleForm& form, const CommandLine& options, std::FILE* out) {
    // Refused becomes true for any of three reasons: a refusal in the preview, the command
    // disabled, or a new year with data and no --replace-new-year. Refused wins over a warning:
    // the warning is printed only when nothing refuses, and the status is 2 if refused, 1 if there
    // is only a warning, else 0. Example: no refusal, command enabled, non-empty warning gives the
    // warning text, the closing line about errors, and status 1.
    const Preview preview = gatherPreview(form);
    QString text = previewText(preview) + u'\n';
    bool refused = !preview.refusal.isEmpty();
    // The same disabled command that makes runBatch refuse a real run outside the year.
    if (!form.isEnabled(Control::cmd)) {
        text += u'\n' + outsideTheYear() + u'\n';
        refused = true;
    }
    // With --replace-new-year the dry run does not count data in the new year as a refusal;
    // without it, the closing line names the year and the option.
    if (preview.newYearHoldsWork() && !options.replaceNewYear) {
        text += QStringLiteral("\nLa riapertura sarebbe rifiutata: l'esercizio %1 contiene già "
                               "dei dati (--replace-new-year per sostituirli).\n")
                    .arg(archive::newYear());
        refused = true;
    }
    const QString warning = problemsWarning(preview);
    // A refused preview keeps its refusal as the only verdict, so the warning about errors would
    // only confuse it.
    if (!refused && !warning.isEmpty())
        text += u'\n' + warning + u'\n';
    text += refused ? QStringLiteral("\nProva: la riapertura sarebbe rifiutata.\n")
            : warning.isEmpty()
                ? QStringLiteral("\nProva: nulla è stato scritto.\n")
                : QStringLiteral("\nProva: nulla è stato scritto; la riapertura terminerebbe con "
                                 "errori.\n");
    // The texts built by the preview may hold CR LF breaks; they are made plain before printing.
    print(out, terminalLines(text));
    // Checked in this order: refused first, then warning, so a refused preview with a warning
    // still gives 2.
    return refused ? kExitRefused : warning.isEmpty() ? kExitOk : kExitFailed;
}

} // namespace

namespace {

using Scope = CommandLineOption::Scope;

// Accepts only a whole number from 1 to 10 and stores it; on refusal the company is left as it
// was. Examples: "3" stores 3 and returns empty; "0", "11", "tre" and an empty value all return
// the refusal text. The empty case is what parseRefusal shows for a missing value.
QString storeCompany(int& company, const QString& value) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > 10)
        return QStringLiteral("vuole il numero di una azienda da 1 a 10");
    company = n;
    return {};
}

// Long form of an option for messages and --help, e.g. "--yes".
QString dashed(const CommandLineOption& o) {
    return QStringLiteral("--") + o.name;
}

// Matches the long name, or a one-character name against the short letter, so "v" finds --verbose.
// The pointer is into the static table and stays valid for the whole program. Returns null when
// nothing matches.
const CommandLineOption* optionNamed(const QString& name) {
    for (const CommandLineOption& o : commandLineOptions())
        if (o.name == name || (name.size() == 1 && o.shortName == name[0]))
            return &o;
    return nullptr;
}

// True only for an option whose effect is exactly that mode; switches and value options never
// match.
bool isMode(const CommandLineOption& o, CommandLine::Mode mode) {
    const auto* m = std::get_if<CommandLine::Mode>(&o.effect);
    return m && *m == mode;
}

// Only options whose effect stores a value take one.
bool takesValue(const CommandLineOption& o) {
    return std::holds_alternative<CommandLineOption::StoreValue>(o.effect);
}

// Why the parser refused the arguments, as one line that names the option.
// The arguments are read again the way QCommandLineParser reads them, since
// its own messages are English and name no option structurally.
QString parseRefusal(const QStringList& args, const QCommandLineParser& parser) {
    // Asks the option's own store function about an empty value, writing into a throwaway
    // CommandLine. This yields the option's usual refusal as the missing-value message, e.g.
    // "--opening-stock vuole il numero di una azienda da 1 a 10".
    const auto missing = [](const CommandLineOption& o, const QString& as) {
        CommandLine scratch;
        return as + u' ' + std::get<CommandLineOption::StoreValue>(o.effect)(scratch, QString());
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Everything after "--" is positional; the parser itself refuses positional words later.
        if (a == QStringLiteral("--"))
            break;
        if (a.startsWith(QStringLiteral("--"))) {
            // "--opening-stock=3" gives name "opening-stock" with withValue true; "--yes" gives
            // "yes" with withValue false.
            const QString name = a.mid(2).section(u'=', 0, 0);
            const bool withValue = a.contains(u'=');
            const CommandLineOption* o = optionNamed(name);
            if (!o)
                return QStringLiteral("opzione sconosciuta: --") + name;
            if (!takesValue(*o) && withValue)
                return dashed(*o) + QStringLiteral(" non vuole un valore");
            // A value option without "=" takes the next argument; ++i skips it so it is not read
            // as an option. If no argument is left, the missing-value text is returned.
            if (takesValue(*o) && !withValue && ++i >= args.size())
                return missing(*o, dashed(*o));
        } else if (a.startsWith(u'-') && a.size() > 1) {
            // Short options may be run together: -yv.
            for (qsizetype j = 1; j < a.size(); ++j) {
                // Each letter after the dash is looked up by itself; the QChar becomes a
                // one-character name, which optionNamed tries as a short letter.
                const CommandLineOption* o = optionNamed(a[j]);
                const QString as = QStringLiteral("-") + a[j];
                if (!o)
                    return QStringLiteral("opzione sconosciuta: ") + as +
                           (a.size() > 2 ? QStringLiteral(" (in %1)").arg(a) : QString());
                if (takesValue(*o)) {
                    // A value option ends the cluster. If it is the last letter, the next argument
                    // is its value; otherwise the rest of the cluster is, so scanning stops either
                    // way.
                    if (j + 1 == a.size() && ++i >= args.size())
                        return missing(*o, as);
                    break;
                }
            }
        }
    }
    // When this scan finds nothing wrong, the parser's own English message is returned.
    return parser.errorText();
}

// Words filled into lines of at most `width` columns: the first line goes on
// from column `first`, the others start with `indent` spaces. A word may hold
// spaces of its own that no line end may take ("--opening-stock N").
QStringList wrapped(const QStringList& words, qsizetype width, qsizetype indent, qsizetype first) {
    // Lines start as one empty string. fresh is true while the current line has no word, so the
    // first word on a line is never broken off, even if it alone is wider than width. Example:
    // width 10, first 0, words "ab", "cdefgh", "ij": "ab" reaches column 2, "cdefgh" fits
    // (2+1+6=9), and "ij" would reach 12, so it starts a new line of indent spaces. An empty word
    // list gives one empty line.
    QStringList lines{QString()};
    qsizetype column = first;
    bool fresh = true;
    for (const QString& word : words) {
        // The space before the word counts toward the width.
        if (!fresh && column + 1 + word.size() > width) {
            lines << QString(indent, u' ');
            column = indent;
            fresh = true;
        }
        if (!fresh) {
            lines.last() += u' ';
            ++column;
        }
        lines.last() += word;
        column += word.size();
        fresh = false;
    }
    return lines;
}

QStringList wrapped(const QString& text, qsizetype width, qsizetype indent, qsizetype first) {
    // Runs of spaces collapse, since empty parts are skipped; a word holding spaces can only come
    // through the list overload.
    return wrapped(text.split(u' ', Qt::SkipEmptyParts), width, indent, first);
}

} // namespace

const std::vector<CommandLineOption>& commandLineOptions() {
    using Mode = CommandLine::Mode;
    // Built once, on the first call, and kept for the program's life; optionNamed and parseRefusal
    // hand out pointers into it. The lambdas capture nothing, so each converts to the StoreValue
    // function pointer. The order here is the order --help prints and the order in which
    // parseCommandLine applies options.
    static const std::vector<CommandLineOption> options{
        {QStringLiteral("help"), u'h', QString(), QStringLiteral("mostra questo aiuto ed esce"),
         Scope::Any, Mode::Help},
        {QStringLiteral("version"), QChar(), QString(),
         QStringLiteral("mostra la versione e gli esercizi, chiuso e aperto, ed esce"), Scope::Any,
         Mode::Version},
        {QStringLiteral("batch"), QChar(), QString(),
         QStringLiteral("lavora senza finestra: la riapertura archivi del pulsante ESEGUI "
                        "RIAPERTURA ARCHIVI, oppure una delle operazioni; l'avanzamento va "
                        "sullo standard output, i messaggi sullo standard error"),
         Scope::Any, Mode::Batch},
        {QStringLiteral("yes"), u'y', QString(),
         QStringLiteral("non chiede la conferma; senza --yes la conferma si chiede sul "
                        "terminale (s/n), e senza terminale l'operazione è rifiutata"),
         Scope::Batch, &CommandLine::yes},
        {QStringLiteral("server"), QChar(), QString(),
         QStringLiteral("origine dati SERVER, come nella finestra: la radice dei dati è il "
                        "Percorso del database di sistema"),
         Scope::Batch, &CommandLine::server},
        {QStringLiteral("quorva"), QChar(), QString(),
         QStringLiteral("la casella Quorva della finestra: gli archivi di Quorva"), Scope::Batch,
         &CommandLine::quorva},
        {QStringLiteral("replace-new-year"), QChar(), QString(),
         QStringLiteral("sostituisce anche gli archivi del nuovo esercizio che contengono dati; "
                        "senza, la riapertura archivi è rifiutata"),
         Scope::Batch, &CommandLine::replaceNewYear},
        {QStringLiteral("dry-run"), QChar(), QString(),
         QStringLiteral("mostra che cosa farebbe la riapertura archivi e i problemi che "
                        "incontrerebbe, senza scrivere nulla, nemmeno il log (stato 1 se "
                        "terminerebbe con errori, 2 se sarebbe rifiutata); solo per la "
                        "riapertura archivi"),
         Scope::Batch, &CommandLine::dryRun},
        {QStringLiteral("verbose"), u'v', QString(),
         QStringLiteral("una riga per articolo anche su un terminale, come nel file di log; "
                        "senza, su un terminale l'avanzamento di ogni azienda è una riga sola"),
         Scope::Batch, &CommandLine::verbose},
        {QStringLiteral("opening-stock"), QChar(), QStringLiteral("N"),
         QStringLiteral("movimenti di magazzino di apertura dell'azienda N (da 1 a 10)"),
         Scope::Operation,
         [](CommandLine& c, const QString& v) { return storeCompany(c.openingStock, v); }},
        {QStringLiteral("carry-forward"), QChar(), QStringLiteral("N"),
         QStringLiteral("riporto delle partite aperte dell'azienda N (da 1 a 10)"),
         Scope::Operation,
         [](CommandLine& c, const QString& v) { return storeCompany(c.carryForward, v); }},
        {QStringLiteral("restore-safety-copy"), QChar(), QStringLiteral("NOME"),
         QStringLiteral("ripristina la copia di salvataggio NOME (es. Copia_dati_13122026_2), "
                        "in qualsiasi giorno"),
         Scope::Operation,
         [](CommandLine& c, const QString& v) {
             // A name that starts with a dash is an option whose name was forgotten.
             if (v.isEmpty() || v.startsWith(u'-'))
                 return QStringLiteral("vuole il nome di una copia di salvataggio");
             // The name is stored as given; whether such a copy exists is not checked here.
             c.restoreSafetyCopy = v;
             return QString();
         }},
        {QStringLiteral("verify"), QChar(), QString(),
         QStringLiteral("verifica, leggendo soltanto, che l'esercizio sia stato aperto bene "
                        "(giacenze, archivi del nuovo esercizio, movimenti di apertura, partite "
                        "riportate, copie di salvataggio) e stampa la tabella dei controlli; in "
                        "qualsiasi giorno"),
         Scope::Operation, &CommandLine::verify},
    };
    return options;
}

QString scopeTitle(Scope scope) {
    switch (scope) {
    case Scope::Any:
        return QStringLiteral("Opzioni generali");
    case Scope::Batch:
        return QStringLiteral("Opzioni di --batch");
    case Scope::Operation:
        return QStringLiteral("Operazioni di --batch (una alla volta, al posto della riapertura "
                              "archivi)");
    }
    // Reached only by a value outside the three enumerators; it gives an empty title.
    return {};
}

// Built on every call; the statuses are the three constants of Batch.h, in ascending order.
std::vector<std::pair<int, QString>> exitStatuses() {
    return {
        {kExitOk, QStringLiteral("riuscita")},
        {kExitFailed, QStringLiteral("uno o più passi falliti, elencati alla fine; con --dry-run, "
                                     "una riapertura che terminerebbe con errori; con --verify, "
                                     "qualcosa non torna")},
        {kExitRefused,
         QStringLiteral("operazione rifiutata prima di scrivere alcunché: argomenti errati, data "
                        "fuori dal nuovo esercizio, conferma negata, archivi del nuovo esercizio "
                        "con dati, operazione già eseguita, copia di salvataggio assente o non "
                        "integra, spazio insufficiente, archivi in uso, nessuna azienda "
                        "riapribile; con --dry-run, una riapertura che sarebbe rifiutata; con "
                        "--verify, una verifica che non si è "
                        "potuta fare")},
    };
}

QString usage() {
    constexpr qsizetype kWidth = 79;
    const auto& options = commandLineOptions();
    // The option as typed, with its value name when it takes one: "--opening-stock N". Each form
    // is one word for wrapped, so its name and value are never split across lines.
    const auto form = [](const CommandLineOption& o) {
        return dashed(o) + (o.valueName.isEmpty() ? QString() : u' ' + o.valueName);
    };
    QStringList batch{QStringLiteral("--batch")}, operations, others;
    // Batch options go bracketed on the --batch line, operations become one bracketed choice, and
    // the remaining general options except --batch form a second line joined by " | ".
    for (const CommandLineOption& o : options) {
        if (o.scope == Scope::Batch)
            batch << u'[' + form(o) + u']';
        else if (o.scope == Scope::Operation)
            operations << form(o);
        else if (!isMode(o, CommandLine::Mode::Batch))
            others << form(o);
    }
    // The operations are one choice: [--a N | --b N].
    for (qsizetype i = 0; i < operations.size(); ++i)
        batch << (i == 0 ? QStringLiteral("[") : QString()) + operations[i] +
                     (i + 1 < operations.size() ? QStringLiteral(" |") : QStringLiteral("]"));
    const QString program = QStringLiteral("  riapertura ");
    QString text = QStringLiteral("Uso:\n  riapertura\n");
    // Lines after the first go on under the first option after --batch.
    const qsizetype hanging = program.size() + batch.first().size() + 1;
    // The first line already holds the program prefix, so its words start at that column.
    text += program + wrapped(batch, kWidth, hanging, program.size()).join(u'\n') + u'\n';
    text += program + others.join(QStringLiteral(" | ")) + QStringLiteral("\n\n");
    text += wrapped(QStringLiteral("Senza opzioni apre la finestra della riapertura archivi; "
                                   "con --batch fa lo stesso lavoro senza finestra."),
                    kWidth, 0, 0)
                .join(u'\n') +
            u'\n';

    // The names in a column, the descriptions beside them; a name too long for
    // the column puts its description on the next line.
    constexpr qsizetype kColumn = 30;
    for (const Scope scope : {Scope::Any, Scope::Batch, Scope::Operation}) {
        text += u'\n' + scopeTitle(scope) + QStringLiteral(":\n");
        for (const CommandLineOption& o : options) {
            if (o.scope != scope)
                continue;
            // Six columns either way, "  -h, " or six spaces, so long names line up. A name column
            // that would leave fewer than two spaces before column 30 moves the description to the
            // next line. For example "      --restore-safety-copy NOME" is 32 wide; "  -h, --help"
            // is padded to 30.
            QString names = o.shortName.isNull() ? QStringLiteral("      ")
                                                 : QStringLiteral("  -%1, ").arg(o.shortName);
            names += form(o);
            if (names.size() + 2 > kColumn)
                names += u'\n' + QString(kColumn, u' ');
            else
                names = names.leftJustified(kColumn);
            // The description starts at column 30 and its continuation lines are indented to 30 as
            // well.
            text += names + wrapped(o.description, kWidth, kColumn, kColumn).join(u'\n') + u'\n';
        }
    }
    text += QStringLiteral("\nStato di uscita:\n");
    for (const auto& [status, meaning] : exitStatuses())
        text += QStringLiteral("  %1  ").arg(status) + wrapped(meaning, kWidth, 5, 5).join(u'\n') +
                u'\n';
    return text;
}

CommandLine parseCommandLine(const QStringList& args) {
    CommandLine c;
    // Returns a copy of c marked Invalid with the reason, so every refusal below is one return
    // statement.
    const auto refuse = [&c](const QString& why) {
        c.mode = CommandLine::Mode::Invalid;
        c.error = why;
        return c;
    };
    const auto& options = commandLineOptions();
    QCommandLineParser parser;
    // The short letter is put first in the names; an option with a value name is one that takes a
    // value for QCommandLineParser too.
    for (const CommandLineOption& o : options) {
        QStringList names{o.name};
        if (!o.shortName.isNull())
            names.prepend(o.shortName);
        parser.addOption(QCommandLineOption(names, o.description, o.valueName));
    }
    // QCommandLineParser::parse treats the first entry as the program name, so one is put before
    // the arguments.
    if (!parser.parse(QStringList{QStringLiteral("riapertura")} + args))
        return refuse(parseRefusal(args, parser));
    // Only the first unexpected word is named.
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("argomento inatteso: ") + parser.positionalArguments()[0]);

    // --help and --version answer whatever else was given.
    for (const CommandLineOption& o : options) {
        const auto* mode = std::get_if<CommandLine::Mode>(&o.effect);
        // The first Help or Version option in table order wins, before any scope check: "--help
        // --version" gives help, and "--help --opening-stock 99" gives help without refusing the
        // number.
        if (mode && *mode != CommandLine::Mode::Batch && parser.isSet(o.name)) {
            c.mode = *mode;
            return c;
        }
    }
    const bool batch = parser.isSet(QStringLiteral("batch"));
    QStringList operations;
    for (const CommandLineOption& o : options) {
        if (!parser.isSet(o.name))
            continue;
        // A non-general option without --batch is refused by name, e.g. "--yes vale solo con
        // --batch".
        if (o.scope != Scope::Any && !batch)
            return refuse(dashed(o) + QStringLiteral(" vale solo con --batch"));
        // A switch effect is a pointer to a bool member, set through this CommandLine.
        if (const auto* flag = std::get_if<bool CommandLine::*>(&o.effect))
            c.*(*flag) = true;
        if (const auto* store = std::get_if<CommandLineOption::StoreValue>(&o.effect)) {
            // The last of an option given twice counts, as with any other option.
            const QString why = (*store)(c, parser.values(o.name).constLast());
            // The store's refusal follows the option's name: "--opening-stock vuole il numero di
            // una azienda da 1 a 10".
            if (!why.isEmpty())
                return refuse(dashed(o) + u' ' + why);
        }
        if (o.scope == Scope::Operation)
            operations << dashed(o);
    }
    // Two operations are refused together by name, e.g. "--opening-stock, --verify: una sola
    // operazione alla volta".
    if (operations.size() > 1)
        return refuse(operations.join(QStringLiteral(", ")) +
                      QStringLiteral(": una sola operazione alla volta"));
    if (c.dryRun && !operations.isEmpty())
        return refuse(QStringLiteral("--dry-run vale solo per la riapertura archivi, non con ") +
                      operations[0]);
    // Reached only when nothing was refused and no help or version was asked.
    c.mode = batch ? CommandLine::Mode::Batch : CommandLine::Mode::Window;
    return c;
}

int runBatch(const CommandLine& options, std::FILE* out, std::FILE* err, std::FILE* in) {
    ConsoleForm form(options.yes, out, err, in, options.replaceNewYear, options.verbose);
    // The two controls are set after Form_Load, so they hold the switch values whatever loading
    // left in them; index 1 of the source is the server.
    Form_Load(form);
    form.setValue(Control::cmbSorgente, options.server ? 1 : 0);
    form.setValue(Control::chkQuorva, options.quorva ? 1 : 0);
    // The dry run comes first and does its own date check, so it answers on any day and never
    // reaches the run.
    if (options.dryRun)
        return dryRun(form, options, out);
    // Checking reads only: any day. The table goes to standard output.
    if (options.verify) {
        VerificationShown shown;
        const Outcome outcome = verifyOpening(form, shown);
        print(out, shown.text);
        // Same mapping as exitOf, but a refused or impossible verification prints nothing to
        // standard error here; the table has gone to standard output.
        return outcome == Outcome::Done     ? kExitOk
               : outcome == Outcome::Failed ? kExitFailed
                                            : kExitRefused;
    }
    // Undoing is allowed on any day.
    if (!options.restoreSafetyCopy.isEmpty())
        return exitOf(restoreSafetyCopy(form, options.restoreSafetyCopy), form, err);
    // From here on only an operation or the whole run remains, and both need the command enabled.
    if (!form.isEnabled(Control::cmd)) {
        print(err, outsideTheYear() + u'\n');
        return kExitRefused;
    }

    try {
        // parseCommandLine lets through at most one operation, so at most one of the two companies
        // is non-zero; 0 means none.
        if (options.openingStock || options.carryForward) {
            const Operation op =
                options.openingStock ? Operation::OpeningStock : Operation::CarryForward;
            const int n = options.openingStock ? options.openingStock : options.carryForward;
            return exitOf(runOperation(form, op, n), form, err);
        }
        // The report names the safety copy the run made.
        return exitOf(cmd_Click(form), form, err);
    } catch (const ProgramEnd& end) {
        // A ProgramEnd thrown during an operation or the run ends the batch with its own exit code
        // instead of an outcome.
        return end.exitCode;
    }
}

} // namespace riapertura
