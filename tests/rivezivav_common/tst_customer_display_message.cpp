/*
 * Checks how a customer display message is read from JSON, written back and printed as text, along
 * with the language and state names it uses. Two shapes run through the tests: with state unknown
 * a message carries a language and an autostart flag, with one of the four display states it
 * carries a basket payload. initTestCase() loads a sample of each into m_order and m_config, which
 * the tests leave unchanged; edited() alters a copy in one place, and rejection() turns the
 * reader's refusal into text. builtPayload() adds values the order sample lacks.
 */
#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QFile>
#include <QTest>

#include <limits>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

// A string_view need not end in a null character, so the size is passed along. The result is a
// copy and may outlive `text`.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Takes the range by pointers and leaves the byte array unconverted, so the parser sees the UTF-8
// bytes as they are.
Json parse(const QByteArray &text)
{
    return Json::parse(text.constData(), text.constData() + text.size());
}

// qFatal() ends the whole test program, since this helper has a value to return and nothing to
// return it for when a sample can't be opened.
Json loadJson(const QString &fileName)
{
    QFile file(QStringLiteral(KIVO_TEST_DATA_DIR "/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(file.fileName()));
    return parse(file.readAll());
}

// Replaces the value at `pointer`, or removes it when `replacement` is empty.
Json edited(Json json, const QString &pointer, const QByteArray &replacement)
{
    // A pointer such as "/update_basket_payload/basket" splits into the parent
    // "/update_basket_payload" and the last step "basket". Removal erases that key in the parent,
    // so the parent has to be an object. Assignment also creates a key that isn't there yet, which
    // lets a row add an unknown one.
    const Json::json_pointer at(pointer.toStdString());
    if (replacement.isEmpty())
        json[at.parent_pointer()].erase(at.back());
    else
        json[at] = parse(replacement);
    // `json` came in by value, so the caller's sample is untouched and rows can run in any order.
    return json;
}

// The reading's outcome: the error text, or empty when the message was accepted.
QString rejection(const Json &json)
{
    // Just JsonTypeError counts as a refusal. Another exception passes through and stops the test,
    // so a different kind of error can't be mistaken for an expected refusal.
    try {
        CustomerDisplayMessage::fromJson(json);
    } catch (const JsonTypeError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Fills the fields the payload needs and leaves the rest at their defaults. Name and amount vary,
// so two slots of one menu can be told apart.
Article slotArticle(std::string name, double amount)
{
    Article article;
    article.name = std::move(name);
    article.amount = amount;
    article.quantity = 1;
    return article;
}

// A payload with what the order file lacks: extreme integers, box 0, an
// empty menu, whole and negative amounts.
UpdateBasketPayload builtPayload()
{
    UpdateBasketPayload payload;
    BasketArticle menu;
    // The two ends of the 64-bit range show a detour through a double: 9223372036854775807 would
    // come back as 9223372036854775808, which no longer fits.
    menu.quantity = std::numeric_limits<std::int64_t>::max();
    menu.id = std::numeric_limits<std::int64_t>::min();
    // A whole amount has to be written as 7.0. Written as 7 it would turn into an integer for the
    // next reader.
    menu.singleAmount = 7.0;
    menu.amount = -0.5;
    menu.deposit = 1e-9;
    // Letters and quotation marks outside ASCII have to survive writing and reading as UTF-8.
    menu.article = slotArticle("Men\u00fc \u201eGro\u00df\u201c", 7.0);
    menu.article.toppings = {Topping {"Sauce", 2, 0.0}};
    // Negative zero compares equal to 0.0 in C++, so equality after the round trip says nothing
    // about the sign being kept.
    menu.article.removeables = {Topping {"Zwiebeln", 1, -0.0}};
    menu.article.doCut = 1;
    menu.comment = "";
    // Box 0 is a set value and has to stay apart from "no box", which the next line's copy gets
    // through reset().
    menu.boxId = 0;
    menu.menuSlots = std::vector<Article> {slotArticle("Pommes", 0.0), slotArticle("Cola", 1.0)};
    // The three lines differ in their menu slots: two slots, an empty list, and none at all. In
    // JSON the last two are [] and null, and reading must not merge them.
    BasketArticle emptyMenu = menu;
    emptyMenu.boxId.reset();
    emptyMenu.menuSlots = std::vector<Article> {};
    BasketArticle plain = emptyMenu;
    plain.menuSlots.reset();
    plain.comment = " ";
    payload.basket.models = {menu, emptyMenu, plain};
    payload.basket.vouchers = {Voucher {"Rabatt", -2.0, 1}};
    payload.basket.quantity = 3;
    // Far above the largest 64-bit integer, about 9.2e18, so this amount survives only as a
    // floating-point number.
    payload.basket.amount = 1e21;
    // The third number isn't the sum of the first two. The values are carried as given, without
    // adding up.
    payload.basket.loyaltySystem.points = LoyaltyPoints {1, -2, 3};
    payload.basket.boxes = {Box {0, "Box"}};
    payload.order.amount.value = 12.0;
    // Four different values, so that mixing up two of them while reading or while writing breaks
    // the comparison.
    payload.order.amount.includes = OrderPriceIncludes {{0.5}, {1.0}, {1.5}, {2.0}};
    payload.order.currency = "\u20ac";
    payload.order.currencyCode = "EUR";
    payload.order.minOrderAmount = -1;
    // The sum is 0.30000000000000004 as a double. A writer that rounds to fewer digits would send
    // 0.3, and the message read back would differ.
    payload.order.changeAmount = 0.1 + 0.2;
    payload.order.publicFileUrls = {FileUrl {"invoice", "https://a.example/i"}, FileUrl {"ticket", "https://a.example/t"}};
    payload.store.name = "Laden";
    // An empty address is still a string, so it stays in the list and doesn't count as a broken
    // entry.
    payload.store.images = {"https://a.example/1.jpg", ""};
    payload.paymentQrCodeUrl = "https://a.example/pay?x=1&y=2";
    return payload;
}

} // namespace

class TestCustomerDisplayMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void languages_data();
    void languages();
    void languageLookup_data();
    void languageLookup();
    void stateNames_data();
    void stateNames();
    void configurationMessage_data();
    void configurationMessage();
    void displayMessageNeedsItsObjects_data();
    void displayMessageNeedsItsObjects();
    void tolerantFields_data();
    void tolerantFields();
    void readsOrderFile();
    void writesWhatItReads();
    void roundTripThroughText_data();
    void roundTripThroughText();
    void writtenForms_data();
    void writtenForms();

private:
    // Holds a message with state displayOrderInfo. The tests that vary it work on a copy from
    // edited(), so it has to stay unmodified.
    Json m_order;
    // Holds a message of the configuration shape, used for comparing the writer's output with a
    // file.
    Json m_config;
};

void TestCustomerDisplayMessage::initTestCase()
{
    // Loaded once before the other tests. If a file is missing, loadJson() ends the program here
    // and the tests don't run on empty JSON.
    m_order = loadJson(u"order_message.json"_s);
    m_config = loadJson(u"config_message.json"_s);
}

void TestCustomerDisplayMessage::languages_data()
{
    // Enumerators travel as int, so a failed comparison prints plain numbers.
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("text");

    QTest::addRow("Deutsch") << int(AppLanguage::Deutsch) << u"de"_s << u"DE"_s << u"Deutsch"_s << u"AppLanguage.Deutsch"_s;
    QTest::addRow("Schweizerdeutsch") << int(AppLanguage::Schweizerdeutsch) << u"de"_s << u"CH"_s << u"Schweizerdeutsch"_s << u"AppLanguage.Schweizerdeutsch"_s;
    QTest::addRow("English") << int(AppLanguage::English) << u"en"_s << u"GB"_s << u"English"_s << u"AppLanguage.English"_s;
    QTest::addRow("Nederlands") << int(AppLanguage::Nederlands) << u"nl"_s << u"NL"_s << u"Nederlands"_s << u"AppLanguage.Nederlands"_s;
    QTest::addRow("Czech") << int(AppLanguage::Czech) << u"cs"_s << u"CZ"_s << u"Czech"_s << u"AppLanguage.Czech"_s;
    QTest::addRow("Italiano") << int(AppLanguage::Italiano) << u"it"_s << u"IT"_s << u"Italiano"_s << u"AppLanguage.Italiano"_s;
    // The display name has the accent while the text form keeps the ASCII spelling of the
    // enumerator. Francais below differs in the same way.
    QTest::addRow("Espanol") << int(AppLanguage::Espanol) << u"es"_s << u"ES"_s << u"Espa\u00f1ol"_s << u"AppLanguage.Espanol"_s;
    QTest::addRow("Francais") << int(AppLanguage::Francais) << u"fr"_s << u"FR"_s << u"Fran\u00e7ais"_s << u"AppLanguage.Francais"_s;
}

void TestCustomerDisplayMessage::languages()
{
    QFETCH(int, value);
    QFETCH(QString, code);
    QFETCH(QString, country);
    QFETCH(QString, displayName);
    QFETCH(QString, text);

    const AppLanguage language(static_cast<AppLanguage::Value>(value));
    // The numeric value doubles as the index in values(), so a language inserted in one of the two
    // at another position fails here.
    QCOMPARE(int(AppLanguage::values().at(std::size_t(value))), value);
    QCOMPARE(qs(language.appLanguageCode()), code);
    QCOMPARE(qs(language.appLanguageCountry()), country);
    QCOMPARE(qs(language.displayName()), displayName);
    QCOMPARE(qs(language.toString()), text);
    // The way back: code and country together have to lead to the same language, which keeps "de"
    // with DE and "de" with CH apart.
    QCOMPARE(int(AppLanguage::withCodeAndCountry(code.toStdString(), country.toStdString())), value);
}

void TestCustomerDisplayMessage::languageLookup_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("country");
    QTest::addColumn<int>("language");

    // The one row with an exact match. In the rows below something is off in the code, the country
    // or both, and the lookup answers Deutsch without reporting an error.
    QTest::addRow("Swiss German") << u"de"_s << u"CH"_s << int(AppLanguage::Schweizerdeutsch);
    QTest::addRow("lower-case country") << u"de"_s << u"ch"_s << int(AppLanguage::Deutsch);
    QTest::addRow("upper-case code") << u"FR"_s << u"FR"_s << int(AppLanguage::Deutsch);
    // The code alone doesn't help: en with US gives Deutsch and not English. The table of display
    // texts works differently, as there the language code decides by itself.
    QTest::addRow("known code, other country") << u"en"_s << u"US"_s << int(AppLanguage::Deutsch);
    QTest::addRow("code and country swapped") << u"GB"_s << u"en"_s << int(AppLanguage::Deutsch);
    // A joined locale name isn't taken apart. The null country becomes an empty std::string, and
    // the pair matches nothing.
    QTest::addRow("locale name as code") << u"fr_FR"_s << QString() << int(AppLanguage::Deutsch);
    QTest::addRow("padded code") << u"fr "_s << u"FR"_s << int(AppLanguage::Deutsch);
    QTest::addRow("empty") << QString() << QString() << int(AppLanguage::Deutsch);
}

void TestCustomerDisplayMessage::languageLookup()
{
    QFETCH(QString, code);
    QFETCH(QString, country);
    QFETCH(int, language);
    QCOMPARE(int(AppLanguage::withCodeAndCountry(code.toStdString(), country.toStdString())), language);
}

void TestCustomerDisplayMessage::stateNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");

    QTest::addRow("displayStoreImages") << u"displayStoreImages"_s << int(CustomerDisplayState::displayStoreImages);
    QTest::addRow("displayOrderInfo") << u"displayOrderInfo"_s << int(CustomerDisplayState::displayOrderInfo);
    QTest::addRow("displayPaymentInfo") << u"displayPaymentInfo"_s << int(CustomerDisplayState::displayPaymentInfo);
    QTest::addRow("startPayment") << u"startPayment"_s << int(CustomerDisplayState::startPayment);
    // This name and a name that isn't recognised give the same state, so after reading the two
    // can't be told apart.
    QTest::addRow("unknown") << u"unknown"_s << int(CustomerDisplayState::unknown);
    // Names have to match to the letter. Another case, a blank at the end or the longer form that
    // toString() prints all end up as unknown.
    QTest::addRow("capital first letter") << u"DisplayOrderInfo"_s << int(CustomerDisplayState::unknown);
    QTest::addRow("trailing blank") << u"startPayment "_s << int(CustomerDisplayState::unknown);
    QTest::addRow("text form") << u"CustomerDisplayState.startPayment"_s << int(CustomerDisplayState::unknown);
    QTest::addRow("empty") << QString() << int(CustomerDisplayState::unknown);
}

