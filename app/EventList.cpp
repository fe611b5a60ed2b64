/*
 * Shows a list of text lines in a scroll area that paints the rows itself instead of holding an
 * item per line. shown_ is how many lines are painted; linesAdded recounts them and schedules new
 * scroll ranges once per pass of the event loop. The vertical bar counts rows, the horizontal bar
 * counts pixels of the widest line painted so far. following_ keeps the view at the end when it
 * was there as lines arrive. For screen readers, a factory installed once gives the list an
 * interface whose rows are list items, made on demand and kept by row.
 */
#include "EventList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <limits>

namespace riapertura {

namespace {

constexpr int kMargin = 3; // between the frame and the text, as a list's items have

// One line as a screen reader sees it: an item of the list, read from the form's lines.
class LineAccessible : public QAccessibleInterface {
public:
    // list_ is a QPointer, so it turns null once the list is destroyed; every method checks it
    // before use.
    LineAccessible(EventList* list, int row) : list_(list), row_(row) {}
    bool isValid() const override { return list_ && row_ < list_->count(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(list_);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && list_ ? list_->line(row_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!list_)
            return {};
        // A row scrolled out of view has a null rectangle and reports an empty one; otherwise the
        // rectangle is mapped to screen coordinates.
        const QRect box = list_->rowRect(row_);
        return box.isNull() ? QRect()
                            : QRect(list_->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        s.selected = list_ && list_->currentRow() == row_;
        s.invisible = !list_ || list_->rowRect(row_).isNull();
        return s;
    }
    int row() const { return row_; }
    const EventList* list() const { return list_; }

private:
    QPointer<EventList> list_;
    int row_;
};

// The list as a screen reader sees it: its lines as items, made when asked for.
class EventListAccessible : public QAccessibleWidget {
public:
    explicit EventListAccessible(EventList* list) : QAccessibleWidget(list, QAccessible::List) {}
    // The row interfaces were registered with QAccessible, so they are removed through it by id.
    ~EventListAccessible() override {
        for (const QAccessible::Id id : std::as_const(lines_))
            QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return list()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= list()->count())
            return nullptr;
        // Each row's interface is made once and kept by row number, so a screen reader gets the
        // same object every time it asks.
        if (const auto known = lines_.constFind(index); known != lines_.cend())
            return QAccessible::accessibleInterface(*known);
        auto* line = new LineAccessible(list(), index);
        lines_.insert(index, QAccessible::registerAccessibleInterface(line));
        return line;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || child->role() != QAccessible::ListItem)
            return -1;
        const auto* line = static_cast<const LineAccessible*>(child);
        return line->list() == list() ? line->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The screen point is mapped into viewport coordinates before rowAt.
        const int row = list()->rowAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return row >= 0 ? child(row) : nullptr;
    }

private:
    EventList* list() const { return static_cast<EventList*>(widget()); }
    mutable QHash<int, QAccessible::Id> lines_;
};

QAccessibleInterface* accessibleEventList(const QString& key, QObject* object) {
    // Qt asks with the class name of each object; only an EventList gets the list interface.
    if (key == QLatin1String(EventList::staticMetaObject.className()) && object)
        return new EventListAccessible(static_cast<EventList*>(object));
    return nullptr;
}

} // namespace

EventList::EventList(const QStringList& lines, QWidget* parent)
    : QAbstractScrollArea(parent), lines_(lines) {
    setFocusPolicy(Qt::StrongFocus);
    // The static is initialised once per program, so the factory is installed once however many
    // lists are made.
    static const bool accessible = (QAccessible::installFactory(accessibleEventList), true);
    Q_UNUSED(accessible);
    setAccessibleName(QStringLiteral("LOG Eventi"));
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    // Counts the initial lines and queues the first range update.
    linesAdded();
}

QString EventList::line(int row) const {
    // Rows past shown_ read as empty.
    return row >= 0 && row < shown_ ? lines_[row] : QString();
}

int EventList::lineHeight() const {
    // At least 1 pixel, so rowsInView, rowAt and paintEvent never divide by zero.
    return std::max(1, fontMetrics().height());
}

int EventList::rowsInView() const {
    return std::max(1, viewport()->height() / lineHeight());
}

// At the end of the list, the rows are aligned to the bottom of the viewport and the spare pixels
// go above them. Example: a 100-pixel viewport with 15-pixel lines holds 6 rows, so the offset is
// 10 and the row above the first is partly cut at the top. Elsewhere the rows start at 0.
int EventList::topOffset() const {
    const QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() == 0 || bar->value() < bar->maximum())
        return 0;
    return viewport()->height() - rowsInView() * lineHeight();
}

QRect EventList::rowRect(int row) const {
    const int height = lineHeight();
    const int y = topOffset() + (row - verticalScrollBar()->value()) * height;
    // Null for rows outside the list or wholly outside the viewport, which is what marks a row as
    // out of view.
    if (row < 0 || row >= shown_ || y + height <= 0 || y >= viewport()->height())
        return {};
    return {0, y, viewport()->width(), height};
}

int EventList::rowAt(QPoint point) const {
    // One line height is added before dividing and one row subtracted after, so a point in the cut
    // row above the offset still maps to it. Example with offset 10 and height 15: y 3 gives 8,
    // row value−1; y 12 gives 17, row value.
    const int y = point.y() - topOffset() + lineHeight();
    if (y < 0)
        return -1;
    const int row = verticalScrollBar()->value() + y / lineHeight() - 1;
    return row >= 0 && row < shown_ ? row : -1;
}

