#pragma once

#include "rivezivav_common/entities/voucher.h"

#include <vector>

// The basket's vouchers, each followed by a light bar (the last one too).
struct VoucherListWidget
{
    std::vector<rivezivav_common::Voucher> vouchers;

    bool operator==(const VoucherListWidget &) const = default;
};
