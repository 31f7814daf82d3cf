#pragma once

#include "rivezivav_common/entities/basket_article.h"

class QWidget;
struct BuildContext;

// A menu: its header line, a dark bar, then its slots inset one level.
struct MenuWidget
{
    BasketArticle basketArticle; // its menuSlots is not empty
    bool trailingSeparator = false;

    QWidget *build(const BuildContext &context, QWidget *parent) const;
    bool operator==(const MenuWidget &) const = default;
};
