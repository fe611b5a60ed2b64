#include "FrmRiapri.h"

#include "EventList.h"
#include "MessageBoxes.h"
#include "Preview.h"
#include "ReportWindow.h"
#include "archive/Archive.h"
#include "base/Progress.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace riapertura {

namespace {

// Height of the progress strip under the form's own area.
constexpr int kProgressStrip = 630;

// Positions are given in twips, 15 to a pixel.
QRect twips(int left, int top, int width, int height) {
    const auto px = [](int t) { return int(std::lround(t / 15.0)); };
    return QRect(px(left), px(top), px(width), px(height));
}

// Narrows a one-line caption's font until its text ends before `right`.
void fitBefore(QLabel* label, int right) {
    QFont narrow = label->font();
    for (int stretch = narrow.stretch() > 0 ? narrow.stretch() : 100; stretch > 50; stretch -= 5) {
        narrow.setStretch(stretch);
        if (label->x() + QFontMetrics(narrow).horizontalAdvance(label->text()) < right)
            break;
    }
    label->setFont(narrow);
}

QString rgb(const QColor& c) {
    return c.name(QColor::HexRgb);
}

const QColor kOrange(255, 128, 0);

// The program's own logo: an orange sheet with a white ledger and the
// initials of the program, at the size the window stretches it from.
QPixmap makeLogo() {
    QImage image(1071, 1553, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kOrange);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(60, 60, 951, 1433), 90, 90);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(220, 300, 631, 760));
    p.setPen(QPen(kOrange, 28));
    for (int y = 420; y < 1020; y += 120)
        p.drawLine(280, y, 790, y);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("Sans Serif"));
    f.setPixelSize(300);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(60, 1080, 951, 360), Qt::AlignCenter, QStringLiteral("RA"));
    return QPixmap::fromImage(image);
}

QIcon makeIcon() {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kOrange);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("Sans Serif"));
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("RA"));
    return QIcon(pm);
}

} // namespace

FrmRiapri::FrmRiapri(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmRiapri"));
    build();
    Form_Load(*this);
    setWindowTitle(title());
    for (std::size_t i = 0; i < widgets_.size(); ++i)
        controlChanged(Control(i));
    // A run refused by the date says why, where the user looks.
    if (!Form::isEnabled(Control::cmd)) {
        widget(Control::cmd)->setToolTip(outsideTheYear());
        times_->setText(outsideTheYear());
    }
    // A grouped pass of millions of rows is one statement, a commit or a file
    // copy one call: the window takes its events inside them too. Only while it
    // works: then every control that would use a database waits for the end.
    progress::setHandler([this] {
        if (busy())
            DoEvents();
    });
}

FrmRiapri::~FrmRiapri() {
    progress::setHandler({});
    // The event list reads the form's lines, which go before the widgets do.
    delete widgets_[std::size_t(Control::lstEventi)];
    widgets_[std::size_t(Control::lstEventi)] = nullptr;
}