void TestCustomerDisplayMessage::stateNames()
{
    QFETCH(QString, name);
    QFETCH(int, state);

    const auto read = customerDisplayStateFromName(name.toStdString());
    QCOMPARE(int(read), state);
    // Names that weren't recognised can't be turned back: "DisplayOrderInfo" reads as unknown,
    // whose name is "unknown". Such rows stop after the first comparison.
    if (read != CustomerDisplayState::unknown || name == u"unknown"_s) {
        QCOMPARE(qs(customerDisplayStateName(read)), name);
        QCOMPARE(qs(toString(read)), u"CustomerDisplayState."_s + name);
    }
}

void TestCustomerDisplayMessage::configurationMessage_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("rejectedAt"); // the key the error names; empty when accepted
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("autostart");

    // Both the language expected when none is given and a filler in refused rows, where the test
    // returns before it looks at language or autostart.
    const int de = AppLanguage::Deutsch;
    // State and language may be missing; autostart may not. The error therefore names autostart
    // although other keys are absent as well.
    QTest::addRow("empty object") << "{}"_ba << u"\"autostart\""_s << de << false;
    QTest::addRow("only autostart") << R"({"autostart": true})"_ba << QString() << de << true;
    QTest::addRow("Swiss German, autostart off")
        << R"({"state": "unknown", "app_language_code": "de", "app_language_country": "CH", "autostart": false})"_ba
        << QString() << int(AppLanguage::Schweizerdeutsch) << false;
    // Differs from the row before in the country alone, which is what separates German from Swiss
    // German.
    QTest::addRow("German")
        << R"({"state": "unknown", "app_language_code": "de", "app_language_country": "DE", "autostart": false})"_ba
        << QString() << de << false;
    QTest::addRow("lower-case country")
        << R"({"state": "unknown", "app_language_code": "de", "app_language_country": "ch", "autostart": false})"_ba
        << QString() << de << false;
    // A state name that isn't recognised gives a configuration message, so language and autostart
    // are read and not a payload.
    QTest::addRow("state differing in case")
        << R"({"state": "DisplayOrderInfo", "app_language_code": "it", "app_language_country": "IT", "autostart": true})"_ba
        << QString() << int(AppLanguage::Italiano) << true;
    // Null counts as absent for state and language. For autostart it is refused, as a row further
    // down shows.
    QTest::addRow("null state and language")
        << R"({"state": null, "app_language_code": null, "app_language_country": null, "autostart": true})"_ba
        << QString() << de << true;
    // With a display state the number 5 would be refused as a payload. Here the key is ignored.
    QTest::addRow("payload not looked at")
        << R"({"state": "unknown", "update_basket_payload": 5, "app_language_code": "nl", "app_language_country": "NL", "autostart": true})"_ba
        << QString() << int(AppLanguage::Nederlands) << true;
    // An unknown name is tolerated, a state that isn't text is not.
    QTest::addRow("state as number") << R"({"state": 1, "autostart": true})"_ba << u"\"state\""_s << de << false;
    QTest::addRow("state as object") << R"({"state": {}, "autostart": true})"_ba << u"\"state\""_s << de << false;
    QTest::addRow("code as number")
        << R"({"app_language_code": 5, "app_language_country": "DE", "autostart": true})"_ba
        << u"\"app_language_code\""_s << de << false;
    QTest::addRow("country as array")
        << R"({"app_language_code": "de", "app_language_country": ["CH"], "autostart": true})"_ba
        << u"\"app_language_country\""_s << de << false;
    // The flag has to be a JSON boolean. Neither the text "true" nor the number 1 is converted,
    // unlike quantities and amounts, which may arrive as text.
    QTest::addRow("autostart null") << R"({"autostart": null})"_ba << u"\"autostart\""_s << de << false;
    QTest::addRow("autostart as text") << R"({"autostart": "true"})"_ba << u"\"autostart\""_s << de << false;
    QTest::addRow("autostart as number") << R"({"autostart": 1})"_ba << u"\"autostart\""_s << de << false;
    // Nothing inside an array can be named as the culprit, so the error speaks of the message as a
    // whole.
    QTest::addRow("not an object") << R"([{"autostart": true}])"_ba << u"message"_s << de << false;
}

