/*
 * Tracks the progress of a reopening run for display. start() resets the counters and both timers,
 * and observe() follows the window captions giving the company count and the company being worked.
 * articles() feeds the per-company article count, and stop() records the final elapsed time.
 * rate() and the remaining-time estimates derive from these, and companyLine() and runLine()
 * format them with Italian number grouping. Every update is ignored unless a run has been started
 * and not yet stopped.
 */
#include "RunProgress.h"

#include "Phases.h"

#include <QLocale>

#include <algorithm>

namespace riapertura {

void RunProgress::start(const Form& form, int company, int companies) {
    running_ = true;
    run_.start(form);
    companyTime_.start(form);
    company_ = company;
    companiesDone_ = 0;
    companies_ = companies;
    articlesDone_ = 0;
    articlesTotal_ = 0;
    firstArticleAt_ = -1;
    inArticles_ = false;
}

void RunProgress::stop() {
    if (!running_)
        return;
    running_ = false;
    finalMs_ = run_.elapsed();
    // The company being worked has ended too.
    if (company_ != 0)
        ++companiesDone_;
}

void RunProgress::articles(long long done, long long total) {
    if (!running_)
        return;
    // Marks when article reports began in this company, so the rate leaves out the time spent
    // before the first article.
    if (firstArticleAt_ < 0)
        firstArticleAt_ = companyTime_.elapsed();
    articlesDone_ = done;
    articlesTotal_ = total;
}

void RunProgress::observe(const Form& form, Control c) {
    if (!running_)
        return;
    switch (c) {
    case Control::lblNumAzienda:
        companies_ = form.caption(c).toInt();
        break;
    case Control::lblAziendaLavorata: {
        const int n = form.caption(c).toInt();
        // A change of company counts the previous one as done; company 0 means none was under way,
        // so the first caption adds nothing.
        if (n != company_ && company_ != 0)
            ++companiesDone_;
        company_ = n;
        companyTime_.start(form);
        articlesDone_ = 0;
        articlesTotal_ = 0;
        firstArticleAt_ = -1;
        break;
    }
    case Control::lblArt:
        // The lines show the articles; the count comes from articles().
        inArticles_ = form.caption(c).startsWith(phases::kArticleLine);
        break;
    default:
        break;
    }
}

double RunProgress::rate() const {
    // Articles per second since the first report, 0 meaning unknown; for example, 500 articles in
    // 2000 ms gives 250.
    if (firstArticleAt_ < 0 || articlesDone_ < 2)
        return 0;
    const qint64 ms = companyTime_.elapsed() - firstArticleAt_;
    return ms > 0 ? double(articlesDone_) * 1000.0 / double(ms) : 0;
}

qint64 RunProgress::companyRemainingMs() const {
    const double r = rate();
    // -1 means no estimate: no rate yet or no known total.
    if (r <= 0 || articlesTotal_ <= 0)
        return -1;
    return qint64(double(std::max<long long>(0, articlesTotal_ - articlesDone_)) * 1000.0 / r);
}

qint64 RunProgress::runRemainingMs() const {
    // Before any company is done there is no average; with a single company its own article
    // estimate serves.
    if (companies_ <= 0 || companiesDone_ <= 0)
        return companies_ == 1 ? companyRemainingMs() : -1;
    // The companies left take as long, on average, as those done.
    const double perCompany = double(run_.elapsed()) / double(companiesDone_);
    // The minus one leaves out the current company, which is added separately: its article
    // estimate, or else the average less the time it has already taken. For example, 4 companies
    // with 1 done in 60 s and the current one 20 s in without articles gives 2×60 + 40 = 160 s.
    const int left = std::max(0, companies_ - companiesDone_ - 1);
    const qint64 current = companyRemainingMs();
    return qint64(perCompany * left) +
           (current >= 0 ? current
                         : qint64(std::max(0.0, perCompany - double(companyTime_.elapsed()))));
}

QString RunProgress::duration(qint64 ms) {
    // Rounds to the nearest second: 3,599,500 ms becomes 3600 s, shown as "1:00:00", and 59,400 ms
    // shows "0:59".
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QChar(u'0'))
            .arg(s % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
}

QString RunProgress::companyLine(int barWidth) const {
    const QLocale italian(QLocale::Italian);
    QString line =
        company_ ? QStringLiteral("Azienda_%1 ").arg(company_) : QStringLiteral("Azienda ");
    if (articlesTotal_ > 0) {
        // The cap keeps the bar within its width if done exceeds total; for example, width 20 and
        // 150 of 600 gives 5 '#' and 15 '-'.
        const int filled =
            int(std::min<long long>(barWidth, articlesDone_ * barWidth / articlesTotal_));
        line += u'[' + QString(filled, u'#') + QString(barWidth - filled, u'-') + u']';
        line += QStringLiteral(" %1/%2").arg(italian.toString(articlesDone_),
                                             italian.toString(articlesTotal_));
    } else {
        line += QStringLiteral("%1 articoli").arg(italian.toString(articlesDone_));
    }
    if (const double r = rate(); r > 0)
        line += QStringLiteral("  %1 art/s").arg(italian.toString(qint64(r + 0.5)));
    if (const qint64 left = companyRemainingMs(); left >= 0)
        line += QStringLiteral("  resta %1").arg(duration(left));
    return line;
}

QString RunProgress::runLine() const {
    QString line =
        QStringLiteral("Aziende %1 di %2 - trascorso %3")
            .arg(std::min(companiesDone_ + (running_ && company_ ? 1 : 0), std::max(companies_, 1)))
            .arg(companies_)
            .arg(duration(elapsedMs()));
    if (const qint64 left = runRemainingMs(); left >= 0)
        line += QStringLiteral(", resta circa %1").arg(duration(left));
    return line;
}

} // namespace riapertura
