/*
 * Checks the scenario reader, the wording of its syntax errors, the built-in tour and the text
 * sent to a display, by calling those functions directly. The slots ending in _data fill a table,
 * and Qt Test then runs the slot of the same name once per row, which picks its values up with
 * QFETCH. Bad input is expected to arrive as a ScenarioError whose what() text carries the place
 * and the reason, so a changed wording has to be changed here too.
 */
#include "kivo_customerapp/formatting.h"
#include "tools/pos_simulator/demo_tour.h"
#include "tools/pos_simulator/scenario.h"

#include <QRegularExpression>
#include <QTest>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Has no line break of its own, so each user adds one. readsSteps() checks the values in it, and
// reportsTheBadLine() uses it as the good line on both sides of the bad one.
constexpr const char *configLine = R"({"delay_ms": 250, "scene": "hello", "message": {"state": "unknown", "autostart": false}})";

} // namespace

// Qt Test finds the private slots through the meta-object and pairs them by name, so renaming a
// test means renaming its _data slot as well.
class TestScenario : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsSteps();
    void reportsTheBadLine_data();
    void reportsTheBadLine();
    void namesTheSyntaxError_data();
    void namesTheSyntaxError();
    void tourSurvivesWritingAndReading();
    void tourShowsEachShopsCurrency_data();
    void tourShowsEachShopsCurrency();
    void wireTextFillsInThePictureAddress();
};

void TestScenario::readsSteps()
{
    // Four lines: a full step, an empty line, a line of spaces and a step with only a message. The
    // two blank ones must give no step, hence the size of 2 below.
    const std::string text = std::string(configLine) + "\n\n   \n"
        + R"({"message": {"state": "unknown", "app_language_code": "fr", "app_language_country": "FR", "autostart": true}})";
    const std::vector<ScenarioStep> steps = readScenario(text, "two.jsonl");
    QCOMPARE(steps.size(), 2u);
    QCOMPARE(steps[0].delay, 250ms);
    QCOMPARE(steps[0].scene, "hello");
    QCOMPARE(steps[0].message.autostart, std::optional<bool>(false));
    // The last line has neither delay_ms nor scene, so these two checks pin the defaults: no wait
    // and an empty name.
    QCOMPARE(steps[1].delay, 0ms);
    QVERIFY(steps[1].scene.empty());
    QCOMPARE(steps[1].message.appLanguage, std::optional<AppLanguage>(AppLanguage::Francais));
}

void TestScenario::reportsTheBadLine_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("reason");
    // The text is 12 characters long including the space after the colon, so its end is reported
    // as column 13.
    QTest::addRow("not JSON") << "{\"message\": "_ba << u"column 13: the text ends inside an object"_s;
    QTest::addRow("array") << "[1, 2]"_ba << u"expected an object"_s;
    // An unknown key is an error and not skipped; otherwise the misspelt delay would silently
    // become 0.
    QTest::addRow("typo in a key") << R"({"delay": 5, "message": {"autostart": true}})"_ba << u"unknown key \"delay\""_s;
    QTest::addRow("negative delay") << R"({"delay_ms": -1, "message": {"autostart": true}})"_ba << u"delay_ms"_s;
    QTest::addRow("fractional delay") << R"({"delay_ms": 1.5, "message": {"autostart": true}})"_ba << u"delay_ms"_s;
    QTest::addRow("scene a number") << R"({"scene": 3, "message": {"autostart": true}})"_ba << u"\"scene\""_s;
    QTest::addRow("no message") << R"({"delay_ms": 5})"_ba << u"\"message\" must be an object"_s;
    // This row is valid JSON with a known key, so it gets past the syntax and key checks and must
    // fail on the content of the message.
    QTest::addRow("rejected by the display")
        << R"({"message": {"state": "startPayment"}})"_ba << u"the display would reject"_s;
}