void TestCustomerDisplayMessage::configurationMessage()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, rejectedAt);
    QFETCH(int, language);
    QFETCH(bool, autostart);

    const QString error = rejection(parse(json));
    // With an empty `rejectedAt` this holds for any text, so the next line is needed to tell
    // acceptance from refusal.
    QVERIFY2(error.contains(rejectedAt), qPrintable(error));
    QCOMPARE(error.isEmpty(), rejectedAt.isEmpty());
    // A refused row ends here; reading it again below would throw out of the test.
    if (!error.isEmpty())
        return;

    const CustomerDisplayMessage message = CustomerDisplayMessage::fromJson(parse(json));
    QCOMPARE(int(message.state), int(CustomerDisplayState::unknown));
    // Holds even for the row whose JSON has something under the payload key.
    QVERIFY(!message.updateBasketPayload);
    // The language is set even when the JSON names none, so code after reading a configuration
    // message finds a value here.
    QVERIFY(message.appLanguage);
    QCOMPARE(int(*message.appLanguage), language);
    QCOMPARE(message.autostart, std::optional<bool>(autostart));
}

void TestCustomerDisplayMessage::displayMessageNeedsItsObjects_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QByteArray>("replacement"); // empty: the key is removed
    QTest::addColumn<QString>("rejectedAt");

    const QString payload = u"/update_basket_payload"_s;
    const QString order = u"displayOrderInfo"_s;
    // Each display state gets two rows: one refused for want of a payload and one accepted. This
    // shows that the four are read by the same rule.
    for (const QString &state : {u"displayStoreImages"_s, u"displayOrderInfo"_s, u"displayPaymentInfo"_s, u"startPayment"_s}) {
        QTest::addRow("%s without payload", qPrintable(state)) << state << payload << QByteArray() << u"\"update_basket_payload\""_s;
        // The order file has null for autostart already, so this edit changes nothing and the
        // sample itself is read under each state.
        QTest::addRow("%s, unchanged", qPrintable(state)) << state << u"/autostart"_s << "null"_ba << QString();
    }
    // For a required object null is as bad as a missing key, and an array doesn't pass for an
    // object either.
    QTest::addRow("null payload") << order << payload << "null"_ba << u"\"update_basket_payload\""_s;
    QTest::addRow("payload as array") << order << payload << "[]"_ba << u"\"update_basket_payload\""_s;
    // The rows from here to the payment fee go down the tree object by object. A broken object at
    // any of these levels refuses the whole message, and the error names the key where it
    // happened.
    QTest::addRow("without basket") << order << payload + u"/basket"_s << QByteArray() << u"\"basket\""_s;
    QTest::addRow("order as array") << order << payload + u"/order"_s << "[]"_ba << u"\"order\""_s;
    QTest::addRow("null store") << order << payload + u"/store"_s << "null"_ba << u"\"store\""_s;
    QTest::addRow("without loyalty system") << order << payload + u"/basket/loyaltySystem"_s << QByteArray() << u"\"loyaltySystem\""_s;
    QTest::addRow("points as number") << order << payload + u"/basket/loyaltySystem/points"_s << "5"_ba << u"\"points\""_s;
    QTest::addRow("order amount as number") << order << payload + u"/order/amount"_s << "68.65"_ba << u"\"amount\""_s;
    QTest::addRow("without includes") << order << payload + u"/order/amount/includes"_s << QByteArray() << u"\"includes\""_s;
    // Tip, shipping, donation and payment fee are objects with the amount under "value". A bare
    // 0.0 or the text "0" is therefore refused, even though it holds a usable number.
    QTest::addRow("without tip") << order << payload + u"/order/amount/includes/tip"_s << QByteArray() << u"\"tip\""_s;
    QTest::addRow("null shipping") << order << payload + u"/order/amount/includes/shipping"_s << "null"_ba << u"\"shipping\""_s;
    QTest::addRow("donation as number") << order << payload + u"/order/amount/includes/donation"_s << "0.0"_ba << u"\"donation\""_s;
    QTest::addRow("payment fee as text") << order << payload + u"/order/amount/includes/paymentFee"_s << "\"0\""_ba << u"\"paymentFee\""_s;
    // The configuration keys aren't looked at with a display state, so wrong types that would
    // refuse a configuration message pass here.
    QTest::addRow("autostart ignored") << order << u"/autostart"_s << "\"yes\""_ba << QString();
    QTest::addRow("language ignored") << order << u"/app_language_code"_s << "5"_ba << QString();
    QTest::addRow("unknown keys ignored") << order << payload + u"/basket/version"_s << "2"_ba << QString();
}

