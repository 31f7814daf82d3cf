#pragma once

#include "rivezivav_common/entities/basket_article.h"

#include <vector>

// Basket lines in the given order, with light bars between them; menus bring
// their own dark bars. Inside a box every line is inset one level.
struct ArticleListWidget
{
    static constexpr int levelInset = 24;

    std::vector<rivezivav_common::BasketArticle> basketArticles;
    bool indented = false;

    bool operator==(const ArticleListWidget &) const = default;
};
