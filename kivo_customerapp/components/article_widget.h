#pragma once

#include "kivo_customerapp/components/label_and_price.h"
#include "rivezivav_common/entities/topping.h"

#include <QString>

#include <cstdint>
#include <vector>

// The added toppings of an article, one secondary line each.
struct ToppingsWidget
{
    std::vector<rivezivav_common::Topping> toppings;

    bool operator==(const ToppingsWidget &) const = default;
};

// The removed ingredients of an article, struck through.
struct RemovablesWidget
{
    std::vector<rivezivav_common::Topping> removeables;

    bool operator==(const RemovablesWidget &) const = default;
};

// The deposit included in an article's price; nothing when it is exactly 0.
struct DepositWidget
{
    double deposit = 0.0;

    bool operator==(const DepositWidget &) const = default;
};

// The free comment of a basket line, italic on one line; nothing when empty.
struct CommentsWidget
{
    QString comment;

    bool operator==(const CommentsWidget &) const = default;
};

// One article: its name line, then toppings, removed ingredients, deposit and comment.
struct ArticleWidget
{
    QString name;
    std::int64_t quantity = 0;
    double amount = 0.0;
    bool bold = false;
    std::vector<rivezivav_common::Topping> toppings;
    std::vector<rivezivav_common::Topping> removeables;
    double deposit = 0.0;
    QString comment;

    bool operator==(const ArticleWidget &) const = default;
};
