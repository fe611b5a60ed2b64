/*
 * Keeps every control's caption, value, enabled, locked and visible state in arrays indexed by
 * Control, and tells the front end of each change through controlChanged. Closing is deferred
 * while busyDepth_ is above zero: closeWindow only sets closeRequested_, and endBusy calls it
 * again once the depth reaches zero. Form_QueryUnload closes the three cursors and the window's
 * connection, then marks the window closed. Failures are recorded in order, and failureLines folds
 * each later failure that follows from an earlier one of the same company under that cause.
 */
#include "Form.h"

#include "base/WinPath.h"

#include <QRegularExpression>

namespace riapertura {

Form::Form() {
    enabled_.fill(true);
    visible_.fill(true);
    values_.fill(0);
    // The five phase check boxes start disabled; chklog starts ticked but hidden.
    for (Control c :
         {Control::chkCopia, Control::chkRipristinoMagazzino, Control::chkInizializzazione,
          Control::chkCreazioneMagazzino, Control::chkCreazioneMovimContabili})
        enabled_[idx(c)] = false;
    values_[idx(Control::chklog)] = 1;
    visible_[idx(Control::chklog)] = false;
    // -1 means no source is selected yet.
    values_[idx(Control::cmbSorgente)] = -1;
    captions_[idx(Control::lblAziendaLavorata)] = QStringLiteral("1");
    captions_[idx(Control::lblNumAzienda)] = QStringLiteral("1");
}

Form::~Form() = default;

void Form::setCaption(Control c, const QString& text) {
    // A label's change notification fires on every assignment of its caption.
    captions_[idx(c)] = text;
    controlChanged(c);
    // The front end mirrors the new caption before the event log reads it.
    if (c == Control::lblArt)
        lblArt_Change();
}

void Form::setValue(Control c, int value) {
    values_[idx(c)] = value;
    controlChanged(c);
}

void Form::setEnabled(Control c, bool enabled) {
    enabled_[idx(c)] = enabled;
    controlChanged(c);
}

void Form::setLocked(Control c, bool locked) {
    locked_[idx(c)] = locked;
    controlChanged(c);
}

void Form::setVisible(Control c, bool visible) {
    visible_[idx(c)] = visible;
    controlChanged(c);
}

void Form::addItem(const QString& item) {
    if (keepItems_)
        items_ << item;
    // The list is notified even when the item is not kept.
    controlChanged(Control::lstEventi);
}

MsgAnswer Form::confirmWithDetails(const QString& text, const QString&, MsgButtons buttons,
                                   MsgIcon icon, const QString& title) {
    return MsgBox(text, buttons, icon, title);
}

void Form::showReport(const QString& text, const QString& file) {
    reportText = text;
    reportFile = file;
}

MsgAnswer Form::askReplaceNewYear(const QString& text) {
    return MsgBox(text, MsgButtons::YesNoDefaultNo, MsgIcon::Exclamation, QStringLiteral("Tecnar"));
}

void Form::setTitle(const QString& title) {
    title_ = title;
}

QString Form::appTitle() {
    return QStringLiteral("Riapertura archivi");
}

QString& Form::CompanyRoster(int n) {
    // roster has 11 slots and [0] is unused, so n = 10 returns roster[10], while n = 0 or 11
    // throws.
    if (n < 1 || n > 10)
        throw Error(err::SubscriptOutOfRange,
                    QStringLiteral("Indice non compreso nell'intervallo: %1").arg(n));
    return roster[std::size_t(n)];
}

void Form::recordFailure(const QString& step, const Error& error) {
    failures.push_back(Failure{step, error.number(), error.description()});
}

void Form::closeWindow() {
    // closed_ makes a second close, for example a deferred one, do nothing.
    if (closed_)
        return;
    // The close waits for endBusy; closeRequested_ remembers it.
    if (busy()) {
        closeRequested_ = true;
        return;
    }
    Form_QueryUnload();
}

void Form::endBusy() {
    // The depth never goes below zero; with two nested beginBusy calls, one endBusy still leaves a
    // requested close waiting.
    if (busyDepth_ > 0)
        --busyDepth_;
    if (busyDepth_ == 0 && closeRequested_) {
        closeRequested_ = false;
        closeWindow();
    }
}

void Form::Form_QueryUnload() {
    // Each step on its own; a step that fails is dropped.
    for (std::unique_ptr<db::Recordset>* rs :
         {&MovementSumRecordset, &ArticleListRecordset, &ArticleRecordset}) {
        try {
            // A null pointer gets an empty recordset, so all three are handled alike and are all
            // reset below whatever Close did.
            if (!*rs)
                *rs = std::make_unique<db::Recordset>();
            (*rs)->Close();
        } catch (const Error&) {
            // Most often already closed: released below either way.
        }
    }
    MovementSumRecordset.reset();
    ArticleListRecordset.reset();
    ArticleRecordset.reset();
    try {
        if (!WindowConnection)
            WindowConnection = std::make_unique<db::Connection>();
        WindowConnection->Close();
    } catch (const Error&) {
        // Not open, or closed all the same with a rollback that failed.
    }
    // Set before windowClosed, so a closeWindow reached from the front end's close returns at
    // once.
    closed_ = true;
    windowClosed();
}

void Form::endProgram(int exitCode) {
    // The log is flushed and closed before the front end's last words and the throw.
    LogFile.reset();
    beforeEnd();
    throw ProgramEnd{exitCode};
}

QString failureText(const Failure& failure) {
    return failure.step + QStringLiteral(": ") + Error::text(failure.number, failure.description);
}

namespace {

// "AZIENDA N. 2: " of a company's step; empty for the run's own.
QString companyOf(const QString& step) {
    static const QRegularExpression company(QStringLiteral("^AZIENDA N\\. \\d+: "));
    const QRegularExpressionMatch m = company.match(step);
    // captured(0) keeps the trailing ": ", so it can be stripped from a step by its length.
    return m.hasMatch() ? m.captured(0) : QString();
}

// The description without the files it names: the same error on another file.
QString withoutPaths(QString description) {
    // A drive path runs up to the next quote; "cannot open 'C:\A\x.mdb'" becomes "cannot open ''".
    static const QRegularExpression path(QStringLiteral("[A-Za-z]:\\\\[^'\"]*"));
    return description.remove(path);
}

bool followsFrom(const Failure& cause, const Failure& later) {
    const QString company = companyOf(cause.step);
    // A step without a company prefix never gathers followers.
    if (company.isEmpty() || companyOf(later.step) != company)
        return false;
    return later.number == err::ObjectClosed ||
           (later.number == cause.number &&
            withoutPaths(later.description) == withoutPaths(cause.description));
}

} // namespace

QStringList failureLines(const std::vector<Failure>& failures, std::size_t from,
                         const std::function<bool(const Failure&)>& shown) {
    QStringList lines;
    std::vector<bool> told(failures.size(), false);
    for (std::size_t i = from; i < failures.size(); ++i) {
        // told skips failures already listed under an earlier cause; a failure that shown hides
        // gathers no followers, but its followers are not marked and can still be listed.
        if (told[i] || (shown && !shown(failures[i])))
            continue;
        lines << failureText(failures[i]);
        // The files it names, as this computer names them.
        if (const QStringList hosts = winpath::hostPathsIn(failures[i].description);
            !hosts.isEmpty())
            lines << QStringLiteral("    su questo computer: ") + hosts.join(QStringLiteral(", "));
        QStringList then;
        // Only later failures are searched, so a follower never appears above its cause.
        for (std::size_t j = i + 1; j < failures.size(); ++j)
            if (!told[j] && followsFrom(failures[i], failures[j])) {
                told[j] = true;
                // The company prefix is dropped, since it is the cause's own.
                then << failures[j].step.mid(companyOf(failures[j].step).size());
            }
        if (!then.isEmpty())
            lines << QStringLiteral("    di conseguenza non riusciti: ") +
                         then.join(QStringLiteral(", "));
    }
    return lines;
}

QString errorMessage(const Error& error, const QString& procedure) {
    return error.text() + QStringLiteral(" in procedure ") + procedure +
           QStringLiteral(" of Form frmRiapri");
}

void showError(Form& form, const Error& error, const QString& procedure) {
    // Recorded before the box, so the failure is counted even while the message waits for its
    // answer.
    form.recordFailure(procedure, error);
    form.MsgBox(errorMessage(error, procedure), MsgButtons::Ok, MsgIcon::None);
}

} // namespace riapertura
