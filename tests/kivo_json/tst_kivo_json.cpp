/*
 * Pins down how JSON text becomes C++ values: the number syntaxes, the lenient readers that fall
 * back instead of throwing, the strict reads that throw and name the cause, and the parser with
 * its nesting bound. Most reader tables put a JSON fragment under the key "v" through objectWith,
 * so one table covers present, null and missing entries. Text forms are checked by reading them
 * back, and parsed documents by comparing them with what nlohmann's own parser builds. The cases
 * share only the helpers at the top, so they can run in any order.
 */
#include "kivo_json/src/json_parse.h"
#include "kivo_json/src/kivo_json_impl.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using namespace kivo_json;
using namespace Qt::StringLiterals;

namespace {

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto infinity = std::numeric_limits<double>::infinity();

// As the link parses what it receives.
Json parse(const QByteArray &text)
{
    // Exceptions pass through: parseBoundsNesting catches them, while in the other cases they fail
    // the test.
    return parseJson(std::string_view(text.constData(), std::size_t(text.size())));
}

// An object holding `value` under "v"; an empty text gives an object without it.
Json objectWith(const QByteArray &value)
{
    // The fragment is pasted in unchecked, so it may hold more than one value: doubleReader passes
    // 1e400, "v": -1E+999 to get an object with a repeated key.
    return value.isEmpty() ? Json::object() : parse("{\"v\": " + value + '}');
}

// Exact equality, telling -0.0 from 0.0; NaN equals NaN.
bool sameDouble(double a, double b)
{
    // NaN compares unequal to itself, so it has to be settled before the comparison below.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // 0.0 == -0.0 is true, so only the sign bit tells the two apart.
    return a == b && std::signbit(a) == std::signbit(b);
}

QByteArray describe(double value)
{
    // 17 significant digits are enough to tell any two doubles apart, so a failure message shows
    // even a difference in the last bit.
    return QByteArray::number(value, 'g', 17);
}

QStringList toStringList(const std::vector<std::string> &list)
{
    QStringList result;
    for (const std::string &text : list)
        result.append(QString::fromStdString(text));
    return result;
}

// Element conversion for the list readers. It throws JsonTypeError on anything but a string, which
// is how the rows with a null or a number inside a list make an element fail.
std::string elementText(const Json &element)
{
    return requiredString(element);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row; the others loop over or spell out their own inputs.
class TestKivoJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textForm_data();
    void textForm();
    void textFormOfFloatsReadsBack();
    void integerSyntax_data();
    void integerSyntax();
    void floatingPointSyntax_data();
    void floatingPointSyntax();
    void stringReader_data();
    void stringReader();
    void intReaders_data();
    void intReaders();
    void doubleReader_data();
    void doubleReader();
    void readersOfNonObjects();
    void generalReaderTakesOnlyTheExpectedType();
    void generalReaderFallsBackOnEveryFailure();
    void listReaders_data();
    void listReaders();
    void strictReads_data();
    void strictReads();
    void parseBoundsNesting_data();
    void parseBoundsNesting();
    void parseBuildsWhatNlohmannBuilds_data();
    void parseBuildsWhatNlohmannBuilds();
};

void TestKivoJson::textForm_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");

    QTest::addRow("integer") << "42"_ba << u"42"_s;
    QTest::addRow("negative integer") << "-7"_ba << u"-7"_s;
    QTest::addRow("smallest integer") << "-9223372036854775808"_ba << u"-9223372036854775808"_s;
    // Has to stay an integer all the way: a detour through double would round it to
    // 18446744073709551616.
    QTest::addRow("unsigned beyond int64") << "18446744073709551615"_ba << u"18446744073709551615"_s;
    QTest::addRow("whole float") << "2.0"_ba << u"2.0"_s;
    // Floats keep a mark of their kind even when whole: 1e2 becomes "100.0", not "100", which
    // would read back as an integer.
    QTest::addRow("whole float from exponent") << "1e2"_ba << u"100.0"_s;
    QTest::addRow("negative zero") << "-0.0"_ba << u"-0.0"_s;
    QTest::addRow("fraction") << "0.1"_ba << u"0.1"_s;
    QTest::addRow("large float") << "1e300"_ba << u"1e+300"_s;
    QTest::addRow("small float") << "1.5e-7"_ba << u"1.5e-07"_s;
    // Strings come out without quotes and with their blanks; trimming is left to the number
    // parsers.
    QTest::addRow("string as is") << "\" 0x1A \""_ba << u" 0x1A "_s;
    QTest::addRow("true") << "true"_ba << u"true"_s;
    QTest::addRow("false") << "false"_ba << u"false"_s;
    QTest::addRow("null") << "null"_ba << u"null"_s;
}

