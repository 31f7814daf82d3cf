/*
 * Builds the bar as a bare widget of fixed height that paints itself: auto-fill draws the
 * background in the palette's Window colour.
 */
#include "kivo_customerapp/components/separator.h"

#include <QPalette>
#include <QWidget>

QWidget *Separator::build(const BuildContext &, QWidget *parent) const
{
    auto *bar = new QWidget(parent);
    bar->setFixedHeight(height);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(color));
    bar->setPalette(palette);
    bar->setAutoFillBackground(true);
    return bar;
}
