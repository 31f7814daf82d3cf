#include "tools/pos_simulator/demo_tour.h"

#include "tools/pos_simulator/demo_pictures.h"

#include <cmath>
#include <string>

using namespace rivezivav_common;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view paymentUrl = "https://pay.example.com/checkout/DEMO-0042?amount=%TOTAL%&currency=%CURRENCY%";
constexpr std::string_view receiptUrl = "https://receipts.example.com/r/DEMO-0042?token=5d1e77c0";

Article article(std::string name, double amount, double deposit = 0.0)
{
    Article result;
    result.name = std::move(name);
    result.amount = amount;
    result.quantity = 1;
    result.deposit = deposit;
    return result;
}

Topping topping(std::string name, double amount)
{
    return Topping{std::move(name), 1, amount};
}

// A basket line whose amount and deposit follow from its article and count.
BasketArticle line(std::int64_t id, std::int64_t quantity, Article item)
{
    BasketArticle result;
    result.id = id;
    result.quantity = quantity;
    double single = item.amount;
    for (const Topping &added : item.toppings)
        single += added.amount * double(added.quantity);
    result.singleAmount = single;
    result.amount = single * double(quantity);
    result.deposit = item.deposit * double(quantity);
    result.article = std::move(item);
    return result;
}

double rounded(double amount)
{
    return std::round(amount * 100.0) / 100.0;
}

Store demoStore()
{
    Store store;
    store.name = "Demo Bakery & Pizzeria";
    for (int i = 1; i <= DemoPictures::count(); ++i)
        store.images.push_back(std::string(imagesPlaceholder) + '/' + std::to_string(i) + ".png");
    return store;
}

// The currency an order is kept in, as the point-of-sale writes it.
struct Currency
{
    std::string_view symbol;
    std::string_view code;
};

constexpr Currency euro{"€", "EUR"};

// The payload for a basket: totals, points and the order follow from the lines.
UpdateBasketPayload payloadFor(Basket basket, double given, Currency currency = euro)
{
    double total = 0.0;
    std::int64_t count = 0;
    for (const BasketArticle &model : basket.models) {
        total += model.amount + model.deposit;
        count += model.quantity;
    }
    for (const Voucher &voucher : basket.vouchers)
        total += voucher.amount * double(voucher.quantity);
    total = rounded(total);
    basket.quantity = count;
    basket.amount = total;

    UpdateBasketPayload payload;
    payload.basket = std::move(basket);
    payload.order.amount.value = total;
    payload.order.currency = currency.symbol;
    payload.order.currencyCode = currency.code;
    payload.order.changeAmount = given > 0.0 ? rounded(given - total) : 0.0;
    payload.store = demoStore();
    std::string url(paymentUrl);
    url.replace(url.find("%TOTAL%"), 7, std::to_string(std::lround(total * 100.0)));
    url.replace(url.find("%CURRENCY%"), 10, currency.code);
    payload.paymentQrCodeUrl = url;
    return payload;
}

CustomerDisplayMessage display(CustomerDisplayState state, UpdateBasketPayload payload)
{
    CustomerDisplayMessage message;
    message.state = state;
    message.updateBasketPayload = std::move(payload);
    return message;
}

CustomerDisplayMessage configuration(AppLanguage language)
{
    CustomerDisplayMessage message;
    message.state = CustomerDisplayState::unknown;
    message.appLanguage = language;
    // The demo never turns autostart on: it must not change the machine it runs on.
    message.autostart = false;
    return message;
}

} // namespace

