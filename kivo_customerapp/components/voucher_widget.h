#pragma once

#include "rivezivav_common/entities/voucher.h"

class QWidget;
struct BuildContext;

// One voucher: quantity, name and its amount with the sign the till gave it.
struct VoucherWidget
{
    Voucher voucher;

    QWidget *build(const BuildContext &context, QWidget *parent) const;
    bool operator==(const VoucherWidget &) const = default;
};
