// Writes the manual pages of riapertura and riapertura-sample in troff, with
// their options taken from the programs' own tables: a page lists what the
// parser takes and what --help shows, no more and no less.
//
//   manual-pages FOLDER    writes FOLDER/riapertura.1 and FOLDER/riapertura-sample.1
//
// The pages are dated by SOURCE_DATE_EPOCH when it is set, so that the same
// sources give the same pages; otherwise by today.

#include "Batch.h"
#include "Sample.h"
#include "archive/Archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <cstdio>

using namespace riapertura;

namespace {

// Plain text as troff reads it back: backslashes and dashes escaped (a dash
// is a minus, so that an option copied from the page can be typed). Accented
// letters stay UTF-8, as man-db reads a page and as whatis shows its name line.
QString troff(const QString& text) {
    // Each character is copied or replaced on its own, so "a-b\c" becomes "a\-b\ec": troff prints
    // \e as a backslash and \- as a minus sign.
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\e");
        else if (c == u'-')
            out += QStringLiteral("\\-");
        else
            out += c;
    }
    return out;
}

// The text is escaped first and only then wrapped, so the \fB and \fR font escapes stay markup;
// \fR returns to roman so that the text after it is not bold.
QString bold(const QString& text) {
    return QStringLiteral("\\fB") + troff(text) + QStringLiteral("\\fR");
}

// Works like bold, with \fI for italics; \fR again ends the font change before whatever follows.
QString italic(const QString& text) {
    return QStringLiteral("\\fI") + troff(text) + QStringLiteral("\\fR");
}

// An option as the pages write it: bold names, the value in italics.
QString optionTag(QChar shortName, const QString& name, const QString& valueName) {
    // A null short name, as the synopses pass with {}, leaves out the "-x, " part. For example,
    // short name 'x', name "name" and value "VALUE" give "\fB\-x\fR, \fB\-\-name\fR \fIVALUE\fR".
    QString tag = shortName.isNull() ? QString()
                                     : bold(QStringLiteral("-") + shortName) + QStringLiteral(", ");
    tag += bold(QStringLiteral("--") + name);
    if (!valueName.isEmpty())
        tag += u' ' + italic(valueName);
    return tag;
}

class Page {
public:
    // The .TH header is the first line of the page, and every later line follows it. Its fields
    // are the upper-case title, section 1, the date, the footer "program version", and the header
    // "Comandi utente".
    Page(const QString& program, const QString& date) {
        line(QStringLiteral(".TH %1 1 %2 \"%3 %4\" \"Comandi utente\"")
                 .arg(troff(program.toUpper()), date, troff(program),
                      QStringLiteral(RIAPERTURA_VERSION)));
        // The hyphenation patterns are English: Italian words are not split;
        // long paths would stretch justified lines, so lines stay ragged.
        line(QStringLiteral(".nh"));
        line(QStringLiteral(".ad l"));
    }
    // A line of troff as it is.
    void line(const QString& markup) { text_ += markup + u'\n'; }
    // Section titles go in unescaped, unlike subsection titles. A section title therefore must not
    // hold a backslash, or a dash meant as a minus.
    void section(const QString& title) { line(QStringLiteral(".SH ") + title); }
    void subsection(const QString& title) { line(QStringLiteral(".SS ") + troff(title)); }
    // A paragraph of plain text.
    void paragraph(const QString& text) {
        // .PP starts a new paragraph and ends the hanging indent that an earlier .TP item left.
        line(QStringLiteral(".PP"));
        body(troff(text));
    }
    // A tagged paragraph: the tag is markup, the text plain.
    void item(const QString& tag, const QString& text) {
        // troff takes the one input line after .TP as the tag and indents the lines after it. The
        // tag must therefore fit on one line.
        line(QStringLiteral(".TP"));
        body(tag);
        body(troff(text));
    }
    // Lines shown as they are, indented: examples.
    void example(const QStringList& lines) {
        // .RS indents and .nf stops filling, so each example line stays as written. .fi and .RE
        // then undo them in reverse order.
        line(QStringLiteral(".PP"));
        line(QStringLiteral(".RS"));
        line(QStringLiteral(".nf"));
        for (const QString& l : lines)
            body(troff(l));
        line(QStringLiteral(".fi"));
        line(QStringLiteral(".RE"));
    }
    const QString& text() const { return text_; }

private:
    // A text line: one that starts as a request would is kept text.
    void body(const QString& markup) {
        // Only the first character decides. A text line starting with "." or "'" would be read as
        // a request, and troff would drop it. The zero-width \& in front makes it text, as a line
        // starting ".riapertura-manifest" would need.
        const bool likeRequest = markup.startsWith(u'.') || markup.startsWith(u'\'');
        line(likeRequest ? QStringLiteral("\\&") + markup : markup);
    }
    QString text_;
};

