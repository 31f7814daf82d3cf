/*
 * Holds the documentation to what the program does: the example messages in protocol.md and the
 * scenario files, the message schema, and the README's list of log sources. Helpers read these
 * files from the source tree at run time and cut out named examples or sets of names. The
 * table-driven tests pass each message both to CustomerDisplayMessage::fromJson(), the display's
 * reader, and to schemaProblems(), and expect the same verdict. The tests share only constant
 * data, so they can run alone or in any order.
 */
#include "tests/docs/schema_subset.h"
#include "tools/pos_simulator/demo_tour.h"
#include "tools/pos_simulator/scenario.h"

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

const QString sourceDir = QStringLiteral(KIVO_SOURCE_DIR);

// A file that cannot be opened ends the whole program through qFatal(), so callers need no error
// check and a missing document cannot pass for an empty one.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

const Json &messageSchema()
{
    static const Json schema = Json::parse(fileContents(sourceDir + u"/docs/customer-display-message.schema.json"_s));
    return schema;
}

struct Example
{
    QString name; // "protocol.md:231"
    QByteArray text;
};

// The ```json blocks of a Markdown file, named after the line they start on.
QList<Example> markdownJsonBlocks(const QString &path)
{
    QList<Example> examples;
    const QList<QByteArray> lines = fileContents(path).split('\n');
    // Holds a value only between an opening and a closing fence. A block still open at the end of
    // the file is never appended.
    std::optional<Example> open;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (!open && line == "```json") {
            open = Example{QFileInfo(path).fileName() + u':' + QString::number(i + 2), {}};
        } else if (open && line == "```") {
            examples.append(*open);
            open.reset();
        } else if (open) {
            open->text += lines.at(i) + '\n';
        }
    }
    return examples;
}

// The messages of every scenario file, one a line, named "file:line".
QList<Example> scenarioMessages()
{
    QList<Example> examples;
    const QDir scenarios(sourceDir + u"/tools/pos_simulator/scenarios"_s);
    for (const QString &name : scenarios.entryList({u"*.jsonl"_s}, QDir::Files, QDir::Name)) {
        const QList<QByteArray> lines = fileContents(scenarios.filePath(name)).split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Blank lines, among them the empty piece after the last line break, are passed over
            // but still counted, so the number in the name is the file's own.
            if (lines.at(i).trimmed().isEmpty())
                continue;
            const Json step = Json::parse(lines.at(i).toStdString(), nullptr, false);
            // A step wraps its message, so its inner object is taken. Any other line is kept as it
            // stands: text that is no JSON object then fails under its own name in examplesRead().
            const QByteArray message = step.is_object() && step.contains("message")
                ? QByteArray::fromStdString(step["message"].dump()) : lines.at(i);
            examples.append(Example{name + u':' + QString::number(i + 1), message});
        }
    }
    return examples;
}

QString problemText(const std::vector<std::string> &problems)
{
    QStringList lines;
    for (const std::string &problem : problems)
        lines.append(QString::fromStdString(problem));
    return lines.join(u'\n');
}

Json parsed(const char *text)
{
    return Json::parse(text);
}

// A complete display message for the table rows to break in one place.
Json validOrder()
{
    return parsed(R"({"state": "displayOrderInfo", "update_basket_payload": {
        "basket": {"models": [{"quantity": 1, "id": 1, "singleAmount": 2.5, "amount": 2.5, "deposit": 0.0,
                               "article": {"name": "Tea"}, "comment": "", "box_id": null, "menuSlots": null}],
                   "loyaltySystem": {"points": {"articles": 0, "basketValue": 2, "overall": 2}}},
        "order": {"amount": {"value": 2.5, "includes": {"shipping": {"value": 0.0}, "tip": {"value": 0.0},
                                                        "donation": {"value": 0.0}, "paymentFee": {"value": 0.0}}}},
        "store": {"name": "Tea room", "images": []}, "paymentQrCodeUrl": ""}})");
}