std::vector<ScenarioStep> demoTour()
{
    std::vector<ScenarioStep> tour;
    const auto step = [&tour](std::chrono::milliseconds delay, std::string scene, CustomerDisplayMessage message) {
        tour.push_back(ScenarioStep{delay, std::move(scene), std::move(message)});
    };

    step(0ms, {}, configuration(AppLanguage::Deutsch));
    step(500ms, "store-pictures", display(CustomerDisplayState::displayStoreImages, payloadFor({}, 0.0)));

    // The order grows one line at a time, the way a cashier keys it in.
    Basket basket;
    basket.boxes.push_back(Box{1, "Family box"});
    const auto grow = [&](std::chrono::milliseconds delay, std::string scene) {
        step(delay, std::move(scene), display(CustomerDisplayState::displayOrderInfo, payloadFor(basket, 0.0)));
    };

    BasketArticle margherita = line(101, 1, article("Pizza Margherita 30 cm", 9.5));
    margherita.boxId = 1;
    basket.models.push_back(margherita);
    grow(9000ms, "order-box");

    Article salamiArticle = article("Pizza Salami 30 cm", 10.9);
    salamiArticle.removeables.push_back(topping("Onions", 0.0));
    BasketArticle salami = line(102, 1, salamiArticle);
    salami.boxId = 1;
    salami.comment = "Cut into 8 slices";
    basket.models.push_back(salami);
    grow(2500ms, "order-removed-ingredient");

    Article menuArticle = article("Lunch menu", 12.9);
    BasketArticle menu = line(103, 1, menuArticle);
    menu.menuSlots = std::vector<Article>{article("Spaghetti Bolognese", 0.0), article("Side salad", 0.0),
                                          article("Lemonade 0.33 l", 0.0)};
    basket.models.push_back(menu);
    grow(2500ms, "order-menu");

    Article funghi = article("Pizza Funghi 32 cm", 10.5);
    funghi.toppings = {topping("Extra cheese", 1.5), topping("Jalapeños", 1.0)};
    basket.models.push_back(line(104, 1, funghi));
    grow(2500ms, "order-toppings");

    basket.models.push_back(line(105, 2, article("Cola 0.5 l", 2.2, 0.25)));
    grow(2500ms, "order-deposit");

    basket.vouchers.push_back(Voucher{"Lunch discount", -3.0, 1});
    grow(2500ms, "order-voucher");

    // One point a pizza and one a whole euro.
    const std::int64_t articlePoints = 3;
    const auto valuePoints = std::int64_t(payloadFor(basket, 0.0).basket.amount);
    basket.loyaltySystem.points = LoyaltyPoints{articlePoints, valuePoints, articlePoints + valuePoints};
    step(2500ms, "order-total", display(CustomerDisplayState::displayOrderInfo, payloadFor(basket, 60.0)));
    step(3000ms, "payment", display(CustomerDisplayState::startPayment, payloadFor(basket, 60.0)));

    UpdateBasketPayload paid = payloadFor(basket, 60.0);
    paid.order.publicFileUrls.push_back(FileUrl{"ticket", std::string(receiptUrl)});
    step(4000ms, "receipt", display(CustomerDisplayState::displayOrderInfo, paid));

    // The screen keeps the receipt while the language changes under it.
    for (AppLanguage language : AppLanguage::values()) {
        std::string scene = "language-" + std::string(language.appLanguageCode()) + '_'
                            + std::string(language.appLanguageCountry());
        step(language == AppLanguage::Deutsch ? 4000ms : 2500ms, std::move(scene), configuration(language));
    }
    // Shops in their own currencies: every price is shown in the order's
    // currency, in the display language's number format.
    const auto shop = [&step](std::string scene, AppLanguage language, Basket order, double given, Currency currency) {
        step(2500ms, {}, configuration(language));
        step(200ms, std::move(scene), display(CustomerDisplayState::startPayment, payloadFor(std::move(order), given, currency)));
    };
    Basket pounds;
    pounds.models = {line(201, 1, article("Pizza Margherita 12 inch", 8.5)), line(202, 1, article("Garlic bread", 3.95)),
                     line(203, 2, article("Cola 0.5 l", 1.8))};
    shop("pound-shop-en_GB", AppLanguage::English, pounds, 20.0, Currency{"£", "GBP"});

    Basket francs;
    francs.models = {line(301, 1, article("Pizza Margherita 30 cm", 18.5)), line(302, 1, article("Tiramisu", 7.9)),
                     line(303, 2, article("Mineralwasser 0.5 l", 4.2))};
    shop("franc-shop-de_CH", AppLanguage::Schweizerdeutsch, francs, 50.0, Currency{"CHF", "CHF"});

    Basket korunas;
    korunas.models = {line(401, 1, article("Pizza Margherita 30 cm", 189.0)), line(402, 1, article("Česnekový chléb", 69.0)),
                      line(403, 2, article("Kofola 0,5 l", 45.0, 3.0))};
    shop("koruna-shop-cs_CZ", AppLanguage::Czech, korunas, 500.0, Currency{"Kč", "CZK"});

    // A shop in the euro area with its display in English for tourists: the
    // English number format, the order's euros (where an English display on
    // its own would show pounds).
    shop("euro-shop-en_GB", AppLanguage::English, basket, 60.0, euro);

    // Back to the first language, so a looping tour does not cut the last one short.
    step(2500ms, {}, configuration(AppLanguage::Deutsch));
    return tour;
}
