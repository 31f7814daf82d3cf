#include "kivo_customerapp/formatting.h"

#include "kivo_customerapp/core/build_context.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// The number data of the eight display locales. Entries are named as in the
// locale data: a language alone, or language and country where the country
// differs from the language's default. Blanks in patterns are U+00A0.
struct LocaleEntry
{
    std::u16string_view language;
    std::u16string_view country; // empty for an entry named by the language alone
    std::u16string_view currency;
    char16_t decimalSeparator;
    char16_t groupSeparator;
    std::u16string_view pattern;
};

constexpr std::array<LocaleEntry, 8> localeEntries{{
    {u"de", u"", u"EUR", u',', u'.', u"#,##0.00\u00A0¤"},
    {u"de", u"CH", u"CHF", u'.', u'\u2019', u"¤\u00A0#,##0.00;¤-#,##0.00"},
    {u"en", u"GB", u"GBP", u'.', u',', u"¤#,##0.00"},
    {u"nl", u"", u"EUR", u',', u'.', u"¤\u00A0#,##0.00;¤\u00A0-#,##0.00"},
    {u"cs", u"", u"CZK", u',', u'\u00A0', u"#,##0.00\u00A0¤"},
    {u"it", u"", u"EUR", u',', u'.', u"#,##0.00\u00A0¤"},
    {u"es", u"ES", u"EUR", u',', u'.', u"#,##0.00\u00A0¤"},
    {u"fr", u"", u"EUR", u',', u'\u202F', u"#,##0.00\u00A0¤"},
}};
constexpr std::size_t fallbackEntry = 0; // German

struct CurrencySymbol
{
    std::u16string_view code;
    std::u16string_view symbol;
};

constexpr std::array<CurrencySymbol, 4> currencySymbols{{
    {u"EUR", u"€"},
    {u"GBP", u"£"},
    {u"CZK", u"Kč"},
    {u"CHF", u"CHF"},
}};

constexpr char16_t minusSign = u'-';
constexpr std::u16string_view infinitySign = u"∞";

// What a pattern comes to once read: the affixes with the symbol in place.
struct PriceFormat
{
    QString positivePrefix;
    QString positiveSuffix;
    QString negativePrefix;
    QString negativeSuffix;
    char16_t decimalSeparator;
    char16_t groupSeparator;
    int groupSize;
};

std::u16string_view symbolFor(std::u16string_view currency)
{
    for (const CurrencySymbol &entry : currencySymbols) {
        if (entry.code == currency)
            return entry.symbol;
    }
    return currency; // no short symbol: the code itself
}

constexpr bool isNumberPatternChar(char16_t c)
{
    return c == u'#' || c == u'0' || c == u',' || c == u'.';
}

struct PatternForm
{
    std::u16string_view prefix;
    std::u16string_view number;
    std::u16string_view suffix;
};

PatternForm splitForm(std::u16string_view form)
{
    std::size_t begin = 0;
    while (begin < form.size() && !isNumberPatternChar(form[begin]))
        ++begin;
    std::size_t end = begin;
    while (end < form.size() && isNumberPatternChar(form[end]))
        ++end;
    return {form.substr(0, begin), form.substr(begin, end - begin), form.substr(end)};
}

QString withSymbol(std::u16string_view affix, std::u16string_view symbol)
{
    QString result;
    for (char16_t c : affix) {
        if (c == u'¤')
            result.append(QStringView(symbol));
        else
            result.append(QChar(c));
    }
    return result;
}

// Digits between the last group mark and the decimal mark; 0 means no grouping.
int groupSizeOf(std::u16string_view number)
{
    const std::size_t decimalMark = number.find(u'.');
    const std::u16string_view integerPart = number.substr(0, decimalMark);
    const std::size_t groupMark = integerPart.rfind(u',');
    if (groupMark == std::u16string_view::npos)
        return 0;
    return int(integerPart.size() - groupMark - 1);
}

PriceFormat readFormat(const LocaleEntry &entry, std::u16string_view currency)
{
    const std::u16string_view symbol = symbolFor(currency);
    const std::size_t separator = entry.pattern.find(u';');
    const PatternForm positive = splitForm(entry.pattern.substr(0, separator));

    PriceFormat format;
    format.positivePrefix = withSymbol(positive.prefix, symbol);
    format.positiveSuffix = withSymbol(positive.suffix, symbol);
    if (separator != std::u16string_view::npos) {
        const PatternForm negative = splitForm(entry.pattern.substr(separator + 1));
        format.negativePrefix = withSymbol(negative.prefix, symbol);
        format.negativeSuffix = withSymbol(negative.suffix, symbol);
    } else {
        format.negativePrefix = QChar(minusSign) + format.positivePrefix;
        format.negativeSuffix = format.positiveSuffix;
    }
    format.decimalSeparator = entry.decimalSeparator;
    format.groupSeparator = entry.groupSeparator;
    format.groupSize = groupSizeOf(positive.number);
    return format;
}