void FrmRiapri::build() {
    setWindowIcon(makeIcon());
    // The form's 8-point face: the captions fit the boxes the form gives them.
    QFont face = font();
    face.setPointSizeF(8);
    face.setStretch(QFont::SemiCondensed);
    setFont(face);
    // The form's own area, and under it a strip for the progress of a run.
    setFixedSize(twips(0, 0, 14445, 10095 + kProgressStrip).size());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kOrange);
    setPalette(pal);

    const QPalette sys = QApplication::palette();
    const QString highlightText =
        QStringLiteral("color: %1;").arg(rgb(sys.color(QPalette::Highlight)));

    const auto label = [&](const QString& name, const QString& text, QRect geometry,
                           const QString& style,
                           Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setGeometry(geometry);
        l->setStyleSheet(style);
        l->setAlignment(align);
        return l;
    };
    const auto put = [&](Control c, QWidget* w) { widgets_[std::size_t(c)] = w; };

    label(QStringLiteral("Label1"), QStringLiteral("ESERCIZIO IN CORSO"), twips(240, 0, 3615, 255),
          highlightText);
    const auto yearBox = [&](Control c, const QString& name, QRect geometry) {
        auto* t = new QLineEdit(this);
        t->setObjectName(name);
        t->setGeometry(geometry);
        QFont bold = t->font();
        bold.setBold(true);
        t->setFont(bold);
        put(c, t);
    };
    yearBox(Control::txtDbOld, QStringLiteral("txtDbOld"), twips(240, 240, 2175, 285));
    label(QStringLiteral("Label2"), QStringLiteral("ESERCIZIO DA APRIRE"),
          twips(240, 600, 3375, 255), highlightText);
    yearBox(Control::txtDbNew, QStringLiteral("txtDbNew"), twips(240, 840, 2175, 285));

    auto* lblArt = label(QStringLiteral("lblArt"), QString(), twips(240, 1200, 5535, 495),
                         QStringLiteral("background-color: %1; color: %2; border: 1px solid black;")
                             .arg(rgb(sys.color(QPalette::Dark)), rgb(sys.color(QPalette::Light))));
    lblArt->setWordWrap(true);
    put(Control::lblArt, lblArt);
    label(QStringLiteral("Label3"), QStringLiteral("LOG Eventi"), twips(240, 1800, 5535, 255),
          highlightText);
    auto* lst = new EventList(items(), this);
    lst->setObjectName(QStringLiteral("lstEventi"));
    lst->setGeometry(twips(240, 2280, 13935, 6885));
    lst->setStyleSheet(highlightText);
    put(Control::lstEventi, lst);

    auto* cmd = new QPushButton(QStringLiteral("&ESEGUI RIAPERTURA ARCHIVI"), this);
    cmd->setObjectName(QStringLiteral("cmd"));
    cmd->setGeometry(twips(6000, 240, 2895, 495));
    connect(cmd, &QPushButton::clicked, this, &FrmRiapri::cmd_Click);
    put(Control::cmd, cmd);

    label(QStringLiteral("Label5"), QStringLiteral("SORGENTE DATI"), twips(6000, 1080, 3135, 255),
          QStringLiteral("color: rgb(192,0,192); font-weight: bold;"));
    auto* cmb = new QComboBox(this);
    cmb->setObjectName(QStringLiteral("cmbSorgente"));
    cmb->setGeometry(twips(6000, 1320, 3135, 315));
    cmb->addItems({QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    // The open list has colours of its own: the box's white text would sit on
    // the list's light background there.
    cmb->setStyleSheet(
        QStringLiteral("QComboBox { color: white; background-color: %1; font-weight: bold; }"
                       " QComboBox QAbstractItemView { color: black; background-color: white;"
                       " selection-color: white; selection-background-color: rgb(0,0,128); }")
            .arg(rgb(kOrange)));
    // The list's own delegate paints its items with the box's colours; this one
    // paints them with the list's.
    cmb->setItemDelegate(new QStyledItemDelegate(cmb));
    connect(cmb, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (value(Control::cmbSorgente) != index)
            setValue(Control::cmbSorgente, index);
    });
    put(Control::cmbSorgente, cmb);

    const auto checkBox = [&](Control c, const QString& name, const QString& text, QRect geometry,
                              const QString& style) {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(name);
        box->setGeometry(geometry);
        box->setStyleSheet(style);
        put(c, box);
        return box;
    };
    checkBox(Control::chklog, QStringLiteral("chklog"), QStringLiteral("Crea file Log"),
             twips(4560, 1800, 1215, 195), QString());

    auto* label4 = label(QStringLiteral("Label4"), QStringLiteral("Lavorazione Azienda:"),
                         twips(9000, 240, 1575, 255), highlightText);
    // The box beside it starts one pixel before the caption's end: the
    // caption is drawn narrower until it ends before the box.
    fitBefore(label4, twips(10560, 240, 3495, 255).left());
    put(Control::lblAzienda,
        label(QStringLiteral("lblAzienda"), QString(), twips(10560, 240, 3495, 255),
              QStringLiteral("border: 1px solid black;"), Qt::AlignCenter));
    label(QStringLiteral("Label7"), QStringLiteral("Azienda"), twips(11280, 600, 1095, 255),
          highlightText, Qt::AlignRight | Qt::AlignVCenter);
    put(Control::lblAziendaLavorata,
        label(QStringLiteral("lblAziendaLavorata"), QStringLiteral("1"),
              twips(12480, 600, 615, 255), QStringLiteral("border: 1px solid black;"),
              Qt::AlignCenter));
    label(QStringLiteral("Label6"), QStringLiteral("di"), twips(13080, 600, 375, 255),
          highlightText, Qt::AlignCenter);
    put(Control::lblNumAzienda,
        label(QStringLiteral("lblNumAzienda"), QStringLiteral("1"), twips(13440, 600, 615, 255),
              QStringLiteral("border: 1px solid black;"), Qt::AlignCenter));

    const QString progressStyle =
        QStringLiteral("QCheckBox { background-color: %1; %2 }")
            .arg(rgb(sys.color(QPalette::HighlightedText)), highlightText);
    struct ProgressBox {
        Control control;
        const char* name;
        const char* text;
        int top;
    };
    const ProgressBox progress[] = {
        {Control::chkCopia, "chkCopia", "Copia di salvataggio dati...", 960},
        {Control::chkRipristinoMagazzino, "chkRipristinoMagazzino",
         "Ripristino movimenti di Magazzino...", 1200},
        {Control::chkInizializzazione, "chkInizializzazione", "&Inizializzazione Nuovo Archivio...",
         1440},
        {Control::chkCreazioneMagazzino, "chkCreazioneMagazzino",
         "Creazione nuovi Movimenti di magazzino...", 1680},
        {Control::chkCreazioneMovimContabili, "chkCreazioneMovimContabili",
         "Creazione nuovi Movimenti contabili...", 1920},
    };
    for (const ProgressBox& p : progress)
        checkBox(p.control, QString::fromLatin1(p.name), QString::fromUtf8(p.text),
                 twips(9840, p.top, 4215, 255), progressStyle);

    label(QStringLiteral("Label8"), QStringLiteral("Powered By"), twips(240, 9480, 1215, 315),
          QStringLiteral("background-color: white; color: rgb(250,175,175);"), Qt::AlignCenter);
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(twips(1440, 9240, 855, 810));
    image->setScaledContents(true);
    image->setPixmap(makeLogo());

    // The box is two lines high: its caption breaks where it would wrap.
    auto* quorva =
        checkBox(Control::chkQuorva, QStringLiteral("chkQuorva"),
                 QStringLiteral("Abilita aggiornamento in cartella Quorva\n(Abilitare Solo se "
                                "comunicato dalla Tecnar)"),
                 twips(4560, 9240, 6495, 735),
                 QStringLiteral("QCheckBox { background-color: %1; }").arg(rgb(kOrange)));
    connect(quorva, &QCheckBox::toggled, this, [this](bool on) {
        if (value(Control::chkQuorva) != (on ? 1 : 0))
            setValue(Control::chkQuorva, on ? 1 : 0);
    });

    auto* chiudi = new QPushButton(QStringLiteral("&Chiudi"), this);
    chiudi->setObjectName(QStringLiteral("cmdChiudi"));
    chiudi->setGeometry(twips(12480, 9480, 1695, 495));
    connect(chiudi, &QPushButton::clicked, this, &FrmRiapri::cmdChiudi_Click);
    put(Control::cmdChiudi, chiudi);

    // The two operations the run does not invoke, in free space of the window.
    operations_ = new QToolButton(this);
    operations_->setObjectName(QStringLiteral("cmdAltreOperazioni"));
    operations_->setText(QStringLiteral("Altre operazioni"));
    operations_->setToolTip(QStringLiteral(
        "Movimenti di magazzino di apertura e riporto delle partite aperte per una azienda"));
    operations_->setGeometry(twips(6000, 1740, 3135, 375));
    operations_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(operations_);
    operations_->setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, &FrmRiapri::fillOperationsMenu);
    buildProgress();
}

