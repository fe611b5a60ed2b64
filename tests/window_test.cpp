#include "EventList.h"
#include "FrmRiapri.h"
#include "MessageBoxes.h"
#include "Preview.h"
#include "Run.h"
#include "TestEnv.h"
#include "TestInstallation.h"
#include "archive/Archive.h"
#include "base/Clock.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>

using namespace riapertura;
using test::TempPrefix;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices must outlive every window of the tests.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        app();
        clock::set(QDateTime(QDate(archive::newYear().toInt(), 6, 1), QTime(9, 0)));
        MessageBoxes::clear();
    }
    void TearDown() override {
        clock::set(std::nullopt);
        MessageBoxes::clear();
    }
    TempPrefix prefix;
};

struct Placement {
    const char* name;
    QRect pixels; // twips / 15
    const char* text;
};

TEST_F(WindowTest, ControlsSitWhereTheFormPutsThem) {
    FrmRiapri window;
    // The form's own area (963 x 673) and, under it, the progress strip.
    EXPECT_EQ(window.size(), QSize(963, 673 + 42));
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Creazione nuovo anno Contabile e Magazzino by Tecnar"));
    const Placement placements[] = {
        {"Label1", QRect(16, 0, 241, 17), "ESERCIZIO IN CORSO"},
        {"lblArt", QRect(16, 80, 369, 33), ""},
        {"lstEventi", QRect(16, 152, 929, 459), nullptr},
        {"cmd", QRect(400, 16, 193, 33), "&ESEGUI RIAPERTURA ARCHIVI"},
        {"cmbSorgente", QRect(400, 88, 209, 21), nullptr},
        {"lblNumAzienda", QRect(896, 40, 41, 17), "1"},
        {"chkInizializzazione", QRect(656, 96, 281, 17), "&Inizializzazione Nuovo Archivio..."},
        {"chkQuorva", QRect(304, 616, 433, 49),
         "Abilita aggiornamento in cartella Quorva\n(Abilitare Solo se comunicato dalla Tecnar)"},
        {"Image1", QRect(96, 616, 57, 54), nullptr},
        {"cmdChiudi", QRect(832, 632, 113, 33), "&Chiudi"},
    };
    for (const Placement& p : placements) {
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.pixels) << p.name;
        if (!p.text)
            continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        EXPECT_EQ(text, QString::fromUtf8(p.text)) << p.name;
    }
    auto* cmb = window.findChild<QComboBox*>(QStringLiteral("cmbSorgente"));
    EXPECT_EQ(cmb->currentText(), QStringLiteral("LOCAL"));
    EXPECT_EQ(cmb->count(), 2);
    EXPECT_FALSE(window.findChild<QCheckBox*>(QStringLiteral("chkCopia"))->isEnabled());
    EXPECT_TRUE(window.findChild<QCheckBox*>(QStringLiteral("chklog"))->isChecked());
    EXPECT_FALSE(window.findChild<QCheckBox*>(QStringLiteral("chklog"))->isVisibleTo(&window));
    EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("txtDbNew"))->text(), archive::newYear());
}