// Options and exit statuses come from the program's own tables, and file names from the archive
// functions. A change to the parser or to the paths therefore reaches the page without editing it.
QString riaperturaPage(const QString& date) {
    using Scope = CommandLineOption::Scope;
    const auto& options = commandLineOptions();
    const QString oldYear = archive::oldYear();
    const QString newYear = archive::newYear();
    Page page(QStringLiteral("riapertura"), date);

    page.section(QStringLiteral("NOME"));
    page.line(troff(QStringLiteral("riapertura - apre il nuovo esercizio degli archivi di "
                                   "contabilità e magazzino")));

    page.section(QStringLiteral("SINTASSI"));
    page.line(bold(QStringLiteral("riapertura")));
    page.line(QStringLiteral(".br"));
    // The synopsis has three lines. The first is the bare program. The second is --batch with each
    // Batch-scope option bracketed, plus every Operation-scope option as one bracketed set of
    // alternatives. The third holds the other options as alternatives.
    QStringList batch{bold(QStringLiteral("riapertura --batch"))}, operations, others;
    for (const CommandLineOption& o : options) {
        const QString tag = optionTag({}, o.name, o.valueName);
        // The short name is left out of the synopsis. An option that switches to Batch mode is not
        // listed among the others, since it already heads the second line.
        if (o.scope == Scope::Batch)
            batch << u'[' + tag + u']';
        else if (o.scope == Scope::Operation)
            operations << tag;
        else if (const auto* mode = std::get_if<CommandLine::Mode>(&o.effect);
                 !mode || *mode != CommandLine::Mode::Batch)
            others << tag;
    }
    // With no Operation-scope options the group is left out, instead of showing an empty "[]".
    if (!operations.isEmpty())
        batch << u'[' + operations.join(QStringLiteral(" | ")) + u']';
    page.line(batch.join(u' '));
    page.line(QStringLiteral(".br"));
    // The options of the third line are exclusive, hence the " | " between them.
    page.line(bold(QStringLiteral("riapertura")) + u' ' + others.join(QStringLiteral(" | ")));

    page.section(QStringLiteral("DESCRIZIONE"));
    page.paragraph(
        QStringLiteral("riapertura apre il nuovo esercizio %1 di ogni azienda degli archivi del "
                       "gestionale di contabilità e magazzino, dopo l'esercizio %2. Gli esercizi "
                       "sono fissati nel programma: la riapertura archivi e le altre operazioni "
                       "sono consentite solo in date dell'esercizio %1, il ripristino di una "
                       "copia di salvataggio in qualsiasi giorno.")
            .arg(newYear, oldYear));
    page.paragraph(QStringLiteral(
        "La riapertura archivi (il pulsante ESEGUI RIAPERTURA ARCHIVI della finestra, o --batch "
        "senza operazioni) prende una copia di salvataggio datata dell'intera cartella dei dati, "
        "crea la cartella del nuovo esercizio di ogni azienda da quella dell'esercizio chiuso, "
        "ricostruisce le giacenze di magazzino dell'esercizio chiuso dai suoi movimenti e porta "
        "il database del nuovo esercizio a uno stato di apertura pulito. Prima della conferma "
        "mostra che cosa farà: le aziende, la copia di salvataggio, lo spazio che serve e quello "
        "libero. Gli archivi del nuovo esercizio che contengono dati non sono sostituiti senza "
        "chiederlo; una riapertura interrotta si esegue di nuovo."));
    page.paragraph(QStringLiteral(
        "Le altre operazioni, per una azienda alla volta, creano i movimenti di magazzino di "
        "apertura del nuovo esercizio e riportano nel nuovo esercizio le partite contabili "
        "aperte; nessuna delle due si può applicare due volte. Il ripristino verifica la copia "
        "di salvataggio scelta, prende una nuova copia della cartella dei dati e la rende uguale "
        "alla copia scelta."));
    page.paragraph(QStringLiteral(
        "Senza opzioni il programma apre la finestra. Con --batch fa lo stesso lavoro senza "
        "finestra: l'avanzamento va sullo standard output (il file di log è scritto come con la "
        "finestra), i messaggi sullo standard error come [titolo] testo, poi il nome della copia "
        "di salvataggio scritta e il riepilogo. Un solo programma alla volta lavora su una "
        "radice dei dati; gli utenti del gestionale vanno scollegati prima."));

    page.section(QStringLiteral("OPZIONI"));
    // Each subsection lists its scope's options in table order, with the scopes in this fixed
    // order. An option whose scope is none of these three appears only in the synopsis.
    for (const Scope scope : {Scope::Any, Scope::Batch, Scope::Operation}) {
        page.subsection(scopeTitle(scope));
        for (const CommandLineOption& o : options)
            if (o.scope == scope)
                page.item(optionTag(o.shortName, o.name, o.valueName), o.description);
    }

    page.section(QStringLiteral("STATO DI USCITA"));
    // Each table pair becomes a tagged item: the status number in bold, its meaning as plain text.
    for (const auto& [status, meaning] : exitStatuses())
        page.item(bold(QString::number(status)), meaning);

    page.section(QStringLiteral("AMBIENTE"));
    // Each doubled backslash in the literal is one backslash in the text. troff() writes it as \e,
    // so the page shows the Windows paths as typed.
    page.item(bold(QStringLiteral("RIAPERTURA_PREFIX")),
              QStringLiteral("La cartella che fa da Risorse del computer: un percorso Windows "
                             "come C:\\Programmi\\Quorva vi diventa "
                             "$RIAPERTURA_PREFIX/c/Programmi/Quorva, e \\\\server\\archivi "
                             "$RIAPERTURA_PREFIX/unc/server/archivi; le maiuscole non contano. "
                             "Se non è impostata, $XDG_DATA_HOME/riapertura, altrimenti "
                             "~/.local/share/riapertura."));

    page.section(QStringLiteral("FILE"));
    page.paragraph(QStringLiteral("I percorsi Windows sono sotto RIAPERTURA_PREFIX."));
    page.item(italic(QStringLiteral("riapertura.ini")),
              QStringLiteral("Alla radice del prefisso: l'utente e la password dei database, "
                             "nella sezione [database]. Deve essere accessibile solo al "
                             "proprietario (chmod 600)."));
    // The system database's name is taken from the archive code, so it matches the path the
    // program uses.
    page.item(italic(archive::kSystemDatabase),
              QStringLiteral("Il database di sistema: con --server la radice dei dati è il suo "
                             "Percorso."));
    page.item(italic(archive::logFile()),
              QStringLiteral("Il file di log; accanto, i riepiloghi di ogni lavoro "
                             "(Riepilogo_*.csv)."));
    // Placeholder parts go through the same path function the program uses, so the page shows the
    // real layout with RADICE, Azienda_N and ANNO in place of actual values.
    page.item(italic(archive::yearDatabase(QStringLiteral("RADICE\\"), QStringLiteral("Azienda_N"),
                                           QStringLiteral("ANNO"))),
              QStringLiteral("Il database dell'esercizio ANNO dell'azienda N (da 1 a 10), sotto "
                             "la radice dei dati."));
    // The placeholder date goes through the same folder-name function, so the pattern shown
    // matches the folders that are actually created.
    page.item(
        italic(archive::safetyCopyFolder(QStringLiteral("RADICE\\"), QStringLiteral("ggmmaaaa"))),
        QStringLiteral("Le copie di salvataggio, la prima di un giorno; le seguenti "
                       "finiscono in _2, _3, ... Ognuna ha il suo elenco dei file con le "
                       "impronte, .riapertura-manifest, con cui il ripristino la "
                       "verifica."));

    page.section(QStringLiteral("ESEMPI"));
    page.paragraph(QStringLiteral("Che cosa farebbe la riapertura archivi, senza scrivere nulla; "
                                  "poi la riapertura, senza chiedere conferma:"));
    page.example({QStringLiteral("riapertura --batch --dry-run"),
                  QStringLiteral("riapertura --batch --yes")});
    page.paragraph(QStringLiteral("Il ripristino di una copia di salvataggio:"));
    page.example(
        {QStringLiteral("riapertura --batch --restore-safety-copy Copia_dati_13122026_2")});

    page.section(QStringLiteral("VEDERE ANCHE"));
    // .BR alternates bold and roman, giving the name in bold and "(1)" in roman. line() writes
    // markup as it is, so the dash is escaped by hand.
    page.line(QStringLiteral(".BR riapertura\\-sample (1)"));
    return page.text();
}

