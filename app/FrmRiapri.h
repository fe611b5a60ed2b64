#pragma once
// The window frmRiapri in Qt Widgets. It mirrors the window model (Form):
// the procedures set the model's controls, the widgets follow; the user's
// choices (data source, product folder box) go back into the model.

#include "EventLog.h"
#include "Report.h"
#include "Run.h"
#include "RunProgress.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace riapertura {

class FrmRiapri : public QWidget, public EventLogForm, public ReportTableView {
    Q_OBJECT
public:
    explicit FrmRiapri(QWidget* parent = nullptr);
    ~FrmRiapri() override;

    MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                     const QString& title = QString()) override;
    void DoEvents() override;
    void setBusyPointer(bool busy) override;
    // The preview as the details of the confirmation, open from the start.
    MsgAnswer confirmWithDetails(const QString& text, const QString& details, MsgButtons buttons,
                                 MsgIcon icon, const QString& title) override;
    // The report as a table in a window of its own that does not wait for an answer.
    void showReportTable(const ReportTable& table) override;
    void workStarted(int company, int companies) override;
    void workProgress(int done, int total, const QString& what) override;
    void articlesWorked(long long done, long long total) override {
        progress_.articles(done, total);
    }
    qint64 answeringMs() const override { return answers_.totalMs(); }
    QDialog* reportDialog() const { return report_; }
    QProgressBar* companyBar() const { return companyBar_; }
    QProgressBar* runBar() const { return runBar_; }
    QLabel* timesLabel() const { return times_; }

    // The widget of a control, for tests and screenshots.
    QWidget* widget(Control c) const { return widgets_[std::size_t(c)]; }
    QToolButton* operationsButton() const { return operations_; }
    int exitCode() const { return exitCode_; }

public slots:
    void cmd_Click();
    void cmdChiudi_Click();
    void startOperation(int operation, int company);
    // "Verifica riapertura...": the verification, then its result as a table.
    void verify();
    // "Ripristina copia di salvataggio...": the list of copies, then the restore.
    void chooseSafetyCopy();

public:
    // The list of safety copies to choose from (name, date and time, size);
    // its selected row names the copy. Not shown: the caller runs it.
    QDialog* safetyCopyDialog(const Installation& installation,
                              const std::vector<SafetyCopy>& copies);

protected:
    void closeEvent(QCloseEvent* event) override;
    void controlChanged(Control c) override;
    void windowClosed() override;

private:
    void build();
    void fillOperationsMenu();
    // Ends the program at once: leaves the event loop without the unload steps.
    void endNow(int exitCode);
    // The progress strip under the window's controls.
    void buildProgress();
    void showProgress();
    void clearProgress();
    // Runs a run or an operation with the progress strip following it.
    template <class Work> void followed(Work&& work);
    // A run or an operation started by the user: the strip cleared first, a
    // declined one said so.
    template <class Work> void attempt(Work&& work);

    std::array<QWidget*, std::size_t(Control::Count)> widgets_{};
    QToolButton* operations_ = nullptr;
    QLabel* closeNotice_ = nullptr;      // says at once that a close waits for the work under way
    QProgressBar* companyBar_ = nullptr; // articles of the company being worked
    QProgressBar* runBar_ = nullptr;     // companies of the run
    QLabel* times_ = nullptr;            // elapsed and remaining time
    QPointer<QDialog> report_;
    RunProgress progress_;
    AnswerClock answers_;
    bool unloaded_ = false;
    bool ending_ = false;
    bool overrideCursor_ = false;
    QElapsedTimer sinceEvents_;
    int exitCode_ = 0;
};

} // namespace riapertura