TEST_F(WindowTest, PressingTheRunButtonRunsTheReopening) {
    test::writeInstallation({{1, QStringLiteral("Uno")}, {3, QStringLiteral("Tre")}});
    FrmRiapri window;
    window.show();
    MessageBoxes::setNextAnswers({}, true);
    window.findChild<QPushButton*>(QStringLiteral("cmd"))->click();

    const auto& shown = MessageBoxes::shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown.front().title, QStringLiteral("Tecnar"));
    EXPECT_EQ(shown.back().text, QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"));
    auto* list = window.findChild<EventList*>(QStringLiteral("lstEventi"));
    EXPECT_EQ(list->count(), window.items().size());
    EXPECT_EQ(list->line(list->count() - 1),
              QStringLiteral("riapertura archivi conclusa con successo!"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lblArt"))->text(),
              QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lblNumAzienda"))->text(),
              QStringLiteral("2"));
    EXPECT_TRUE(window.findChild<QCheckBox*>(QStringLiteral("chkInizializzazione"))->isChecked());
    EXPECT_TRUE(window.findChild<QLineEdit*>(QStringLiteral("txtDbOld"))->isReadOnly());

    // The confirmation carried the preview as its details.
    EXPECT_EQ(shown.front().text, texts::kConfirm);
    EXPECT_TRUE(shown.front().details.contains(QStringLiteral("Aziende: 2")));
    EXPECT_TRUE(shown.front().details.contains(QStringLiteral("Copia di salvataggio: ")));
    // The progress strip ends full, with the time taken.
    EXPECT_EQ(window.runBar()->value(), window.runBar()->maximum());
    EXPECT_EQ(window.runBar()->text(), QStringLiteral("Aziende: 2 di 2"));
    EXPECT_EQ(window.companyBar()->value(), window.companyBar()->maximum());
    EXPECT_EQ(window.companyBar()->text(), QStringLiteral("Azienda_3: 3 di 3 articoli"));
    EXPECT_TRUE(window.timesLabel()->text().startsWith(QStringLiteral("Trascorso 0:0")));
    EXPECT_TRUE(window.timesLabel()->text().endsWith(QStringLiteral(" - terminato")));
    // The report is open beside the window, which stays usable: a table, a row per
    // company with its result; Copia gives the table as cells for a spreadsheet.
    QDialog* report = window.reportDialog();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isVisible());
    EXPECT_FALSE(report->isModal());
    auto* table = report->findChild<QTreeWidget*>(QStringLiteral("tblRiepilogo"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->topLevelItemCount(), 2);
    EXPECT_EQ(table->headerItem()->text(2), QStringLiteral("Esito"));
    EXPECT_EQ(table->topLevelItem(1)->text(0), QStringLiteral("Azienda_3"));
    EXPECT_EQ(table->topLevelItem(1)->text(1), QStringLiteral("Tre"));
    EXPECT_EQ(table->topLevelItem(1)->text(2), QStringLiteral("eseguita"));
    EXPECT_FALSE(table->topLevelItem(1)->icon(2).isNull());
    // The rows removed per table are under the company's row.
    ASSERT_GT(table->topLevelItem(1)->childCount(), 0);
    EXPECT_TRUE(
        table->topLevelItem(1)->child(0)->text(0).startsWith(QStringLiteral("Righe eliminate ")));
    report->findChild<QPushButton*>(QStringLiteral("cmdCopia"))->click();
    const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n');
    ASSERT_GT(copied.size(), 3);
    EXPECT_TRUE(copied[1].startsWith(QStringLiteral("Azienda\tRagione sociale\tEsito\t")));
    EXPECT_TRUE(std::any_of(copied.begin(), copied.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Azienda_3\tTre\teseguita\t"));
    }));
    // Its default button closes it; the folder of its file can be opened.
    auto* close = report->findChild<QPushButton*>(QStringLiteral("cmdChiudiRiepilogo"));
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->isDefault());
    EXPECT_EQ(report->findChild<QPushButton*>(QStringLiteral("cmdApriCartella"))->isEnabled(),
              !window.reportFile.isEmpty());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(report, &escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(!window.reportDialog() || !window.reportDialog()->isVisible());
}

// The strip under the controls says why nothing happened, and a new attempt
// starts from a clean strip.
TEST_F(WindowTest, TheStripSaysWhyNothingHappened) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    {
        // A day outside the new year: the run button is disabled, and says why.
        clock::set(QDateTime(QDate(archive::newYear().toInt() + 1, 1, 2), QTime(9, 0)));
        FrmRiapri window;
        EXPECT_FALSE(window.widget(Control::cmd)->isEnabled());
        EXPECT_EQ(window.widget(Control::cmd)->toolTip(), outsideTheYear());
        EXPECT_EQ(window.timesLabel()->text(), outsideTheYear());
        EXPECT_TRUE(outsideTheYear().contains(archive::newYear()));
        clock::set(QDateTime(QDate(archive::newYear().toInt(), 6, 1), QTime(9, 0)));
    }
    FrmRiapri window;
    window.show();
    EXPECT_TRUE(window.widget(Control::cmd)->toolTip().isEmpty());
    // A run that ends; then one declined at its confirmation.
    MessageBoxes::setNextAnswers({}, true);
    window.cmd_Click();
    ASSERT_TRUE(window.timesLabel()->text().endsWith(QStringLiteral(" - terminato")));
    MessageBoxes::clear();
    MessageBoxes::setNextAnswers({MsgAnswer::No});
    window.cmd_Click();
    EXPECT_EQ(window.timesLabel()->text(),
              QStringLiteral("Annullato: nessun archivio modificato."));
    EXPECT_EQ(window.runBar()->value(), 0);
    EXPECT_EQ(window.runBar()->text(), QStringLiteral("Aziende"));
}