void TestCustomerDisplayMessage::displayMessageNeedsItsObjects()
{
    QFETCH(QString, state);
    QFETCH(QString, pointer);
    QFETCH(QByteArray, replacement);
    QFETCH(QString, rejectedAt);

    Json json = edited(m_order, pointer, replacement);
    // Set after the edit, so the row's state replaces the displayOrderInfo of the sample.
    json["state"] = state.toStdString();
    const QString error = rejection(json);
    QVERIFY2(error.contains(rejectedAt), qPrintable(error));
    QCOMPARE(error.isEmpty(), rejectedAt.isEmpty());
    if (!error.isEmpty())
        return;

    const CustomerDisplayMessage message = CustomerDisplayMessage::fromJson(json);
    QCOMPARE(qs(customerDisplayStateName(message.state)), state);
    QVERIFY(message.updateBasketPayload);
    // Stays unset even when the JSON has language keys, which tells a display message from a
    // configuration message after reading.
    QVERIFY(!message.appLanguage);
    QVERIFY(!message.autostart);
}

void TestCustomerDisplayMessage::tolerantFields_data()
{
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QByteArray>("replacement"); // empty: the key is removed
    QTest::addColumn<QString>("readBack");       // where to look in the message written again
    QTest::addColumn<QByteArray>("expected");

    const QString basket = u"/update_basket_payload/basket"_s;
    const QString models = basket + u"/models"_s;
    const QString line = models + u"/0"_s;
    const QString menu = models + u"/2"_s;
    const QString store = u"/update_basket_payload/store"_s;
    const QString order = u"/update_basket_payload/order"_s;

    // One line without a text comment empties the list of all nine lines; the message is still
    // accepted. Dropping just the broken line would leave eight and fail this row.
    QTest::addRow("line without comment") << models + u"/5/comment"_s << QByteArray() << models << "[]"_ba;
    QTest::addRow("line comment null") << models + u"/5/comment"_s << "null"_ba << models << "[]"_ba;
    QTest::addRow("line comment number") << models + u"/5/comment"_s << "1"_ba << models << "[]"_ba;
    // An empty text is a valid comment, so the list survives and the comment is found where it
    // was.
    QTest::addRow("empty line comment") << models + u"/5/comment"_s << "\"\""_ba << models + u"/5/comment"_s << "\"\""_ba;
    QTest::addRow("line article as text") << line + u"/article"_s << "\"Pizza\""_ba << models << "[]"_ba;
    QTest::addRow("line as number") << models + u"/3"_s << "3"_ba << models << "[]"_ba;
    QTest::addRow("line list as object") << models << "{}"_ba << models << "[]"_ba;
    // A comment on the article is treated more gently than one on the line: a wrong type turns
    // into empty text, and the line stays.
    QTest::addRow("article comment tolerant") << line + u"/article/comment"_s << "5"_ba << line + u"/article/comment"_s << "\"\""_ba;
    QTest::addRow("null voucher") << basket + u"/vouchers/0"_s << "null"_ba << basket + u"/vouchers"_s << "[]"_ba;
    QTest::addRow("box as text") << basket + u"/boxes/0"_s << "\"Familienbox\""_ba << basket + u"/boxes"_s << "[]"_ba;
    // The damage stops at the nearest list. A broken topping empties the toppings of that article,
    // and the line around it is kept.
    QTest::addRow("topping as text only empties toppings")
        << models + u"/3/article/toppings/1"_s << "\"Oregano\""_ba << models + u"/3/article/toppings"_s << "[]"_ba;
    QTest::addRow("removed ingredients kept beside broken toppings")
        << models + u"/3/article/toppings/1"_s << "\"Oregano\""_ba << models + u"/3/article/removeables/0/name"_s << "\"Knoblauch\""_ba;
    // One null among the three images is enough to lose all three.
    QTest::addRow("null image") << store + u"/images/1"_s << "null"_ba << store + u"/images"_s << "[]"_ba;
    QTest::addRow("image list as text") << store + u"/images"_s << "\"a.jpg\""_ba << store + u"/images"_s << "[]"_ba;
    QTest::addRow("file url as number") << order + u"/publicFileUrls/0"_s << "1"_ba << order + u"/publicFileUrls"_s << "[]"_ba;
    // An array stays an array, even an empty one, while null, an object or a missing key gives
    // null. A broken slot inside an array empties the list but doesn't make it null, so the line
    // still counts as a menu.
    QTest::addRow("menu slots empty") << menu + u"/menuSlots"_s << "[]"_ba << menu + u"/menuSlots"_s << "[]"_ba;
    QTest::addRow("menu slots null") << menu + u"/menuSlots"_s << "null"_ba << menu + u"/menuSlots"_s << "null"_ba;
    QTest::addRow("menu slots object") << menu + u"/menuSlots"_s << "{}"_ba << menu + u"/menuSlots"_s << "null"_ba;
    QTest::addRow("menu slots missing") << menu + u"/menuSlots"_s << QByteArray() << menu + u"/menuSlots"_s << "null"_ba;
    QTest::addRow("menu slot as number") << menu + u"/menuSlots/1"_s << "1"_ba << menu + u"/menuSlots"_s << "[]"_ba;
    // Zero is a box like any other and must not turn into "no box".
    QTest::addRow("box id zero") << line + u"/box_id"_s << "0"_ba << line + u"/box_id"_s << "0"_ba;
    // Digits in quotes are converted: "12" gives 12. Text that isn't a number gives null, not 0,
    // because 0 would name a box.
    QTest::addRow("box id as text") << line + u"/box_id"_s << "\"12\""_ba << line + u"/box_id"_s << "12"_ba;
    QTest::addRow("box id null") << line + u"/box_id"_s << "null"_ba << line + u"/box_id"_s << "null"_ba;
    QTest::addRow("box id missing") << line + u"/box_id"_s << QByteArray() << line + u"/box_id"_s << "null"_ba;
    QTest::addRow("box id letters") << line + u"/box_id"_s << "\"one\""_ba << line + u"/box_id"_s << "null"_ba;
    // Integer fields take no floating-point number, not even a whole one: 2.0 gives the fallback 0
    // and not 2.
    QTest::addRow("quantity as whole float") << line + u"/quantity"_s << "2.0"_ba << line + u"/quantity"_s << "0"_ba;
    // Text is parsed as an integer with blanks around it allowed, so " 7 " gives 7.
    QTest::addRow("quantity as padded text") << line + u"/quantity"_s << "\" 7 \""_ba << line + u"/quantity"_s << "7"_ba;
    // The prefix 0x is understood: 1A is 1 times 16 plus 10, so 26.
    QTest::addRow("quantity as hex text") << line + u"/quantity"_s << "\"0x1A\""_ba << line + u"/quantity"_s << "26"_ba;
    QTest::addRow("quantity as boolean") << line + u"/quantity"_s << "true"_ba << line + u"/quantity"_s << "0"_ba;
    QTest::addRow("min order amount as float") << order + u"/minOrderAmount"_s << "15.0"_ba << order + u"/minOrderAmount"_s << "0"_ba;
    // Amounts accept text and integers too, but come out as floating-point numbers: "3.5" gives
    // 3.5 and 3 gives 3.0.
    QTest::addRow("amount as text") << line + u"/amount"_s << "\"3.5\""_ba << line + u"/amount"_s << "3.5"_ba;
    QTest::addRow("amount as integer") << line + u"/amount"_s << "3"_ba << line + u"/amount"_s << "3.0"_ba;
    // The decimal sign has to be a point. With a comma the text isn't read as far as the 3; the
    // amount falls back to 0.0.
    QTest::addRow("amount with decimal comma") << line + u"/amount"_s << "\"3,5\""_ba << line + u"/amount"_s << "0.0"_ba;
    QTest::addRow("amount null") << line + u"/amount"_s << "null"_ba << line + u"/amount"_s << "0.0"_ba;
    // Inside its object the value follows the same rule as other amounts, although the object
    // itself is required.
    QTest::addRow("wrapped amount as integer") << order + u"/amount/includes/tip/value"_s << "2"_ba
                                               << order + u"/amount/includes/tip/value"_s << "2.0"_ba;
    QTest::addRow("store name as number") << store + u"/name"_s << "42"_ba << store + u"/name"_s << "\"\""_ba;
    QTest::addRow("payment address missing") << u"/update_basket_payload/paymentQrCodeUrl"_s << QByteArray()
                                             << u"/update_basket_payload/paymentQrCodeUrl"_s << "\"\""_ba;
}