// Read once; every call afterwards only looks the format up.
const std::array<PriceFormat, localeEntries.size()> &priceFormats()
{
    static const auto formats = [] {
        std::array<PriceFormat, localeEntries.size()> result;
        for (std::size_t i = 0; i < localeEntries.size(); ++i)
            result[i] = readFormat(localeEntries[i], localeEntries[i].currency);
        return result;
    }();
    return formats;
}

// The entry named like the locale (de_CH), else the one named by its
// language (de), else German.
std::size_t entryIndexFor(const Locale &locale)
{
    const QStringView language = locale.languageCode;
    const QStringView country = locale.countryCode;
    for (std::size_t i = 0; i < localeEntries.size(); ++i) {
        const LocaleEntry &entry = localeEntries[i];
        if (language == QStringView(entry.language) && country == QStringView(entry.country))
            return i;
    }
    for (std::size_t i = 0; i < localeEntries.size(); ++i) {
        const LocaleEntry &entry = localeEntries[i];
        if (entry.country.empty() && language == QStringView(entry.language))
            return i;
    }
    return fallbackEntry;
}

// Three ASCII letters; a letter of another script is no ISO 4217 code.
template<typename Char>
bool isCurrencyCode(std::basic_string_view<Char> code, bool anyCase)
{
    if (code.size() != 3)
        return false;
    for (Char c : code) {
        const bool upper = c >= Char('A') && c <= Char('Z');
        const bool lower = c >= Char('a') && c <= Char('z');
        if (!upper && !(anyCase && lower))
            return false;
    }
    return true;
}

QString joined(const QString &prefix, std::u16string_view body, const QString &suffix)
{
    QString result;
    result.reserve(prefix.size() + qsizetype(body.size()) + suffix.size());
    result.append(prefix);
    result.append(QStringView(body));
    result.append(suffix);
    return result;
}

// The largest finite double has 309 integer digits.
constexpr std::size_t maxIntegerDigits = 320;

// The integer part's decimal digits; exact for every finite double.
std::string_view integerDigits(double integerPart, std::array<char, maxIntegerDigits> &buffer)
{
    std::to_chars_result written;
    if (integerPart < 18446744073709551616.0) // 2^64
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<unsigned long long>(integerPart));
    else
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), integerPart, std::chars_format::fixed, 0);
    return {buffer.data(), std::size_t(written.ptr - buffer.data())};
}

} // namespace

QString orderCurrency(std::string_view currencyCode)
{
    if (!isCurrencyCode(currencyCode, true))
        return QString();
    return QString::fromLatin1(currencyCode).toUpper();
}

QString formattedPrice(const Locale &locale, double amount)
{
    return formattedPrice(locale, QStringView(), amount);
}

QString formattedPrice(const Locale &locale, QStringView currency, double amount)
{
    if (std::isnan(amount))
        return u"NaN"_s;

    // The locale's pattern and separators always; only the symbol follows
    // the order's currency. The locale's own currency is read once.
    const std::size_t entryIndex = entryIndexFor(locale);
    const LocaleEntry &entry = localeEntries[entryIndex];
    const std::u16string_view code(currency.utf16(), std::size_t(currency.size()));
    std::optional<PriceFormat> otherCurrency;
    if (isCurrencyCode(code, false) && code != entry.currency)
        otherCurrency = readFormat(entry, code);
    const PriceFormat &format = otherCurrency ? *otherCurrency : priceFormats()[entryIndex];

    // The sign is the amount's own: -0.0 and -0.004 read as negative even
    // though their digits round to zero.
    const bool negative = std::signbit(amount);
    const QString &prefix = negative ? format.negativePrefix : format.positivePrefix;
    const QString &suffix = negative ? format.negativeSuffix : format.positiveSuffix;

    if (std::isinf(amount))
        return joined(prefix, infinitySign, QString());

    // Every display currency has two decimals, so the fraction is counted in
    // hundredths, halves away from zero; 100 of them carry into the integer.
    const double absolute = std::fabs(amount);
    double integerPart = std::floor(absolute);
    auto hundredths = static_cast<int>(std::round((absolute - integerPart) * 100.0));
    if (hundredths == 100) {
        integerPart += 1.0;
        hundredths = 0;
    }

    std::array<char, maxIntegerDigits> digitBuffer;
    const std::string_view digits = integerDigits(integerPart, digitBuffer);

    // Digits, group separators, decimal separator and two decimals.
    std::array<char16_t, maxIntegerDigits * 4 / 3 + 3> body;
    std::size_t length = 0;
    const std::size_t digitCount = digits.size();
    const std::size_t groupSize = std::size_t(format.groupSize);
    for (std::size_t i = 0; i < digitCount; ++i) {
        if (groupSize > 0 && i > 0 && (digitCount - i) % groupSize == 0)
            body[length++] = format.groupSeparator;
        body[length++] = char16_t(digits[i]);
    }
    body[length++] = format.decimalSeparator;
    body[length++] = char16_t(u'0' + hundredths / 10);
    body[length++] = char16_t(u'0' + hundredths % 10);

    return joined(prefix, std::u16string_view(body.data(), length), suffix);
}

QString formattedPrice(const BuildContext &context, double amount)
{
    return formattedPrice(context.locale, context.currency, amount);
}