// After a run, "Verifica riapertura..." checks it and shows the result as a table.
TEST_F(WindowTest, VerificationShowsItsResultAsATable) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    FrmRiapri window;
    window.show();
    MessageBoxes::setNextAnswers({}, true);
    window.cmd_Click();
    ASSERT_TRUE(window.failures.empty());
    QMenu* menu = window.operationsButton()->menu();
    emit menu->aboutToShow();
    QAction* verify = menu->actions().at(3);
    ASSERT_EQ(verify->text(), QStringLiteral("Verifica riapertura..."));
    verify->trigger();
    QDialog* report = window.reportDialog();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->windowTitle(), QStringLiteral("Verifica riapertura"));
    auto* table = report->findChild<QTreeWidget*>(QStringLiteral("tblRiepilogo"));
    ASSERT_TRUE(table);
    ASSERT_GT(table->topLevelItemCount(), 3);
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = table->topLevelItem(i);
        EXPECT_NE(row->text(2), QStringLiteral("anomalie")) << row->text(1).toStdString();
    }
    EXPECT_TRUE(report->findChild<QPushButton*>(QStringLiteral("cmdApriCartella"))->isEnabled());
    EXPECT_TRUE(window.runBar()->text().startsWith(QStringLiteral("Verifica riapertura: ")));
}

TEST_F(WindowTest, TooLittleSpaceIsRefusedBeforeTheConfirmation) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    setFreeSpaceProbe([](const QString&) { return qint64(4096); });
    FrmRiapri window;
    window.show();
    MessageBoxes::setNextAnswers({}, true);
    window.findChild<QPushButton*>(QStringLiteral("cmd"))->click();
    setFreeSpaceProbe({});
    const auto& shown = MessageBoxes::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Spazio su disco insufficiente")));
    EXPECT_FALSE(QFileInfo::exists(TempPrefix::host(archive::tmpFolder(test::kDataRoot))));
    EXPECT_FALSE(window.reportDialog());
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("cmd"))->isEnabled());
}

TEST_F(WindowTest, TitleBarCloseRunsTheUnloadStepsWithoutMessages) {
    FrmRiapri window;
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(MessageBoxes::shown().empty());
}