void TestKivoJson::textForm()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(jsonTextForm(parse(json))), text);
}

void TestKivoJson::textFormOfFloatsReadsBack()
{
    // Arrays and objects must never read as numbers, however they look inside.
    for (const char *text : {"[1]", "[]", "{\"a\": 1}", "{}"}) {
        const std::string form = jsonTextForm(parse(QByteArray(text)));
        // Both parsers must refuse the form, or a reader that goes through the text could take
        // "[1]" for a number.
        QVERIFY2(!parseInteger(form) && !parseFloatingPoint(form), text);
    }

    // Every finite double: shortest text, marked as floating point, same value back.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        // Random bits instead of a uniform range spread the values over all exponents, tiny and
        // huge alike. One pattern in 2048 has the exponent of infinity or NaN, so about 10 of the
        // 20000 are skipped. The fixed seed repeats the same values in each run.
        const double value = std::bit_cast<double>(random());
        if (!std::isfinite(value))
            continue;
        const std::string text = jsonTextForm(Json(value));
        // Either mark will do: 1e+300 has no point but has an exponent. Without one, the text
        // would pass for an integer.
        QVERIFY2(text.find_first_of(".e") != std::string::npos, text.c_str());
        QVERIFY2(!parseInteger(text), text.c_str());
        const std::optional<double> back = parseFloatingPoint(text);
        // sameDouble and not ==, so that a lost sign of zero would show.
        QVERIFY2(back && sameDouble(*back, value), text.c_str());
    }
}

// The accepted form is blanks, at most one sign, an optional 0x or 0X, digits, blanks, with a
// result that fits int64. Anything else gives no value, never a clamped or partly read one. The
// value column of a refused row is not compared.
void TestKivoJson::integerSyntax_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<qint64>("value");

    QTest::addRow("zero") << "0"_ba << true << qint64(0);
    QTest::addRow("digits") << "42"_ba << true << qint64(42);
    QTest::addRow("leading zeros") << "007"_ba << true << qint64(7);
    QTest::addRow("blanks around") << " 7 "_ba << true << qint64(7);
    QTest::addRow("tabs and newlines") << "\t-15\r\n"_ba << true << qint64(-15);
    QTest::addRow("plus sign") << "+3"_ba << true << qint64(3);
    QTest::addRow("minus zero") << "-0"_ba << true << qint64(0);
    QTest::addRow("hex") << "0x1A"_ba << true << qint64(26);
    QTest::addRow("hex upper prefix lower digits") << "0X1a"_ba << true << qint64(26);
    QTest::addRow("negative hex") << "-0x10"_ba << true << qint64(-16);
    QTest::addRow("largest") << "9223372036854775807"_ba << true << qint64(int64Max);
    QTest::addRow("smallest") << "-9223372036854775808"_ba << true << qint64(int64Min);
    QTest::addRow("largest hex") << "0x7FFFFFFFFFFFFFFF"_ba << true << qint64(int64Max);
    // The magnitude 2^63 fits int64 only with the minus, so the sign has to count in the range
    // check. The same digits without it are refused three rows below.
    QTest::addRow("smallest hex") << "-0x8000000000000000"_ba << true << qint64(int64Min);
    QTest::addRow("one above largest") << "9223372036854775808"_ba << false << qint64(0);
    QTest::addRow("one below smallest") << "-9223372036854775809"_ba << false << qint64(0);
    QTest::addRow("hex beyond int64") << "0x8000000000000000"_ba << false << qint64(0);
    // This is 2^64, which would wrap to 0 in 64 bits if the overflow went unnoticed.
    QTest::addRow("hex beyond uint64") << "0x10000000000000000"_ba << false << qint64(0);
    QTest::addRow("empty") << ""_ba << false << qint64(0);
    QTest::addRow("blanks only") << "   "_ba << false << qint64(0);
    QTest::addRow("sign only") << "-"_ba << false << qint64(0);
    QTest::addRow("prefix only") << "0x"_ba << false << qint64(0);
    QTest::addRow("two signs") << "--5"_ba << false << qint64(0);
    // A conversion that accepts a minus itself would turn this into -5 if it were handed the rest
    // after the plus. The row with the sign after the prefix guards the same trap.
    QTest::addRow("sign after sign") << "+-5"_ba << false << qint64(0);
    QTest::addRow("sign after prefix") << "0x-5"_ba << false << qint64(0);
    QTest::addRow("blank after sign") << "- 5"_ba << false << qint64(0);
    QTest::addRow("blank inside") << "1 2"_ba << false << qint64(0);
    // Refused although the value is whole: the spelling decides, which keeps the text forms of
    // floats apart from integers.
    QTest::addRow("fraction") << "1.0"_ba << false << qint64(0);
    QTest::addRow("exponent") << "1e3"_ba << false << qint64(0);
    QTest::addRow("trailing letters") << "12abc"_ba << false << qint64(0);
    QTest::addRow("hex digits without prefix") << "1A"_ba << false << qint64(0);
    QTest::addRow("binary prefix") << "0b101"_ba << false << qint64(0);
    QTest::addRow("digit separator") << "1_000"_ba << false << qint64(0);
}

