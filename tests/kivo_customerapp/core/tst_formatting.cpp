/*
 * Price texts are checked here character for character, with the kind of blank, the place of the
 * minus and the currency symbol all part of the expected text. Each _data() slot fills a table and
 * Qt Test runs the slot of the same name once per row. One table hands a Locale straight to the
 * free function formattedPrice(), the other sets up a BuildContext whose currency comes from
 * orderCurrency(). A separate slot shows that the context's locale is the one used.
 */
#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/formatting.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// Separators spelt out so the expected texts show which blank is meant.
// NBSP U+00A0 NO-BREAK SPACE, NNBSP U+202F NARROW NO-BREAK SPACE, APOS U+2019.
#define NBSP "\u00A0"
// The macros are plain literals, so the compiler joins them with their neighbours: u"1" NNBSP
// "234,50"_s becomes one QString, the u and the _s counting for the whole. In these tables the
// narrow blank stands only between French digit groups; the French blank before the symbol is
// NBSP.
#define NNBSP "\u202F"
#define APOS "\u2019"

class TestFormatting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formattedPrice_data();
    void formattedPrice();
    void takesTheLocaleFromTheContext();
    void inTheOrdersCurrency_data();
    void inTheOrdersCurrency();
};

// Amounts shown in the currency that comes with the locale, without any order currency.
void TestFormatting::formattedPrice_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");

    // Matched with results by index: a locale added here needs its pair of texts at the same place
    // there, since the loop below takes its bound from this array alone.
    const struct
    {
        const char *name;
        QString language;
        QString country;
    } locales[] = {
        {"de_DE", u"de"_s, u"DE"_s}, {"it_IT", u"it"_s, u"IT"_s}, {"es_ES", u"es"_s, u"ES"_s},
        {"de_CH", u"de"_s, u"CH"_s}, {"en_GB", u"en"_s, u"GB"_s}, {"nl_NL", u"nl"_s, u"NL"_s},
        {"cs_CZ", u"cs"_s, u"CZ"_s}, {"fr_FR", u"fr"_s, u"FR"_s},
    };
    // 1234.5 and -2.5 in each display locale.
    const QString results[][2] = {
        {u"1.234,50" NBSP "€"_s, u"-2,50" NBSP "€"_s},
        {u"1.234,50" NBSP "€"_s, u"-2,50" NBSP "€"_s},
        {u"1.234,50" NBSP "€"_s, u"-2,50" NBSP "€"_s},
        {u"CHF" NBSP "1" APOS "234.50"_s, u"CHF-2.50"_s},
        {u"£1,234.50"_s, u"-£2.50"_s},
        {u"€" NBSP "1.234,50"_s, u"€" NBSP "-2,50"_s},
        {u"1" NBSP "234,50" NBSP "Kč"_s, u"-2,50" NBSP "Kč"_s},
        {u"1" NNBSP "234,50" NBSP "€"_s, u"-2,50" NBSP "€"_s},
    };
    for (std::size_t i = 0; i < std::size(locales); ++i) {
        const auto &locale = locales[i];
        // The row name is built printf-style, for example "de_CH 1234.5", so a failure names both
        // locale and amount.
        QTest::addRow("%s 1234.5", locale.name) << locale.language << locale.country << 1234.5 << results[i][0];
        QTest::addRow("%s -2.5", locale.name) << locale.language << locale.country << -2.5 << results[i][1];
    }

    const QString de = u"de"_s, en = u"en"_s, fr = u"fr"_s, es = u"es"_s;
    const QString DE = u"DE"_s, CH = u"CH"_s, GB = u"GB"_s, FR = u"FR"_s, ES = u"ES"_s;
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    QTest::addRow("zero") << de << DE << 0.0 << u"0,00" NBSP "€"_s;
    // A whole part of zero is still written as one digit.
    QTest::addRow("below one") << de << DE << 0.5 << u"0,50" NBSP "€"_s;
    // The sign is the amount's, not that of its rounded digits.
    QTest::addRow("negative zero") << de << DE << -0.0 << u"-0,00" NBSP "€"_s;
    // Rounds to zero hundredths, yet keeps its minus, as the sign is taken before rounding.
    QTest::addRow("negative rounding to zero") << de << DE << -0.004 << u"-0,00" NBSP "€"_s;
    QTest::addRow("positive rounding to zero") << de << DE << 0.004 << u"0,00" NBSP "€"_s;
    // 2.675 is stored just below 2.675.
    QTest::addRow("binary fraction below half") << de << DE << 2.675 << u"2,67" NBSP "€"_s;
    // 0.125 is exact in binary, so this is a true tie: rounding half to even would give 0,12.
    QTest::addRow("half rounds away from zero") << de << DE << 0.125 << u"0,13" NBSP "€"_s;
    // Rounding ties upwards would give -0,12 here; the row above alone could not tell the two
    // rules apart.
    QTest::addRow("negative half rounds away from zero") << de << DE << -0.125 << u"-0,13" NBSP "€"_s;
    // The carry runs from the hundredths through the whole part and adds a digit: 9.999 becomes
    // 10,00.
    QTest::addRow("hundredths carry") << de << DE << 9.999 << u"10,00" NBSP "€"_s;
    // Grouping has to follow rounding: the amount has three whole digits before it and four after,
    // and only then needs a separator.
    QTest::addRow("carry adds a group") << de << DE << 999.995 << u"1.000,00" NBSP "€"_s;
    QTest::addRow("three digits ungrouped") << de << DE << 999.0 << u"999,00" NBSP "€"_s;
    QTest::addRow("de millions") << de << DE << 1234567.891 << u"1.234.567,89" NBSP "€"_s;
    QTest::addRow("en millions") << en << GB << 1234567.891 << u"£1,234,567.89"_s;
    QTest::addRow("fr millions") << fr << FR << 1234567.891
                                 << u"1" NNBSP "234" NNBSP "567,89" NBSP "€"_s;
    // In the Swiss pattern the minus takes the place of the blank after CHF; compare "CHF
    // 1’234.50" with "CHF-2.50" above.
    QTest::addRow("de_CH millions negative") << de << CH << -1234567.891 << u"CHF-1" APOS "234" APOS "567.89"_s;
    QTest::addRow("es four digits grouped") << es << ES << 1234.5 << u"1.234,50" NBSP "€"_s;
    // 1e20 is above the largest unsigned 64-bit value, about 1.8e19, so the digits cannot come
    // from such an integer. The double holds 1e20 exactly, which is why every digit can be
    // expected.
    QTest::addRow("beyond 64-bit integers") << de << DE << 1e20 << u"100.000.000.000.000.000.000,00" NBSP "€"_s;

    // Not a number is written bare, without symbol or sign, whatever the locale.
    QTest::addRow("de NaN") << de << DE << nan << u"NaN"_s;
    QTest::addRow("en NaN") << en << GB << nan << u"NaN"_s;
    // Negating sets the sign bit of the NaN; it must not show up as a minus.
    QTest::addRow("de_CH NaN") << de << CH << -nan << u"NaN"_s;
    // German infinity drops the symbol, whereas the English and Swiss rows below keep theirs in
    // front.
    QTest::addRow("de +inf") << de << DE << inf << u"∞"_s;
    QTest::addRow("en +inf") << en << GB << inf << u"£∞"_s;
    QTest::addRow("de_CH +inf") << de << CH << inf << u"CHF" NBSP "∞"_s;
    QTest::addRow("de -inf") << de << DE << -inf << u"-∞"_s;
    QTest::addRow("en -inf") << en << GB << -inf << u"-£∞"_s;
    QTest::addRow("de_CH -inf") << de << CH << -inf << u"CHF-∞"_s;

    // Locale lookup: the full name first, then the language alone, then German.
    QTest::addRow("de without country") << de << QString() << 1.5 << u"1,50" NBSP "€"_s;
    // Only the language matches, so the currency comes from the French entry too: euro, not
    // Canadian dollars.
    QTest::addRow("fr_CA uses fr") << fr << u"CA"_s << 1234.5 << u"1" NNBSP "234,50" NBSP "€"_s;
    QTest::addRow("de_AT uses de") << de << u"AT"_s << -2.5 << u"-2,50" NBSP "€"_s;
    // The fallback takes over the whole German entry, separators and euro alike.
    QTest::addRow("unknown language falls back to German") << u"pl"_s << u"PL"_s << 1234.5 << u"1.234,50" NBSP "€"_s;
}