void FrmRiapri::buildProgress() {
    const auto bar = [this](const QString& name, QRect geometry) {
        auto* b = new QProgressBar(this);
        b->setObjectName(name);
        b->setGeometry(geometry);
        b->setRange(0, 1);
        b->setValue(0);
        b->setTextVisible(true);
        b->setAlignment(Qt::AlignCenter);
        return b;
    };
    companyBar_ = bar(QStringLiteral("barAzienda"), twips(240, 10140, 6855, 270));
    companyBar_->setFormat(QStringLiteral("Azienda"));
    runBar_ = bar(QStringLiteral("barRiapertura"), twips(7320, 10140, 6855, 270));
    runBar_->setFormat(QStringLiteral("Aziende"));
    times_ = new QLabel(this);
    times_->setObjectName(QStringLiteral("lblTempi"));
    times_->setGeometry(twips(240, 10440, 13935, 255));
    times_->setStyleSheet(QStringLiteral("color: black;"));
}

void FrmRiapri::clearProgress() {
    progress_ = RunProgress();
    companyBar_->setRange(0, 1);
    companyBar_->setValue(0);
    companyBar_->setFormat(QStringLiteral("Azienda"));
    runBar_->setRange(0, 1);
    runBar_->setValue(0);
    runBar_->setFormat(QStringLiteral("Aziende"));
    times_->clear();
}