TEST_F(WindowTest, OperationsMenuOffersCompaniesWithBothYears) {
    test::writeInstallation({{1, QStringLiteral("Uno")}, {3, QStringLiteral("Tre")}});
    // Company 3 has its new year, company 1 has not.
    TempPrefix::mkpath(archive::newYearFolder(test::kDataRoot, 3));
    QFile::copy(TempPrefix::host(archive::oldYearDatabase(test::kDataRoot, 3)),
                TempPrefix::host(archive::newYearFolder(test::kDataRoot, 3)) +
                    QStringLiteral("/dati.mdb"));
    // Without the old year's movements: an open item already there is not carried again.
    test::execSql(
        archive::yearDatabase(test::kDataRoot, archive::companyKey(3), archive::newYear()),
        QStringLiteral("DELETE FROM MOV_CONT"));
    FrmRiapri window;
    QMenu* menu = window.operationsButton()->menu();
    emit menu->aboutToShow();
    const QList<QAction*> all = menu->actions();
    // The two operations, a separator, the verification and the restore of a safety copy.
    ASSERT_EQ(all.size(), 5);
    EXPECT_TRUE(all[2]->isSeparator());
    EXPECT_EQ(all[3]->text(), QStringLiteral("Verifica riapertura..."));
    EXPECT_EQ(all[4]->text(), QStringLiteral("Ripristina copia di salvataggio..."));
    const QList<QAction*> operations = all.mid(0, 2);
    for (QAction* op : operations) {
        const QList<QAction*> companies = op->menu()->actions();
        ASSERT_EQ(companies.size(), 1);
        // The folder and the company's name.
        EXPECT_EQ(companies[0]->text(), QStringLiteral("Azienda_3 - Tre"));
    }
    // Carry the open items of company 3 forward, answering the confirmation.
    MessageBoxes::setNextAnswers({}, true);
    operations[1]->menu()->actions()[0]->trigger();
    ASSERT_GE(MessageBoxes::shown().size(), 1u);
    EXPECT_TRUE(MessageBoxes::shown()[0].text.contains(QStringLiteral("Azienda_3")));
    EXPECT_EQ(window.caption(Control::lblArt),
              QStringLiteral("RIPRISTINO MOVIMENTO CONTABILI COMPLETATI..."));
    EXPECT_TRUE(
        window.findChild<QCheckBox*>(QStringLiteral("chkCreazioneMovimContabili"))->isChecked());
}

// Both year databases of company n below a data root, the new year without
// the old year's movements (an open item already there is not carried again).
void writeBothYears(const QString& root, int n) {
    test::writeCompany(root, {n, QStringLiteral("Azienda %1").arg(n)});
    TempPrefix::mkpath(archive::newYearFolder(root, n));
    QFile::copy(TempPrefix::host(archive::oldYearDatabase(root, n)),
                TempPrefix::host(archive::newYearFolder(root, n)) + QStringLiteral("/dati.mdb"));
    test::execSql(archive::yearDatabase(root, archive::companyKey(n), archive::newYear()),
                  QStringLiteral("DELETE FROM MOV_CONT"));
}

QStringList offeredCompanies(FrmRiapri& window) {
    QMenu* menu = window.operationsButton()->menu();
    emit menu->aboutToShow();
    QStringList offered;
    for (QAction* a : menu->actions().front()->menu()->actions())
        offered << a->text();
    return offered;
}

TEST_F(WindowTest, BeforeAnyRunTheOperationsFollowTheCurrentSourceChoice) {
    const QString server = QStringLiteral("D:\\archivi\\");
    test::writeSystemDatabase(server);
    TempPrefix::mkpath(archive::kProgramFiles86);
    writeBothYears(test::kDataRoot, 3);
    writeBothYears(server, 5);
    FrmRiapri window;
    EXPECT_EQ(offeredCompanies(window), QStringList{QStringLiteral("Azienda_3 - Azienda 3")});

    window.findChild<QComboBox*>(QStringLiteral("cmbSorgente"))->setCurrentIndex(1);
    EXPECT_EQ(offeredCompanies(window), QStringList{QStringLiteral("Azienda_5 - Azienda 5")});

    // The operation itself works on the root of the choice it was started with.
    MessageBoxes::setNextAnswers({}, true);
    window.startOperation(int(Operation::CarryForward), 5);
    EXPECT_EQ(window.DataRoot, server);
    EXPECT_TRUE(window.failures.empty());
    EXPECT_EQ(window.value(Control::chkCreazioneMovimContabili), 1);
}

TEST_F(WindowTest, CloseAskedDuringTheRunClosesTheWindowWhenTheRunEnds) {
    // Company 1 has no movement: its stock restoration asks the window to close.
    test::writeInstallation({{1, QStringLiteral("Uno"), 0}, {2, QStringLiteral("Due")}});
    FrmRiapri window;
    window.show();
    MessageBoxes::setNextAnswers({}, true);
    window.findChild<QPushButton*>(QStringLiteral("cmd"))->click();
    QStringList texts;
    for (const auto& b : MessageBoxes::shown())
        texts << b.text;
    // The run went on to the next company and to its end before the window closed.
    EXPECT_TRUE(texts.contains(QStringLiteral("Nessun Movimento trovato!")));
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Riapertura nuovo esercizio per L'azienda: Due eseguita")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.QWidget::isVisible());
}