QString samplePage(const QString& date) {
    Page page(QStringLiteral("riapertura-sample"), date);

    page.section(QStringLiteral("NOME"));
    page.line(troff(QStringLiteral("riapertura-sample - scrive un'installazione di esempio su "
                                   "cui provare riapertura")));

    page.section(QStringLiteral("SINTASSI"));
    // Rows with a store go into the first synopsis line, bare when required and bracketed
    // otherwise. Rows without one become alternatives on the second line.
    QStringList synopsis{bold(QStringLiteral("riapertura-sample"))}, others;
    for (const sample::OptionRow& r : sample::optionTable()) {
        const QString tag = optionTag({}, r.name, r.valueName);
        if (!r.store)
            others << tag;
        else
            synopsis << (r.required ? tag : u'[' + tag + u']');
    }
    page.line(synopsis.join(u' '));
    page.line(QStringLiteral(".br"));
    page.line(bold(QStringLiteral("riapertura-sample")) + u' ' +
              others.join(QStringLiteral(" | ")));

    page.section(QStringLiteral("DESCRIZIONE"));
    page.paragraph(QStringLiteral(
        "riapertura-sample scrive sotto DIR, la cartella che fa da prefisso delle unità "
        "(RIAPERTURA_PREFIX di riapertura), un'installazione completa del gestionale: il file "
        "riapertura.ini, i file di gruppo di lavoro, il database di sistema, la cartella del log "
        "e, per ogni azienda, il database dell'esercizio chiuso con ogni tabella che riapertura "
        "usa e dati che la mettono alla prova."));
    page.paragraph(QStringLiteral(
        "Non scrive sopra un'installazione esistente senza --force; lo stesso seme scrive sempre "
        "gli stessi dati. Come strumento di prova, scrive i suoi messaggi in inglese."));

    page.section(QStringLiteral("OPZIONI"));
    // The sample table carries a separate manual text for each row, and that text, not a help
    // line, becomes the item's body.
    for (const sample::OptionRow& r : sample::optionTable())
        page.item(optionTag(r.shortName, r.name, r.valueName), r.manual);

    page.section(QStringLiteral("STATO DI USCITA"));
    // These statuses are written here by hand: the sample program has no exit status table to read
    // them from.
    page.item(bold(QStringLiteral("0")), QStringLiteral("installazione scritta"));
    page.item(bold(QStringLiteral("1")),
              QStringLiteral("errore durante la scrittura, che il messaggio descrive"));
    page.item(bold(QStringLiteral("2")), QStringLiteral("argomenti errati; nulla è stato scritto"));

    page.section(QStringLiteral("ESEMPI"));
    page.paragraph(QStringLiteral("Tre aziende in una cartella di prova, e la riapertura archivi "
                                  "su di esse, senza scrivere nulla:"));
    page.example({QStringLiteral("riapertura-sample --prefix ~/prova --companies 1,2,3"),
                  QStringLiteral("RIAPERTURA_PREFIX=~/prova riapertura --batch --dry-run")});

    page.section(QStringLiteral("VEDERE ANCHE"));
    page.line(QStringLiteral(".BR riapertura (1)"));
    return page.text();
}

