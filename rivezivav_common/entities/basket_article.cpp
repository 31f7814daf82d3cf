/*
 * Converts one basket line between its struct and JSON, including the nested article and the
 * optional menu slots.
 */
#include "rivezivav_common/entities/basket_article.h"

using namespace kivo_json;

namespace rivezivav_common {

BasketArticle BasketArticle::fromJson(const Json &json)
{
    BasketArticle line;
    line.quantity = intFromJson(json, "quantity");
    line.id = intFromJson(json, "id");
    line.singleAmount = doubleFromJson(json, "singleAmount");
    line.amount = doubleFromJson(json, "amount");
    line.deposit = doubleFromJson(json, "deposit");
    line.article = Article::fromJson(requiredObject(json, "article"));
    // Unlike an article's comment, a line's comment must be sent, even if empty.
    line.comment = requiredString(json, "comment");
    // Null leaves the optional empty: the line names no box.
    line.boxId = intOrNullFromJson(json, "box_id");
    // Each slot is read as a full article, with toppings of its own.
    line.menuSlots = listOrNullFromJson<Article>(json, "menuSlots", recordFromJson<Article>);
    return line;
}

Json BasketArticle::toJson() const
{
    // The optionals are tested for presence, so a boxId of 0 is written as 0, and only an empty
    // optional becomes null.
    return Json {
        {"quantity", quantity},
        {"id", id},
        {"singleAmount", singleAmount},
        {"amount", amount},
        {"deposit", deposit},
        {"article", article.toJson()},
        {"comment", comment},
        {"box_id", boxId ? Json(*boxId) : Json(nullptr)},
        {"menuSlots", menuSlots ? recordListToJson(*menuSlots) : Json(nullptr)},
    };
}

} // namespace rivezivav_common
