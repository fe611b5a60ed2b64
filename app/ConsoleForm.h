#pragma once
// The window model without a window, for the batch front end: progress lines
// go to standard output as they are set, message boxes to standard error,
// the confirmation to --yes or to the terminal.

#include "EventLog.h"

#include <QElapsedTimer>
#include <cstdio>

namespace riapertura {

// Writes a text in UTF-8 and flushes, so that lines reach a pipe as they are set.
void print(std::FILE* f, const QString& text);

class ConsoleForm : public EventLogForm {
public:
    ConsoleForm(bool assumeYes, std::FILE* out = stdout, std::FILE* err = stderr,
                std::FILE* in = stdin, bool replaceNewYear = false);

    MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                     const QString& title = QString()) override;
    // Only --replace-new-year answers Yes; otherwise the run is refused.
    MsgAnswer askReplaceNewYear(const QString& text) override;
    void DoEvents() override;
    void setBusyPointer(bool busy) override { busy_ = busy; }

    // A confirmation was declined, or could not be asked (no terminal, no --yes).
    bool declined() const { return declined_; }
    bool refusedWithoutTerminal() const { return refusedWithoutTerminal_; }

protected:
    void controlChanged(Control c) override;

private:
    void clearProgress();

    bool assumeYes_;
    bool replaceNewYear_;
    std::FILE* out_;
    std::FILE* err_;
    std::FILE* in_;
    bool errIsTerminal_;
    bool declined_ = false;
    bool refusedWithoutTerminal_ = false;
    long long articlesDone_ = 0;
    bool progressShown_ = false;
    QElapsedTimer sinceProgress_;
};

} // namespace riapertura