// A bad line names the file and its line, after good and blank lines.
void TestScenario::reportsTheBadLine()
{
    QFETCH(QByteArray, badLine);
    QFETCH(QString, reason);
    const std::string text = std::string(configLine) + "\n\n" + badLine.toStdString() + '\n' + configLine;
    try {
        readScenario(text, "mine.jsonl");
        // Reached only when nothing was thrown. An exception of another type passes the catch
        // below and fails the test as well.
        QFAIL("the bad line was accepted");
    } catch (const ScenarioError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(QRegularExpression(u"^mine\\.jsonl: line 3[:,] "_s)), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }
}

void TestScenario::namesTheSyntaxError_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("missing comma") << "{\"a\": 1,\n \"b\": 2\n \"c\": 3}"_ba
                                   << u"scenario.json: line 3, column 2: missing comma"_s;
    QTest::addRow("missing colon") << "{\"a\" 1}"_ba << u"scenario.json: line 1, column 6: missing colon after the key"_s;
    QTest::addRow("comma ends an object") << "{\"a\": 1,\n}"_ba
                                          << u"scenario.json: line 2, column 1: comma before '}': nothing may follow the last member"_s;
    QTest::addRow("comma ends an array") << "[1, 2, ]"_ba
                                         << u"scenario.json: line 1, column 8: comma before ']': nothing may follow the last element"_s;
    // The tab counts as one column, which puts the key at column 2.
    QTest::addRow("key without quotes") << "{\n\tname: 1}"_ba << u"scenario.json: line 2, column 2: key without double quotes"_s;
    QTest::addRow("single quotes") << "{\"a\": 'x'}"_ba << u"scenario.json: line 1, column 7: single quotes: strings take double quotes"_s;
    // The opening quote is the place given, since the missing one has no place of its own.
    QTest::addRow("string not closed") << "{\"a\": \"xyz}"_ba << u"scenario.json: line 1, column 7: string without its closing '\"'"_s;
    QTest::addRow("line break in a string") << "{\"a\": \"x\ny\"}"_ba
                                            << u"scenario.json: line 1, column 9: line break inside a string (written \\n)"_s;
    QTest::addRow("misspelt word") << "[tru]"_ba
                                   << u"scenario.json: line 1, column 2: unknown word 'tru' (the words are true, false and null; strings take double quotes)"_s;
    QTest::addRow("leading zero") << "{\"n\": 007}"_ba << u"scenario.json: line 1, column 7: number with a leading zero"_s;
    QTest::addRow("wrong bracket") << "{\"a\": [1, 2}"_ba << u"scenario.json: line 1, column 12: '}' where ']' should close the array"_s;
    QTest::addRow("ends early") << "{\"a\": [1, 2]"_ba
                                << u"scenario.json: line 1, column 13: the text ends inside an object: missing '}'"_s;
    QTest::addRow("empty") << ""_ba << u"scenario.json: line 1, column 1: no JSON value: the text is empty"_s;
    QTest::addRow("two values") << "{} {}"_ba << u"scenario.json: line 1, column 4: more text after the JSON value"_s;
    // The second key starts after 21 characters but 22 bytes, as ñ takes two in UTF-8. Counting
    // bytes would give column 23.
    QTest::addRow("columns count characters") << "{\"name\": \"Jalape\u00f1os\" \"x\": 1}"_ba
                                              << u"scenario.json: line 1, column 22: missing comma"_s;
    QTest::addRow("not UTF-8") << "[\"\xff\"]"_ba << u"scenario.json: line 1, column 3: not UTF-8 (byte 0xFF)"_s;
    // One bracket more than the limit. Reader has no depth limit and would call this an array
    // without its end, so the depth has to be checked outside it.
    QTest::addRow("nested too deep") << QByteArray(65, '[') << u"scenario.json: nested deeper than 64 levels"_s;
}

// A file that is not JSON is answered with its line, its column and the
// reason in plain words, not with the parser's exception text.
void TestScenario::namesTheSyntaxError()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    try {
        parseJsonText(std::string_view(text.constData(), std::size_t(text.size())), "scenario.json", 1);
        QFAIL("the text was accepted");
    } catch (const ScenarioError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), expected);
    }
}