void TestCustomerDisplayMessage::tolerantFields()
{
    QFETCH(QString, pointer);
    QFETCH(QByteArray, replacement);
    QFETCH(QString, readBack);
    QFETCH(QByteArray, expected);

    const Json json = edited(m_order, pointer, replacement);
    // None of these edits may refuse the message. What varies is how much of it is lost, and the
    // rest of the test looks at that.
    const QString error = rejection(json);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Written again, so that integers and floating-point numbers stay apart.
    const Json written = CustomerDisplayMessage::fromJson(json).toJson();
    const Json::json_pointer at(readBack.toStdString());
    // Checked before at(), which throws for a path that doesn't exist. A null value does count as
    // present, so rows expecting null pass this check.
    QVERIFY2(written.contains(at), qPrintable(readBack));
    // Compared as text because the JSON library treats the numbers 3 and 3.0 as equal, while their
    // written forms differ. The expected value is parsed and dumped too, so its spacing doesn't
    // matter.
    QCOMPARE(qs(written.at(at).dump()), qs(parse(expected).dump()));
}

void TestCustomerDisplayMessage::readsOrderFile()
{
    // Every field once with a value of its own, so that a key read into the
    // wrong field shows even where writing would swap it back.
    const CustomerDisplayMessage message = CustomerDisplayMessage::fromJson(m_order);
    QCOMPARE(int(message.state), int(CustomerDisplayState::displayOrderInfo));
    QVERIFY(message.updateBasketPayload);
    const UpdateBasketPayload &payload = *message.updateBasketPayload;
    const Basket &basket = payload.basket;

    QCOMPARE(basket.models.size(), std::size_t(9));
    QCOMPARE(basket.quantity, std::int64_t(10));
    // QCOMPARE allows doubles a tiny relative difference, so decimal fractions such as 68.65 can
    // be written out here.
    QCOMPARE(basket.amount, 68.65);
    // The extra parentheses keep the preprocessor from splitting the braced values at their commas
    // into more macro arguments.
    QCOMPARE(basket.loyaltySystem.points, (LoyaltyPoints {5, 68, 73}));
    QCOMPARE(basket.boxes, (std::vector<Box> {Box {1, "Familienbox"}}));
    QCOMPARE(basket.vouchers, (std::vector<Voucher> {Voucher {"Mittagsrabatt", -3.0, 1}}));

    const BasketArticle &margherita = basket.models.at(0);
    QCOMPARE(margherita.id, std::int64_t(101));
    // Price of one and price of the line differ here: 9.5 plus the topping's 1.5 makes 11.0.
    // Swapping the two keys would show.
    QCOMPARE(margherita.singleAmount, 9.5);
    QCOMPARE(margherita.amount, 11.0);
    QCOMPARE(margherita.boxId, std::optional<std::int64_t>(1));
    QVERIFY(!margherita.menuSlots);
    QCOMPARE(margherita.article.toppings, (std::vector<Topping> {Topping {"Extra K\u00e4se", 1, 1.5}}));
    QCOMPARE(qs(margherita.article.comment), u"gut durchgebacken"_s);
    QCOMPARE(margherita.article.doCut, std::int64_t(1));
    // A second line with the opposite value, so that a field stuck at 1 or at 0 can't pass both
    // checks.
    QCOMPARE(basket.models.at(1).article.doCut, std::int64_t(0));

    const BasketArticle &menu = basket.models.at(2);
    // The menu is the counterpart of the first line: slots but no box, where the first has a box
    // but no slots.
    QVERIFY(!menu.boxId);
    QVERIFY(menu.menuSlots);
    QCOMPARE(menu.menuSlots->size(), std::size_t(2));
    QCOMPARE(qs(menu.menuSlots->at(0).comment), u"ohne Parmesan"_s);
    // Slots are full articles, with a comment and deposit of their own apart from those of the
    // menu line.
    const Article &menuDrink = menu.menuSlots->at(1);
    QCOMPARE(qs(menuDrink.name), u"Coca-Cola 0,33 l"_s);
    QCOMPARE(qs(menuDrink.comment), u"mit Eis"_s);
    QCOMPARE(menuDrink.deposit, 0.25);

    const BasketArticle &funghi = basket.models.at(3);
    QCOMPARE(funghi.article.toppings.size(), std::size_t(2));
    // A topping that costs nothing is kept in the list with amount 0.0.
    QCOMPARE(funghi.article.toppings.at(1).amount, 0.0);
    QCOMPARE(funghi.article.removeables, (std::vector<Topping> {Topping {"Knoblauch", 1, 0.0}}));

    const BasketArticle &cola = basket.models.at(4);
    // Two bottles tell line from piece: 2 times 2.2 is 4.4, and 2 times 0.25 deposit is 0.5.
    // Reading a piece value into a line field would fail here.
    QCOMPARE(cola.quantity, std::int64_t(2));
    QCOMPARE(cola.singleAmount, 2.2);
    QCOMPARE(cola.amount, 4.4);
    QCOMPARE(cola.deposit, 0.5);
    QCOMPARE(cola.article.deposit, 0.25);
    QCOMPARE(qs(basket.models.at(5).comment), u"Bitte einen extra L\u00f6ffel dazu"_s);

    const Order &order = payload.order;
    // The basket's 68.65 plus the 2.0 among the included amounts gives 70.65, so basket total and
    // order total can't be mistaken for each other.
    QCOMPARE(order.amount.value, 70.65);
    QCOMPARE(order.amount.includes, (OrderPriceIncludes {{0.0}, {2.0}, {0.0}, {0.0}}));
    QCOMPARE(qs(order.currency), u"\u20ac"_s);
    QCOMPARE(qs(order.currencyCode), u"EUR"_s);
    QCOMPARE(qs(order.comment), u"Zum Mitnehmen"_s);
    QCOMPARE(order.minOrderAmount, std::int64_t(15));
    QCOMPARE(order.changeAmount, 9.35);
    QCOMPARE(order.publicFileUrls.size(), std::size_t(1));
    QCOMPARE(qs(order.publicFileUrls.at(0).type), u"ticket"_s);
    // Just the start is checked, so the address in the file can change without touching this test.
    QVERIFY(order.publicFileUrls.at(0).url.starts_with("https://"));
    QCOMPARE(qs(payload.store.name), u"Pizzeria Da Marco"_s);
    QCOMPARE(payload.store.images.size(), std::size_t(3));
    QVERIFY(payload.paymentQrCodeUrl.starts_with("https://"));
}

