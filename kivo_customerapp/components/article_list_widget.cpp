/*
 * Builds the widget for a list of basket lines by passing linesOf()'s result to BasketLinesView.
 */
#include "kivo_customerapp/components/article_list_widget.h"

#include "kivo_customerapp/components/basket_lines.h"
#include "kivo_customerapp/components/basket_lines_view.h"

QWidget *ArticleListWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}