// Contrast ratio of a picture of one line of text: its most frequent colour
// (the background) against the pixel farthest from it in luminance.
double contrast(const QImage& picture) {
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    const double b = luminance(background);
    double farthest = b;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (std::abs(luminance(it.key()) - b) > std::abs(farthest - b))
            farthest = luminance(it.key());
    return (std::max(b, farthest) + 0.05) / (std::min(b, farthest) + 0.05);
}

TEST_F(WindowTest, CaptionsFitTheirBoxesAndTheSourceListIsReadable) {
    FrmRiapri window;
    window.show();
    // "Lavorazione Azienda:" ends before the box beside it.
    auto* label4 = window.findChild<QLabel*>(QStringLiteral("Label4"));
    auto* box = window.findChild<QLabel*>(QStringLiteral("lblAzienda"));
    EXPECT_LT(label4->x() + QFontMetrics(label4->font()).horizontalAdvance(label4->text()),
              box->x());
    for (QLabel* l : window.findChildren<QLabel*>()) {
        if (l->text().isEmpty() || l->wordWrap() || l->text().contains(u'\n'))
            continue;
        EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width())
            << l->objectName().toStdString();
    }
    // Every item of the open data-source list, the current one included (WCAG AA: 4.5).
    auto* cmb = window.findChild<QComboBox*>(QStringLiteral("cmbSorgente"));
    cmb->showPopup();
    QCoreApplication::processEvents();
    QAbstractItemView* view = cmb->view();
    const QImage picture = view->viewport()->grab().toImage();
    for (int row = 0; row < cmb->count(); ++row) {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        EXPECT_GE(contrast(picture.copy(r)), 4.5) << cmb->itemText(row).toStdString();
    }
    cmb->hidePopup();
}

TEST_F(WindowTest, EventListFollowsTheLastLineUnlessScrolledUp) {
    FrmRiapri window;
    window.show();
    auto* list = window.findChild<EventList*>(QStringLiteral("lstEventi"));
    QScrollBar* bar = list->verticalScrollBar();
    int line = 0;
    const auto lines = [&](int n) {
        for (int i = 0; i < n; ++i)
            window.setCaption(Control::lblArt, QStringLiteral("riga %1").arg(++line));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    lines(200);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled up to read: new lines leave the view where it is.
    bar->setValue(10);
    lines(50);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(list->count(), 250);
    // Back at the end: it follows again.
    bar->setValue(bar->maximum());
    lines(50);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(list->count(), 300);
}

// A paint that meets a wider line queues a range update; when it runs before
// the update of lines added meanwhile, it raised the maximum under a list at
// its end, which then took itself for scrolled up and stopped following.
TEST_F(WindowTest, EventListFollowsWhenAPaintWidensItBetweenLines) {
    QStringList lines;
    EventList list(lines);
    list.resize(320, 160);
    list.show();
    QScrollBar* bar = list.verticalScrollBar();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    for (int i = 0; i < 100; ++i)
        lines << QStringLiteral("riga %1").arg(i);
    list.linesAdded();
    settle();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), bar->maximum());
    for (int round = 0; round < 3; ++round) {
        // The lines in view are measured anew, as after a change of font, and
        // a wide one is among them.
        lines[lines.size() - 2] = QString(200 + 50 * round, u'W');
        list.setFont(QFont(list.font().family(), list.font().pointSize() + 1));
        list.viewport()->repaint();
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral("altra riga %1").arg(i);
        list.linesAdded();
        settle();
        EXPECT_EQ(bar->value(), bar->maximum()) << "round " << round;
    }
}