// The day the pages carry.
QString pageDate() {
    // If the variable is unset or not a whole number of seconds, for example "abc", ok stays false
    // and today's local date is used. A valid epoch is read as a UTC date, so the result does not
    // depend on the build machine's time zone.
    bool ok = false;
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    const QDate day =
        ok ? QDateTime::fromSecsSinceEpoch(epoch, QTimeZone::utc()).date() : QDate::currentDate();
    // Qt::ISODate gives year-month-day, the form placed in the .TH date field.
    return day.toString(Qt::ISODate);
}

bool write(const QString& path, const QString& text) {
    // Writing fails if the open, the write or the flush fails. A short write, one that returns
    // fewer bytes than the UTF-8 text holds, also counts as failure.
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(text.toUtf8()) == text.toUtf8().size() && f.flush();
}

} // namespace

int main(int argc, char** argv) {
    // The exit codes are 2 for wrong arguments, 1 for a page that cannot be written, and 0 when
    // both are written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: manual-pages FOLDER\n");
        return 2;
    }
    // The folder argument is decoded with the local 8-bit encoding, the same one used to print its
    // paths in the error message.
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // The date is read once, so both pages carry the same day even when the build runs past
    // midnight.
    const QString date = pageDate();
    // The initializer list builds both pages before the loop writes either. Writing stops at the
    // first failure, which can leave riapertura.1 written without riapertura-sample.1.
    for (const auto& [name, text] :
         {std::pair{QStringLiteral("riapertura.1"), riaperturaPage(date)},
          std::pair{QStringLiteral("riapertura-sample.1"), samplePage(date)}}) {
        if (!write(folder.filePath(name), text)) {
            std::fprintf(stderr, "manual-pages: cannot write %s\n",
                         folder.filePath(name).toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
