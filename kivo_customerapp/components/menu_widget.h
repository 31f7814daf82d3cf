#pragma once

#include "rivezivav_common/entities/basket_article.h"

// A menu: its header line, a dark bar, then its slots inset one level.
struct MenuWidget
{
    rivezivav_common::BasketArticle basketArticle; // its menuSlots is not empty
    bool trailingSeparator = false;

    bool operator==(const MenuWidget &) const = default;
};
