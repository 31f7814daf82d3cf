#pragma once

#include "rivezivav_common/entities/basket_article.h"
#include "rivezivav_common/entities/basket_box.h"

#include <vector>

// A box: its name and sum, then its articles inset between two dark bars.
struct BoxWidget
{
    rivezivav_common::Box box;
    double sum = 0.0;
    std::vector<rivezivav_common::BasketArticle> basketArticles; // in display order

    bool operator==(const BoxWidget &) const = default;
};
