/*
 * Stands in for the window when there is no window: the form's events become text on three
 * streams. Article lines arrive through controlChanged and go to standard output. Message boxes,
 * details and the report go to standard error. Questions are answered from --yes,
 * --replace-new-year or a line read from standard input. Progress is either a live company line on
 * a terminal standard output or an article count on a terminal standard error. Every other output
 * first calls clearProgress, so a message never lands inside a half-drawn line.
 */
#include "ConsoleForm.h"

#include <unistd.h>

namespace riapertura {

// Each call writes and flushes at once.
void print(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fflush(f);
}

namespace {

// A message box text on the terminal: its CR LF line breaks as plain ones.
QString terminalText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

} // namespace

ConsoleForm::ConsoleForm(bool assumeYes, std::FILE* out, std::FILE* err, std::FILE* in,
                         bool replaceNewYear, bool verbose)
    : assumeYes_(assumeYes), replaceNewYear_(replaceNewYear), out_(out), err_(err), in_(in),
      errIsTerminal_(::isatty(fileno(err)) == 1), live_(!verbose && ::isatty(fileno(out)) == 1) {
    // Standard output takes the event list's lines as they come.
    withoutEventList();
    sinceDrawn_.start();
}

void ConsoleForm::clearProgress() {
    if (progressShown_) {
        // Carriage return plus the ANSI erase-to-end-of-line sequence wipes the count that was
        // drawn on standard error.
        print(err_, QStringLiteral("\r\033[K"));
        progressShown_ = false;
    }
    endLive();
}

void ConsoleForm::drawLive(bool now) {
    // Drawings are at least 200 ms apart unless now is set or the line is not yet shown; the first
    // drawing is never skipped.
    if (!now && liveShown_ && sinceDrawn_.elapsed() < 200)
        return;
    sinceDrawn_.restart();
    print(out_, QStringLiteral("\r\033[K  ") + progress_.companyLine());
    liveShown_ = true;
}

void ConsoleForm::endLive() {
    if (!liveShown_)
        return;
    // The company's line stays, with its final count.
    print(out_, QStringLiteral("\r\033[K  ") + progress_.companyLine() + u'\n');
    liveShown_ = false;
}

MsgAnswer ConsoleForm::MsgBox(const QString& text, MsgButtons buttons, MsgIcon,
                              const QString& title) {
    const AnswerClock::Waiting waiting(answers_);
    clearProgress();
    const QString shownTitle = title.isEmpty() ? appTitle() : title;
    const QString oneLine = terminalText(text);
    // A box with only an Ok button is a message: it is printed and answered Ok without asking.
    if (buttons == MsgButtons::Ok) {
        print(err_, QStringLiteral("[%1] %2\n").arg(shownTitle, oneLine));
        return MsgAnswer::Ok;
    }
    if (assumeYes_) {
        // With --yes the question is printed with "s" after it, as if typed.
        print(err_, QStringLiteral("[%1] %2 s\n").arg(shownTitle, oneLine));
        return MsgAnswer::Yes;
    }
    // Standard input not being a terminal means nobody can answer; the answer is No, and both
    // flags are set so the caller can tell this refusal apart.
    if (::isatty(fileno(in_)) != 1) {
        print(err_, QStringLiteral("[%1] %2\nNessun terminale per la conferma: usare --yes.\n")
                        .arg(shownTitle, oneLine));
        refusedWithoutTerminal_ = true;
        declined_ = true;
        return MsgAnswer::No;
    }
    print(err_, QStringLiteral("[%1] %2 (s/n) ").arg(shownTitle, oneLine));
    // At most 63 bytes are read. After trimming and lower-casing, only "s", "si" or "sì" mean Yes;
    // end of input or any other answer means No and sets declined_.
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, in_) != nullptr;
    const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
    if (read && (answer == QStringLiteral("s") || answer == QStringLiteral("si") ||
                 answer == QStringLiteral("sì")))
        return MsgAnswer::Yes;
    declined_ = true;
    return MsgAnswer::No;
}

MsgAnswer ConsoleForm::askReplaceNewYear(const QString& text) {
    const AnswerClock::Waiting waiting(answers_);
    clearProgress();
    const QString oneLine = terminalText(text);
    if (replaceNewYear_) {
        print(err_, QStringLiteral("[Tecnar] %1 s (--replace-new-year)\n").arg(oneLine));
        return MsgAnswer::Yes;
    }
    print(err_,
          QStringLiteral("[Tecnar] %1\nUsare --replace-new-year per sostituirli.\n").arg(oneLine));
    declined_ = true;
    return MsgAnswer::No;
}

MsgAnswer ConsoleForm::confirmWithDetails(const QString& text, const QString& details,
                                          MsgButtons buttons, MsgIcon icon, const QString& title) {
    clearProgress();
    // The details are printed and then the ordinary question follows, so --yes and the terminal
    // rules apply unchanged.
    print(err_, terminalText(details) + QStringLiteral("\n\n"));
    return MsgBox(text, buttons, icon, title);
}

void ConsoleForm::showReport(const QString& text, const QString& file) {
    Form::showReport(text, file);
    clearProgress();
    // Like the window's dialogs, beside the message boxes: standard output
    // stays the event list's lines.
    print(err_, u'\n' + text);
}

void ConsoleForm::DoEvents() {
    // In live mode this only redraws a line already shown, at most every 200 ms; the first drawing
    // comes from controlChanged.
    if (live_) {
        if (liveShown_)
            drawLive(false);
        return;
    }
    // Otherwise a count on standard error, when it is a terminal.
    if (!errIsTerminal_ || !progress_.inArticles() || progress_.articlesTotal() <= 0 ||
        sinceDrawn_.elapsed() < 200)
        return;
    sinceDrawn_.restart();
    print(err_, QStringLiteral("\r\033[K  articoli %1 di %2")
                    .arg(progress_.articlesDone())
                    .arg(progress_.articlesTotal()));
    progressShown_ = true;
}

void ConsoleForm::controlChanged(Control c) {
    // Every control change goes to the progress model; only a new article caption is printed.
    progress_.observe(*this, c);
    if (c != Control::lblArt)
        return;
    const QString& line = caption(Control::lblArt);
    if (live_ && progress_.inArticles()) {
        // The first article line of a company draws at once, later ones wait for the 200 ms gap;
        // the caption itself is not printed.
        drawLive(!liveShown_);
        return;
    }
    // Outside live mode, or outside the articles, each caption is its own line on standard output,
    // after any count is wiped.
    clearProgress();
    print(out_, line + u'\n');
}

} // namespace riapertura
