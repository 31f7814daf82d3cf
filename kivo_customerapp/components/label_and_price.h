#pragma once

#include <QColor>
#include <QString>

#include <optional>

// The two text colours of the basket side.
inline constexpr QRgb mainTextColor = 0xFF464646;      // article, menu, box and voucher lines
inline constexpr QRgb secondaryTextColor = 0xFF6C768A; // toppings, removed ingredients, deposit, comment

// One line: a label that takes what the price leaves (cut with an ellipsis)
// and the price at its full width behind it. Every basket-side line is size 18.
struct LabelAndPrice
{
    static constexpr int fontSize = 18;

    QString label;
    std::optional<double> price; // absent: "-"
    bool labelBold = false;
    bool priceBold = false;
    bool strikeThrough = false;
    QRgb color = mainTextColor;


    bool operator==(const LabelAndPrice &) const = default;
};
