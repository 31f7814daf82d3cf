/*
 * Builds the display's theme as plain values and registers the font faces its text roles name.
 * buildAppTheme fills the classic scale twice, in dark and in light colours, and passes each set
 * through buildAppTextTheme, which lays the Inter sizes and weights over eight roles. Styles stay
 * partial until font() turns their set properties, colour aside, into a QFont. Only
 * registerAppFonts keeps state between calls: the ids of the faces already added.
 */
#include "kivo_customerapp/theme.h"

#include "kivo_customerapp/core/core_logging.h"
#include <QFontDatabase>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Dark text on the light page, light text on the primary colour, in the
// opacities of the classic light theme.
constexpr QRgb darkPrimaryText = 0xDD000000;
// The top byte is the alpha: 0x8A is 138 of 255, so black at about 54 percent.
constexpr QRgb darkSecondaryText = 0x8A000000;
constexpr QRgb darkFullText = 0xFF000000;
constexpr QRgb lightPrimaryText = 0xFFFFFFFF;
constexpr QRgb lightSecondaryText = 0xB3FFFFFF;

TextStyle style(qreal pixelSize, int weight, QRgb color)
{
    TextStyle result;
    result.pixelSize = pixelSize;
    result.weight = weight;
    // fromRgba keeps the alpha byte; constructing a QColor from the bare QRgb would make every
    // text opaque.
    result.color = QColor::fromRgba(color);
    return result;
}

// The classic (2014) type scale: sizes and weights shared by both sets, only
// the colours differ between dark text and text on the primary colour.
TextTheme classicTextTheme(QRgb primaryText, QRgb secondaryText, QRgb fullText)
{
    TextTheme theme;
    theme.displayLarge = style(112, 300, secondaryText);
    theme.displayMedium = style(56, 400, secondaryText);
    theme.displaySmall = style(45, 400, secondaryText);
    theme.headlineLarge = style(40, 400, secondaryText);
    theme.headlineMedium = style(34, 400, secondaryText);
    theme.headlineSmall = style(24, 400, primaryText);
    theme.titleLarge = style(20, 500, primaryText);
    theme.titleMedium = style(16, 400, primaryText);
    theme.titleSmall = style(14, 500, fullText);
    theme.bodyLarge = style(14, 500, primaryText);
    theme.bodyMedium = style(14, 400, primaryText);
    theme.bodySmall = style(12, 400, secondaryText);
    theme.labelLarge = style(14, 500, primaryText);
    theme.labelMedium = style(12, 400, fullText);
    theme.labelSmall = style(10, 400, fullText);
    return theme;
}

// Leaves the colour as the base set it, so the same call serves the dark and the light set.
void setInterRole(std::optional<TextStyle> &role, qreal pixelSize, int weight)
{
    if (!role)
        return;
    role->family = u"Inter"_s;
    role->pixelSize = pixelSize;
    role->weight = weight;
}

struct EmbeddedFace
{
    const char16_t *path;
    // -1 is also what Qt returns for a face it could not add, so a failed one still counts as not
    // registered.
    int id = -1;
};

} // namespace

TextStyle TextStyle::merged(const TextStyle &over) const
{
    TextStyle result = *this;
    // Each test asks whether the property is set, not what it holds: italic = false laid over an
    // italic style gives upright text.
    if (over.family)
        result.family = over.family;
    if (over.pixelSize)
        result.pixelSize = over.pixelSize;
    if (over.weight)
        result.weight = over.weight;
    if (over.color)
        result.color = over.color;
    if (over.letterSpacing)
        result.letterSpacing = over.letterSpacing;
    if (over.italic)
        result.italic = over.italic;
    if (over.strikeThrough)
        result.strikeThrough = over.strikeThrough;
    return result;
}

QFont TextStyle::font() const
{
    // A default QFont starts as the application's font, so properties left unset here keep that
    // font's values.
    QFont result;
    if (family)
        result.setFamilies({*family});
    // QFont takes whole pixels above zero: 13.6 becomes 14, while 0.3 rounds to 0 and is raised to
    // 1.
    if (pixelSize)
        result.setPixelSize(qMax(1, qRound(*pixelSize)));
    if (weight)
        result.setWeight(QFont::Weight(*weight));
    if (letterSpacing)
        result.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    if (italic)
        result.setItalic(*italic);
    if (strikeThrough)
        result.setStrikeOut(*strikeThrough);
    return result;
}

TextStyle AppTheme::defaultTextStyle() const
{
    return textTheme.bodyMedium.value_or(TextStyle{});
}

TextStyle AppTheme::bodyLarge() const
{
    return textTheme.bodyLarge.value_or(TextStyle{});
}

AppTheme buildAppTheme()
{
    AppTheme theme;
    theme.primaryColor = QColor::fromRgba(0xFF2196F3);
    theme.iconColor = QColor::fromRgba(darkPrimaryText);
    theme.iconSize = 24;
    theme.textTheme = buildAppTextTheme(classicTextTheme(darkPrimaryText, darkSecondaryText, darkFullText));
    // The light primary colour is already opaque, so it serves as the full one as well.
    theme.primaryTextTheme = buildAppTextTheme(classicTextTheme(lightPrimaryText, lightSecondaryText, lightPrimaryText));
    return theme;
}

TextTheme buildAppTextTheme(const TextTheme &base)
{
    TextTheme theme = base;
    // From the classic scale, titleLarge goes from 20 pixels at weight 500 to 18 at 600; roles not
    // named here, such as labelSmall, keep what the base gives them.
    setInterRole(theme.titleLarge, 18, 600);
    setInterRole(theme.headlineSmall, 16, 600);
    setInterRole(theme.titleMedium, 14, 600);
    setInterRole(theme.titleSmall, 14, 400);
    setInterRole(theme.bodyLarge, 14, 400);
    setInterRole(theme.bodyMedium, 14, 400);
    setInterRole(theme.labelLarge, 14, 600);
    setInterRole(theme.bodySmall, 12, 700);
    return theme;
}

bool registerAppFonts()
{
    // Only faces that failed are tried again, so a second call never adds a
    // face twice and a call before the application object can be repeated.
    static std::array<EmbeddedFace, 4> faces{{
        {u":/kivo/fonts/Inter-Regular.otf"},
        {u":/kivo/fonts/Inter-Italic.otf"},
        {u":/kivo/fonts/Inter-SemiBold.otf"},
        {u":/kivo/fonts/Inter-Bold.otf"},
    }};
    // One failed face turns the result false, but the loop goes on, so the remaining faces are
    // still registered.
    bool complete = true;
    for (EmbeddedFace &face : faces) {
        if (face.id >= 0)
            continue;
        const QString path = QString::fromUtf16(face.path);
        face.id = QFontDatabase::addApplicationFont(path);
        if (face.id < 0) {
            qCWarning(lcTheme, "registerAppFonts(): Failed to register: %s", qUtf8Printable(path));
            complete = false;
        }
    }
    return complete;
}