TEST_F(WindowTest, EventListLineCanBePickedAndCopied) {
    FrmRiapri window;
    window.show();
    auto* list = window.findChild<EventList*>(QStringLiteral("lstEventi"));
    for (int i = 1; i <= 100; ++i)
        window.setCaption(Control::lblArt, QStringLiteral("riga %1").arg(i));
    const QString wide = QStringLiteral("riga larga ") + QString(300, u'x');
    window.setCaption(Control::lblArt, wide);
    QCoreApplication::processEvents();
    QWidget* view = list->viewport();
    view->repaint();
    QCoreApplication::processEvents();
    // The wide line is in view at the end: the horizontal bar reaches it.
    EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);

    // The bottom line is the last; a click picks the line under it.
    const int height = QFontMetrics(list->font()).height();
    EXPECT_EQ(list->rowAt(QPoint(5, view->height() - 1)), 100);
    const QPoint above(5, view->height() - 1 - 3 * height);
    ASSERT_EQ(list->rowAt(above), 97);
    const auto press = [&](QPoint at) {
        QMouseEvent e(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    };
    const auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, k, m);
        QApplication::sendEvent(list, &e);
    };
    // The line cut at the top is picked where it is: the view stays at the end.
    const int end = list->verticalScrollBar()->value();
    ASSERT_GT(view->height() % height, 0);
    const int cut = list->rowAt(QPoint(5, 0));
    EXPECT_EQ(cut, end - 1);
    press(QPoint(5, 0));
    EXPECT_EQ(list->currentRow(), cut);
    EXPECT_EQ(list->verticalScrollBar()->value(), end);

    press(above);
    EXPECT_EQ(list->currentRow(), 97);
    // A screen reader sees the lines as the items of a list.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->role(), QAccessible::List);
    EXPECT_EQ(reader->childCount(), 101);
    QAccessibleInterface* item = reader->child(97);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(reader->child(97), item);
    EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("riga 98"));
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    EXPECT_TRUE(item->state().selected);
    EXPECT_FALSE(item->state().invisible);
    EXPECT_EQ(reader->indexOfChild(item), 97);
    EXPECT_EQ(reader->childAt(item->rect().center().x(), item->rect().center().y()), item);
    EXPECT_EQ(item->parent(), reader);
    EXPECT_TRUE(reader->child(0)->state().invisible);
    EXPECT_EQ(reader->child(101), nullptr);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("riga 98"));
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), wide);
    // With a modifier the key is the scroll area's own, not a move of the line picked.
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(list->currentRow(), 100);

    // Home shows the first line, and new lines leave the view there.
    key(Qt::Key_Home);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(list->rowAt(QPoint(5, 0)), 0);
    window.setCaption(Control::lblArt, QStringLiteral("riga nuova"));
    EXPECT_EQ(list->count(), 102);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    // End follows the last line again; a click below every line picks none.
    key(Qt::Key_End);
    window.setCaption(Control::lblArt, QStringLiteral("riga ultima"));
    QCoreApplication::processEvents();
    EXPECT_EQ(list->rowAt(QPoint(5, view->height() - 1)), 102);
    EXPECT_EQ(list->line(102), QStringLiteral("riga ultima"));
    EXPECT_EQ(list->line(103), QString());
}

TEST_F(WindowTest, CloseAskedFromTheTitleBarDuringTheRunIsAcknowledgedAtOnce) {
    test::writeInstallation({{1, QStringLiteral("Uno")}, {2, QStringLiteral("Due")}});
    FrmRiapri window;
    window.show();
    MessageBoxes::setNextAnswers({}, true);
    bool asked = false;
    bool noticeShown = false;
    QString notice;
    // The title bar's close arrives while the run takes its events.
    QTimer::singleShot(0, &window, [&] {
        asked = window.busy();
        window.close();
        auto* label = window.findChild<QLabel*>(QStringLiteral("lblChiusura"));
        noticeShown = label && label->isVisible();
        notice = label ? label->text() : QString();
    });
    window.findChild<QPushButton*>(QStringLiteral("cmd"))->click();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(noticeShown);
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Chiusura richiesta"))) << notice.toStdString();
    // The run went to its end; the log has no line of the notice.
    EXPECT_FALSE(window.items().join(u'\n').contains(QStringLiteral("chiusura richiesta")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.QWidget::isVisible());
}

TEST_F(WindowTest, CloseButtonAfterARunLeavesTheLogCompleteOnDisk) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    FrmRiapri window;
    window.show();
    MessageBoxes::setNextAnswers({}, true);
    window.findChild<QPushButton*>(QStringLiteral("cmd"))->click();
    window.findChild<QPushButton*>(QStringLiteral("cmdChiudi"))->click();
    EXPECT_FALSE(window.LogFile);
    EXPECT_FALSE(window.QWidget::isVisible());
    EXPECT_EQ(window.exitCode(), 0);
    const QByteArray log = TempPrefix::readFile(archive::logFile());
    EXPECT_EQ(log.count("\r\n"), window.items().size());
    EXPECT_TRUE(log.endsWith("\"riapertura archivi conclusa con successo!\"\r\n"));
}

} // namespace

