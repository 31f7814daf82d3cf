#include "kivo_customerapp/shell/halves_widget.h"

#include <QResizeEvent>

HalvesWidget::HalvesWidget(QWidget *parent)
    : QWidget(parent)
{
}

void HalvesWidget::setHalves(QWidget *left, QWidget *right)
{
    m_left = left;
    m_right = right;
    for (QWidget *half : {left, right}) {
        if (half->parentWidget() != this)
            half->setParent(this);
        half->show();
    }
    _layout();
}

void HalvesWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layout();
}

bool HalvesWidget::isPortrait() const
{
    return height() > width();
}

void HalvesWidget::_layout()
{
    // Laid out by hand: a box layout shares an odd pixel out unevenly and
    // lets the halves' size hints pull on the split.
    if (isPortrait()) {
        // On an upright screen side by side would leave each half a narrow
        // strip: the basket goes on top, the panel below it.
        const int half = height() / 2;
        if (m_left)
            m_left->setGeometry(0, 0, width(), half);
        if (m_right)
            m_right->setGeometry(0, half, width(), half);
        return;
    }
    const int half = width() / 2;
    if (m_left)
        m_left->setGeometry(0, 0, half, height());
    if (m_right)
        m_right->setGeometry(half, 0, half, height());
}