// The sources the display logs under: the names its Q_LOGGING_CATEGORY
// definitions give, in whichever of its files they are.
std::set<QString> loggingSources()
{
    // Captures the macro's second argument: Q_LOGGING_CATEGORY(log, "main") gives main. `\s` also
    // matches line breaks, so a definition may be split over lines, and a third argument does no
    // harm because the pattern ends at the closing quote.
    static const QRegularExpression definition(u"Q_LOGGING_CATEGORY\\s*\\(\\s*\\w+\\s*,\\s*\"([^\"]+)\""_s);
    std::set<QString> sources;
    QDirIterator files(sourceDir + u"/kivo_customerapp"_s, {u"*.cpp"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QRegularExpressionMatchIterator matches = definition.globalMatch(QString::fromUtf8(fileContents(files.next())));
        while (matches.hasNext())
            sources.insert(matches.next().captured(1));
    }
    return sources;
}

// The sources the README's section on the log names: the `quoted` words of
// its sentence "The sources are ...", which may run over several lines.
std::set<QString> readmeLogSources()
{
    // simplified() turns each run of white space into one space, so the searches below find a
    // sentence wrapped anywhere in the README.
    const QString readme = QString::fromUtf8(fileContents(sourceDir + u"/README.md"_s)).simplified();
    const QString opening = u"The sources are "_s;
    const qsizetype start = readme.indexOf(opening);
    if (start < 0)
        return {};
    // The sentence ends at a full stop followed by a space, so a dot inside a name such as `a.b`
    // does not cut it short. A sentence that closes the file has no space after it, and the rest
    // of the text is taken.
    const qsizetype end = readme.indexOf(u". "_s, start);
    const QString sentence = readme.mid(start, end < 0 ? -1 : end - start);
    static const QRegularExpression quoted(u"`([^`]+)`"_s);
    std::set<QString> sources;
    QRegularExpressionMatchIterator matches = quoted.globalMatch(sentence);
    while (matches.hasNext())
        sources.insert(matches.next().captured(1));
    return sources;
}

QString joined(const std::set<QString> &names)
{
    return QStringList(names.begin(), names.end()).join(u", "_s);
}

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void examplesRead_data();
    void examplesRead();
    void protocolShowsEveryKindOfMessage();
    void schemaAgreesWithTheReader_data();
    void schemaAgreesWithTheReader();
    void schemaNamesEveryKeyTheWriterWrites();
    void readmeListsEveryLogSource();
};

void TestDocs::examplesRead_data()
{
    QTest::addColumn<QByteArray>("text");
    const QList<Example> docs = markdownJsonBlocks(sourceDir + u"/docs/protocol.md"_s);
    const QList<Example> scenarios = scenarioMessages();
    // Without these two checks, a renamed folder or another style of fence would leave fewer rows
    // and the test would still pass.
    QVERIFY2(!docs.isEmpty(), "protocol.md shows no example message");
    QVERIFY2(!scenarios.isEmpty(), "no scenario files");
    for (const Example &example : docs + scenarios)
        QTest::addRow("%s", qPrintable(example.name)) << example.text;
}

// Every example an integrator may copy reads with the display's own reader
// and conforms to the schema.
void TestDocs::examplesRead()
{
    QFETCH(QByteArray, text);
    const Json value = Json::parse(text.toStdString(), nullptr, false);
    QVERIFY2(value.is_object(), "not a JSON object");
    // Any std::exception counts as a rejection here, while schemaAgreesWithTheReader() accepts
    // only JsonTypeError as one. The message read is dropped, since reading it is the test.
    try {
        CustomerDisplayMessage::fromJson(value);
    } catch (const std::exception &error) {
        QFAIL(qPrintable(u"the display rejects it: "_s + QString::fromUtf8(error.what())));
    }
    const std::vector<std::string> problems = schemaProblems(messageSchema(), value);
    QVERIFY2(problems.empty(), qPrintable(problemText(problems)));
}

void TestDocs::protocolShowsEveryKindOfMessage()
{
    std::set<CustomerDisplayState> shown;
    // A receipt is no state of its own: it shows in an order that lists a public file of type
    // "ticket", hence the separate flag.
    bool showsReceipt = false;
    for (const Example &example : markdownJsonBlocks(sourceDir + u"/docs/protocol.md"_s)) {
        const CustomerDisplayMessage message = CustomerDisplayMessage::fromJson(Json::parse(example.text.toStdString()));
        shown.insert(message.state);
        if (message.updateBasketPayload) {
            for (const FileUrl &file : message.updateBasketPayload->order.publicFileUrls)
                showsReceipt = showsReceipt || file.type == "ticket";
        }
    }
    // `unknown` stands for the configuration message, as in the "configuration" row of the table
    // below. The sets must be equal, so a further state shown in the document has to be added here
    // too.
    const std::set<CustomerDisplayState> everyKind{CustomerDisplayState::unknown, CustomerDisplayState::displayStoreImages,
                                                   CustomerDisplayState::displayOrderInfo, CustomerDisplayState::startPayment};
    QVERIFY2(shown == everyKind, "protocol.md lacks an example of a configuration, store pictures, order or payment message");
    QVERIFY(showsReceipt);
}

