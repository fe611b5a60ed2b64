#pragma once
// How far a run has got, as the front ends show it: the articles of the
// current company (done of total), the companies of the run, the elapsed time
// and an estimate of the time left. It follows the window model's controls:
// the company being worked (lblAziendaLavorata), the roster's count
// (lblNumAzienda) and the restoration's article lines (lblArt).

#include "Form.h"

#include <QElapsedTimer>
#include <QString>

namespace riapertura {

class RunProgress {
public:
    // Follows a change of control `c` of `form`.
    void observe(const Form& form, Control c);
    // The run (company 0: its companies follow the roster) or an operation on
    // one company starts; it ends.
    void start(int company = 0, int companies = 0);
    void stop();
    bool running() const { return running_; }

    int company() const { return company_; }
    int companiesDone() const { return companiesDone_; }
    int companies() const { return companies_; }
    // The last progress line is an article's: the restoration is under way.
    bool inArticles() const { return inArticles_; }
    long long articlesDone() const { return articlesDone_; }
    long long articlesTotal() const { return articlesTotal_; } // 0: not known yet
    qint64 elapsedMs() const { return running_ ? run_.elapsed() : finalMs_; }
    // Articles per second in the current company, 0 when too early to say.
    double rate() const;
    // Milliseconds left for the current company and for the whole run; -1 unknown.
    qint64 companyRemainingMs() const;
    qint64 runRemainingMs() const;

    // "Azienda_1 [#######-------------] 1.234/10.000  2.345 art/s  resta 0:04"
    QString companyLine(int barWidth = 20) const;
    // "Aziende 1 di 3 - trascorso 0:12, resta circa 0:30"
    QString runLine() const;

    static QString duration(qint64 ms); // "m:ss" or "h:mm:ss"

private:
    void refreshTotal(const Form& form);

    bool running_ = false;
    QElapsedTimer run_;
    qint64 finalMs_ = 0; // the time the last run took, once it has ended
    QElapsedTimer companyTime_;
    qint64 companyStartedAt_ = 0;
    int company_ = 0;
    int companiesDone_ = 0;
    int companies_ = 0;
    long long articlesDone_ = 0;
    long long articlesTotal_ = 0;
    qint64 firstArticleAt_ = -1; // ms into the company of its first article line
    bool inArticles_ = false;
};

} // namespace riapertura
