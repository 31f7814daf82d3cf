/*
 * Builds the widgets for an article and for its separate parts, all in the same way: linesOf()
 * turns the element into display lines, and BasketLinesView::create() takes them with the context
 * and parent. An element without lines, such as a deposit of 0, passes an empty list.
 */
#include "kivo_customerapp/components/article_widget.h"

#include "kivo_customerapp/components/basket_lines.h"
#include "kivo_customerapp/components/basket_lines_view.h"

QWidget *ToppingsWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

QWidget *RemovablesWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

QWidget *DepositWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

QWidget *CommentsWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}

QWidget *ArticleWidget::build(const BuildContext &context, QWidget *parent) const
{
    return BasketLinesView::create(linesOf(*this), context, parent);
}
