#pragma once
// The window model without a window, for the batch front end: progress lines
// go to standard output as they are set, message boxes to standard error,
// the confirmation to --yes or to the terminal. On a terminal the article
// lines of a company make one live line (bar, n/N, rate, time left) instead,
// unless the front end is verbose.

#include "EventLog.h"
#include "RunProgress.h"

#include <QElapsedTimer>
#include <cstdio>

namespace riapertura {

// Writes a text in UTF-8 and flushes, so that lines reach a pipe as they are set.
void print(std::FILE* f, const QString& text);

class ConsoleForm : public EventLogForm {
public:
    ConsoleForm(bool assumeYes, std::FILE* out = stdout, std::FILE* err = stderr,
                std::FILE* in = stdin, bool replaceNewYear = false, bool verbose = false);

    MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                     const QString& title = QString()) override;
    // Only --replace-new-year answers Yes; otherwise the run is refused.
    MsgAnswer askReplaceNewYear(const QString& text) override;
    // The details (the preview) go to standard error before the question.
    MsgAnswer confirmWithDetails(const QString& text, const QString& details, MsgButtons buttons,
                                 MsgIcon icon, const QString& title) override;
    // The report's table goes to standard error, with the message boxes.
    void showReport(const QString& text, const QString& file) override;
    void workStarted(int company, int companies) override {
        progress_.start(*this, company, companies);
    }
    void articlesWorked(long long done, long long total) override {
        progress_.articles(done, total);
    }
    qint64 answeringMs() const override { return answers_.totalMs(); }
    void DoEvents() override;
    void setBusyPointer(bool busy) override { busy_ = busy; }

    // A confirmation was declined, or could not be asked (no terminal, no --yes).
    bool declined() const { return declined_; }
    bool refusedWithoutTerminal() const { return refusedWithoutTerminal_; }

protected:
    void controlChanged(Control c) override;

private:
    void clearProgress();
    // The live line of the current company: redrawn at most every 200 ms
    // (always with `now`), ended with a new line by `endLive`.
    void drawLive(bool now);
    void endLive();

    bool assumeYes_;
    bool replaceNewYear_;
    std::FILE* out_;
    std::FILE* err_;
    std::FILE* in_;
    bool errIsTerminal_;
    bool live_; // standard output is a terminal and the front end is not verbose
    bool liveShown_ = false;
    RunProgress progress_;
    AnswerClock answers_;
    QElapsedTimer sinceDrawn_; // the last drawing of the live line or the count
    bool declined_ = false;
    bool refusedWithoutTerminal_ = false;
    bool progressShown_ = false; // the count on standard error
};

} // namespace riapertura
