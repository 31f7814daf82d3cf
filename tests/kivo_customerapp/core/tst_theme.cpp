/*
 * The theme's text styles and the embedded Inter font are checked here, from the plain values up
 * to drawn pixels. The fonts are registered once before the first test, and the later font checks
 * build on that. A table of member pointers lets the tests go through the text roles in a loop,
 * and a specially marked text theme shows which properties buildAppTextTheme() changes and which
 * it leaves alone.
 */
#include "kivo_customerapp/theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <array>

using namespace Qt::StringLiterals;

namespace {

using Role = std::optional<TextStyle> TextTheme::*;

// Joins a role's member pointer with a printable name, so that loops can reach the role and
// failures can name it.
struct RoleName
{
    const char *name;
    Role role;
};

// Kept by hand: a role added to TextTheme is tested only once it is listed here. The size is
// written out, and too few entries would leave null names and null member pointers at the end.
constexpr std::array<RoleName, 15> allRoles{{
    {"displayLarge", &TextTheme::displayLarge},
    {"displayMedium", &TextTheme::displayMedium},
    {"displaySmall", &TextTheme::displaySmall},
    {"headlineLarge", &TextTheme::headlineLarge},
    {"headlineMedium", &TextTheme::headlineMedium},
    {"headlineSmall", &TextTheme::headlineSmall},
    {"titleLarge", &TextTheme::titleLarge},
    {"titleMedium", &TextTheme::titleMedium},
    {"titleSmall", &TextTheme::titleSmall},
    {"bodyLarge", &TextTheme::bodyLarge},
    {"bodyMedium", &TextTheme::bodyMedium},
    {"bodySmall", &TextTheme::bodySmall},
    {"labelLarge", &TextTheme::labelLarge},
    {"labelMedium", &TextTheme::labelMedium},
    {"labelSmall", &TextTheme::labelSmall},
}};

// A set in which every role carries properties the display does not set, each
// role distinguishable from the others.
TextTheme markedTextTheme()
{
    TextTheme theme;
    // Runs from 1 to 15 and goes into size, colour and spacing, so a style that ends up in the
    // wrong role is noticed.
    int n = 0;
    for (const RoleName &entry : allRoles) {
        ++n;
        TextStyle style;
        // Must differ from Inter, because keepsOtherProperties() tells the changed roles by their
        // family.
        style.family = u"Serif"_s;
        style.pixelSize = 30 + n;
        style.weight = 100;
        style.color = QColor::fromRgba(0xFF000000u | uint(n));
        style.letterSpacing = 0.25 * n;
        // Together with the next line this gives all four combinations: neither for 1, italic for
        // 2, struck through for 3, both for 6.
        style.italic = n % 2 == 0;
        style.strikeThrough = n % 3 == 0;
        theme.*entry.role = style;
    }
    return theme;
}

// Ink of a line of text, as the sum of its pixels' darkness.
qint64 inkOf(const QFont &font)
{
    QImage image(400, 60, QImage::Format_Grayscale8);
    // A new QImage has undefined content, so it must be filled before the ink is counted.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, u"Gesamt 1.234,50 €"_s);
    // Drawing has to be finished before the pixels are read.
    painter.end();
    qint64 ink = 0;
    // A pixel adds 255 minus its grey value: nothing for white, 255 for black. Rows are fetched
    // one by one, as an image may pad them.
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - line[x];
    }
    return ink;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keepsOtherProperties_data();
    void keepsOtherProperties();
    void emptyRolesStayEmpty();
    void pageTextIsDark();
    void defaultStyles();
    void styleToFont();
    void mergedStyle();
    void embeddedInter();
    void interWeightsAreRealFaces();
};

// Runs once before the other tests; if it fails, Qt Test skips them all.
void TestTheme::initTestCase()
{
    QVERIFY(registerAppFonts());
}

void TestTheme::keepsOtherProperties_data()
{
    QTest::addColumn<int>("role");
    // The row holds an index into allRoles, as a plain int is something QFETCH can read without
    // further registration.
    for (std::size_t i = 0; i < allRoles.size(); ++i)
        QTest::addRow("%s", allRoles[i].name) << int(i);
}

void TestTheme::keepsOtherProperties()
{
    // The display sets some roles in Inter, at its own size and weight; the
    // colour, spacing and decoration always stay those of the base, and the
    // other roles stay as they were.
    QFETCH(int, role);
    const Role member = allRoles[std::size_t(role)].role;
    const TextTheme base = markedTextTheme();

    const TextTheme result = buildAppTextTheme(base);

    const TextStyle &before = *(base.*member);
    const std::optional<TextStyle> &after = result.*member;
    QVERIFY(after);
    // The base uses Serif, so Inter can only come from buildAppTextTheme(). A role without it
    // counts as untouched and must be equal in every property.
    if (after->family != u"Inter"_s) {
        QCOMPARE(*after, before);
        return;
    }
    QCOMPARE(after->color, before.color);
    QCOMPARE(after->letterSpacing, before.letterSpacing);
    QCOMPARE(after->italic, before.italic);
    QCOMPARE(after->strikeThrough, before.strikeThrough);
}

