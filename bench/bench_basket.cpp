// The basket panel is rebuilt on every message while an order is taken:
// build, lay out and paint it for the left half of a 1920x1080 screen.
#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/basket/basket_lines.h"
#include "kivo_customerapp/components/basket_widget.h"
#include "kivo_customerapp/theme.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

constexpr QSize panelSize(960, 1080);

// A basket of `count` lines as a busy shop sends it: a box holding a fifth of
// them, menus, toppings, removed ingredients, deposits, comments, a voucher.
UpdateBasketPayload basketOf(int count)
{
    UpdateBasketPayload payload;
    Basket &basket = payload.basket;
    basket.boxes = {Box{.id = 1, .name = "Familienbox"}};
    basket.vouchers = {Voucher{.name = "Mittagsrabatt", .amount = -3.0, .quantity = 1}};
    for (int i = 0; i < count; ++i) {
        BasketArticle line;
        line.id = i + 1;
        line.quantity = 1 + i % 3;
        line.amount = 4.5 + (i % 11);
        line.article.name = "Artikel " + std::to_string(i + 1) + (i % 5 == 0 ? " mit sehr langem Namen, der nicht in eine Zeile passt und gekürzt wird" : "");
        if (i % 4 == 1)
            line.article.toppings = {Topping{.name = "Extra Käse", .quantity = 1, .amount = 1.5},
                                     Topping{.name = "Oliven", .quantity = 1, .amount = 0.0}};
        if (i % 6 == 2)
            line.article.removeables = {Topping{.name = "Zwiebeln", .quantity = 1, .amount = 0.0}};
        if (i % 7 == 3)
            line.deposit = 0.25;
        if (i % 9 == 4)
            line.comment = "bitte gut durchgebacken";
        if (i % 10 == 6) {
            Article burger;
            burger.name = "Cheeseburger";
            burger.quantity = 1;
            burger.amount = 6.9;
            Article fries = burger;
            fries.name = "Pommes frites";
            fries.amount = 2.5;
            line.menuSlots = std::vector<Article>{burger, fries};
        }
        if (i < count / 5)
            line.boxId = 1;
        basket.models.push_back(std::move(line));
    }
    payload.order.amount.value = 1234.5;
    payload.order.changeAmount = 5.5;
    basket.loyaltySystem.points.basketValue = 42;
    return payload;
}

struct Context
{
    Context()
        : texts(lookupAppLocalizations(locale))
    {
        build.locale = locale;
        build.localizations = texts.get();
        build.theme = buildAppTheme();
    }

    Locale locale{u"de"_s, u"DE"_s};
    std::unique_ptr<const AppLocalizations> texts;
    BuildContext build;
};

// Build, lay out and paint, then drop the panel as the next rebuild would.
void BM_basketPanel(benchmark::State &state)
{
    const Context context;
    const UpdateBasketPayload payload = basketOf(int(state.range(0)));
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(panelSize);
    window.show();
    QImage frame(panelSize, QImage::Format_ARGB32_Premultiplied);

    for (auto _ : state) {
        std::unique_ptr<QWidget> panel(BasketWidget{payload}.build(context.build, &window));
        panel->setGeometry(QRect(QPoint(0, 0), panelSize));
        panel->show();
        panel->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.SetLabel(std::to_string(state.range(0)) + " basket lines");
}
BENCHMARK(BM_basketPanel)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();

// The line list alone: what the panel shows, decided over the records.
void BM_basketListLines(benchmark::State &state)
{
    const UpdateBasketPayload payload = basketOf(int(state.range(0)));
    for (auto _ : state) {
        BasketLines lines = basketListLines(payload.basket);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_basketListLines)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerAppFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
