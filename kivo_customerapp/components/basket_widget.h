#pragma once

#include "rivezivav_common/request_payloads/update_basket_payload.h"

class QWidget;
struct BuildContext;

// The basket side of the order screens: welcome line, the scrolling list of
// vouchers, boxes and articles, and the footer with total, bonus points and
// change. Fills whatever space its parent gives it.
struct BasketWidget
{
    rivezivav_common::UpdateBasketPayload payload;

    QWidget *build(const BuildContext &context, QWidget *parent) const;
    bool operator==(const BasketWidget &) const = default;
};
