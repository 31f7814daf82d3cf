// Price texts are made for every line of a basket on every rebuild.
#include "kivo_customerapp/formatting.h"

#include <benchmark/benchmark.h>

#include <array>

using namespace Qt::StringLiterals;

namespace {

const std::array<Locale, 4> locales{{
    {u"de"_s, u"DE"_s},
    {u"de"_s, u"CH"_s},
    {u"en"_s, u"GB"_s},
    {u"fr"_s, u"FR"_s},
}};

// The third argument 1 prices in an order currency other than the locale's.
void BM_formattedPrice(benchmark::State &state)
{
    const Locale &locale = locales[std::size_t(state.range(0))];
    const double amount = state.range(1) == 0 ? 2.5 : 1234567.891;
    const QString currency = state.range(2) == 0 ? QString() : u"USD"_s;
    for (auto _ : state) {
        QString text = formattedPrice(locale, currency, amount);
        benchmark::DoNotOptimize(text);
    }
    state.SetLabel(locale.name().toStdString() + (currency.isEmpty() ? "" : " USD"));
}
BENCHMARK(BM_formattedPrice)->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}});

// A basket's worth of prices: small and large amounts, signs, rounding.
void BM_formattedPriceBasket(benchmark::State &state)
{
    const std::array<double, 8> amounts{0.0, 2.5, -2.5, 9.999, 12.9, 148.35, 1234.5, 2.675};
    const Locale locale{u"de"_s, u"DE"_s};
    for (auto _ : state) {
        for (double amount : amounts) {
            QString text = formattedPrice(locale, amount);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(amounts.size()));
}
BENCHMARK(BM_formattedPriceBasket);

} // namespace

BENCHMARK_MAIN();