void TestKivoJson::integerSyntax()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, parses);
    QFETCH(qint64, value);

    const std::optional<std::int64_t> result = parseInteger(text.toStdString());
    QCOMPARE(result.has_value(), parses);
    // Dereferencing an empty optional is undefined, so the value is looked at only where the row
    // expects one.
    if (parses)
        QCOMPARE(*result, value);
}

// The form follows JSON's number grammar, plus surrounding blanks, a leading plus sign and
// leniency about nothing else shown here. A well-formed number outside the double range still
// parses: too large gives infinity, too small gives zero, both with the sign kept.
void TestKivoJson::floatingPointSyntax_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<double>("value");

    QTest::addRow("fraction") << "3.5"_ba << true << 3.5;
    QTest::addRow("blanks around") << " 3.5\t"_ba << true << 3.5;
    QTest::addRow("plus sign") << "+3.5"_ba << true << 3.5;
    QTest::addRow("negative") << "-0.25"_ba << true << -0.25;
    // Unlike parseInteger, which reads the same text as plain 0, the sign survives here.
    QTest::addRow("negative zero") << "-0"_ba << true << -0.0;
    QTest::addRow("digits only") << "3"_ba << true << 3.0;
    QTest::addRow("exponent") << "1e3"_ba << true << 1000.0;
    QTest::addRow("capital exponent with sign") << "1E-2"_ba << true << 0.01;
    QTest::addRow("fraction and exponent") << "2.5e+2"_ba << true << 250.0;
    QTest::addRow("correctly rounded") << "0.1"_ba << true << 0.1;
    QTest::addRow("many digits") << "123456789012345678901234567890"_ba << true << 1.2345678901234568e29;
    QTest::addRow("overflow") << "1e400"_ba << true << infinity;
    QTest::addRow("negative overflow") << "-1.5e309"_ba << true << -infinity;
    // Too large through its digits alone, so a range check that looks only at the exponent would
    // miss it.
    QTest::addRow("overflow by digits") << ("1" + QByteArray(400, '0') + ".5")
                                        << true << infinity;
    QTest::addRow("underflow") << "1e-400"_ba << true << 0.0;
    // This is -1e-334, far below the smallest subnormal of about 4.9e-324, so only the signed zero
    // is left.
    QTest::addRow("negative underflow") << "-0.0001e-330"_ba << true << -0.0;
    // The exponent, about 1e20, does not fit a 64-bit integer itself, and still the result has to
    // be infinity and not a failure.
    QTest::addRow("huge exponent") << "1e99999999999999999999"_ba << true << infinity;
    QTest::addRow("subnormal") << "5e-324"_ba << true << std::numeric_limits<double>::denorm_min();
    QTest::addRow("decimal comma") << "3,5"_ba << false << 0.0;
    // Digits are needed on both sides of the point.
    QTest::addRow("leading point") << ".5"_ba << false << 0.0;
    QTest::addRow("trailing point") << "5."_ba << false << 0.0;
    QTest::addRow("empty") << ""_ba << false << 0.0;
    QTest::addRow("blanks only") << " \n "_ba << false << 0.0;
    // Infinity comes only from overflow, not from words: the spellings that strtod would take,
    // such as inf, nan and hex floats, are refused.
    QTest::addRow("inf") << "inf"_ba << false << 0.0;
    QTest::addRow("Infinity") << "Infinity"_ba << false << 0.0;
    QTest::addRow("nan") << "nan"_ba << false << 0.0;
    QTest::addRow("hex float") << "0x1p3"_ba << false << 0.0;
    QTest::addRow("exponent without digits") << "1e"_ba << false << 0.0;
    QTest::addRow("exponent without mantissa") << "e5"_ba << false << 0.0;
    QTest::addRow("two points") << "1.2.3"_ba << false << 0.0;
    QTest::addRow("two signs") << "--1"_ba << false << 0.0;
    QTest::addRow("group separator") << "1 000"_ba << false << 0.0;
    QTest::addRow("type suffix") << "1.5f"_ba << false << 0.0;
}

