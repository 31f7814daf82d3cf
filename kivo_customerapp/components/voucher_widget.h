#pragma once

#include "rivezivav_common/entities/voucher.h"

// One voucher: quantity, name and its amount with the sign the till gave it.
struct VoucherWidget
{
    rivezivav_common::Voucher voucher;

    bool operator==(const VoucherWidget &) const = default;
};
