#include "tools/pos_simulator/demo_tour.h"
#include "tools/pos_simulator/scenario.h"

#include <QTest>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr const char *configLine = R"({"delay_ms": 250, "scene": "hello", "message": {"state": "unknown", "autostart": false}})";

} // namespace

class TestScenario : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsSteps();
    void reportsTheBadLine_data();
    void reportsTheBadLine();
    void tourSurvivesWritingAndReading();
    void wireTextFillsInThePictureAddress();
};

void TestScenario::readsSteps()
{
    const std::string text = std::string(configLine) + "\n\n   \n"
        + R"({"message": {"state": "unknown", "app_language_code": "fr", "app_language_country": "FR", "autostart": true}})";
    const std::vector<ScenarioStep> steps = readScenario(text, "two.jsonl");
    QCOMPARE(steps.size(), 2u);
    QCOMPARE(steps[0].delay, 250ms);
    QCOMPARE(steps[0].scene, "hello");
    QCOMPARE(steps[0].message.autostart, std::optional<bool>(false));
    QCOMPARE(steps[1].delay, 0ms);
    QVERIFY(steps[1].scene.empty());
    QCOMPARE(steps[1].message.appLanguage, std::optional<AppLanguage>(AppLanguage::Francais));
}

void TestScenario::reportsTheBadLine_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("reason");
    QTest::addRow("not JSON") << "{\"message\": "_ba << u"not JSON"_s;
    QTest::addRow("array") << "[1, 2]"_ba << u"expected an object"_s;
    QTest::addRow("typo in a key") << R"({"delay": 5, "message": {"autostart": true}})"_ba << u"unknown key \"delay\""_s;
    QTest::addRow("negative delay") << R"({"delay_ms": -1, "message": {"autostart": true}})"_ba << u"delay_ms"_s;
    QTest::addRow("fractional delay") << R"({"delay_ms": 1.5, "message": {"autostart": true}})"_ba << u"delay_ms"_s;
    QTest::addRow("scene a number") << R"({"scene": 3, "message": {"autostart": true}})"_ba << u"\"scene\""_s;
    QTest::addRow("no message") << R"({"delay_ms": 5})"_ba << u"\"message\" must be an object"_s;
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
        QFAIL("the bad line was accepted");
    } catch (const ScenarioError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.startsWith(u"mine.jsonl:3: "_s), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }
}

// What --print-tour writes reads back as the same tour.
void TestScenario::tourSurvivesWritingAndReading()
{
    const std::vector<ScenarioStep> tour = demoTour();
    std::string text;
    for (const ScenarioStep &step : tour)
        text += scenarioLine(step) + '\n';
    QVERIFY(readScenario(text, "tour.jsonl") == tour);
}

void TestScenario::wireTextFillsInThePictureAddress()
{
    CustomerDisplayMessage message;
    message.state = CustomerDisplayState::displayStoreImages;
    message.updateBasketPayload = UpdateBasketPayload{};
    message.updateBasketPayload->store.images = {"{{images}}/1.png", "x{{images}}{{images}}"};
    message.updateBasketPayload->store.name = "{{images";

    const std::string text = wireText(message, imagesPlaceholder, "http://127.0.0.1:8000/images");
    QVERIFY(text.ends_with('\n'));
    const CustomerDisplayMessage sent = CustomerDisplayMessage::fromJson(Json::parse(text));
    const std::vector<std::string> expected{"http://127.0.0.1:8000/images/1.png",
                                            "xhttp://127.0.0.1:8000/imageshttp://127.0.0.1:8000/images"};
    QCOMPARE(sent.updateBasketPayload->store.images, expected);
    QCOMPARE(sent.updateBasketPayload->store.name, "{{images");
}

QTEST_GUILESS_MAIN(TestScenario)
#include "tst_scenario.moc"