void TestKivoJson::floatingPointSyntax()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, parses);
    QFETCH(double, value);

    const std::optional<double> result = parseFloatingPoint(text.toStdString());
    QCOMPARE(result.has_value(), parses);
    // A plain == would accept 0.0 where the row expects -0.0.
    if (parses)
        QVERIFY2(sameDouble(*result, value), describe(*result));
}

// stringFromJson does not turn other types into text: a number, a boolean or null reads as the
// empty string, just like a missing key, so callers cannot tell these cases apart.
void TestKivoJson::stringReader_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");

    QTest::addRow("string") << "\"Pizza\""_ba << u"Pizza"_s;
    QTest::addRow("UTF-8") << "\"K\u00e4se \u20ac\""_ba << u"K\u00e4se \u20ac"_s;
    QTest::addRow("empty string") << "\"\""_ba << QString();
    QTest::addRow("number is not text") << "42"_ba << QString();
    QTest::addRow("float is not text") << "4.2"_ba << QString();
    QTest::addRow("boolean") << "true"_ba << QString();
    QTest::addRow("null") << "null"_ba << QString();
    QTest::addRow("array") << "[\"a\"]"_ba << QString();
    QTest::addRow("object") << "{\"v\": \"a\"}"_ba << QString();
    QTest::addRow("missing") << ""_ba << QString();
    // An escaped surrogate that is not half of a pair stands for U+FFFD.
    QTest::addRow("lone high surrogate escape") << "\"\\ud800\""_ba << u"\uFFFD"_s;
    QTest::addRow("lone low surrogate escape") << "\"a\\uDC00b\""_ba << u"a\uFFFDb"_s;
    // Only the lone half is replaced; the escape after it must still be read, so the A is kept.
    QTest::addRow("high surrogate escape before another escape")
        << "\"\\ud800\\u0041\""_ba << u"\uFFFDA"_s;
    QTest::addRow("two high surrogate escapes") << "\"\\ud800\\ud800\""_ba << u"\uFFFD\uFFFD"_s;
    QTest::addRow("surrogate pair escape") << "\"\\ud83d\\ude00\""_ba << QString::fromUcs4(U"\U0001F600");
    QTest::addRow("escaped backslash before u") << "\"\\\\ud800\""_ba << u"\\ud800"_s;
}

void TestKivoJson::stringReader()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(stringFromJson(objectWith(json), "v")), text);
}

