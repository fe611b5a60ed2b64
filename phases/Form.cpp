#include "Form.h"

namespace riapertura {

Form::Form() {
    enabled_.fill(true);
    visible_.fill(true);
    values_.fill(0);
    for (Control c :
         {Control::chkCopia, Control::chkRipristinoMagazzino, Control::chkInizializzazione,
          Control::chkCreazioneMagazzino, Control::chkCreazioneMovimContabili})
        enabled_[idx(c)] = false;
    values_[idx(Control::chklog)] = 1;
    visible_[idx(Control::chklog)] = false;
    values_[idx(Control::cmbSorgente)] = -1;
    captions_[idx(Control::lblAziendaLavorata)] = QStringLiteral("1");
    captions_[idx(Control::lblNumAzienda)] = QStringLiteral("1");
}

Form::~Form() = default;

void Form::setCaption(Control c, const QString& text) {
    // A label's change notification fires on every assignment of its caption.
    captions_[idx(c)] = text;
    controlChanged(c);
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
    if (n < 1 || n > 10)
        throw Error(err::SubscriptOutOfRange,
                    QStringLiteral("Indice non compreso nell'intervallo: %1").arg(n));
    return roster[std::size_t(n)];
}

void Form::recordFailure(const QString& step, const Error& error) {
    failures.push_back(Failure{step, error.number(), error.description()});
}

void Form::closeWindow() {
    if (closed_)
        return;
    if (busy()) {
        closeRequested_ = true;
        return;
    }
    Form_QueryUnload();
}

void Form::endBusy() {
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
    closed_ = true;
    windowClosed();
}

void Form::endProgram(int exitCode) {
    LogFile.reset();
    beforeEnd();
    throw ProgramEnd{exitCode};
}

QString failureText(const Failure& failure) {
    return failure.step + QStringLiteral(": ") + Error::text(failure.number, failure.description);
}

QString errorMessage(const Error& error, const QString& procedure) {
    return error.text() + QStringLiteral(" in procedure ") + procedure +
           QStringLiteral(" of Form frmRiapri");
}

void showError(Form& form, const Error& error, const QString& procedure) {
    form.recordFailure(procedure, error);
    form.MsgBox(errorMessage(error, procedure), MsgButtons::Ok, MsgIcon::None);
}

} // namespace riapertura