// What --print-tour writes reads back as the same tour.
void TestScenario::tourSurvivesWritingAndReading()
{
    const std::vector<ScenarioStep> tour = demoTour();
    std::string text;
    for (const ScenarioStep &step : tour)
        text += scenarioLine(step) + '\n';
    // The tour has steps with and without a scene name and a first step with no delay, so empty
    // and filled-in values both have to come back equal.
    QVERIFY(readScenario(text, "tour.jsonl") == tour);
}

void TestScenario::tourShowsEachShopsCurrency_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("total"); // as the display shows it
    // 8.50 + 3.95 + 2 * 1.80 = 16.05.
    QTest::addRow("pounds in English") << u"pound-shop-en_GB"_s << u"£16.05"_s;
    // 18.50 + 7.90 + 2 * 4.20 = 34.80, with a no-break space after the code.
    QTest::addRow("francs in Swiss German") << u"franc-shop-de_CH"_s << u"CHF\u00a034.80"_s;
    // 189 + 69 + 2 * 45 = 348, and the deposit of 2 * 3 makes it 354.
    QTest::addRow("koruna in Czech") << u"koruna-shop-cs_CZ"_s << u"354,00\u00a0Kč"_s;
    // The basket of the main tour: 9.50 + 10.90 + 12.90 + 13.00 with toppings + 4.40 + 0.50
    // deposit - 3.00 voucher = 48.20.
    QTest::addRow("euros in English") << u"euro-shop-en_GB"_s << u"€48.20"_s;
}

// The shop scenes show the order's own currency on a display set to the
// shop's language: the language of the configuration that came last, the
// currency of the scene's order, through the display's price formatting.
void TestScenario::tourShowsEachShopsCurrency()
{
    QFETCH(QString, scene);
    QFETCH(QString, total);
    AppLanguage language;
    for (const ScenarioStep &step : demoTour()) {
        // The tour starts with a configuration, so the language is set before the first scene that
        // can match.
        if (step.message.state == CustomerDisplayState::unknown && step.message.appLanguage) // a configuration
            language = *step.message.appLanguage;
        if (step.scene != scene.toStdString())
            continue;
        // QVERIFY leaves the test when the payload is missing, so the optional is not dereferenced
        // empty below.
        QVERIFY(step.message.updateBasketPayload);
        const Order &order = step.message.updateBasketPayload->order;
        const Locale locale{QString::fromUtf8(language.appLanguageCode()), QString::fromUtf8(language.appLanguageCountry())};
        QCOMPARE(formattedPrice(locale, orderCurrency(order.currencyCode), order.amount.value), total);
        return;
    }
    // Reached when a scene was renamed in demoTour() but not in the table above, since a match
    // returns from the loop.
    QFAIL("the tour has no such scene");
}

void TestScenario::wireTextFillsInThePictureAddress()
{
    CustomerDisplayMessage message;
    message.state = CustomerDisplayState::displayStoreImages;
    message.updateBasketPayload = UpdateBasketPayload{};
    // The placeholder has to be replaced at the start, in the middle and when it occurs twice in
    // one address.
    message.updateBasketPayload->store.images = {"{{images}}/1.png", "x{{images}}{{images}}"};
    // Without its closing braces this is ordinary text and must arrive unchanged.
    message.updateBasketPayload->store.name = "{{images";

    const std::string text = wireText(message, imagesPlaceholder, "http://127.0.0.1:8000/images");
    QVERIFY(text.ends_with('\n'));
    // Reads the text back the way a receiver would, so the checks do not depend on key order or
    // spacing.
    const CustomerDisplayMessage sent = CustomerDisplayMessage::fromJson(Json::parse(text));
    const std::vector<std::string> expected{"http://127.0.0.1:8000/images/1.png",
                                            "xhttp://127.0.0.1:8000/imageshttp://127.0.0.1:8000/images"};
    QCOMPARE(sent.updateBasketPayload->store.images, expected);
    QCOMPARE(sent.updateBasketPayload->store.name, "{{images");
}

// A QCoreApplication is enough because no test paints: demoTour() asks DemoPictures only for its
// count. The .moc include below is needed as the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestScenario)
#include "tst_scenario.moc"