void FrmRiapri::workStarted(int company, int companies) {
    progress_.start(*this, company, companies);
    companyBar_->setRange(0, 1);
    companyBar_->setValue(0);
    companyBar_->setFormat(company ? QStringLiteral("Azienda_%1").arg(company)
                                   : QStringLiteral("Azienda"));
    runBar_->setRange(0, 1);
    runBar_->setValue(0);
    runBar_->setFormat(QStringLiteral("Aziende"));
    times_->clear();
    showProgress();
}

// The strip shows the end of the work, when it started.
template <class Work> void FrmRiapri::followed(Work&& work) {
    try {
        work();
    } catch (...) {
        progress_.stop();
        showProgress();
        throw;
    }
    progress_.stop();
    showProgress();
}

void FrmRiapri::showProgress() {
    const QLocale italian(QLocale::Italian);
    const long long done = progress_.articlesDone();
    const long long total = progress_.articlesTotal();
    // The bars count in thousandths: a company of millions of articles fits an int.
    if (total > 0) {
        companyBar_->setRange(0, 1000);
        companyBar_->setValue(int(std::min<long long>(1000, done * 1000 / total)));
        companyBar_->setFormat(QStringLiteral("Azienda_%1: %2 di %3 articoli")
                                   .arg(progress_.company())
                                   .arg(italian.toString(done), italian.toString(total)));
    } else if (progress_.running() && progress_.company() > 0) {
        companyBar_->setRange(0, 1);
        companyBar_->setValue(0);
        companyBar_->setFormat(QStringLiteral("Azienda_%1").arg(progress_.company()));
    }
    const int companies = progress_.companies();
    if (companies > 0) {
        const int finished = progress_.companiesDone();
        // The bar counts the companies its text counts: those finished.
        runBar_->setRange(0, companies);
        runBar_->setValue(std::min(companies, finished));
        runBar_->setFormat(QStringLiteral("Aziende: %1 di %2").arg(finished).arg(companies));
    }
    if (progress_.elapsedMs() > 0 || progress_.running()) {
        QString text =
            QStringLiteral("Trascorso %1").arg(RunProgress::duration(progress_.elapsedMs()));
        if (progress_.running()) {
            if (const double r = progress_.rate(); r > 0)
                text += QStringLiteral(" - %1 articoli al secondo")
                            .arg(italian.toString(qint64(r + 0.5)));
            if (const qint64 left = progress_.runRemainingMs(); left >= 0)
                text += QStringLiteral(" - resta circa %1").arg(RunProgress::duration(left));
        } else {
            text += QStringLiteral(" - terminato");
        }
        times_->setText(text);
    }
}

MsgAnswer FrmRiapri::confirmWithDetails(const QString& text, const QString& details,
                                        MsgButtons buttons, MsgIcon icon, const QString& title) {
    const AnswerClock::Waiting waiting(answers_);
    return MessageBoxes::show(QWidget::isVisible() ? this : nullptr, text, buttons, icon, title,
                              details);
}

void FrmRiapri::showReportTable(const ReportTable& table) {
    if (report_)
        report_->close();
    report_ = reportWindow(this, table);
    report_->show();
}