void TestCustomerDisplayMessage::writesWhatItReads()
{
    // The files hold exactly what the writer writes: same keys, same order,
    // amounts as floating-point numbers, integers as integers, nulls kept.
    for (const Json *file : {&m_order, &m_config}) {
        const CustomerDisplayMessage message = CustomerDisplayMessage::fromJson(*file);
        // Comparing text and not JSON values makes key order and number form count. The indent of
        // 2 puts each key on its own line, which makes a difference easier to find.
        QCOMPARE(qs(message.toJson().dump(2)), qs(file->dump(2)));
        // Equal text alone could hide a value that is lost on the second reading, so the messages
        // themselves are compared too.
        QVERIFY(CustomerDisplayMessage::fromJson(message.toJson()) == message);
    }
}

void TestCustomerDisplayMessage::roundTripThroughText_data()
{
    // State unknown has no row: its reader leaves the payload out, so the built message could not
    // come back equal.
    QTest::addColumn<int>("state");
    QTest::addRow("displayStoreImages") << int(CustomerDisplayState::displayStoreImages);
    QTest::addRow("displayOrderInfo") << int(CustomerDisplayState::displayOrderInfo);
    QTest::addRow("displayPaymentInfo") << int(CustomerDisplayState::displayPaymentInfo);
    QTest::addRow("startPayment") << int(CustomerDisplayState::startPayment);
}