void TestKivoJson::intReaders_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("present"); // as intOrNullFromJson sees it
    QTest::addColumn<qint64>("value");

    QTest::addRow("integer") << "7"_ba << true << qint64(7);
    // intFromJson returns 0 for a real zero and for a failure alike; only intOrNullFromJson tells
    // them apart, hence the separate column.
    QTest::addRow("zero is a value") << "0"_ba << true << qint64(0);
    QTest::addRow("zero as text is a value") << "\"0\""_ba << true << qint64(0);
    QTest::addRow("negative") << "-12"_ba << true << qint64(-12);
    QTest::addRow("text between blanks") << "\" 7 \""_ba << true << qint64(7);
    QTest::addRow("hex text") << "\"0x1A\""_ba << true << qint64(26);
    QTest::addRow("largest") << "9223372036854775807"_ba << true << qint64(int64Max);
    QTest::addRow("smallest") << "-9223372036854775808"_ba << true << qint64(int64Min);
    // One above the int64 maximum has to count as absent; a plain cast from unsigned would give
    // the smallest int64 instead.
    QTest::addRow("beyond int64") << "9223372036854775808"_ba << false << qint64(0);
    QTest::addRow("largest unsigned") << "18446744073709551615"_ba << false << qint64(0);
    QTest::addRow("below int64") << "-9223372036854775809"_ba << false << qint64(0);
    // A whole float is no integer here, whether it comes as a number or as the text "2.0".
    QTest::addRow("whole float") << "2.0"_ba << false << qint64(0);
    QTest::addRow("exponent") << "1e2"_ba << false << qint64(0);
    QTest::addRow("float text") << "\"2.0\""_ba << false << qint64(0);
    QTest::addRow("letters") << "\"twelve\""_ba << false << qint64(0);
    QTest::addRow("true") << "true"_ba << false << qint64(0);
    QTest::addRow("null") << "null"_ba << false << qint64(0);
    QTest::addRow("array") << "[1]"_ba << false << qint64(0);
    QTest::addRow("object") << "{}"_ba << false << qint64(0);
    QTest::addRow("missing") << ""_ba << false << qint64(0);
}

void TestKivoJson::intReaders()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, present);
    QFETCH(qint64, value);

    const Json object = objectWith(json);
    // Compared in every row, since a refused value must read as 0.
    QCOMPARE(intFromJson(object, "v"), value);
    const std::optional<std::int64_t> orNull = intOrNullFromJson(object, "v");
    QCOMPARE(orNull.has_value(), present);
    if (present)
        QCOMPARE(*orNull, value);
}

void TestKivoJson::doubleReader_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("value");

    QTest::addRow("float") << "2.25"_ba << 2.25;
    QTest::addRow("integer") << "3"_ba << 3.0;
    QTest::addRow("negative zero") << "-0.0"_ba << -0.0;
    QTest::addRow("large unsigned") << "18446744073709551615"_ba << 18446744073709551615.0;
    QTest::addRow("text") << "\"3.5\""_ba << 3.5;
    QTest::addRow("text with exponent and blanks") << "\" -1e2 \""_ba << -100.0;
    QTest::addRow("text with plus sign") << "\"+0.5\""_ba << 0.5;
    QTest::addRow("decimal comma") << "\"3,5\""_ba << 0.0;
    // Hexadecimal text reads as 26 through the integer readers but is no floating-point text, so
    // it falls back to 0.0.
    QTest::addRow("hex text") << "\"0x1A\""_ba << 0.0;
    QTest::addRow("infinity text") << "\"Infinity\""_ba << 0.0;
    QTest::addRow("true") << "true"_ba << 0.0;
    QTest::addRow("null") << "null"_ba << 0.0;
    QTest::addRow("array") << "[1.5]"_ba << 0.0;
    QTest::addRow("missing") << ""_ba << 0.0;
    // Every JSON number reads, also beyond the double range.
    QTest::addRow("beyond the range") << "1e400"_ba << infinity;
    // Nlohmann's own parser refuses such numbers with an out-of-range error, so these rows need
    // parseJson to let them through. For the same reason they cannot move to the comparison table
    // at the end.
    QTest::addRow("negative beyond the range") << "-1e400"_ba << -infinity;
    QTest::addRow("below the range") << "1e-400"_ba << 0.0;
    QTest::addRow("negative below the range") << "-1e-400"_ba << -0.0;
    QTest::addRow("integer beyond the range") << "1" + QByteArray(400, '0') << infinity;
    // Expands to {"v": 1e400, "v": -1E+999}. The later entry wins, so the result is negative
    // infinity.
    QTest::addRow("repeated key, both beyond the range") << "1e400, \"v\": -1E+999"_ba << -infinity;
}

void TestKivoJson::doubleReader()
{
    QFETCH(QByteArray, json);
    QFETCH(double, value);

    const double result = doubleFromJson(objectWith(json), "v");
    QVERIFY2(sameDouble(result, value), describe(result));
}