TEST_F(WindowTest, RestoreDialogListsTheSafetyCopiesAndWantsAChoice) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    TempPrefix::writeFile(test::kDataRoot + QStringLiteral("Copia_dati_01012024\\a.txt"), "12345");
    TempPrefix::writeFile(test::kDataRoot + QStringLiteral("Copia_dati_01012024_2\\a.txt"), "1");
    TempPrefix::writeFile(test::kDataRoot + QStringLiteral("Copia_dati_xx\\a.txt"), "1");
    FrmRiapri window;
    const Installation installation = operationInstallation(window);
    const std::vector<SafetyCopy> copies = installation.safetyCopies();
    ASSERT_EQ(copies.size(), 2u);
    QDialog* dialog = window.safetyCopyDialog(installation, copies);
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("lstCopie"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QStringList names;
    for (int i = 0; i < 2; ++i)
        names << list->topLevelItem(i)->text(0);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Copia_dati_01012024"),
                                  QStringLiteral("Copia_dati_01012024_2")}));
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // The newest copy, first in the list, comes chosen; without a choice Ok waits.
    EXPECT_EQ(list->topLevelItem(0)->text(0), copies[0].name);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0], list->topLevelItem(0));
    EXPECT_TRUE(ok->isEnabled());
    list->clearSelection();
    EXPECT_FALSE(ok->isEnabled());
    delete dialog;
}

TEST_F(WindowTest, RestoreDialogSaysWhetherEachCopyChecksOut) {
    test::writeInstallation({{1, QStringLiteral("Uno")}});
    const QString root = test::kDataRoot;
    const QString whole = root + QStringLiteral("Copia_dati_01012024");
    const QString grown = root + QStringLiteral("Copia_dati_02012024");
    const QString older = root + QStringLiteral("Copia_dati_03012024");
    for (const QString& copy : {whole, grown, older}) {
        TempPrefix::writeFile(copy + QStringLiteral("\\a.txt"), "12345");
        if (copy != older)
            manifest::write(TempPrefix::host(copy).toStdString());
    }
    TempPrefix::writeFile(grown + QStringLiteral("\\b.txt"), "added");
    FrmRiapri window;
    const Installation installation = operationInstallation(window);
    const std::vector<SafetyCopy> copies = installation.safetyCopies();
    QDialog* dialog = window.safetyCopyDialog(installation, copies);
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("lstCopie"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("Verifica"));
    QHash<QString, QString> shown;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        shown.insert(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(3));
    EXPECT_EQ(shown.value(QStringLiteral("Copia_dati_01012024")),
              QStringLiteral("integra (verifica rapida)"));
    EXPECT_EQ(shown.value(QStringLiteral("Copia_dati_02012024")),
              QStringLiteral("NON INTEGRA (1 aggiunti)"));
    EXPECT_EQ(shown.value(QStringLiteral("Copia_dati_03012024")),
              QStringLiteral("non verificabile (senza elenco di controllo)"));
    // The list says how far its check goes.
    bool told = false;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        told = told || label->text().contains(QStringLiteral("il ripristino confronta anche"));
    EXPECT_TRUE(told);
    delete dialog;
}
