/*
 * Builds a dialog that shows a ReportTable: a heading label, a tree with one top item per row and
 * its detail lines as children, the notes, and Close, Copy and Open folder buttons. The dialog is
 * not modal and deletes itself when closed, so the returned pointer is good only while it stays
 * open; it is returned unshown. Copy puts on the clipboard the table's tab-separated text,
 * computed once when the dialog is built. The window's width follows the column widths, within
 * fixed bounds.
 */
#include "ReportWindow.h"

#include "base/WinPath.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace riapertura {

namespace {

// NotDone, and any value outside the four states, gets the critical icon.
QIcon stateIcon(const QStyle* style, ReportTable::State state) {
    switch (state) {
    case ReportTable::State::Ok:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case ReportTable::State::Errors:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case ReportTable::State::NotApplicable:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case ReportTable::State::NotDone:
        break;
    }
    return style->standardIcon(QStyle::SP_MessageBoxCritical);
}

// A colour for the result cell's text, one per state; NotDone, and any value outside the four
// states, falls through to the last.
QColor stateColour(ReportTable::State state) {
    switch (state) {
    case ReportTable::State::Ok:
        return QColor(0x1b, 0x7f, 0x2a);
    case ReportTable::State::Errors:
        return QColor(0xa8, 0x5c, 0x00);
    case ReportTable::State::NotApplicable:
        return QColor(0x55, 0x55, 0x55);
    case ReportTable::State::NotDone:
        break;
    }
    return QColor(0xb0, 0x1c, 0x1c);
}

} // namespace

QDialog* reportWindow(QWidget* parent, const ReportTable& table) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("dlgRiepilogo"));
    dialog->setWindowTitle(table.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(table.heading, dialog);
    heading->setObjectName(QStringLiteral("lblRiepilogo"));
    heading->setWordWrap(true);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(heading);

    auto* tree = new QTreeWidget(dialog);
    tree->setObjectName(QStringLiteral("tblRiepilogo"));
    tree->setHeaderLabels(table.columns);
    tree->setAlternatingRowColors(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const ReportTable::Row& row : table.rows) {
        auto* item = new QTreeWidgetItem(tree, row.cells);
        // Counts read best aligned on their digits.
        for (int c = table.resultColumn + 1; table.countsAfter && c < row.cells.size(); ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        // A resultColumn below zero or past the row's cells leaves the row without icon or colour.
        if (table.resultColumn >= 0 && table.resultColumn < row.cells.size()) {
            item->setIcon(table.resultColumn, stateIcon(dialog->style(), row.state));
            item->setForeground(table.resultColumn, stateColour(row.state));
        }
        for (const QString& detail : row.details) {
            // Each detail is a child spanning every column, so a long line is not cut to the first
            // column's width.
            auto* child = new QTreeWidgetItem(item);
            child->setText(0, detail);
            child->setFirstColumnSpanned(true);
        }
        // A row that did not end well shows why at once.
        item->setExpanded(row.state == ReportTable::State::Errors ||
                          row.state == ReportTable::State::NotDone);
    }
    // Sized after every row is in, so each width follows the longest cell; details span the
    // columns and do not widen them.
    for (int c = 0; c < table.columns.size(); ++c)
        tree->resizeColumnToContents(c);
    layout->addWidget(tree);

    if (!table.notes.isEmpty()) {
        auto* notes = new QLabel(table.notes.join(u'\n'), dialog);
        notes->setObjectName(QStringLiteral("lblNote"));
        notes->setWordWrap(true);
        notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(notes);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("cmdChiudiRiepilogo"));
    close->setDefault(true);
    close->setAutoDefault(true);
    // Not auto-default, so Enter still reaches Close rather than Copy.
    QPushButton* copy = buttons->addButton(QStringLiteral("&Copia"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("cmdCopia"));
    copy->setAutoDefault(false);
    const QString tsv = tableTsv(table);
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [tsv] { QApplication::clipboard()->setText(tsv); });
    QPushButton* folder =
        buttons->addButton(QStringLiteral("&Apri cartella"), QDialogButtonBox::ActionRole);
    folder->setObjectName(QStringLiteral("cmdApriCartella"));
    folder->setAutoDefault(false);
    folder->setEnabled(!table.file.isEmpty());
    // Converted once; the button opens the folder that holds the file, not the file, and stays
    // disabled when nothing was saved.
    const QString host = table.file.isEmpty() ? QString() : winpath::toHost(table.file);
    QObject::connect(folder, &QPushButton::clicked, dialog, [host] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(host).absolutePath()));
    });
    // Escape rejects the button box, which closes the dialog and so deletes it.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);

    int width = 0;
    for (int c = 0; c < table.columns.size(); ++c)
        width += tree->columnWidth(c);
    // The columns' sum plus a margin, kept between 520 and 1100 pixels: columns totalling 700 give
    // 760, and 1200 give 1100.
    dialog->resize(std::clamp(width + 60, 520, 1100), 380);
    // Focus starts on Close, so the first key press acts on it rather than on the tree.
    close->setFocus();
    return dialog;
}

} // namespace riapertura