void TestKivoJson::readersOfNonObjects()
{
    // A record's fromJson may be handed anything; the readers still never throw.
    for (const char *text : {"null", "[{\"v\": 1}]", "\"v\"", "5"}) {
        // Two of the inputs are near misses: an array whose element has the key, and a string
        // equal to the key. Neither counts as an entry.
        const Json value = parse(QByteArray(text));
        QVERIFY2(stringFromJson(value, "v").empty(), text);
        QVERIFY2(intFromJson(value, "v") == 0, text);
        QVERIFY2(sameDouble(doubleFromJson(value, "v"), 0.0), text);
        QVERIFY2(!intOrNullFromJson(value, "v"), text);
        QVERIFY2(listFromJson<std::string>(value, "v", elementText).empty(), text);
        // A value that is no object reads as an absent list, not as an empty one.
        QVERIFY2(!listOrNullFromJson<std::string>(value, "v", elementText), text);
    }
}

void TestKivoJson::generalReaderTakesOnlyTheExpectedType()
{
    // Without a conversion nothing is coerced: not a boolean to a number, not
    // a fraction to an integer, not a number beyond the type's range.
    const Json object = parse(R"({"flag": true, "half": 2.5, "big": 5000000000, "one": 1, "text": "x"})");
    // The fallback of -1 differs from what a coercion would give: true would become 1.0, and the
    // 2.5 below would become 2.
    QCOMPARE(valueFromJson<double>(object, "flag", -1.0), -1.0);
    QCOMPARE(valueFromJson<std::int64_t>(object, "half", -1), std::int64_t(-1));
    // Cut down to 32 bits, 5000000000 would become 705032704. The same entry is read in full as
    // int64 further down.
    QCOMPARE(valueFromJson<int>(object, "big", -1), -1);
    QCOMPARE(valueFromJson<bool>(object, "one", false), false);
    QCOMPARE(valueFromJson<bool>(object, "flag", false), true);
    // An integer does count as a double; the strictness concerns booleans, fractions and range.
    QCOMPARE(valueFromJson<double>(object, "one", -1.0), 1.0);
    QCOMPARE(valueFromJson<std::int64_t>(object, "big", -1), std::int64_t(5000000000));
    QCOMPARE(QString::fromStdString(valueFromJson<std::string>(object, "text", "fallback")), u"x"_s);
}

void TestKivoJson::generalReaderFallsBackOnEveryFailure()
{
    const Json object = parse(R"({"v": "text", "n": null})");
    const auto fallbackOnNothing = [](const Json &) -> std::optional<int> { return std::nullopt; };
    const auto throwsJsonError = [](const Json &value) -> std::optional<int> { return value.get<int>(); };
    // Not one of nlohmann's exceptions, so a reader that catches only those would let it escape.
    const auto throwsOther = [](const Json &) -> std::optional<int> { throw std::logic_error("broken"); };
    // Gives 1 for null and 2 for anything else, so together with the fallback of 7 the result
    // tells whether the conversion ran and what it was handed.
    const auto seesNull = [](const Json &value) -> std::optional<int> { return value.is_null() ? 1 : 2; };

    QCOMPARE(valueFromJson<int>(object, "v", 7, fallbackOnNothing), 7);
    QCOMPARE(valueFromJson<int>(object, "v", 7, throwsJsonError), 7);
    QCOMPARE(valueFromJson<int>(object, "v", 7, throwsOther), 7);
    // Null is an entry and reaches the conversion; a missing key does not.
    QCOMPARE(valueFromJson<int>(object, "n", 7, seesNull), 1);
    QCOMPARE(valueFromJson<int>(object, "missing", 7, seesNull), 7);
}

void TestKivoJson::listReaders_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("present"); // as listOrNullFromJson sees it

    QTest::addRow("elements in order") << "[\"b\", \"a\", \"c\"]"_ba << QStringList{u"b"_s, u"a"_s, u"c"_s} << true;
    QTest::addRow("empty array") << "[]"_ba << QStringList() << true;
    // One failing element empties the whole list instead of being dropped, so a caller never gets
    // a list with silent gaps. The list still counts as present, because the entry is an array.
    QTest::addRow("null element empties all") << "[\"a\", null, \"c\"]"_ba << QStringList() << true;
    QTest::addRow("number element empties all") << "[\"a\", 1]"_ba << QStringList() << true;
    QTest::addRow("failing first element") << "[[], \"a\"]"_ba << QStringList() << true;
    QTest::addRow("null") << "null"_ba << QStringList() << false;
    QTest::addRow("missing") << ""_ba << QStringList() << false;
    // An object is not taken for a list, even with a key that looks like an index.
    QTest::addRow("object") << "{\"0\": \"a\"}"_ba << QStringList() << false;
    QTest::addRow("string") << "\"a\""_ba << QStringList() << false;
    QTest::addRow("number") << "42"_ba << QStringList() << false;
}

