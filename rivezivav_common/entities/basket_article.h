/*
 * Describes one basket line, which wraps an article with the line's own quantity, amounts and
 * comment.
 */
#pragma once

#include "rivezivav_common/entities/article.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rivezivav_common {

// One line of the basket.
struct BasketArticle
{
    std::int64_t quantity = 0;
    std::int64_t id = 0;
    double singleAmount = 0.0;
    double amount = 0.0;
    double deposit = 0.0;
    Article article;
    std::string comment;                         // required on the wire
    std::optional<std::int64_t> boxId;           // "box_id"
    // Empty optional and empty list are different states: they compare as unequal, and only the
    // former is written as null.
    std::optional<std::vector<Article>> menuSlots;

    static BasketArticle fromJson(const kivo_json::Json &json);
    kivo_json::Json toJson() const;
    bool operator==(const BasketArticle &) const = default;
};

} // namespace rivezivav_common
