#include "EventList.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <limits>

namespace riapertura {

namespace {
constexpr int kMargin = 3; // between the frame and the text, as a list's items have
} // namespace

EventList::EventList(const QStringList& lines, QWidget* parent)
    : QAbstractScrollArea(parent), lines_(lines) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("LOG Eventi"));
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    linesAdded();
}

QString EventList::line(int row) const {
    return row >= 0 && row < shown_ ? lines_[row] : QString();
}

int EventList::lineHeight() const {
    return std::max(1, fontMetrics().height());
}

int EventList::rowsInView() const {
    return std::max(1, viewport()->height() / lineHeight());
}

int EventList::topOffset() const {
    const QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() == 0 || bar->value() < bar->maximum())
        return 0;
    return viewport()->height() - rowsInView() * lineHeight();
}

int EventList::rowAt(QPoint point) const {
    const int y = point.y() - topOffset() + lineHeight();
    if (y < 0)
        return -1;
    const int row = verticalScrollBar()->value() + y / lineHeight() - 1;
    return row >= 0 && row < shown_ ? row : -1;
}

void EventList::setCurrentRow(int row) {
    current_ = row >= 0 && row < shown_ ? row : -1;
    if (current_ >= 0) {
        QScrollBar* bar = verticalScrollBar();
        // At the end the line cut at the top is in view too.
        const int firstInView = bar->value() - (topOffset() > 0 ? 1 : 0);
        if (current_ < firstInView)
            bar->setValue(current_);
        else if (current_ >= bar->value() + rowsInView())
            bar->setValue(current_ - rowsInView() + 1);
    }
    viewport()->update();
}

void EventList::linesAdded() {
    const int before = shown_;
    shown_ = int(std::min<qsizetype>(lines_.size(), std::numeric_limits<int>::max()));
    if (shown_ == before || rangesPending_)
        return;
    // A new range makes the scroll area lay itself out again: once per pass of
    // the event loop, not once per line.
    rangesPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rangesPending_ = false;
            updateRangesFollowing();
            viewport()->update();
        },
        Qt::QueuedConnection);
}

void EventList::updateRangesFollowing() {
    const QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    updateRanges();
    if (following)
        scrollToBottom();
}

void EventList::scrollToBottom() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void EventList::updateRanges() {
    const int rows = rowsInView();
    QScrollBar* v = verticalScrollBar();
    v->setPageStep(rows);
    v->setRange(0, std::max(0, shown_ - rows));
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    h->setPageStep(width);
    h->setSingleStep(fontMetrics().averageCharWidth());
    h->setRange(0, std::max(0, widest_ + 2 * kMargin - width));
}

void EventList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int height = lineHeight();
    const int top = verticalScrollBar()->value();
    const int offset = topOffset();
    const int first = std::max(0, top + (event->rect().top() - offset + height) / height - 1);
    const int last = std::min(shown_ - 1, top + (event->rect().bottom() - offset) / height);
    const int x = kMargin - horizontalScrollBar()->value();
    const int width = viewport()->width();
    const QFontMetrics metrics = fontMetrics();
    int widest = widest_;
    for (int row = first; row <= last; ++row) {
        const QRect box(0, offset + (row - top) * height, width, height);
        const bool current = row == current_;
        if (current)
            painter.fillRect(box, palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(current ? QPalette::HighlightedText : QPalette::Text));
        const QString& text = lines_[row];
        painter.drawText(box.adjusted(x, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // A wider line came into view: the horizontal bar grows once control is back
    // in the event loop, not while painting.
    if (widest > widest_) {
        widest_ = widest;
        QMetaObject::invokeMethod(this, &EventList::updateRanges, Qt::QueuedConnection);
    }
}

void EventList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRangesFollowing();
}

void EventList::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        widest_ = 0;
        updateRangesFollowing();
        viewport()->update();
    }
}

void EventList::scrollContentsBy(int, int) {
    viewport()->update();
}

void EventList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setCurrentRow(rowAt(event->position().toPoint()));
    event->accept();
}

void EventList::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier;
    const int key = event->key();
    if (event == QKeySequence::Copy && current_ >= 0) {
        QApplication::clipboard()->setText(lines_[current_]);
    } else if (plain && (key == Qt::Key_Up || key == Qt::Key_Down) && shown_ > 0) {
        // The first press picks the top line in view; the next ones move from it.
        const int step = key == Qt::Key_Up ? -1 : 1;
        const int row = current_ >= 0 ? current_ + step : verticalScrollBar()->value();
        setCurrentRow(std::clamp(row, 0, shown_ - 1));
    } else if (event == QKeySequence::MoveToStartOfDocument || (plain && key == Qt::Key_Home)) {
        verticalScrollBar()->setValue(0);
    } else if (event == QKeySequence::MoveToEndOfDocument || (plain && key == Qt::Key_End)) {
        scrollToBottom();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace riapertura
