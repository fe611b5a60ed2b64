// Stock restoration: the stock columns of the articles of one year's
// database rebuilt from its warehouse movements, on the caller's connection
// (inside its transaction, when it holds one). The steps of
// RIPRISTINA_MAGAZZINO:
//   1. The busy pointer.
//   2. The list of the articles whose movements do not add up to zero.
//   3. Its row count; none: step 7.
//   4. For each article of the list, as many as counted: the window's
//      events, its five depot sums (LEGGO_MOVIMENTI), its five stock columns
//      stored.
//   5. chkRipristinoMagazzino ticked; the run button enabled.
//   6. Done, the pointer left busy.
//   7. Nothing to restore: "Nessun Movimento trovato!", the window closed,
//      the default pointer; nothing is written.
// Nothing is trapped here: a failure reaches the caller.

#include "Phases.h"
#include "archive/Archive.h"
#include "base/Progress.h"

#include <cstdint>

namespace riapertura::phases {

namespace {

// What the restoration keeps of one code as compared: what the per-article
// queries would give for a key equal to it. Plain numbers, not field values:
// one entry per code of the archive is held at once (about 90 bytes each
// with its key and its place in the table).
struct CodeStock {
    double sum[5];       // depots "01" to "05"
    qint64 firstRow;     // the row the article lookup returns first
    std::uint8_t summed; // bit d - 1: depot d has movements of the code
    bool hasRow;         // the code has an article row
};

// What one restoration reads once, before its loop, so that its cost grows
// linearly with movements and articles whether or not MOV_MAG.CodArt and
// ANAG_ART.CodArt are indexed. Each entry is what the per-article queries
// would give: the five depot sums of the codes equal to a key, and the row the
// article lookup returns first (the lowest rowid, by table or index order).
struct RestorationIndex {
    const Form* form = nullptr;
    const db::Connection* db = nullptr;
    archive::CodeTable<CodeStock> codes; // by compared code
    long long codesWithoutArticle = 0;   // listed codes passed over: nothing to store
    QString articleLookup;               // the article update's statement, up to the row id
};

RestorationIndex* activeIndex = nullptr;

// Makes the index visible to LEGGO_MOVIMENTI for the length of one restoration.
class ActiveIndex {
public:
    explicit ActiveIndex(RestorationIndex& index) : previous_(activeIndex) { activeIndex = &index; }
    ~ActiveIndex() { activeIndex = previous_; }
    ActiveIndex(const ActiveIndex&) = delete;
    ActiveIndex& operator=(const ActiveIndex&) = delete;

private:
    RestorationIndex* previous_;
};

void openFresh(std::unique_ptr<db::Recordset>& recordset) {
    if (!recordset)
        recordset = std::make_unique<db::Recordset>();
    if (recordset->State() == db::adStateOpen)
        recordset->Close();
}

// A group's sum of a depot added to the code's: codes that SQLite groups apart
// (letters other than A to Z in another case) may be one code.
void add(CodeStock& stock, int depot, const Value& more) {
    if (more.isNull())
        return;
    const std::uint8_t bit = std::uint8_t(1u << (depot - 1));
    double& sum = stock.sum[depot - 1];
    sum = stock.summed & bit ? sum + more.toDouble() : more.toDouble();
    stock.summed |= bit;
}

// Every article row with a code, in table order: the code as compared and the row.
template <class Each> void eachArticleRow(db::Connection& Db, Each each) {
    // Codes are grouped here, by the program's rule: a grouping by the engine
    // (A to Z only) would be a sort for nothing.
    db::Recordset rows(QStringLiteral("select rowid as Row, CodArt from ANAG_ART"), Db,
                       db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
    for (; !rows.isEOF(); rows.MoveNext()) {
        const Value code = rows.field(QStringLiteral("CodArt"));
        if (code.isNull())
            continue; // equal to no key
        each(archive::comparedCode(code.toText()), rows.field(QStringLiteral("Row")).toInteger());
    }
    rows.Close();
}

// One grouped pass over MOV_MAG: per code, the sum of each depot "01" to "05".
// Depots outside them, or written otherwise ("1"), reach no sum. The pass reads
// every movement: in table order and then sorted, not through the code index,
// which would seek each movement's row (twice the time on large archives).
void readDepotSums(Form& form, db::Connection& Db, RestorationIndex& index) {
    QString statement = QStringLiteral("select CodArt");
    QStringList depots;
    for (int d = 1; d <= 5; ++d) {
        const QString code = archive::depotCode(d);
        statement += QStringLiteral(", sum(case when Dep ='%1' then Qta end) as Dep%1").arg(code);
        depots << u'\'' + code + u'\'';
    }
    statement += QStringLiteral(" from MOV_MAG not indexed where Dep in (") + depots.join(u',') +
                 QStringLiteral(") group by CodArt");

    openFresh(form.MovementSumRecordset);
    db::Recordset& sums = *form.MovementSumRecordset;
    sums.Open(statement, Db, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
    std::array<QString, 6> sumColumn;
    for (int d = 1; d <= 5; ++d)
        sumColumn[d] = QStringLiteral("Dep") + archive::depotCode(d);
    for (; !sums.isEOF(); sums.MoveNext()) {
        const Value code = sums.field(QStringLiteral("CodArt"));
        if (code.isNull())
            continue; // equal to no key
        CodeStock& stock = index.codes.at(archive::comparedCode(code.toText()));
        for (int d = 1; d <= 5; ++d)
            add(stock, d, sums.field(sumColumn[d]));
    }
}

// The first article row of each code, into the codes of the sums.
void readFirstArticleRows(db::Connection& Db, RestorationIndex& index) {
    eachArticleRow(Db, [&index](const QString& code, qint64 row) {
        CodeStock& stock = index.codes.at(code);
        stock.firstRow = stock.hasRow ? std::min(stock.firstRow, row) : row;
        stock.hasRow = true;
    });
}

// The article update of the current article.
void updateArticle(Form& form, db::Connection& Db, RestorationIndex& index) {
    // The lookup uses a fresh cursor; the previous one is released, not closed.
    form.ArticleRecordset = std::make_unique<db::Recordset>();
    CodeStock* stock = index.codes.find(archive::comparedKey(form.CurrentArticleCode));
    // A code without an article row is passed over: no line, nothing written.
    if (!stock || !stock->hasRow) {
        ++index.codesWithoutArticle;
        return;
    }
    db::Recordset& article = *form.ArticleRecordset;
    article.Open(index.articleLookup + QString::number(stock->firstRow), Db, db::adOpenKeyset,
                 db::adLockOptimistic, db::adCmdText);
    if (article.RecordCount() <= 0)
        return;

    form.setCaption(Control::lblArt, kArticleLine + form.CurrentArticleCode +
                                         QStringLiteral(" - ") +
                                         joinText(article.field(QStringLiteral("DescrArt"))));
    // The five columns, stored together: the same values as five stores of one
    // column each, at a fifth of the statements.
    for (int j = 1; j <= 5; ++j)
        article.setField(archive::stockColumn(j), Value(form.DepotQuantities[std::size_t(j)]));
    article.Update();
}

// The article update reads the columns it uses when the table has them all:
// a row of many columns is not read whole for each article. A table without
// one of them is read whole, so that the update fails where it always has.
QString articleLookup(db::Connection& Db) {
    QStringList used{QStringLiteral("DescrArt")};
    for (int j = 1; j <= 5; ++j)
        used << archive::stockColumn(j);
    db::Recordset probe(QStringLiteral("select * from ANAG_ART where rowid=0"), Db,
                        db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
    const QStringList names = probe.fieldNames();
    probe.Close();
    for (const QString& column : used)
        if (!names.contains(column, Qt::CaseInsensitive))
            return QStringLiteral("select * from ANAG_ART where rowid=");
    return QStringLiteral("select ") + used.join(u',') +
           QStringLiteral(" from ANAG_ART where rowid=");
}

} // namespace

archive::CodeTable<qint64> firstArticleRows(db::Connection& Db) {
    archive::CodeTable<qint64> first;
    eachArticleRow(Db, [&first](const QString& code, qint64 row) {
        // One lookup per row: a key met for the first time takes the row.
        bool added = false;
        qint64& lowest = first.at(code, &added);
        lowest = added ? row : std::min(lowest, row);
    });
    return first;
}

void RIPRISTINA_MAGAZZINO(Form& form, db::Connection& Db, const QString& Numero_Azienda) {
    Q_UNUSED(Numero_Azienda); // the key names the company; the connection is what counts
    // 1.
    form.setBusyPointer(true);
    // 2. The articles whose movements do not add up to zero.
    openFresh(form.ArticleListRecordset);
    db::Recordset& list = *form.ArticleListRecordset;
    list.Open(kArticleList, Db, db::adOpenStatic, db::adLockReadOnly, db::adCmdText);
    // 3.
    if (!(list.RecordCount() > 0)) {
        // 7. Nothing to restore: nothing is written.
        form.MsgBox(QStringLiteral("Nessun Movimento trovato!"), MsgButtons::Ok,
                    MsgIcon::Exclamation);
        form.closeWindow();
        form.setBusyPointer(false);
        return;
    }

    // A quantity that is not a number would be summed as 0: the stock would be wrong.
    db::requireNumbers(Db, archive::MOV_MAG, QStringLiteral("Qta"));
    RestorationIndex index;
    index.form = &form;
    index.db = &Db;
    // The index's room for about every code at once: rebuilding it as it grows
    // reads every entry again.
    index.codes.reserve(list.RecordCount());
    readDepotSums(form, Db, index);
    readFirstArticleRows(Db, index);
    index.articleLookup = articleLookup(Db);
    const ActiveIndex active(index);

    // 4. Bounded by the count taken before the loop; the end is not tested.
    list.MoveFirst();
    const long long n = list.RecordCount();
    for (long long i = 1; i <= n; ++i) {
        form.DoEvents();
        form.CurrentArticleCode = list.field(QStringLiteral("CodArt")).toText();
        form.articlesWorked(i, n);
        LEGGO_MOVIMENTI(form, Db);
        updateArticle(form, Db, index);
        list.MoveNext();
    }
    // The codes of the list, as the progress counted them; those without an
    // article are said apart. The caller drops both when it does not commit.
    form.tally.articlesRestored += n;
    form.tally.codesWithoutArticle += index.codesWithoutArticle;
    // Freeing tables of this size holds the thread for tens of milliseconds: it
    // is done while the window takes its events.
    progress::whileWorking([&index] { index = RestorationIndex{}; });
    // 5.
    form.setValue(Control::chkRipristinoMagazzino, 1);
    form.setEnabled(Control::cmd, true);
    // 6. The pointer stays the hourglass.
}

void LEGGO_MOVIMENTI(Form& form, db::Connection& Db) {
    // Inside a restoration the sums were read in one pass; called on its own,
    // each depot is asked with its own query.
    const RestorationIndex* index =
        activeIndex && activeIndex->form == &form && activeIndex->db == &Db ? activeIndex : nullptr;
    const CodeStock* sums = nullptr;
    if (index) {
        sums = index->codes.find(archive::comparedKey(form.CurrentArticleCode));
    }

    // Only the per-depot queries use it.
    const QString key = index ? QString() : archive::articleKey(form.CurrentArticleCode);
    for (int d = 1; d <= 5; ++d) {
        form.DoEvents();
        double& slot = form.DepotQuantities[std::size_t(d)];
        slot = 0;
        if (index) {
            // A depot without movements of the article yields 0.
            if (sums && (sums->summed & (1u << (d - 1))))
                slot = sums->sum[d - 1];
            continue;
        }
        openFresh(form.MovementSumRecordset);
        db::Recordset& sum = *form.MovementSumRecordset;
        sum.Open(QStringLiteral("select sum(Qta) as QtaRecuperata from MOV_MAG where "
                                "(MOV_MAG.CodArt='%1' and MOV_MAG.Dep ='%2')")
                     .arg(key, archive::depotCode(d)),
                 Db, db::adOpenForwardOnly, db::adLockReadOnly, db::adCmdText);
        // A forward-only cursor counts -1, which passes.
        if (sum.RecordCount() != 0) {
            const Value quantity = sum.field(QStringLiteral("QtaRecuperata"));
            if (!quantity.isNull())
                slot = quantity.toDouble();
        }
    }
}

} // namespace riapertura::phases
