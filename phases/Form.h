#pragma once
// The window frmRiapri as the run and the phases see it: its state, its
// controls and the services it offers (progress line, message boxes, mouse
// pointer, event processing, closing, ending the program). The Qt window, the
// console front end and the tests each implement the few virtual services;
// the control values live here, so that the run's logic runs without a display.

#include "base/Error.h"
#include "db/Db.h"
#include "files/Folders.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace riapertura {

// The controls of the window that the procedures read or set.
enum class Control {
    txtDbOld,
    txtDbNew,
    lblArt,
    lstEventi,
    cmd,
    cmbSorgente,
    chklog,
    lblAzienda,
    lblAziendaLavorata,
    lblNumAzienda,
    chkCopia,
    chkRipristinoMagazzino,
    chkInizializzazione,
    chkCreazioneMagazzino,
    chkCreazioneMovimContabili,
    chkQuorva,
    cmdChiudi,
    Count
};

// YesNoDefaultNo: a question whose safe answer, the default button, is No.
enum class MsgButtons { Ok, YesNo, YesNoDefaultNo };
enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgAnswer { Ok, Yes, No };

// One failure the run or a phase met: the step or procedure, and the error.
struct Failure {
    QString step;
    long number = 0;
    QString description;
};

// What the phases committed for the current company, for the report of the
// run or operation. Only work that was committed is counted.
struct Tally {
    long long articlesRestored = 0;    // codes of the restoration's list worked
    long long codesWithoutArticle = 0; // of which without an article: nothing stored
    std::vector<std::pair<QString, long long>> rowsRemoved; // table, rows, in order
    int countersReset = 0;
    long long movementsWritten = 0;
    long long itemsCarried = 0;
};

// Thrown by endProgram(): the program ends at once. Only the front end catches it.
struct ProgramEnd {
    int exitCode = 0;
};

class Form {
public:
    Form();
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // --- Controls ---------------------------------------------------------
    // Caption of a label, text of a text box. Setting lblArt to a new text
    // runs lblArt_Change (the event log) before it returns.
    void setCaption(Control c, const QString& text);
    const QString& caption(Control c) const { return captions_[idx(c)]; }
    // Value of a check box (0, 1), selected index of cmbSorgente (-1 = none).
    void setValue(Control c, int value);
    int value(Control c) const { return values_[idx(c)]; }
    void setEnabled(Control c, bool enabled);
    bool isEnabled(Control c) const { return enabled_[idx(c)]; }
    void setLocked(Control c, bool locked);
    bool isLocked(Control c) const { return locked_[idx(c)]; }
    void setVisible(Control c, bool visible);
    bool isVisible(Control c) const { return visible_[idx(c)]; }
    // Items of lstEventi; none are kept by a front end without the list.
    void addItem(const QString& item);
    const QStringList& items() const { return items_; }
    void setTitle(const QString& title);
    const QString& title() const { return title_; }

