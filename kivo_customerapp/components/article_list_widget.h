#pragma once

#include "rivezivav_common/entities/basket_article.h"

#include <vector>

class QWidget;
struct BuildContext;

// Basket lines in the given order, with light bars between them; menus bring
// their own dark bars. Inside a box every line is inset one level.
struct ArticleListWidget
{
    static constexpr int levelInset = 24;

    std::vector<BasketArticle> basketArticles;
    bool indented = false;

    QWidget *build(const BuildContext &context, QWidget *parent) const;
    bool operator==(const ArticleListWidget &) const = default;
};
