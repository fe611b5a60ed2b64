#pragma once
// The window's event list. A run writes hundreds of thousands of lines, so the
// list keeps no copy of them and no layout of its own: it reads the form's lines
// and paints only those in view. Adding lines costs the same at the millionth
// line as at the first.

#include <QAbstractScrollArea>
#include <QStringList>

namespace riapertura {

class EventList : public QAbstractScrollArea {
    Q_OBJECT
public:
    // lines only grows and outlives the list.
    explicit EventList(const QStringList& lines, QWidget* parent = nullptr);

    // Lines shown so far, and one of them.
    int count() const { return shown_; }
    QString line(int row) const;
    // Where a row is in the viewport; null when it is out of view.
    QRect rowRect(int row) const;
    // The row under a point of the viewport; -1 where there is none.
    int rowAt(QPoint point) const;
    int currentRow() const { return current_; }
    void setCurrentRow(int row);

    // Takes in the lines added since the last call; the scroll range follows
    // once control is back in the event loop. The list follows its last line
    // unless the user has scrolled up to read.
    void linesAdded();
    void scrollToBottom();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int lineHeight() const;
    int rowsInView() const;
    // Where the first row in view starts: at the end of the list the last line
    // sits on the bottom edge, the one before it cut at the top.
    int topOffset() const;
    void updateRanges();
    // The same, keeping the view on the last line when it follows.
    void updateRangesFollowing();

    const QStringList& lines_;
    int shown_ = 0;
    int current_ = -1;
    bool rangesPending_ = false;
    // The view is at the last line and stays there as lines come: set by each
    // move of the view, never by a change of the range under it.
    bool following_ = true;
    int widest_ = 0; // of the lines painted so far: measuring every line would cost per line
};

} // namespace riapertura
