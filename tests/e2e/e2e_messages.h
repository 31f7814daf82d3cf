#pragma once

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QByteArray>
#include <QString>

// What the end-to-end tests' point of sale sends: a small sale of one
// basket line, and the messages as they go over the wire (one JSON line
// each).
namespace e2e_messages {

// One line, two green teas, in euros, with the given payment address.
inline rivezivav_common::UpdateBasketPayload teaSale(const QString &paymentUrl)
{
    using namespace rivezivav_common;
    Article tea;
    tea.name = "Green tea";
    tea.amount = 3.5;
    tea.quantity = 1;
    BasketArticle line;
    line.quantity = 2;
    line.id = 1;
    line.singleAmount = 3.5;
    line.amount = 7.0;
    line.article = tea;

    UpdateBasketPayload result;
    result.basket.models = {line};
    result.basket.quantity = 2;
    result.basket.amount = 7.0;
    result.order.amount.value = 7.0;
    result.order.currency = "€";
    result.order.currencyCode = "EUR";
    result.store.name = "Tea room";
    result.paymentQrCodeUrl = paymentUrl.toStdString();
    return result;
}

inline QByteArray wire(const rivezivav_common::CustomerDisplayMessage &message)
{
    return QByteArray::fromStdString(message.toJson().dump()) + '\n';
}

// A configuration message: English, autostart as given.
inline QByteArray configuration(bool autostart)
{
    rivezivav_common::CustomerDisplayMessage message;
    message.appLanguage = rivezivav_common::AppLanguage::English;
    message.autostart = autostart;
    return wire(message);
}

inline QByteArray display(rivezivav_common::CustomerDisplayState state,
                          const rivezivav_common::UpdateBasketPayload &content)
{
    rivezivav_common::CustomerDisplayMessage message;
    message.state = state;
    message.updateBasketPayload = content;
    return wire(message);
}

} // namespace e2e_messages