void EventList::setCurrentRow(int row) {
    // Any row outside the shown lines clears the choice to -1.
    current_ = row >= 0 && row < shown_ ? row : -1;
    if (current_ >= 0) {
        QScrollBar* bar = verticalScrollBar();
        // At the end the line cut at the top is in view too.
        const int firstInView = bar->value() - (topOffset() > 0 ? 1 : 0);
        if (current_ < firstInView)
            bar->setValue(current_);
        else if (current_ >= bar->value() + rowsInView())
            bar->setValue(current_ - rowsInView() + 1);
        // Screen readers are told the chosen row took focus, by its index as a child.
        if (QAccessible::isActive()) {
            QAccessibleEvent picked(this, QAccessible::Focus);
            picked.setChild(current_);
            QAccessible::updateAccessibility(&picked);
        }
    }
    viewport()->update();
}

void EventList::linesAdded() {
    const int before = shown_;
    // Capped at the largest int, since rows and scroll values are ints.
    shown_ = int(std::min<qsizetype>(lines_.size(), std::numeric_limits<int>::max()));
    // Nothing is queued when the count is unchanged or an update is already waiting.
    if (shown_ == before || rangesPending_)
        return;
    // A new range makes the scroll area lay itself out again: once per pass of
    // the event loop, not once per line.
    rangesPending_ = true;
    // The list is the context of the queued call, so the call is dropped if the list is destroyed
    // first.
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
    updateRanges();
    // The new maximum is scrolled to only while following, so a reader scrolled up stays where
    // they are.
    if (following_)
        scrollToBottom();
}

void EventList::scrollToBottom() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void EventList::updateRanges() {
    const int rows = rowsInView();
    QScrollBar* v = verticalScrollBar();
    v->setPageStep(rows);
    // The vertical range is in rows: 50 lines with 6 rows in view give 0 to 44.
    v->setRange(0, std::max(0, shown_ - rows));
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    h->setPageStep(width);
    h->setSingleStep(fontMetrics().averageCharWidth());
    // Pixels of the widest line plus both margins beyond the viewport width; 0 while everything
    // fits.
    h->setRange(0, std::max(0, widest_ + 2 * kMargin - width));
}

void EventList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int height = lineHeight();
    const int top = verticalScrollBar()->value();
    const int offset = topOffset();
    // Only rows touching the exposed area are painted, with the same add-a-line-then-subtract-one
    // rounding as rowAt.
    const int first = std::max(0, top + (event->rect().top() - offset + height) / height - 1);
    const int last = std::min(shown_ - 1, top + (event->rect().bottom() - offset) / height);
    // The horizontal bar shifts all text left by its value.
    const int x = kMargin - horizontalScrollBar()->value();
    const QFontMetrics metrics = fontMetrics();
    int widest = widest_;
    for (int row = first; row <= last; ++row) {
        const QRect box = rowRect(row);
        const bool current = row == current_;
        if (current)
            painter.fillRect(box, palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(current ? QPalette::HighlightedText : QPalette::Text));
        const QString& text = lines_[row];
        painter.drawText(box.adjusted(x, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        // Widths are measured only for painted rows, so widest_ grows as wider lines come into
        // view.
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // A wider line came into view: the horizontal bar grows once control is back
    // in the event loop, not while painting.
    if (widest > widest_) {
        widest_ = widest;
        QMetaObject::invokeMethod(this, &EventList::updateRangesFollowing, Qt::QueuedConnection);
    }
}

void EventList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRangesFollowing();
}

void EventList::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Widths measured with the old font no longer hold, so they are forgotten and measured
        // again as rows are painted.
        widest_ = 0;
        updateRangesFollowing();
        viewport()->update();
    }
}

void EventList::scrollContentsBy(int, int dy) {
    // Only a vertical move of the view changes whether it follows: a longer
    // list under a view at its end raises the maximum without moving it.
    if (dy != 0) {
        const QScrollBar* bar = verticalScrollBar();
        // following_ is true again once the view reaches the maximum, and false after any move
        // above it.
        following_ = bar->value() >= bar->maximum();
    }
    // The whole viewport is repainted instead of moving pixels.
    viewport()->update();
}

void EventList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A click below the last line clears the chosen row.
    setCurrentRow(rowAt(event->position().toPoint()));
    event->accept();
}

void EventList::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier;
    const int key = event->key();
    // Only the chosen line is copied, without its line break.
    if (event == QKeySequence::Copy && current_ >= 0) {
        QApplication::clipboard()->setText(lines_[current_]);
    } else if (plain && (key == Qt::Key_Up || key == Qt::Key_Down) && shown_ > 0) {
        // The first press picks the top line in view; the next ones move from it.
        const int step = key == Qt::Key_Up ? -1 : 1;
        const int row = current_ >= 0 ? current_ + step : verticalScrollBar()->value();
        // The clamp keeps Up on the first line and Down on the last.
        setCurrentRow(std::clamp(row, 0, shown_ - 1));
    } else if (event == QKeySequence::MoveToStartOfDocument || (plain && key == Qt::Key_Home)) {
        // Home and End only scroll; the chosen row stays as it was.
        verticalScrollBar()->setValue(0);
    } else if (event == QKeySequence::MoveToEndOfDocument || (plain && key == Qt::Key_End)) {
        scrollToBottom();
    } else {
        // Other keys, such as Page Up and Page Down, go to the scroll area.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace riapertura
