#pragma once

#include <QColor>

class QWidget;
struct BuildContext;

// A bar across the full width, 2 high.
struct Separator
{
    static constexpr int height = 2;
    static constexpr QRgb lightColor = 0xFFD3D7F4; // between the lines of one list
    static constexpr QRgb darkColor = 0xFF6C768A;  // around a menu's slots and a box

    QRgb color = lightColor;

    static Separator light() { return {lightColor}; }
    static Separator dark() { return {darkColor}; }

    QWidget *build(const BuildContext &context, QWidget *parent) const;

    bool operator==(const Separator &) const = default;
};
