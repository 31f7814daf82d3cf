/*
 * Builds the payloads a display test sends and turns them into bytes. basketPayload() is the base
 * order; basketOf() starts from it and swaps in as many lines as asked, and displayMessage() wraps
 * either one together with a state. configurationMessage() carries settings and no order, and
 * wire() serialises both kinds.
 */
#pragma once

// Messages the display tests send: one small order, a display message of any
// state around it, a configuration, and their bytes on the wire.

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QByteArray>

#include <string>
#include <vector>

// One line of 2 × 6.25 = 12.5, with the same 12.5 as basket and order amount, so tests can expect
// that total. Files and images are what the screens choose from.
inline rivezivav_common::UpdateBasketPayload basketPayload(std::vector<rivezivav_common::FileUrl> files = {}, std::vector<std::string> images = {})
{
    rivezivav_common::UpdateBasketPayload payload;
    rivezivav_common::BasketArticle line;
    line.quantity = 2;
    line.id = 1;
    line.singleAmount = 6.25;
    line.amount = 12.5;
    line.article.name = "Pizza Margherita";
    line.article.amount = 6.25;
    line.article.quantity = 2;
    payload.basket.models = {line};
    payload.basket.quantity = 2;
    payload.basket.amount = 12.5;
    payload.order.amount.value = 12.5;
    payload.order.publicFileUrls = std::move(files);
    payload.store.name = "Filiale 1";
    payload.store.images = std::move(images);
    payload.paymentQrCodeUrl = "https://pay.example/p/1";
    return payload;
}

// The default payload is built anew for each call, so tests share no state through it.
inline rivezivav_common::CustomerDisplayMessage displayMessage(rivezivav_common::CustomerDisplayState state, rivezivav_common::UpdateBasketPayload payload = basketPayload())
{
    rivezivav_common::CustomerDisplayMessage message;
    message.state = state;
    message.updateBasketPayload = std::move(payload);
    return message;
}

// Sets neither state nor basket, so it can change the language without naming a screen.
inline rivezivav_common::CustomerDisplayMessage configurationMessage(rivezivav_common::AppLanguage language)
{
    rivezivav_common::CustomerDisplayMessage message;
    message.appLanguage = language;
    message.autostart = false;
    return message;
}

// Adds no separator: messages joined with + arrive as JSON objects back to back. The bytes are
// copied, so they outlive the local string.
inline QByteArray wire(const rivezivav_common::CustomerDisplayMessage &message)
{
    const std::string text = message.toJson().dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A basket of `lines` lines at `price` each, with a bonus and change as given.
inline rivezivav_common::UpdateBasketPayload basketOf(int lines, double price, std::int64_t bonus = 0, double change = 0,
                             std::string paymentUrl = "https://pay.example/p/1")
{
    // Store name and the rest come from the base order; its pizza line is cleared before the new
    // lines are added. Forty lines at 2.5 make an amount of 100.
    rivezivav_common::UpdateBasketPayload payload = basketPayload();
    payload.basket.models.clear();
    for (int i = 0; i < lines; ++i) {
        rivezivav_common::BasketArticle line;
        line.id = i + 1;
        line.quantity = 1;
        line.singleAmount = price;
        line.amount = price;
        line.article.name = "rivezivav_common::Article " + std::to_string(i + 1);
        line.article.amount = price;
        line.article.quantity = 1;
        payload.basket.models.push_back(line);
    }
    payload.basket.amount = price * lines;
    payload.order.amount.value = price * lines;
    payload.basket.loyaltySystem.points.basketValue = bonus;
    payload.order.changeAmount = change;
    payload.paymentQrCodeUrl = std::move(paymentUrl);
    return payload;
}