// The schema's strict points are the reader's: what one rejects, so does the
// other, and the tolerant forms the reader takes the schema takes too.
void TestDocs::schemaAgreesWithTheReader_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("readable");

    // Starts from a fresh validOrder() for each row and applies one change, so a refusal can only
    // come from that change: the untouched order is the first row and must read.
    const auto order = [](const std::function<void(Json &)> &change) {
        Json message = validOrder();
        change(message);
        return QByteArray::fromStdString(message.dump());
    };
    QTest::addRow("complete order") << order([](Json &) {}) << true;
    // Text is taken for numbers with spaces around it, in hexadecimal and with a fraction; box_id,
    // null in the valid order, may be text as well.
    QTest::addRow("numbers as text") << order([](Json &m) {
        Json &line = m["update_basket_payload"]["basket"]["models"][0];
        line["quantity"] = " 7 ";
        line["id"] = "0x1A";
        line["amount"] = "3.5";
        line["box_id"] = "12";
    }) << true;
    QTest::addRow("lists left out") << order([](Json &m) { m["update_basket_payload"]["basket"].erase("models"); }) << true;
    QTest::addRow("configuration") << QByteArray(R"({"state": "unknown", "app_language_code": "de", "app_language_country": "CH", "autostart": false})") << true;
    QTest::addRow("only autostart") << QByteArray(R"({"autostart": true})") << true;
    // This must read with no payload at all, while displayStoreImages without one is refused
    // further down.
    QTest::addRow("state in other case") << QByteArray(R"({"state": "StartPayment", "autostart": true})") << true;

    // What a message needs depends on its state: the complete order reads without autostart, the
    // empty object does not.
    QTest::addRow("empty object") << QByteArray("{}") << false;
    QTest::addRow("autostart null") << QByteArray(R"({"state": "unknown", "autostart": null})") << false;
    QTest::addRow("autostart as text") << QByteArray(R"({"state": "unknown", "autostart": "true"})") << false;
    QTest::addRow("language code number") << QByteArray(R"({"app_language_code": 49, "autostart": true})") << false;
    QTest::addRow("state number") << QByteArray(R"({"state": 1, "autostart": true})") << false;
    QTest::addRow("display without payload") << QByteArray(R"({"state": "displayStoreImages", "autostart": true})") << false;
    QTest::addRow("payload null") << order([](Json &m) { m["update_basket_payload"] = nullptr; }) << false;
    QTest::addRow("no basket") << order([](Json &m) { m["update_basket_payload"].erase("basket"); }) << false;
    QTest::addRow("store not an object") << order([](Json &m) { m["update_basket_payload"]["store"] = "Tea room"; }) << false;
    QTest::addRow("no loyalty system") << order([](Json &m) { m["update_basket_payload"]["basket"].erase("loyaltySystem"); }) << false;
    QTest::addRow("no points") << order([](Json &m) { m["update_basket_payload"]["basket"]["loyaltySystem"] = Json::object(); }) << false;
    QTest::addRow("order amount a number") << order([](Json &m) { m["update_basket_payload"]["order"]["amount"] = 2.5; }) << false;
    QTest::addRow("includes without tip") << order([](Json &m) {
        m["update_basket_payload"]["order"]["amount"]["includes"].erase("tip");
    }) << false;
    QTest::addRow("payment fee null") << order([](Json &m) {
        m["update_basket_payload"]["order"]["amount"]["includes"]["paymentFee"] = nullptr;
    }) << false;
}

void TestDocs::schemaAgreesWithTheReader()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, readable);
    const Json value = Json::parse(message.toStdString());

    // Only JsonTypeError means a refusal. Another exception leaves the slot and fails the test
    // instead of passing for a proper rejection.
    bool read = true;
    try {
        CustomerDisplayMessage::fromJson(value);
    } catch (const JsonTypeError &) {
        read = false;
    }
    // The reader is held to the row first, then the schema. As both must match `readable`, they
    // match each other.
    QCOMPARE(read, readable);
    const std::vector<std::string> problems = schemaProblems(messageSchema(), value);
    QVERIFY2(problems.empty() == readable, problems.empty() ? "the schema accepts it" : qPrintable(problemText(problems)));
}

// The demo tour writes every key of every record; each must be in the schema.
void TestDocs::schemaNamesEveryKeyTheWriterWrites()
{
    for (const ScenarioStep &step : demoTour()) {
        // `true` turns a key the schema does not declare into a problem, so a new key in these
        // messages fails here until the schema names it.
        const std::vector<std::string> problems = schemaProblems(messageSchema(), step.message.toJson(), true);
        QVERIFY2(problems.empty(), qPrintable(problemText(problems)));
    }
}

// A technician filters the log by the README's list of sources; it names each
// category the display defines, and no other.
void TestDocs::readmeListsEveryLogSource()
{
    const std::set<QString> defined = loggingSources();
    const std::set<QString> listed = readmeLogSources();
    // Two empty sets would agree, so each side must have found something before they are compared.
    QVERIFY2(!defined.empty(), "no Q_LOGGING_CATEGORY under kivo_customerapp/");
    QVERIFY2(!listed.empty(), "README.md has no sentence \"The sources are `...`\"");

    std::set<QString> unlisted;
    // set_difference() needs sorted ranges, which std::set provides. It runs both ways: with a and
    // b defined and b and c listed, `unlisted` becomes {a} and `unknown` {c}.
    std::ranges::set_difference(defined, listed, std::inserter(unlisted, unlisted.end()));
    std::set<QString> unknown;
    std::ranges::set_difference(listed, defined, std::inserter(unknown, unknown.end()));
    QVERIFY2(unlisted.empty(), qPrintable(u"README.md does not list the log sources: "_s + joined(unlisted)));
    QVERIFY2(unknown.empty(), qPrintable(u"README.md lists sources no category is named after: "_s + joined(unknown)));
}

QTEST_GUILESS_MAIN(TestDocs)
#include "tst_docs.moc"