void TestKivoJson::listReaders()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, list);
    QFETCH(bool, present);

    const Json object = objectWith(json);
    QCOMPARE(toStringList(listFromJson<std::string>(object, "v", elementText)), list);
    const auto orNull = listOrNullFromJson<std::string>(object, "v", elementText);
    // This is what separates an empty or failed array from no array at all; listFromJson gives an
    // empty list for both.
    QCOMPARE(orNull.has_value(), present);
    if (present)
        QCOMPARE(toStringList(*orNull), list);
}

void TestKivoJson::strictReads_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("objectFits");
    QTest::addColumn<bool>("stringFits");
    QTest::addColumn<QString>("found"); // what the error text names

    QTest::addRow("object") << "{\"a\": 1}"_ba << true << false << u"an object"_s;
    QTest::addRow("string") << "\"a\""_ba << false << true << u"a string"_s;
    QTest::addRow("empty string") << "\"\""_ba << false << true << u"a string"_s;
    QTest::addRow("null") << "null"_ba << false << false << u"null"_s;
    // Null and a missing key both fail, but the error text has to name them differently.
    QTest::addRow("missing") << ""_ba << false << false << u"no entry"_s;
    QTest::addRow("array") << "[]"_ba << false << false << u"an array"_s;
    QTest::addRow("integer") << "1"_ba << false << false << u"an integer"_s;
    QTest::addRow("float") << "1.5"_ba << false << false << u"a floating-point number"_s;
    QTest::addRow("boolean") << "false"_ba << false << false << u"a boolean"_s;
}

void TestKivoJson::strictReads()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, objectFits);
    QFETCH(bool, stringFits);
    QFETCH(QString, found);

    const Json object = objectWith(json);
    // Returns an empty text when the read succeeds. Only JsonTypeError is caught, so a strict read
    // that throws another type fails the test.
    const auto errorText = [](const auto &read) -> QString {
        try {
            read();
        } catch (const JsonTypeError &error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    };

    const QString objectError = errorText([&] { requiredObject(object, "v"); });
    const QString stringError = errorText([&] { requiredString(object, "v"); });
    QCOMPARE(objectError.isEmpty(), objectFits);
    QCOMPARE(stringError.isEmpty(), stringFits);
    // The addresses are compared to show that the reference points at the entry inside the object
    // and not at a copy. It must therefore not outlive that object.
    if (objectFits)
        QCOMPARE(&requiredObject(object, "v"), &object.at("v"));
    if (stringFits)
        QCOMPARE(requiredString(object, "v"), object.at("v").get<std::string>());
    for (const QString &error : {objectError, stringError}) {
        if (error.isEmpty())
            continue;
        // The error has to name the key and end with the type found, for example a string read of
        // {"a": 1} ends with "found an object".
        QVERIFY2(error.contains(u"\"v\""_s), qPrintable(error));
        QVERIFY2(error.endsWith(u"found "_s + found), qPrintable(error));
    }
}

void TestKivoJson::parseBoundsNesting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // a part of the error text; empty: parsed

    const QString tooDeep = u"nested deeper than 64 levels"_s;
    // 64 is the last depth allowed; the next row is one past it.
    QTest::addRow("64 levels") << QByteArray(64, '[') + QByteArray(64, ']') << QString();
    QTest::addRow("65 levels") << QByteArray(65, '[') + QByteArray(65, ']') << tooDeep;
    // 33 objects around 32 arrays make 65 levels, so both kinds must share one count; counted
    // apart, neither would reach the bound.
    QTest::addRow("65 levels of objects and arrays")
        << QByteArray(R"({"a":)").repeated(33) + QByteArray("[").repeated(32) + QByteArray("]").repeated(32)
               + QByteArray("}").repeated(33)
        << tooDeep;
    // The text is also incomplete, yet the depth error is expected: the bound has to act on the
    // way in, before the missing brackets are noticed and before a recursive parser could exhaust
    // the stack.
    QTest::addRow("a million levels, never closed") << QByteArray(1000000, '[') << tooDeep;
    QTest::addRow("brackets in a string do not count")
        << "[\"" + QByteArray(100, '[') + "\"]" << QString();
    // The string begins with an escaped quote. If that ended the string, the 100 braces after it
    // would count as levels.
    QTest::addRow("an escaped quote keeps the string open")
        << R"(["\")" + QByteArray(100, '{') + "\"]" << QString();
    QTest::addRow("invalid UTF-8") << "[\"\xff\"]"_ba << u"parse error"_s;
    QTest::addRow("UTF-8 encoded surrogate") << "[\"\xed\xa0\x80\"]"_ba << u"parse error"_s;
    QTest::addRow("two values") << "[1] [2]"_ba << u"parse error"_s;
}

