#pragma once

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QAbstractScrollArea;
class QScrollBar;

// A thin bar over the right edge of a scroll area's viewport that shows which
// part of a long list is in view. It has no buttons (a customer cannot use
// them), takes no width from the list, and lets every press and touch through
// to the list beneath. It shows only while the list is taller than its view.
// The area's own vertical scroll bar stays hidden and serves as the model.
class ScrollIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int thickness = 4;
    static constexpr int edgeMargin = 3;   // from the viewport's right edge, top and bottom
    static constexpr int minimumLength = 32;
    static constexpr QRgb color = 0x806C768A; // the secondary text colour at half strength

    explicit ScrollIndicator(QAbstractScrollArea *area);

    // Where the bar is painted, in the indicator's own coordinates.
    QRectF handleRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _place();
    void _update();

    QPointer<QAbstractScrollArea> m_area;
    // Watched apart from the area: while the area is being destroyed its
    // viewport still reports events, and the area is no scroll area then.
    QPointer<QWidget> m_viewport;
    QPointer<QScrollBar> m_bar;
};