void TestTheme::emptyRolesStayEmpty()
{
    // Without a base style nothing is made up: an absent role is not filled with an Inter style.
    QCOMPARE(buildAppTextTheme(TextTheme{}), TextTheme{});

    TextTheme base = markedTextTheme();
    base.titleLarge.reset();
    base.bodySmall.reset();
    base.displayLarge.reset();
    const TextTheme result = buildAppTextTheme(base);
    QVERIFY(!result.titleLarge);
    QVERIFY(!result.bodySmall);
    QVERIFY(!result.displayLarge);
    // The missing neighbours must not keep a present role from being set.
    QCOMPARE(result.bodyMedium->family, u"Inter"_s);
}

void TestTheme::pageTextIsDark()
{
    const AppTheme theme = buildAppTheme();
    for (const RoleName &entry : allRoles) {
        // Needs each role, and the colour in it, to be set in the built theme; both optionals are
        // read without a check.
        const QColor color = *(theme.textTheme.*entry.role)->color;
        // Some transparency is allowed, as dark text may be black at less than full opacity.
        QVERIFY2(color.lightnessF() < 0.3 && color.alphaF() > 0.5, entry.name);
    }
}

void TestTheme::defaultStyles()
{
    // The page's default text and the screens' starting point: Inter 14 regular.
    const AppTheme theme = buildAppTheme();
    for (const TextStyle &style : {theme.defaultTextStyle(), theme.bodyLarge()}) {
        QCOMPARE(style.family, u"Inter"_s);
        QCOMPARE(style.pixelSize, 14);
        QCOMPARE(style.weight, 400);
    }
}

void TestTheme::styleToFont()
{
    TextStyle style;
    style.family = u"Inter"_s;
    style.pixelSize = 18;
    style.weight = 600;
    style.italic = true;
    style.strikeThrough = true;

    const QFont font = style.font();
    QCOMPARE(font.family(), u"Inter"_s);
    QCOMPARE(font.pixelSize(), 18);
    // DemiBold is Qt's name for weight 600.
    QCOMPARE(font.weight(), QFont::DemiBold);
    QVERIFY(font.italic());
    QVERIFY(font.strikeOut());
}

void TestTheme::mergedStyle()
{
    const TextStyle base = buildAppTheme().defaultTextStyle();
    TextStyle over;
    over.weight = 700;
    over.strikeThrough = true;

    // What is set in the argument wins, and what is unset there comes from the base.
    const TextStyle result = base.merged(over);
    QCOMPARE(result.weight, 700);
    QCOMPARE(result.strikeThrough, true);
    QCOMPARE(result.family, base.family);
    QCOMPARE(result.pixelSize, base.pixelSize);
    QCOMPARE(result.color, base.color);
    // Merging an empty style changes nothing.
    QCOMPARE(base.merged(TextStyle{}), base);
}

void TestTheme::embeddedInter()
{
    // Registering again adds nothing and still reports success.
    QVERIFY(registerAppFonts());
    QVERIFY(QFontDatabase::families().contains(u"Inter"_s));
    const QStringList styles = QFontDatabase::styles(u"Inter"_s);
    // These are the names as the font database gives them, "Semi Bold" with a blank.
    for (const QString &style : {u"Regular"_s, u"Italic"_s, u"Semi Bold"_s, u"Bold"_s})
        QVERIFY2(styles.contains(style), qPrintable(styles.join(u", ")));

    QFont font(u"Inter"_s);
    font.setPixelSize(14);
    // QFont would only repeat the requested name; QFontInfo tells which font was really found, so
    // a substitute shows up here.
    QCOMPARE(QFontInfo(font).family(), u"Inter"_s);
}

void TestTheme::interWeightsAreRealFaces()
{
    // Regular, semi-bold and bold each come from their own face: were one of
    // them missing, two weights would be drawn alike or faked.
    TextStyle style = buildAppTheme().defaultTextStyle();
    // Larger than the page's text, which makes the difference in stroke width between the weights
    // clearer.
    style.pixelSize = 24;
    qint64 previous = 0;
    // The order must be ascending, since each weight is compared with the one before. Starting
    // from zero, the first only has to draw something.
    for (int weight : {400, 600, 700}) {
        style.weight = weight;
        const QFont font = style.font();
        QCOMPARE(QFontInfo(font).family(), u"Inter"_s);
        QCOMPARE(QFontInfo(font).weight(), weight);
        const qint64 ink = inkOf(font);
        // Strictly more ink is asked for: equal sums would mean that two weights were drawn from
        // the same face.
        QVERIFY2(ink > previous, qPrintable(u"weight %1 not heavier than the one before"_s.arg(weight)));
        previous = ink;
    }
}

// Unlike the other tests this one needs a GUI application, because it loads fonts and paints text.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