void TestCustomerDisplayMessage::roundTripThroughText()
{
    QFETCH(int, state);

    CustomerDisplayMessage message;
    message.state = static_cast<CustomerDisplayState>(state);
    message.updateBasketPayload = builtPayload();

    // Goes through real text, not just the JSON tree, so that number formatting, escaping and
    // parsing take part in the test.
    const std::string text = message.toJson().dump();
    const CustomerDisplayMessage read = CustomerDisplayMessage::fromJson(Json::parse(text));
    // The full text is printed on failure, since comparing two messages doesn't say which field
    // differs.
    QVERIFY2(read == message, text.c_str());
    // Whole amounts stay floating-point numbers on the wire.
    QVERIFY(text.find("\"basket\":{\"models\":[{\"quantity\":9223372036854775807,"
                      "\"id\":-9223372036854775808,\"singleAmount\":7.0,\"amount\":-0.5,") != std::string::npos);
}

void TestCustomerDisplayMessage::writtenForms_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("payload");
    QTest::addColumn<int>("language"); // -1: none
    QTest::addColumn<int>("autostart"); // -1: none
    QTest::addColumn<QByteArray>("json"); // "P" stands for the payload's object
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readsBack"); // as the same message

    // In these rows the payload's object is swapped for "P" before comparing, so the expected text
    // stays short while its place among the keys is still checked.
    QTest::addRow("display message") << int(CustomerDisplayState::displayOrderInfo) << true << -1 << -1
        << R"({"state":"displayOrderInfo","update_basket_payload":"P","app_language_code":null,"app_language_country":null,"autostart":null})"_ba
        << u"CustomerDisplayMessage{state: CustomerDisplayState.displayOrderInfo, _appLanguage: null, _autostart: null}"_s
        << true;
    // One language is written as two keys, code and country, but printed as a single name.
    QTest::addRow("configuration message") << int(CustomerDisplayState::unknown) << false << int(AppLanguage::Francais) << 1
        << R"({"state":"unknown","update_basket_payload":null,"app_language_code":"fr","app_language_country":"FR","autostart":true})"_ba
        << u"CustomerDisplayMessage{state: CustomerDisplayState.unknown, _appLanguage: AppLanguage.Francais, _autostart: true}"_s
        << true;
    // False is a value of its own: it has to be written as false and not as null.
    QTest::addRow("autostart off") << int(CustomerDisplayState::unknown) << false << int(AppLanguage::Schweizerdeutsch) << 0
        << R"({"state":"unknown","update_basket_payload":null,"app_language_code":"de","app_language_country":"CH","autostart":false})"_ba
        << u"CustomerDisplayMessage{state: CustomerDisplayState.unknown, _appLanguage: AppLanguage.Schweizerdeutsch, _autostart: false}"_s
        << true;
    // Written null, which the reader refuses as an autostart flag.
    QTest::addRow("configuration without autostart") << int(CustomerDisplayState::unknown) << false << int(AppLanguage::English) << -1
        << R"({"state":"unknown","update_basket_payload":null,"app_language_code":"en","app_language_country":"GB","autostart":null})"_ba
        << u"CustomerDisplayMessage{state: CustomerDisplayState.unknown, _appLanguage: AppLanguage.English, _autostart: null}"_s
        << false;
    // All five keys are written even when nothing is set. The null autostart then makes the reader
    // refuse the message, so it doesn't come back.
    QTest::addRow("nothing set") << int(CustomerDisplayState::unknown) << false << -1 << -1
        << R"({"state":"unknown","update_basket_payload":null,"app_language_code":null,"app_language_country":null,"autostart":null})"_ba
        << u"CustomerDisplayMessage{state: CustomerDisplayState.unknown, _appLanguage: null, _autostart: null}"_s
        << false;
    // Whatever a writer combines is written; a reader keeps the shape's keys only.
    QTest::addRow("every field") << int(CustomerDisplayState::startPayment) << true << int(AppLanguage::Espanol) << 0
        << R"({"state":"startPayment","update_basket_payload":"P","app_language_code":"es","app_language_country":"ES","autostart":false})"_ba
        << u"CustomerDisplayMessage{state: CustomerDisplayState.startPayment, _appLanguage: AppLanguage.Espanol, _autostart: false}"_s
        << false;
}