void FrmRiapri::fillOperationsMenu() {
    QMenu* menu = operations_->menu();
    menu->clear();
    if (busy()) {
        menu->addAction(QStringLiteral("Operazione in corso..."))->setEnabled(false);
        return;
    }
    // Listing the companies leaves no trace; the operation reports its own resolution.
    const Installation installation = operationInstallation(*this);
    const std::vector<int> companies = installation.companiesWithBothYears();
    // Each company by its folder and its name ("&" would mark a shortcut key).
    std::vector<QString> labels;
    for (int n : companies) {
        QString name = installation.companyName(n);
        name.replace(u'&', QStringLiteral("&&"));
        labels.push_back(name.isEmpty() ? archive::companyKey(n)
                                        : archive::companyKey(n) + QStringLiteral(" - ") + name);
    }
    for (Operation op : {Operation::OpeningStock, Operation::CarryForward}) {
        QMenu* sub = menu->addMenu(operationName(op));
        if (companies.empty())
            sub->addAction(QStringLiteral("Nessuna azienda con gli archivi %1 e %2")
                               .arg(archive::oldYear(), archive::newYear()))
                ->setEnabled(false);
        for (std::size_t i = 0; i < companies.size(); ++i) {
            const int n = companies[i];
            sub->addAction(labels[i], this, [this, op, n] { startOperation(int(op), n); });
        }
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Verifica riapertura..."), this, &FrmRiapri::verify);
    menu->addAction(QStringLiteral("Ripristina copia di salvataggio..."), this,
                    &FrmRiapri::chooseSafetyCopy);
}

QDialog* FrmRiapri::safetyCopyDialog(const Installation& installation,
                                     const std::vector<SafetyCopy>& copies) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dlgCopieSalvataggio"));
    dialog->setWindowTitle(QStringLiteral("Ripristina copia di salvataggio"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(
        QStringLiteral(
            "Copie di salvataggio in %1\nLa cartella %2 sarà resa uguale alla copia scelta.\n"
            "La verifica dell'elenco confronta file e dimensioni; il ripristino confronta anche "
            "il contenuto.")
            .arg(installation.dataRoot(), installation.dataFolder()),
        dialog));
    auto* list = new QTreeWidget(dialog);
    list->setObjectName(QStringLiteral("lstCopie"));
    list->setHeaderLabels({QStringLiteral("Nome"), QStringLiteral("Data e ora"),
                           QStringLiteral("Dimensione"), QStringLiteral("Verifica")});
    list->setRootIsDecorated(false);
    for (const SafetyCopy& c : copies) {
        auto* item = new QTreeWidgetItem(
            list, {c.name, c.made.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
                   sizeText(c.bytes), checkText(c.check)});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
    list->resizeColumnToContents(2);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Ripristina..."));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(list, &QTreeWidget::itemSelectionChanged, buttons, [list, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!list->selectedItems().isEmpty());
    });
    connect(list, &QTreeWidget::itemDoubleClicked, dialog, &QDialog::accept);
    // The newest copy, first in the list, is the likely choice.
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(760, 320);
    return dialog;
}

void FrmRiapri::chooseSafetyCopy() {
    if (busy())
        return;
    const Installation installation = operationInstallation(*this);
    const std::vector<SafetyCopy> copies = installation.safetyCopies();
    if (copies.empty()) {
        MsgBox(QStringLiteral("Nessuna copia di salvataggio in %1").arg(installation.dataRoot()),
               MsgButtons::Ok, MsgIcon::Information, QStringLiteral("Tecnar"));
        return;
    }
    QPointer<QDialog> dialog = safetyCopyDialog(installation, copies);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const auto* list =
        dialog ? dialog->findChild<QTreeWidget*>(QStringLiteral("lstCopie")) : nullptr;
    const QString name = accepted && list && !list->selectedItems().isEmpty()
                             ? list->selectedItems().first()->text(0)
                             : QString();
    delete dialog.data();
    if (name.isEmpty())
        return;
    try {
        restoreSafetyCopy(*this, name);
    } catch (const ProgramEnd& end) {
        endNow(end.exitCode);
    }
}

template <class Work> void FrmRiapri::attempt(Work&& work) {
    if (busy())
        return;
    // A new attempt: the previous one's result leaves the strip.
    clearProgress();
    try {
        Outcome outcome = Outcome::Busy;
        followed([&] { outcome = work(); });
        if (outcome == Outcome::Declined)
            times_->setText(kCancelled);
    } catch (const ProgramEnd& end) {
        endNow(end.exitCode);
    }
}