void TestKivoJson::parseBoundsNesting()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    QString thrown;
    try {
        // The result is dropped; only whether it throws, and with what text, matters here.
        parse(text);
    } catch (const std::exception &e) {
        thrown = QString::fromUtf8(e.what());
    }
    // Every text contains the empty one, so for rows that should parse this passes in any case;
    // the comparison below is what demands that nothing was thrown.
    QVERIFY2(thrown.contains(error), qPrintable(thrown));
    QCOMPARE(thrown.isEmpty(), error.isEmpty());
}

void TestKivoJson::parseBuildsWhatNlohmannBuilds_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::addRow("scalars") << R"([null, true, false, 0, -1, 18446744073709551615, 2.0, 1e2, -0.0, "a\"b\u00e4"])"_ba;
    QTest::addRow("key order kept") << R"({"z": 1, "a": 2, "m": {"y": [], "b": {}}})"_ba;
    // The result is {"a": {"deep": [3]}, "b": null, "c": 3}: a repeated key keeps its first
    // position and takes the last value, even when the old value was a container or the types
    // differ.
    QTest::addRow("repeated key: first place, last value")
        << R"({"a": 1, "b": {"x": [1, 2]}, "a": {"deep": [3]}, "c": 3, "b": null})"_ba;
    QTest::addRow("repeated key inside a list") << R"([{"k": 1, "k": 2}, {"k": [{"k": 0, "k": {}}]}])"_ba;
    QTest::addRow("empty containers") << R"({"": {}, "list": [[], {}, [[]]]})"_ba;

    // An object that grows well past its first members after a large one.
    QByteArray wide = R"({"first": [)";
    // The condition leaves out the comma before the first element.
    for (int i = 0; i < 300; ++i)
        wide += (i ? ","_ba : ""_ba) + R"({"id": )" + QByteArray::number(i) + R"(, "name": "line", "amount": 2.5})";
    wide += "]";
    // Brings the outer object to 41 members, so the large first value has to survive whatever
    // moving the growth causes.
    for (int i = 0; i < 40; ++i)
        wide += R"(, "key)" + QByteArray::number(i) + R"(": )" + QByteArray::number(i);
    wide += "}";
    QTest::addRow("members after a large one") << wide;

    // Enough keys for the index that large objects use, each repeated.
    QByteArray many = "{";
    for (int round = 0; round < 2; ++round) {
        // Keys run from k39 down to k0, so sorting them would show. The second round adds 100 to
        // each value: k39 goes from 0 to 100 and k0 from 39 to 139, and only the later values may
        // remain, in the order of the first round.
        for (int i = 0; i < 40; ++i)
            many += (round || i ? ","_ba : ""_ba) + R"("k)" + QByteArray::number(39 - i) + R"(": )"
                + QByteArray::number(round * 100 + i);
    }
    many += R"(, "a long key that is not stored inline": 1, "a long key that is not stored inline": 2})";
    QTest::addRow("many repeated keys") << many;
}

void TestKivoJson::parseBuildsWhatNlohmannBuilds()
{
    QFETCH(QByteArray, text);

    // Nlohmann's parser sets the standard here, so the rows may hold only text that it accepts.
    const Json expected = Json::parse(text.constData(), text.constData() + text.size());
    const Json parsed = parse(text);
    // Nlohmann's == treats 2 and 2.0 as equal, so this check alone would miss a changed number
    // kind.
    QVERIFY(parsed == expected);
    // The same key order and the same number kinds (2.0 stays a float).
    QCOMPARE(QByteArray::fromStdString(parsed.dump()), QByteArray::fromStdString(expected.dump()));
}

// Nothing here needs an event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestKivoJson)
#include "tst_kivo_json.moc"
