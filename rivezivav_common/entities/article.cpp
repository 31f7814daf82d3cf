/*
 * Converts an article between its struct and its JSON object. Both directions name the same eight
 * keys, so a field added to one must be added to the other or it is lost on a round trip.
 */
#include "rivezivav_common/entities/article.h"

using namespace kivo_json;

namespace rivezivav_common {

Article Article::fromJson(const Json &json)
{
    Article article;
    article.name = stringFromJson(json, "name");
    article.amount = doubleFromJson(json, "amount");
    article.quantity = intFromJson(json, "quantity");
    article.deposit = doubleFromJson(json, "deposit");
    article.comment = stringFromJson(json, "comment");
    article.doCut = intFromJson(json, "doCut");
    // Toppings and removed ingredients share one record type and differ only in the list they
    // arrive in.
    article.toppings = listFromJson<Topping>(json, "toppings", recordFromJson<Topping>);
    article.removeables = listFromJson<Topping>(json, "removeables", recordFromJson<Topping>);
    return article;
}

Json Article::toJson() const
{
    return Json {
        {"name", name},
        {"amount", amount},
        {"quantity", quantity},
        {"deposit", deposit},
        {"comment", comment},
        {"doCut", doCut},
        {"toppings", recordListToJson(toppings)},
        {"removeables", recordListToJson(removeables)},
    };
}

} // namespace rivezivav_common