void TestFormatting::formattedPrice()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(double, amount);
    QFETCH(QString, expected);

    // The leading :: is needed, because inside the class the test slot of the same name hides the
    // free function.
    QCOMPARE(::formattedPrice(Locale{language, country}, amount), expected);
}

void TestFormatting::takesTheLocaleFromTheContext()
{
    BuildContext context;
    context.locale = Locale{u"en"_s, u"GB"_s};
    QCOMPARE(::formattedPrice(context, 1234.5), u"£1,234.50"_s);
    // The same context is changed and used again: the text must follow the locale set at the time
    // of the call, not the one from the first call.
    context.locale = Locale{u"cs"_s, u"CZ"_s};
    QCOMPARE(::formattedPrice(context, 1234.5), u"1" NBSP "234,50" NBSP "Kč"_s);
}

// The order's currency code reaches the prices through the build context, as
// the shell makes it; the locale keeps its pattern, separators and rounding.
void TestFormatting::inTheOrdersCurrency_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    // Kept as bytes, so that rows can also hold codes that are not ASCII.
    QTest::addColumn<QByteArray>("currencyCode");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");

    const QString de = u"de"_s, en = u"en"_s, nl = u"nl"_s, cs = u"cs"_s, it = u"it"_s, es = u"es"_s, fr = u"fr"_s;
    const QString DE = u"DE"_s, CH = u"CH"_s, GB = u"GB"_s, NL = u"NL"_s, CZ = u"CZ"_s, IT = u"IT"_s,
                  ES = u"ES"_s, FR = u"FR"_s;
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    // Each language with its own currency: exactly as without a code.
    QTest::addRow("de_DE EUR") << de << DE << "EUR"_ba << 1234.5 << u"1.234,50" NBSP "€"_s;
    QTest::addRow("de_CH CHF") << de << CH << "CHF"_ba << 1234.5 << u"CHF" NBSP "1" APOS "234.50"_s;
    QTest::addRow("de_CH CHF negative") << de << CH << "CHF"_ba << -2.5 << u"CHF-2.50"_s;
    QTest::addRow("en_GB GBP") << en << GB << "GBP"_ba << 1234.5 << u"£1,234.50"_s;
    QTest::addRow("en_GB GBP negative") << en << GB << "GBP"_ba << -2.5 << u"-£2.50"_s;
    QTest::addRow("nl_NL EUR") << nl << NL << "EUR"_ba << 1234.5 << u"€" NBSP "1.234,50"_s;
    QTest::addRow("cs_CZ CZK") << cs << CZ << "CZK"_ba << 1234.5 << u"1" NBSP "234,50" NBSP "Kč"_s;
    QTest::addRow("it_IT EUR") << it << IT << "EUR"_ba << 1234.5 << u"1.234,50" NBSP "€"_s;
    QTest::addRow("es_ES EUR") << es << ES << "EUR"_ba << 1234.5 << u"1.234,50" NBSP "€"_s;
    QTest::addRow("fr_FR EUR") << fr << FR << "EUR"_ba << 1234.5 << u"1" NNBSP "234,50" NBSP "€"_s;

    // Another currency: its symbol in the locale's pattern.
    QTest::addRow("en_GB EUR") << en << GB << "EUR"_ba << 1234.5 << u"€1,234.50"_s;
    // The minus stays in front of the symbol, as in the locale's own "-£2.50"; only the symbol is
    // exchanged.
    QTest::addRow("en_GB EUR negative") << en << GB << "EUR"_ba << -2.5 << u"-€2.50"_s;
    QTest::addRow("de_DE CHF") << de << DE << "CHF"_ba << 1234.5 << u"1.234,50" NBSP "CHF"_s;
    QTest::addRow("de_DE CHF negative") << de << DE << "CHF"_ba << -2.5 << u"-2,50" NBSP "CHF"_s;
    QTest::addRow("fr_FR CHF") << fr << FR << "CHF"_ba << 1234.5 << u"1" NNBSP "234,50" NBSP "CHF"_s;
    QTest::addRow("de_CH EUR") << de << CH << "EUR"_ba << 1234.5 << u"€" NBSP "1" APOS "234.50"_s;
    // The missing blank before the minus belongs to the Swiss pattern, so it applies to the euro
    // just as to CHF.
    QTest::addRow("de_CH EUR negative") << de << CH << "EUR"_ba << -2.5 << u"€-2.50"_s;
    QTest::addRow("cs_CZ EUR") << cs << CZ << "EUR"_ba << 1234.5 << u"1" NBSP "234,50" NBSP "€"_s;
    // Dutch writes the minus between blank and digits, unlike the other locales with the symbol in
    // front.
    QTest::addRow("nl_NL GBP negative") << nl << NL << "GBP"_ba << -2.5 << u"£" NBSP "-2,50"_s;
    QTest::addRow("de_DE CHF millions") << de << DE << "CHF"_ba << 1234567.891 << u"1.234.567,89" NBSP "CHF"_s;
    QTest::addRow("en_GB EUR carry") << en << GB << "EUR"_ba << 9.999 << u"€10.00"_s;
    QTest::addRow("en_GB EUR NaN") << en << GB << "EUR"_ba << nan << u"NaN"_s;
    QTest::addRow("en_GB EUR -inf") << en << GB << "EUR"_ba << -inf << u"-€∞"_s;
    QTest::addRow("de_CH EUR +inf") << de << CH << "EUR"_ba << inf << u"€" NBSP "∞"_s;

    // A currency without a short symbol shows its code where the symbol goes.
    QTest::addRow("de_DE USD") << de << DE << "USD"_ba << 1234.5 << u"1.234,50" NBSP "USD"_s;
    // The code stands directly against the digits, because the English pattern has no blank after
    // its symbol.
    QTest::addRow("en_GB USD") << en << GB << "USD"_ba << 1234.5 << u"USD1,234.50"_s;
    QTest::addRow("de_CH USD negative") << de << CH << "USD"_ba << -2.5 << u"USD-2.50"_s;

    // Codes are compared case-insensitively.
    QTest::addRow("en_GB eur") << en << GB << "eur"_ba << 1234.5 << u"€1,234.50"_s;
    // The text shows CHF, not the spelling that was passed in.
    QTest::addRow("de_DE Chf") << de << DE << "Chf"_ba << 1234.5 << u"1.234,50" NBSP "CHF"_s;
    QTest::addRow("en_GB usd") << en << GB << "usd"_ba << 1234.5 << u"USD1,234.50"_s;

    // Malformed codes leave the locale's own currency.
    QTest::addRow("en_GB empty code") << en << GB << ""_ba << 1234.5 << u"£1,234.50"_s;
    // The euro sign is three bytes in UTF-8, so a check of the length alone would accept it; the
    // bytes must be letters as well.
    QTest::addRow("en_GB symbol for a code") << en << GB << "€"_ba << 1234.5 << u"£1,234.50"_s;
    QTest::addRow("en_GB four letters") << en << GB << "EURO"_ba << 1234.5 << u"£1,234.50"_s;
    QTest::addRow("en_GB digit") << en << GB << "E1R"_ba << 1234.5 << u"£1,234.50"_s;
    // Blanks are not trimmed: this is four bytes and therefore no code.
    QTest::addRow("en_GB blank around") << en << GB << " EUR"_ba << 1234.5 << u"£1,234.50"_s;
    // Looks like EUR, but the Cyrillic letter takes two bytes in UTF-8, four in all. The negative
    // amount shows that the Swiss pattern stays intact too.
    QTest::addRow("de_CH Cyrillic E") << de << CH << "ЕUR"_ba << -2.5 << u"CHF-2.50"_s;
}

void TestFormatting::inTheOrdersCurrency()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QByteArray, currencyCode);
    QFETCH(double, amount);
    QFETCH(QString, expected);

    BuildContext context;
    context.locale = Locale{language, country};
    // The view carries its own length and points into currencyCode, which lives until the end of
    // this function and so outlasts the comparison.
    context.currency = orderCurrency(std::string_view(currencyCode.constData(), std::size_t(currencyCode.size())));
    QCOMPARE(::formattedPrice(context, amount), expected);
}

// No application object is created; the code under test has to work without one.
QTEST_APPLESS_MAIN(TestFormatting)
#include "tst_formatting.moc"
