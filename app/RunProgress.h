#pragma once
// How far a run has got, as the front ends show it: the articles of the
// current company (done of total), the companies of the run, the elapsed time
// and an estimate of the time left. It follows the window model's controls:
// the company being worked (lblAziendaLavorata), the roster's count
// (lblNumAzienda), the restoration's article lines (lblArt), and the codes
// the restoration is at (articles()).

#include "Form.h"

#include <QElapsedTimer>
#include <QString>
#include <algorithm>

namespace riapertura {

// The time a front end spends waiting for the user's answers.
class AnswerClock {
public:
    // Held while a message box or a question waits for its answer.
    class Waiting {
    public:
        explicit Waiting(AnswerClock& clock) : clock_(clock) { timer_.start(); }
        ~Waiting() { clock_.totalMs_ += timer_.elapsed(); }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        AnswerClock& clock_;
        QElapsedTimer timer_;
    };
    qint64 totalMs() const { return totalMs_; }

private:
    qint64 totalMs_ = 0;
};

// Time at work since it started: the time the form spent waiting for answers
// meanwhile is left out.
class WorkTimer {
public:
    void start(const Form& form) {
        form_ = &form;
        answeredAtStart_ = form.answeringMs();
        timer_.start();
    }
    qint64 elapsed() const {
        return form_ ? std::max<qint64>(0, timer_.elapsed() -
                                               (form_->answeringMs() - answeredAtStart_))
                     : 0;
    }

private:
    const Form* form_ = nullptr;
    QElapsedTimer timer_;
    qint64 answeredAtStart_ = 0;
};

class RunProgress {
public:
    // Follows a change of control `c` of `form`.
    void observe(const Form& form, Control c);
    // The run (company 0: its companies follow the roster) or an operation on
    // one company starts; it ends.
    void start(const Form& form, int company = 0, int companies = 0);
    void stop();
    // The restoration is at code `done` of its `total`.
    void articles(long long done, long long total);
    bool running() const { return running_; }

    int company() const { return company_; }
    int companiesDone() const { return companiesDone_; }
    int companies() const { return companies_; }
    // The last progress line is an article's: the restoration is under way.
    bool inArticles() const { return inArticles_; }
    long long articlesDone() const { return articlesDone_; }
    long long articlesTotal() const { return articlesTotal_; } // 0: not known yet
    // Time at work, the time spent waiting for answers left out.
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
    bool running_ = false;
    WorkTimer run_;
    qint64 finalMs_ = 0; // the time the last run took, once it has ended
    WorkTimer companyTime_;
    int company_ = 0;
    int companiesDone_ = 0;
    int companies_ = 0;
    long long articlesDone_ = 0;
    long long articlesTotal_ = 0;
    qint64 firstArticleAt_ = -1; // ms into the company of its first article worked
    bool inArticles_ = false;
};

} // namespace riapertura