void FrmRiapri::verify() {
    VerificationShown shown;
    attempt([&] {
        workStarted(0, 0);
        return verifyOpening(*this, shown);
    });
    if (!shown.table.columns.isEmpty())
        showReportTable(shown.table);
}

void FrmRiapri::workProgress(int done, int total, const QString& what) {
    runBar_->setRange(0, std::max(1, total));
    runBar_->setValue(std::min(done, total));
    runBar_->setFormat(QStringLiteral("%1: %2 di %3").arg(what).arg(done).arg(total));
}

void FrmRiapri::startOperation(int operation, int company) {
    attempt([&] { return runOperation(*this, Operation(operation), company); });
}

void FrmRiapri::cmd_Click() {
    attempt([&] { return riapertura::cmd_Click(*this); });
}

void FrmRiapri::cmdChiudi_Click() {
    // The button is disabled during a run; an operation under way finishes first.
    if (busy())
        return;
    try {
        endProgram(0);
    } catch (const ProgramEnd& end) {
        endNow(end.exitCode);
    }
}

void FrmRiapri::endNow(int exitCode) {
    ending_ = true;
    exitCode_ = exitCode;
    if (overrideCursor_) {
        QGuiApplication::restoreOverrideCursor();
        overrideCursor_ = false;
    }
    hide();
    QCoreApplication::exit(exitCode);
}

MsgAnswer FrmRiapri::MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                            const QString& title) {
    const AnswerClock::Waiting waiting(answers_);
    return MessageBoxes::show(QWidget::isVisible() ? this : nullptr, text, buttons, icon, title);
}

void FrmRiapri::DoEvents() {
    // The procedures ask for a pass per article and per depot; the window is
    // repainted and takes input often enough at one pass every 25 ms, and a
    // pass per request would cost more than the work itself on big archives.
    if (sinceEvents_.isValid() && sinceEvents_.elapsed() < 25)
        return;
    if (progress_.running())
        showProgress();
    QCoreApplication::processEvents();
    sinceEvents_.start();
}

void FrmRiapri::setBusyPointer(bool on) {
    if (on && !overrideCursor_)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!on && overrideCursor_)
        QGuiApplication::restoreOverrideCursor();
    overrideCursor_ = on;
    busy_ = on;
}

void FrmRiapri::closeEvent(QCloseEvent* event) {
    if (ending_ || unloaded_) {
        event->accept();
        return;
    }
    closeWindow();
    if (unloaded_) {
        event->accept();
        return;
    }
    event->ignore(); // carried out when the run ends
    // Said at once, over the foot of the event list: not a progress line, which the log records.
    if (!closeNotice_) {
        closeNotice_ = new QLabel(this);
        closeNotice_->setObjectName(QStringLiteral("lblChiusura"));
        closeNotice_->setStyleSheet(QStringLiteral(
            "background-color: rgb(255,255,192); color: black; border: 1px solid black;"));
        closeNotice_->setAlignment(Qt::AlignCenter);
        const QRect list = widgets_[std::size_t(Control::lstEventi)]->geometry();
        closeNotice_->setGeometry(list.left() + 1, list.bottom() - 22, list.width() - 2, 22);
    }
    closeNotice_->setText(QStringLiteral("Chiusura richiesta: la finestra si chiuderà al termine "
                                         "della lavorazione in corso."));
    closeNotice_->show();
    closeNotice_->raise();
}

void FrmRiapri::windowClosed() {
    unloaded_ = true;
    if (overrideCursor_) {
        QGuiApplication::restoreOverrideCursor();
        overrideCursor_ = false;
    }
    // A close carried out after a run: the window goes once control is back in the event loop.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void FrmRiapri::controlChanged(Control c) {
    progress_.observe(*this, c);
    if (c == Control::lblAziendaLavorata && progress_.running())
        showProgress();
    QWidget* w = widgets_[std::size_t(c)];
    if (!w)
        return;
    w->setEnabled(Form::isEnabled(c));
    w->setVisible(Form::isVisible(c));
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(caption(c));
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(caption(c));
        edit->setReadOnly(isLocked(c));
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
        box->setChecked(value(c) != 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->currentIndex() != value(c))
            combo->setCurrentIndex(value(c));
    } else if (auto* list = qobject_cast<EventList*>(w)) {
        list->linesAdded();
    }
}

} // namespace riapertura