void TestCustomerDisplayMessage::writtenForms()
{
    QFETCH(int, state);
    QFETCH(bool, payload);
    QFETCH(int, language);
    QFETCH(int, autostart);
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QFETCH(bool, readsBack);

    CustomerDisplayMessage message;
    message.state = static_cast<CustomerDisplayState>(state);
    if (payload)
        message.updateBasketPayload = builtPayload();
    // Language values start at 0, so the test has to be for -1 and not for zero, or the first
    // language would count as none.
    if (language >= 0)
        message.appLanguage = static_cast<AppLanguage::Value>(language);
    // 0 has to give a flag that is set to false, which isn't the same as leaving the flag unset.
    if (autostart >= 0)
        message.autostart = autostart == 1;

    Json written = message.toJson();
    if (payload) {
        // The payload is checked on its own against what it writes by itself, so replacing it on
        // the next line hides nothing.
        QCOMPARE(qs(written.at("update_basket_payload").dump()), qs(message.updateBasketPayload->toJson().dump()));
        written["update_basket_payload"] = "P";
    }
    QCOMPARE(qs(written.dump()), QString::fromUtf8(json));
    QCOMPARE(qs(message.toString()), text);
    // The order matters: a refused message makes the first part false, and && then keeps
    // fromJson() from throwing out of the test.
    const bool sameAgain = rejection(message.toJson()).isEmpty()
        && CustomerDisplayMessage::fromJson(message.toJson()) == message;
    QCOMPARE(sameAgain, readsBack);
}

// These tests need no application object: they work on plain values and on two files read at the
// start.
QTEST_APPLESS_MAIN(TestCustomerDisplayMessage)
#include "tst_customer_display_message.moc"
