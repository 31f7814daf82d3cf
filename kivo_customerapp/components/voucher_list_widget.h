#pragma once

#include "rivezivav_common/entities/voucher.h"

#include <vector>

class QWidget;
struct BuildContext;

// The basket's vouchers, each followed by a light bar (the last one too).
struct VoucherListWidget
{
    std::vector<Voucher> vouchers;

    QWidget *build(const BuildContext &context, QWidget *parent) const;
    bool operator==(const VoucherListWidget &) const = default;
};