    // --- Services ---------------------------------------------------------
    // A message box; an empty title is the application's title.
    virtual MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                             const QString& title = QString()) = 0;
    // A confirmation with the details of what will be done (the preview);
    // without a front end of its own, the message box alone.
    virtual MsgAnswer confirmWithDetails(const QString& text, const QString& details,
                                         MsgButtons buttons, MsgIcon icon, const QString& title);
    // The account of the run or operation that just ended: its text, and the
    // file it was written to (empty when it could not be, with why in `text`).
    // The front end shows it without waiting for an answer.
    virtual void showReport(const QString& text, const QString& file);
    // The work of a confirmed run (company 0: the roster's) or of an
    // operation on one company starts: the front end's progress starts here.
    virtual void workStarted(int company, int companies) {
        (void)company;
        (void)companies;
    }
    QString reportText;
    QString reportFile;
    // How far work that is not a run has got (a verification): `done` of
    // `total` steps, what is being done.
    virtual void workProgress(int done, int total, const QString& what) {
        (void)done;
        (void)total;
        (void)what;
    }
    // The stock restoration is at code `done` of the `total` codes of its
    // list (a code without an article too): the one count of a company's
    // articles that the progress and the report share.
    virtual void articlesWorked(long long done, long long total) {
        (void)done;
        (void)total;
    }
    // Asks whether new year archives that hold work may be replaced; the
    // text lists them. A message box whose default is No, unless the front
    // end answers it otherwise (the batch: --replace-new-year).
    virtual MsgAnswer askReplaceNewYear(const QString& text);
    // Milliseconds the front end has spent waiting for the user's answers
    // (message boxes, questions) since it was made: not work, so the times
    // shown of a run leave them out.
    virtual qint64 answeringMs() const { return 0; }
    // One pass of processing the window's pending events.
    virtual void DoEvents() = 0;
    // The screen's mouse pointer: hourglass (true) or default (false).
    virtual void setBusyPointer(bool busy) = 0;
    bool busyPointer() const { return busy_; }
    // Closing the window from code. While a run or an operation is under
    // way the close is carried out when it has ended.
    void closeWindow();
    // Ends the program at once, without the unload steps: the log file is
    // flushed and closed, then ProgramEnd is thrown to the front end.
    [[noreturn]] void endProgram(int exitCode = 0);

    // The application's title, used by message boxes without a title of their own.
    static QString appTitle();

    // --- Run state ----------------------------------------------------------
    QString DataRoot;
    QString WorkgroupPath;
    // Entries 1 to 10; any other index is err::SubscriptOutOfRange.
    QString& CompanyRoster(int n);
    std::array<QString, 11> roster; // [0] unused
    std::int16_t CompanyCount = 0;
    std::unique_ptr<fs::LogFile> LogFile;
    // Windows path of the safety copy the last run or restore wrote (empty: none).
    QString SafetyCopyFolder;

    // --- State of the stock restoration and of the window's connection ------
    std::array<double, 11> DepotQuantities{}; // slots 1 to 10
    QString CurrentArticleCode;
    std::unique_ptr<db::Recordset> MovementSumRecordset;
    std::unique_ptr<db::Recordset> ArticleListRecordset;
    std::unique_ptr<db::Recordset> ArticleRecordset;
    std::unique_ptr<db::Connection> WindowConnection;

    // What the current company's phases committed; the run resets it per company.
    Tally tally;

    // --- Failures ------------------------------------------------------------
    // Every failure of the current run or operation, in order. Phases that
    // trap and show a failure record it here too, so that it is never
    // reported as success.
    void recordFailure(const QString& step, const Error& error);
    std::vector<Failure> failures;
    // An operation that refused to run, changing nothing, and why.
    void refuse(const QString& why) { refusal = why; }
    QString refusal;

    // Busy: a run or an operation is under way; a close request waits.
    bool busy() const { return busyDepth_ > 0; }
    void beginBusy() { ++busyDepth_; }
    // Ends the busy state; carries out a close requested meanwhile.
    void endBusy();
    bool closeRequested() const { return closeRequested_; }

protected:
    // The unload steps (closing the cursors and the window's connection),
    // then the front end's close. Called by closeWindow, or by endBusy for a
    // deferred close.
    void Form_QueryUnload();
    virtual void lblArt_Change() = 0;       // the event log
    virtual void controlChanged(Control) {} // the front end mirrors a control
    virtual void windowClosed() {}          // the front end destroys the window
    virtual void beforeEnd() {}             // last words of the front end before the end
    // The front end has no event list: its items are not kept (a run adds one
    // per article, a million for a large company).
    void withoutEventList() { keepItems_ = false; }

    bool busy_ = false;

private:
    static std::size_t idx(Control c) { return std::size_t(c); }
    static constexpr std::size_t kControls = std::size_t(Control::Count);
    std::array<QString, kControls> captions_;
    std::array<int, kControls> values_{};
    std::array<bool, kControls> enabled_{};
    std::array<bool, kControls> locked_{};
    std::array<bool, kControls> visible_{};
    QStringList items_;
    bool keepItems_ = true;
    QString title_;
    int busyDepth_ = 0;
    bool closeRequested_ = false;
    bool closed_ = false;
};

// "{step}: Error {number} ({description})", as the lists of failures show one.
QString failureText(const Failure& failure);

// The failures as the lists show them: each cause on its line, and under it,
// on one line, the later steps of the same company that failed because of it
// (an object the cause left closed, or the same error met again on another
// file). The steps keep their order; `from` skips those before it.
QStringList failureLines(const std::vector<Failure>& failures, std::size_t from = 0,
                         const std::function<bool(const Failure&)>& shown = {});

// "Error {number} ({description}) in procedure {procedure} of Form frmRiapri"
QString errorMessage(const Error& error, const QString& procedure);

// The common trap of the phases: records the failure and shows the common
// message (OK button, no icon, the application's title).
void showError(Form& form, const Error& error, const QString& procedure);

} // namespace riapertura
