#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

// One text style; unset properties are taken from the style it is laid over.
struct TextStyle
{
    std::optional<QString> family;
    std::optional<qreal> pixelSize;
    std::optional<int> weight; // 400 regular, 600 semi-bold, 700 bold
    std::optional<QColor> color;
    std::optional<qreal> letterSpacing;
    std::optional<bool> italic;
    std::optional<bool> strikeThrough;

    // This style with every property that `over` sets replaced by its value.
    TextStyle merged(const TextStyle &over) const;
    // The font this style describes (pixel size, numeric weight, family).
    QFont font() const;

    bool operator==(const TextStyle &) const = default;
};

// The fifteen text roles; a role may be empty.
struct TextTheme
{
    std::optional<TextStyle> displayLarge, displayMedium, displaySmall;
    std::optional<TextStyle> headlineLarge, headlineMedium, headlineSmall;
    std::optional<TextStyle> titleLarge, titleMedium, titleSmall;
    std::optional<TextStyle> bodyLarge, bodyMedium, bodySmall;
    std::optional<TextStyle> labelLarge, labelMedium, labelSmall;

    bool operator==(const TextTheme &) const = default;
};

struct AppTheme
{
    QColor primaryColor;
    QColor iconColor;
    int iconSize = 24;
    TextTheme textTheme;        // the general set
    TextTheme primaryTextTheme; // text on the primary colour

    // The page's default text style: the body-medium role.
    TextStyle defaultTextStyle() const;
    // Screens that name a role start from body large.
    TextStyle bodyLarge() const;

    bool operator==(const AppTheme &) const = default;
};

// The display's light theme with its eight Inter roles. Equal on every call.
AppTheme buildAppTheme();
// A copy of `base` with the eight roles changed; empty roles stay empty.
TextTheme buildAppTextTheme(const TextTheme &base);

// Registers the embedded Inter faces with the font database; safe to call twice.
bool registerAppFonts();
